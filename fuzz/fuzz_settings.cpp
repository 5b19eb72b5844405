// The settings reader and writer on arbitrary file contents: reading never
// fails, a value written is the value read back, and what stood before the
// changed line stays as it was.
#include <cstdlib>
#include <string>

#include "settings/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    const std::string strOld = IniGetValue(strText, "Config", "SiteServerIP");
    const std::string strNew = IniSetValue(strText, "Config", "SiteServerIP", "198.19.0.10", "\n");
    if (IniGetValue(strNew, "Config", "SiteServerIP") != "198.19.0.10") {
        std::abort();
    }
    // Other keys read the same before and after.
    if (IniGetValue(strNew, "Config", "Other") != IniGetValue(strText, "Config", "Other") ||
        IniGetValue(strNew, "Display", "Font") != IniGetValue(strText, "Display", "Font")) {
        std::abort();
    }
    (void)strOld;
    return 0;
}
