#include "daemon/EnvironmentOptions.h"

#include "console/CommandLineLanguage.h"
#include "console/CommandLineTexts.h"
#include "relay/Format.h"
#include "settings/IsValidIP.h"

namespace {

// The variable's value where it counts as set.
bool Value(const FnGetEnv& fnGetEnv, const char* pszName, std::string* pValue) {
    const char* pszValue = fnGetEnv(pszName);
    if (pszValue == nullptr || *pszValue == '\0') {
        return false;
    }
    *pValue = pszValue;
    return true;
}

}  // namespace

bool ReadEnvironmentOptions(const FnGetEnv& fnGetEnv, CEnvironmentOptions* pOptions,
                            std::string* pError) {
    CEnvironmentOptions read = *pOptions;
    std::string strValue;
    if (!read.bServer && Value(fnGetEnv, LANVOY_SERVER_ENV, &strValue)) {
        if (IsValidIP(strValue.data(), static_cast<int>(strValue.size())) == 0) {
            *pError = FormatText(CommandLineText(CLI_INVALID_SERVER_ENV), strValue.c_str());
            return false;
        }
        read.bServer = true;
        read.strServer = strValue;
    }
    if (!read.bMetrics && Value(fnGetEnv, LANVOY_METRICS_ENV, &strValue)) {
        std::string strReason;
        if (!ParseMetricsAddress(strValue, &read.metrics, &strReason)) {
            *pError = FormatText(CommandLineText(CLI_INVALID_METRICS_ENV), strValue.c_str(),
                                 strReason.c_str());
            return false;
        }
        read.bMetrics = true;
    }
    *pOptions = read;
    return true;
}
