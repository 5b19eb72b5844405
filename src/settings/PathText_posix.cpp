#include "settings/PathText.h"

CPathRules PlatformPathRules() {
    // UTF-8 paths: neither '/' nor '.' ever occurs inside a multi-byte character.
    return CPathRules{"/", NoLeadBytes};
}
