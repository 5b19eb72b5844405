#include "win32/ServiceOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CParseCase {
    std::vector<std::string> vArgs;
    // Decides which fields below count: in a refused row eCommand and strServer are not compared,
    // in an accepted one strErrorPart is not.
    bool bAccepted;
    EServiceCommand eCommand;
    std::string strServer;
    std::string strErrorPart;  // a piece of the refusal
};

TEST(ServiceOptionsTest, CommandLines) {
    using E = EServiceCommand;
    const CParseCase aCases[] = {
        // The window takes no arguments.
        {{}, true, E::NONE, "", ""},
        {{"--service"}, true, E::RUN, "", ""},
        {{"--install-service"}, true, E::INSTALL, "", ""},
        {{"--uninstall-service"}, true, E::UNINSTALL, "", ""},
        {{"--status"}, true, E::STATUS, "", ""},
        {{"--status", "--server", "198.19.0.10"}, false, E::NONE, "", "only with"},
        {{"--status", "--set-server", "198.19.0.10"}, false, E::NONE, "", "exclude each other"},
        {{"--install-service", "--server", "198.19.0.10"}, true, E::INSTALL, "198.19.0.10", ""},
        {{"--server", "198.19.0.10", "--install-service"}, true, E::INSTALL, "198.19.0.10", ""},
        {{"--install-service", "--server=10.0.0.1"}, true, E::INSTALL, "10.0.0.1", ""},
        // A command given twice is still one command.
        {{"--service", "--service"}, true, E::RUN, "", ""},
        // Refused, and nothing is installed.
        {{"--install-service", "--server"}, false, E::NONE, "", "requires an argument"},
        {{"--install-service", "--server", "1.2.3"}, false, E::NONE, "", "'1.2.3'"},
        {{"--install-service", "--server", "256.1.1.1"}, false, E::NONE, "", "invalid server"},
        {{"--install-service", "--server", "siteserver.lan"}, false, E::NONE, "", "invalid"},
        {{"--install-service", "--server="}, false, E::NONE, "", "invalid server address ''"},
        {{"--install-service", "--server", " 1.2.3.4"}, false, E::NONE, "", "invalid"},
        {{"--install-service", "--uninstall-service"}, false, E::NONE, "", "exclude each other"},
        {{"--service", "--install-service"}, false, E::NONE, "", "'--service' and"},
        {{"--service", "--server", "1.2.3.4"}, false, E::NONE, "", "only with"},
        {{"--uninstall-service", "--server=1.2.3.4"}, false, E::NONE, "", "only with"},
        {{"--install-service", "--start"}, false, E::NONE, "", "unrecognized option '--start'"},
        {{"--service", "extra"}, false, E::NONE, "", "'extra'"},
        // Anything unknown is refused, never taken for the window: a typo of
        // a command, an option of its own, a stray word, an empty argument.
        {{"--bogus"}, false, E::NONE, "", "unrecognized option '--bogus'"},
        {{"--instal-service", "--server", "198.19.0.10"},
         false,
         E::NONE,
         "",
         "unrecognized option '--instal-service'"},
        {{"--install-services"}, false, E::NONE, "", "unrecognized option '--install-services'"},
        {{"whatever"}, false, E::NONE, "", "unrecognized option 'whatever'"},
        {{""}, false, E::NONE, "", "unrecognized option ''"},
        {{"--server", "198.19.0.10"}, false, E::NONE, "", "only with '--install-service'"},
        {{"--server"}, false, E::NONE, "", "'--server' requires an argument"},
        // The service's address changed: judged as --server is.
        {{"--set-server", "198.19.0.20"}, true, E::SET_SERVER, "198.19.0.20", ""},
        {{"--set-server=198.19.0.20"}, true, E::SET_SERVER, "198.19.0.20", ""},
        {{"--set-server"}, false, E::NONE, "", "'--set-server' requires an argument"},
        {{"--set-server", "198.19.0.256"}, false, E::NONE, "", "'198.19.0.256'"},
        {{"--set-server", "siteserver.lan"}, false, E::NONE, "", "invalid server address"},
        {{"--set-server="}, false, E::NONE, "", "invalid server address ''"},
        {{"--set-server", "198.19.0.20", "--install-service"},
         false,
         E::NONE,
         "",
         "'--set-server' and '--install-service' exclude each other"},
        {{"--service", "--set-server=198.19.0.20"}, false, E::NONE, "", "exclude each other"},
        {{"--set-server", "198.19.0.20", "--server", "198.19.0.20"},
         false,
         E::NONE,
         "",
         "only with '--install-service'"},
        {{"--set-server", "198.19.0.20", "extra"}, false, E::NONE, "", "'extra'"},
        {{"--set-servers=198.19.0.20"}, false, E::NONE, "", "unrecognized option"},
    };
    for (const CParseCase& c : aCases) {
        std::string strLine;
        for (const std::string& s : c.vArgs) {
            strLine += s + " ";
        }
        CServiceOptions options;
        options.strServer = "left over";
        EXPECT_EQ(ParseServiceOptions(c.vArgs, &options), c.bAccepted) << strLine;
        if (c.bAccepted) {
            EXPECT_EQ(options.eCommand, c.eCommand) << strLine;
            EXPECT_EQ(options.strServer, c.strServer) << strLine;
            EXPECT_EQ(options.strError, "") << strLine;
        } else {
            EXPECT_NE(options.strError.find(c.strErrorPart), std::string::npos)
                << strLine << ": " << options.strError;
        }
    }
}

}  // namespace
