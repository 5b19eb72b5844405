#include "settings/PathText.h"

#include <windows.h>

namespace {

bool IsAnsiLeadByte(unsigned char b) {
    return IsDBCSLeadByte(b) != FALSE;
}

}  // namespace

CPathRules PlatformPathRules() {
    // The system takes '/' for '\' in a path; the paths' bytes are in the
    // ANSI code page (they come from GetModuleFileNameA and the *A calls).
    return CPathRules{"\\/", IsAnsiLeadByte};
}
