#include "app/WindowOptions.h"

#include <cstdlib>
#include <cstring>

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"

namespace {

struct CQtOption {
    const char* pszName;  // without the leading dashes
    bool bTakesValue;
    bool bEqualsForm;  // "-name=VALUE" is taken as well
};

// The options that QGuiApplication and QApplication take on Linux (xcb and
// Wayland included).
constexpr CQtOption kQtOptions[] = {
    {"platform", true, false},        {"platformpluginpath", true, false},
    {"platformtheme", true, false},   {"plugin", true, false},
    {"qwindowgeometry", true, false}, {"geometry", true, false},
    {"qwindowtitle", true, false},    {"title", true, false},
    {"qwindowicon", true, false},     {"icon", true, false},
    {"display", true, false},         {"name", true, false},
    {"session", true, false},         {"style", true, true},
    {"stylesheet", true, true},       {"qmljsdebugger", false, true},
    {"reverse", false, false},        {"widgetcount", false, false},
    {"nograb", false, false},         {"dograb", false, false},
    {"sync", false, false},           {"testability", false, false},
};

// Strips one or two dashes, then looks the name up. *pWithValue is written only when an entry is
// returned.
const CQtOption* FindQtOption(const char* pszArg, bool* pWithValue) {
    const char* pszName = pszArg + (std::strncmp(pszArg, "--", 2) == 0 ? 2 : 1);
    for (const CQtOption& option : kQtOptions) {
        const size_t nName = std::strlen(option.pszName);
        // A matching prefix is not enough: "-platformtheme" also begins with "platform", but the
        // next character is 't', so the search goes on to the later entry.
        if (std::strncmp(pszName, option.pszName, nName) != 0) {
            continue;
        }
        if (pszName[nName] == '\0') {
            *pWithValue = false;
            return &option;
        }
        if (pszName[nName] == '=' && option.bEqualsForm) {
            *pWithValue = true;
            return &option;
        }
    }
    return nullptr;
}

// The two lines of a usage error, in the user's language.
std::string Usage(const char* pszText, const char* pszArg) {
    return "lanvoy: " + FormatText(CommandLineText(pszText), pszArg) + "\n" +
           FormatText(CommandLineText(CLI_TRY_HELP), "lanvoy") + "\n";
}

}  // namespace

EWindowStart CheckWindowOptions(int argc, char** argv, std::string* pMessage) {
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (pszArg[0] != '-' || pszArg[1] == '\0') {
            *pMessage = Usage(CLI_UNEXPECTED_ARGUMENT, pszArg);
            return EWindowStart::USAGE_ERROR;
        }
        bool bWithValue = false;
        const CQtOption* pOption = FindQtOption(pszArg, &bWithValue);
        if (pOption == nullptr) {
            *pMessage = Usage(CLI_UNRECOGNIZED_OPTION, pszArg);
            return EWindowStart::USAGE_ERROR;
        }
        if (pOption->bTakesValue && !bWithValue) {
            if (i + 1 >= argc) {
                *pMessage = Usage(CLI_REQUIRES_ARGUMENT, pszArg);
                return EWindowStart::USAGE_ERROR;
            }
            ++i;
        }
    }
    return EWindowStart::RUN;
}

bool FindDisplay(int argc, char** argv, std::string* pName) {
    // Stops one short of the end, since argv[i + 1] is read as the value.
    for (int i = 1; i + 1 < argc; ++i) {
        for (const char* pszOption : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argv[i], pszOption) == 0) {
                *pName = std::string(pszOption) + " " + argv[i + 1];
                return true;
            }
        }
    }
    // Reached only when no argument names a display. The order decides: with
    // WAYLAND_DISPLAY=wayland-0 and DISPLAY=:1, *pName becomes "WAYLAND_DISPLAY=wayland-0". An
    // empty variable counts as unset.
    for (const char* pszVar : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* pszValue = std::getenv(pszVar);
        if (pszValue != nullptr && pszValue[0] != '\0') {
            *pName = std::string(pszVar) + "=" + pszValue;
            return true;
        }
    }
    return false;
}
