// The service's control pipe and its client, under Wine or on Windows: a
// server on a pipe name of its own, run on a thread with a wait loop like
// the service's, and real clients. Wine runs every program as an
// administrator, so the read role and the DACL's refusals are not seen here.
#include "win32/ControlPipe.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win32/ControlPipeClient.h"
#include "win32/ServicePipe.h"

namespace {

std::wstring UniqueName(const wchar_t* pszCase) {
    return std::wstring(L"\\\\.\\pipe\\lanvoy-test-") + pszCase + L"-" +
           std::to_wstring(GetCurrentProcessId());
}

// A pipe server on its own thread, with answers from memory: a fixed
// status and a set-server that takes dotted quads and logs one line.
class CPipeServer {
public:
    explicit CPipeServer(const std::wstring& strName, CControlLimits limits = {})
        : m_pipe(Answers(), strName) {
        m_pipe.SetLimits(limits);
    }
    ~CPipeServer() { Stop(); }

    bool Start(std::string* pError) {
        if (!m_pipe.Start(pError)) {
            return false;
        }
        m_thread = std::thread([this] {
            while (!m_bStop) {
                const std::vector<HANDLE> v = m_pipe.WaitHandles();
                const DWORD nWait =
                    WaitForMultipleObjects(static_cast<DWORD>(v.size()), v.data(), FALSE,
                                           std::min<DWORD>(m_pipe.NextWaitMs(), 20));
                m_pipe.Service(nWait < WAIT_OBJECT_0 + v.size() ? v[nWait - WAIT_OBJECT_0]
                                                                : nullptr);
            }
            m_pipe.Stop();
        });
        return true;
    }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<std::string> Applied() const { return m_vApplied; }

private:
    CControlAnswers Answers() {
        CControlAnswers answers;
        answers.pTap = &m_tap;
        answers.fnStatus = [] {
            CControlStatus status;
            status.strServerText = "198.19.0.10";
            status.strSettings = "C:\\ProgramData\\Lanvoy\\Lanvoy.ini";
            status.nUptimeSeconds = 7;
            status.vCounts = {"lanvoy_requests_total 3"};
            return status;
        };
        answers.fnSetServer = [this](const std::string& strIP, std::string* pRefusal) {
            if (!AcceptControlAddress(strIP, pRefusal)) {
                return false;
            }
            m_vApplied.push_back(strIP);
            m_tap.AppendLine("SiteServer 地址: " + strIP);
            return true;
        };
        return answers;
    }

    CMemoryLogList m_list;
    CControlLogTap m_tap{&m_list};
    std::vector<std::string> m_vApplied;
    CControlPipe m_pipe;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The lines of one reply, up to its "ok" or "error" line.
std::vector<std::string> Reply(CControlPipeClient* pClient) {
    std::vector<std::string> v;
    std::string strLine;
    while (pClient->ReadLine(&strLine)) {
        v.push_back(strLine);
        if (strLine == "ok" || strLine.rfind("error", 0) == 0) {
            break;
        }
    }
    return v;
}

TEST(ControlPipeTest, AnswersStatusAndTakesAnAddress) {
    const std::wstring strName = UniqueName(L"answers");
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    CControlPipeClient client;
    ASSERT_EQ(client.Open(strName.c_str(), 5000), 0u);
    EXPECT_EQ(client.Role(), EControlRole::CHANGE);  // Wine: an administrator
    ASSERT_TRUE(client.Send(ComposeStatusRequest(5)));
    const std::vector<std::string> vStatus = Reply(&client);
    ASSERT_FALSE(vStatus.empty());
    EXPECT_EQ(vStatus.front(), "server-text 198.19.0.10");
    EXPECT_EQ(vStatus.back(), "ok");
    ASSERT_TRUE(client.Send(ComposeSetServerRequest("198.19.0.256")));
    EXPECT_EQ(Reply(&client),
              (std::vector<std::string>{"error invalid-address IP 地址无效,请重输!"}));
    ASSERT_TRUE(client.Send(ComposeSetServerRequest("198.19.0.20")));
    EXPECT_EQ(Reply(&client), (std::vector<std::string>{"log SiteServer 地址: 198.19.0.20", "ok"}));
    server.Stop();
    EXPECT_EQ(server.Applied(), (std::vector<std::string>{"198.19.0.20"}));
}

TEST(ControlPipeTest, AFollowerHearsTheLinesThatAnotherClientsChangeWrote) {
    const std::wstring strName = UniqueName(L"follow");
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    CControlPipeClient follower;
    ASSERT_EQ(follower.Open(strName.c_str(), 5000), 0u);
    ASSERT_TRUE(follower.Send(ComposeFollowRequest()));
    EXPECT_EQ(Reply(&follower), (std::vector<std::string>{"ok"}));
    CControlPipeClient changer;
    ASSERT_EQ(changer.Open(strName.c_str(), 5000), 0u);
    ASSERT_TRUE(changer.Send(ComposeSetServerRequest("198.19.0.30")));
    EXPECT_EQ(Reply(&changer).back(), "ok");
    std::string strLine;
    ASSERT_TRUE(follower.ReadLine(&strLine));
    EXPECT_EQ(strLine, "live SiteServer 地址: 198.19.0.30");
}

// A follower that reads nothing while the log grows past what the pipe and
// its queue hold: the changes go on being answered at once, the follower's
// lines beyond its queue are skipped, and once its output has not moved for
// the stall time it is dropped; what it then reads ends with the pipe.
TEST(ControlPipeTest, AFollowerThatDoesNotReadNeverHoldsUpTheOthers) {
    const std::wstring strName = UniqueName(L"stall");
    CControlLimits limits;
    limits.nQueueBytes = 8192;
    limits.nStallMs = 1000;
    CPipeServer server(strName, limits);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    CControlPipeClient follower;
    ASSERT_EQ(follower.Open(strName.c_str(), 20000), 0u);
    ASSERT_TRUE(follower.Send(ComposeFollowRequest()));
    CControlPipeClient changer;
    ASSERT_EQ(changer.Open(strName.c_str(), 20000), 0u);
    // 40 rounds of 50 changes: about 80 KiB of live lines, more than the
    // pipe's 64 KiB and the queue together.
    for (int nRound = 0; nRound < 40; ++nRound) {
        std::string strBatch;
        for (int i = 0; i < 50; ++i) {
            strBatch += ComposeSetServerRequest("198.19." + std::to_string(nRound) + "." +
                                                std::to_string(i));
        }
        ASSERT_TRUE(changer.Send(strBatch));
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(Reply(&changer).back(), "ok") << nRound << " " << i;
        }
    }
    Sleep(2500);  // past the stall time, and the check after it
    std::string strLine;
    std::vector<std::string> vLines;
    while (follower.ReadLine(&strLine)) {
        vLines.push_back(strLine);
    }
    EXPECT_FALSE(follower.TimedOut());  // the server closed it
    ASSERT_FALSE(vLines.empty());
    EXPECT_EQ(vLines.front(), "ok");
    EXPECT_LT(vLines.size(), 2001u);  // some were never queued
    server.Stop();
    EXPECT_EQ(server.Applied().size(), 2000u);
}

TEST(ControlPipeTest, ATooLongRequestEndsTheConnectionAfterItsAnswer) {
    const std::wstring strName = UniqueName(L"toolong");
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    CControlPipeClient client;
    ASSERT_EQ(client.Open(strName.c_str(), 5000), 0u);
    ASSERT_TRUE(client.Send("set-server " + std::string(CONTROL_REQUEST_LIMIT, '1')));
    std::string strLine;
    ASSERT_TRUE(client.ReadLine(&strLine));
    EXPECT_EQ(strLine, "error too-long");
    EXPECT_FALSE(client.ReadLine(&strLine));  // closed, not timed out
    EXPECT_FALSE(client.TimedOut());
    server.Stop();
    EXPECT_TRUE(server.Applied().empty());
}

TEST(ControlPipeTest, OneClientTooManyHearsBusyAndAnIdleOneIsDropped) {
    const std::wstring strName = UniqueName(L"busy");
    CControlLimits limits;
    limits.nMaxClients = 1;
    limits.nIdleMs = 1500;
    CPipeServer server(strName, limits);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    CControlPipeClient first;
    ASSERT_EQ(first.Open(strName.c_str(), 5000), 0u);
    CControlPipeClient second;
    ASSERT_EQ(second.Open(strName.c_str(), 5000), 0u);
    std::string strLine;
    ASSERT_TRUE(second.ReadLine(&strLine));
    EXPECT_EQ(strLine, "error busy");
    EXPECT_FALSE(second.ReadLine(&strLine));
    // The first asks nothing: dropped after the idle time, well before the
    // client's own deadline.
    const ULONGLONG nStart = GetTickCount64();
    EXPECT_FALSE(first.ReadLine(&strLine));
    EXPECT_FALSE(first.TimedOut());
    EXPECT_GE(GetTickCount64() - nStart, 1000u);
    // Its place is free again.
    CControlPipeClient third;
    ASSERT_EQ(third.Open(strName.c_str(), 5000), 0u);
    ASSERT_TRUE(third.Send(ComposeStatusRequest(0)));
    EXPECT_EQ(Reply(&third).back(), "ok");
}

TEST(ControlPipeTest, ANameThatAnotherProgramMadeFirstIsNotServed) {
    const std::wstring strName = UniqueName(L"squat");
    const HANDLE hSquatter = CreateNamedPipeW(strName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(hSquatter, INVALID_HANDLE_VALUE);
    CPipeServer server(strName);
    std::string strError;
    EXPECT_FALSE(server.Start(&strError));
    EXPECT_NE(strError.find("another program holds the name"), std::string::npos) << strError;
    CloseHandle(hSquatter);
}

// The DACL as the pipe holds it (read through a client's handle): all
// access for SYSTEM and Administrators, data only for interactive users,
// without FILE_APPEND_DATA, which on a pipe lets the holder make an
// instance. Windows enforces it; Wine keeps it, and the test reads it back.
TEST(ControlPipeTest, ThePipesDaclGivesInteractiveUsersDataAccessOnly) {
    const std::wstring strName = UniqueName(L"dacl");
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    const HANDLE hClient =
        CreateFileW(strName.c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    ASSERT_NE(hClient, INVALID_HANDLE_VALUE) << GetLastError();
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pSd = nullptr;
    ASSERT_EQ(GetSecurityInfo(hClient, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &pDacl, nullptr, &pSd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(pDacl, nullptr);
    auto fnMask = [&](WELL_KNOWN_SID_TYPE eSid) -> DWORD {
        BYTE aSid[SECURITY_MAX_SID_SIZE];
        DWORD nSize = sizeof aSid;
        CreateWellKnownSid(eSid, nullptr, aSid, &nSize);
        DWORD nMask = 0;
        for (DWORD i = 0; i < pDacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* pAce = nullptr;
            if (GetAce(pDacl, i, reinterpret_cast<void**>(&pAce)) &&
                pAce->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                EqualSid(reinterpret_cast<PSID>(&pAce->SidStart), aSid)) {
                nMask |= pAce->Mask;
            }
        }
        return nMask;
    };
    EXPECT_EQ(fnMask(WinLocalSystemSid), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(fnMask(WinBuiltinAdministratorsSid), static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(fnMask(WinInteractiveSid), static_cast<DWORD>(FILE_GENERIC_READ | FILE_WRITE_DATA));
    EXPECT_EQ(fnMask(WinInteractiveSid) & FILE_CREATE_PIPE_INSTANCE, 0u);
    EXPECT_EQ(fnMask(WinWorldSid), 0u);
    EXPECT_EQ(fnMask(WinAuthenticatedUserSid), 0u);
    LocalFree(pSd);
    CloseHandle(hClient);
}

TEST(ControlPipeTest, TheStatusCommandPrintsTheStatusOrSaysNoneRuns) {
    const std::wstring strName = UniqueName(L"status");
    std::string strText;
    EXPECT_EQ(RunPipeStatusCommand(&strText, strName.c_str(), 2000), 3);
    EXPECT_EQ(
        strText.rfind("Lanvoy.exe: no service \"Lanvoy\" answers (looked at \\\\.\\pipe\\", 0), 0u)
        << strText;
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    EXPECT_EQ(RunPipeStatusCommand(&strText, strName.c_str(), 5000), 0);
    EXPECT_EQ(
        strText.rfind("the service \"Lanvoy\" answers at \\\\.\\pipe\\lanvoy-test-status-", 0), 0u)
        << strText;
    EXPECT_NE(strText.find(", running for 7 s\nSiteServer address in service: 198.19.0.10\n"
                           "Settings file: C:\\ProgramData\\Lanvoy\\Lanvoy.ini\n"),
              std::string::npos)
        << strText;
    EXPECT_NE(strText.find("Counts (as on the metrics page):\n  lanvoy_requests_total 3\n"),
              std::string::npos)
        << strText;
}

// A server that says what the case gives whatever it is asked, then reads
// the request and closes: what --status makes of answers that are no status.
TEST(ControlPipeTest, TheStatusCommandTellsARefusalOrABadAnswerWithExitCode4) {
    struct CCase {
        const char* pszSays;
        std::string strText;
    };
    const CCase aCases[] = {
        {"lanvoy-control 1 denied\n", "permission denied at \\\\.\\pipe\\"},
        {"lanvoy-control 1 read\nerror busy\n", "the relay serves as many clients as it takes"},
        {"SSH-2.0-OpenSSH_9.2\n", "an answer that is no status"},
        {"lanvoy-control 1 read\nserver-text 198.19.0.10\n", "an answer that is no status"},
    };
    for (const CCase& c : aCases) {
        SCOPED_TRACE(c.pszSays);
        const std::wstring strName = UniqueName(L"fake");
        const HANDLE hPipe = CreateNamedPipeW(strName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                              1, 4096, 4096, 0, nullptr);
        ASSERT_NE(hPipe, INVALID_HANDLE_VALUE);
        std::thread server([&] {
            if (ConnectNamedPipe(hPipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD n = 0;
                WriteFile(hPipe, c.pszSays, static_cast<DWORD>(strlen(c.pszSays)), &n, nullptr);
                char aBuf[512];
                ReadFile(hPipe, aBuf, sizeof aBuf, &n, nullptr);
            }
            CloseHandle(hPipe);
        });
        std::string strText;
        EXPECT_EQ(RunPipeStatusCommand(&strText, strName.c_str(), 5000), 4);
        EXPECT_NE(strText.find(c.strText), std::string::npos) << strText;
        EXPECT_EQ(strText.rfind("Lanvoy.exe: ", 0), 0u) << strText;
        server.join();
    }
}

// The window's session (ServicePipe.h): its reader thread posts, and the
// lines reach the follower on the thread that takes them, here a loop like
// the window's over a message-only window.
class ServicePipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hWnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(m_hWnd, nullptr);
    }
    void TearDown() override { DestroyWindow(m_hWnd); }

    // Pumps the posted messages into pPipe until fnDone, for up to 5 s.
    // False where the time ran out; *pbGone tells the service's going.
    bool Pump(CServicePipe* pPipe, const std::function<bool()>& fnDone, bool* pbGone) {
        const ULONGLONG nEnd = GetTickCount64() + 5000;
        while (!fnDone()) {
            if (GetTickCount64() > nEnd) {
                return false;
            }
            MSG msg;
            if (!PeekMessageW(&msg, m_hWnd, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
                continue;
            }
            if (msg.message == WM_APP + 41 && !pPipe->TakeLines()) {
                *pbGone = true;
            }
        }
        return true;
    }

    HWND m_hWnd = nullptr;
};

TEST_F(ServicePipeTest, LiveLinesAndRepliesComeInOrderUntilTheServiceGoes) {
    const std::wstring strName = UniqueName(L"session");
    auto pServer = std::make_unique<CPipeServer>(strName);
    std::string strError;
    ASSERT_TRUE(pServer->Start(&strError)) << strError;
    CControlStatus status;
    DWORD nError = 1;
    std::unique_ptr<CServicePipe> pPipe =
        CServicePipe::Open(strName.c_str(), CONTROL_LOG_LINES_DEFAULT, 5000, &status, &nError);
    ASSERT_TRUE(pPipe) << nError;
    EXPECT_EQ(status.strServerText, "198.19.0.10");
    EXPECT_EQ(pPipe->Role(), EControlRole::CHANGE);
    std::vector<std::string> vSeen;
    pPipe->Follower().SetLive(
        [&](const std::string& strLine, uint64_t) { vSeen.push_back("live " + strLine); });
    ASSERT_TRUE(pPipe->Start(m_hWnd, WM_APP + 41));
    const auto fnReply = [&](const char* pszName) {
        return [&vSeen, pszName](const CControlReplyReader& reply) {
            vSeen.push_back(std::string(pszName) + " " + (reply.IsOk() ? "ok" : reply.Error()));
        };
    };
    // Three requests queued at once: each is answered in turn, and the
    // change's log line comes live.
    ASSERT_TRUE(pPipe->SetServer("198.19.0.256", fnReply("bad")));
    ASSERT_TRUE(pPipe->SetServer("198.19.0.20", fnReply("good")));
    ASSERT_TRUE(pPipe->RequestStatus(0, fnReply("status")));
    bool bGone = false;
    ASSERT_TRUE(Pump(
        pPipe.get(), [&] { return pPipe->Follower().Waiting() == 0; }, &bGone));
    ASSERT_TRUE(Pump(
        pPipe.get(), [&] { return vSeen.size() >= 4; }, &bGone));
    EXPECT_EQ(vSeen, (std::vector<std::string>{"bad invalid-address IP 地址无效,请重输!",
                                               "live SiteServer 地址: 198.19.0.20", "good ok",
                                               "status ok"}));
    EXPECT_EQ(pServer->Applied(), (std::vector<std::string>{"198.19.0.20"}));
    // The service goes: the window hears it once, and asks no more.
    pServer.reset();
    ASSERT_TRUE(Pump(
        pPipe.get(), [&] { return bGone; }, &bGone));
    EXPECT_FALSE(pPipe->IsOpen());
    EXPECT_FALSE(pPipe->RequestStatus(0, fnReply("after")));
    EXPECT_EQ(vSeen.size(), 4u);
}

TEST_F(ServicePipeTest, ClosingTheWindowsSessionLeavesTheServiceServing) {
    const std::wstring strName = UniqueName(L"close");
    CPipeServer server(strName);
    std::string strError;
    ASSERT_TRUE(server.Start(&strError)) << strError;
    for (int i = 0; i < 2; ++i) {
        CControlStatus status;
        DWORD nError = 1;
        std::unique_ptr<CServicePipe> pPipe =
            CServicePipe::Open(strName.c_str(), 5, 5000, &status, &nError);
        ASSERT_TRUE(pPipe) << nError;
        ASSERT_TRUE(pPipe->Start(m_hWnd, WM_APP + 41));
        // Gone with a read pending on its thread, which ends at once.
    }
    DWORD nError = 1;
    CControlStatus status;
    EXPECT_FALSE(CServicePipe::Open(UniqueName(L"nobody").c_str(), 5, 1000, &status, &nError));
    EXPECT_EQ(nError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
