#include "console/CommandLineLanguage.h"

#include <libintl.h>

#include <clocale>
#include <string>

#include "settings/FileIO.h"
#include "settings/ModulePath.h"

namespace {

const char* g_pszDomain = nullptr;

}  // namespace

void InitCommandLineLanguage(const char* pszDomain) {
    // Only the messages' category: the rest of the locale stays as it is
    // (the window's toolkit sets all of it when it starts), and the texts
    // are UTF-8 whatever the locale's character set, as the relay's own
    // lines are.
    std::setlocale(LC_MESSAGES, "");
    // The build tree's catalogues sit beside the programs; an installed
    // program has none there. Taken only where no other user could have
    // put them there, as for the settings file beside the program.
    const std::string strModuleDir = GetModuleDir();
    const std::string strBeside = strModuleDir + "locale";
    const bool bBeside = IsTrustedFolder(strModuleDir) && IsTrustedFolder(strBeside);
    bindtextdomain(pszDomain, bBeside ? strBeside.c_str() : LANVOY_LOCALEDIR);
    bind_textdomain_codeset(pszDomain, "UTF-8");
    // The system's reasons in those texts (strerror) come from the C
    // library's own catalogue, converted to the locale's character set,
    // which is still the C locale's ASCII here: in UTF-8 too, or a Chinese
    // reason would show as question marks.
    bind_textdomain_codeset("libc", "UTF-8");
    g_pszDomain = pszDomain;
}

const char* CommandLineText(const char* pszText) {
    if (g_pszDomain == nullptr) {
        return pszText;
    }
    return KeepConversions(pszText, dgettext(g_pszDomain, pszText));
}
