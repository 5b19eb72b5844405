// lanvoyd's settings from the environment: which variable counts, and the
// line for a refused value.
#include "daemon/EnvironmentOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct CEnvCase {
    const char* pszName;
    std::map<std::string, std::string> env;
    // The command line's --server and --metrics; empty: not given.
    std::string strServerOption;
    std::string strMetricsOption;
    bool bOk;
    // The address and metrics address afterwards ("" where none), or the error line.
    std::string strServer;
    std::string strMetrics;
    std::string strError;
};

class EnvironmentOptionsTest : public ::testing::TestWithParam<CEnvCase> {};

TEST_P(EnvironmentOptionsTest, Reads) {
    const CEnvCase& c = GetParam();
    CEnvironmentOptions options;
    if (!c.strServerOption.empty()) {
        options.bServer = true;
        options.strServer = c.strServerOption;
    }
    if (!c.strMetricsOption.empty()) {
        options.bMetrics = true;
        std::string strError;
        ASSERT_TRUE(ParseMetricsAddress(c.strMetricsOption, &options.metrics, &strError));
    }
    std::map<std::string, std::string> env = c.env;
    const FnGetEnv fnGetEnv = [&env](const char* pszName) -> const char* {
        const auto it = env.find(pszName);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    std::string strError;
    ASSERT_EQ(ReadEnvironmentOptions(fnGetEnv, &options, &strError), c.bOk) << strError;
    EXPECT_EQ(strError, c.strError);
    EXPECT_EQ(options.bServer, !c.strServer.empty());
    EXPECT_EQ(options.strServer, c.strServer);
    EXPECT_EQ(options.bMetrics, !c.strMetrics.empty());
    EXPECT_EQ(options.metrics.strText, c.strMetrics);
    if (!c.strMetrics.empty()) {
        EXPECT_GT(options.metrics.nLen, 0u);
    }
}

const char SERVER_REFUSED[] =
    "invalid server address '%s' in LANVOY_SERVER (expected four numbers from 0 to 255 joined "
    "by dots)";

std::string Refused(const char* pszValue) {
    std::string strLine = SERVER_REFUSED;
    return strLine.replace(strLine.find("%s"), 2, pszValue);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentOptionsTest,
    ::testing::Values(
        CEnvCase{"Unset", {}, "", "", true, "", "", ""},
        CEnvCase{"EmptyCountsAsUnset",
                 {{"LANVOY_SERVER", ""}, {"LANVOY_METRICS", ""}},
                 "",
                 "",
                 true,
                 "",
                 "",
                 ""},
        CEnvCase{"BothTaken",
                 {{"LANVOY_SERVER", "198.19.0.10"}, {"LANVOY_METRICS", "[::1]:9100"}},
                 "",
                 "",
                 true,
                 "198.19.0.10",
                 "[::1]:9100",
                 ""},
        CEnvCase{"CommandLineWins",
                 {{"LANVOY_SERVER", "198.19.0.10"}, {"LANVOY_METRICS", "127.0.0.1:9100"}},
                 "198.19.0.20",
                 "127.0.0.1:9200",
                 true,
                 "198.19.0.20",
                 "127.0.0.1:9200",
                 ""},
        // An overridden variable is not judged: it is not what runs.
        CEnvCase{"OverriddenIsNotJudged",
                 {{"LANVOY_SERVER", "nonsense"}, {"LANVOY_METRICS", "nonsense"}},
                 "198.19.0.20",
                 "127.0.0.1:9200",
                 true,
                 "198.19.0.20",
                 "127.0.0.1:9200",
                 ""},
        CEnvCase{"ServerRefused",
                 {{"LANVOY_SERVER", "198.19.0.256"}},
                 "",
                 "",
                 false,
                 "",
                 "",
                 Refused("198.19.0.256")},
        // Host names are for the settings file, as on the command line.
        CEnvCase{"HostNameRefused",
                 {{"LANVOY_SERVER", "siteserver.lan"}},
                 "",
                 "",
                 false,
                 "",
                 "",
                 Refused("siteserver.lan")},
        CEnvCase{"SpaceRefused",
                 {{"LANVOY_SERVER", " 198.19.0.10"}},
                 "",
                 "",
                 false,
                 "",
                 "",
                 Refused(" 198.19.0.10")},
        // A refused metrics address leaves the server address as it was too.
        CEnvCase{"MetricsRefused",
                 {{"LANVOY_SERVER", "198.19.0.10"}, {"LANVOY_METRICS", "127.0.0.1:0"}},
                 "",
                 "",
                 false,
                 "",
                 "",
                 "invalid metrics address '127.0.0.1:0' in LANVOY_METRICS: '0' is no port "
                 "(expected a number from 1 to 65535)"},
        CEnvCase{"MetricsWithoutPortRefused",
                 {{"LANVOY_METRICS", "127.0.0.1"}},
                 "",
                 "",
                 false,
                 "",
                 "",
                 "invalid metrics address '127.0.0.1' in LANVOY_METRICS: expected ADDRESS:PORT"}),
    [](const ::testing::TestParamInfo<CEnvCase>& info) { return std::string(info.param.pszName); });

}  // namespace
