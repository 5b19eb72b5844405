// The headless start and reload on a real settings file: which address goes
// into service and which lines say so, for each kind of stored value.
#include "console/HeadlessStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleTexts.h"
#include "console/HeadlessTexts.h"
#include "console/WarningLines.h"
#include "relay/FakeRelay_test.h"
#include "relay/Format.h"
#include "relay/NetAddress.h"
#include "relay/RelayTexts.h"
#include "settings/TempDir_test.h"

namespace {

class HeadlessStartTest : public CTempDirTest {
protected:
    CRelayCoreParts Parts() {
        CRelayCoreParts parts(&m_list, &m_status, &m_layer, &m_client, &m_server);
        parts.strSettingsPath = Ini();
        // Every name is 198.19.0.77: a name in service is looked up, never
        // refused.
        parts.fnLookup = [](const std::string&, uint32_t* pAddr) {
            return ParseDottedDecimal("198.19.0.77", pAddr);
        };
        return parts;
    }
    std::string Ini() const { return (m_dir / "lanvoy.ini").string(); }
    // The file with [Config] SiteServerIP=strValue, or without the key.
    void Store(const std::optional<std::string>& value) const {
        std::ofstream file(Ini(), std::ios::binary);
        file << "[Config]\r\n";
        if (value) {
            file << "SiteServerIP=" << *value << "\r\n";
        }
    }
    // The log's texts, without their stamps.
    std::vector<std::string> Texts() const {
        std::vector<std::string> v;
        for (const std::string& strLine : m_list.Lines()) {
            v.emplace_back(LineText(strLine));
        }
        return v;
    }
    std::string InUse(const std::string& strIP) const {
        return strIP.empty() ? FormatText(TEXT_SETTINGS_IN_USE_NO_SERVER, Ini().c_str())
                             : FormatText(TEXT_SETTINGS_IN_USE, Ini().c_str(), strIP.c_str());
    }
    std::string Refused(const std::string& strIP) const {
        return FormatText(TEXT_SETTINGS_INVALID_ADDRESS, Ini().c_str(), strIP.c_str());
    }

    CMemoryLogList m_list;
    CFakeStatus m_status;
    CFakeLayer m_layer;
    CFakeEndpoint m_client;
    CFakeEndpoint m_server;
};

enum class EStored { VALUE, NO_FILE, UNREADABLE };

TEST_F(HeadlessStartTest, EachStoredValueGoesIntoServiceOrIsRefusedWithItsLine) {
    struct {
        const char* pszName;
        EStored eStored;
        std::string strValue;
        bool bConfigGiven;
        std::string strInService;
        // The lines before the one that names the file in use.
        std::vector<std::string> vBefore;
    } const aCases[] = {
        {"address", EStored::VALUE, "198.19.0.10", false, "198.19.0.10", {}},
        {"host name", EStored::VALUE, "siteserver.test", false, "siteserver.test", {}},
        {"no address", EStored::VALUE, "198.19.0.256", false, "", {Refused("198.19.0.256")}},
        {"three numbers", EStored::VALUE, "1.2.3", false, "", {Refused("1.2.3")}},
        {"empty", EStored::VALUE, "", false, "", {}},
        {"no file", EStored::NO_FILE, "", false, "", {}},
        {"no file named",
         EStored::NO_FILE,
         "",
         true,
         "",
         {FormatText(TEXT_SETTINGS_MISSING, Ini().c_str())}},
        {"unreadable", EStored::UNREADABLE, "", false, "", {"unreadable"}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove_all(Ini());
        m_list.ResetContent();
        if (c.eStored == EStored::VALUE) {
            Store(c.strValue);
        } else if (c.eStored == EStored::UNREADABLE) {
            std::filesystem::create_directory(Ini());  // a folder where the file should be
        }
        CRelayCore core(Parts());
        core.Engine().SetCounters(5, 7);
        EXPECT_EQ(StartHeadless(&core, {std::string(), c.bConfigGiven}), 2);
        EXPECT_EQ(core.Engine().GetServerIP(), c.strInService);
        EXPECT_EQ(core.Engine().GetClientPackets(), 0);
        EXPECT_EQ(core.Engine().GetServerPackets(), 0);

        std::vector<std::string> vWant = c.vBefore;
        vWant.push_back(InUse(c.strInService));
        vWant.push_back(c.strInService.empty() ? TEXT_READY_NO_SERVER : TEXT_READY_CLIENT);
        vWant.push_back(TEXT_READY_SERVER);
        std::vector<std::string> vGot = Texts();
        // What the start refused or could not read is a warning.
        for (size_t i = 0; i < c.vBefore.size() && i < vGot.size(); ++i) {
            EXPECT_TRUE(IsWarningText(vGot[i])) << vGot[i];
        }
        if (c.eStored == EStored::UNREADABLE && !vGot.empty()) {
            // The reason is the system's text.
            const std::string strPrefix =
                FormatText(TEXT_SETTINGS_READ_FAILED_AT_START, Ini().c_str(), "");
            EXPECT_EQ(vGot[0].rfind(strPrefix.substr(0, strPrefix.size() - 2), 0), 0u) << vGot[0];
            vGot[0] = "unreadable";
        }
        EXPECT_EQ(vGot, vWant);
    }
}

TEST_F(HeadlessStartTest, AnAddressGivenIsStoredAndInServiceBeforeTheEndpointsOpen) {
    Store(std::string("198.19.0.10"));
    CRelayCore core(Parts());
    EXPECT_EQ(StartHeadless(&core, {"198.19.0.20", false}), 2);
    EXPECT_EQ(core.Engine().GetServerIP(), "198.19.0.20");
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           TEXT_SERVER_IP_UPDATED, FormatText(TEXT_SETTINGS_STORED, Ini().c_str()),
                           FormatText(TEXT_SERVER_IP_IN_SERVICE, "198.19.0.20"),
                           InUse("198.19.0.20"), TEXT_READY_CLIENT, TEXT_READY_SERVER}));
    EXPECT_EQ(core.SettingsFile().ReadServerIP(), "198.19.0.20");
}

TEST_F(HeadlessStartTest, AReloadPutsOnlyAChangedAcceptedAddressIntoService) {
    struct {
        const char* pszName;
        std::optional<std::string> stored;  // none: the file holds no key
        std::string strInService;
        std::vector<std::string> vLines;
    } const aCases[] = {
        {"same", std::string("198.19.0.10"), "198.19.0.10", {}},
        {"changed",
         std::string("198.19.0.20"),
         "198.19.0.20",
         {TEXT_SERVER_IP_UPDATED, FormatText(TEXT_SERVER_IP_IN_SERVICE, "198.19.0.20")}},
        {"host name",
         std::string("siteserver.test"),
         "siteserver.test",
         {TEXT_SERVER_IP_UPDATED, FormatText(TEXT_SERVER_IP_IN_SERVICE, "siteserver.test")}},
        {"no address", std::string("198.19.0.256"), "198.19.0.10", {Refused("198.19.0.256")}},
        {"empty", std::string(), "", {TEXT_SERVER_IP_UPDATED, TEXT_SERVER_IP_CLEARED}},
        {"no key",
         std::nullopt,
         "198.19.0.10",
         {FormatText(TEXT_SETTINGS_NO_ADDRESS, Ini().c_str())}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Store(std::string("198.19.0.10"));
        CRelayCore core(Parts());
        StartHeadless(&core, {});
        m_list.ResetContent();
        Store(c.stored);
        ReloadHeadless(&core);
        EXPECT_EQ(core.Engine().GetServerIP(), c.strInService);
        EXPECT_EQ(Texts(), c.vLines);
        m_list.ResetContent();
    }
}

}  // namespace
