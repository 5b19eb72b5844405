// A control channel's server of a test's own, in a thread of its own, on a
// Unix socket at a path the test chooses: one client at a time, greeted as
// the test says; status, follow and set-server answered as the test sets
// them; live lines (any bytes) and its going when the test says. It speaks
// blocking I/O, so the client under test may block on it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/ControlProtocol.h"

class CFakeService {
public:
    // pszRole: the greeting's role ("read", "change", "denied"); with
    // bRawGreeting, the whole first line instead (empty: no greeting).
    CFakeService(const std::string& strPath, const char* pszRole, bool bRawGreeting = false)
        : m_strGreeting(bRawGreeting ? std::string(pszRole)
                                     : std::string(CONTROL_GREETING_WORD) + " 1 " + pszRole) {
        m_fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, strPath.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(m_fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_fdListen, 4), 0);
        EXPECT_EQ(pipe2(m_aWake, O_CLOEXEC | O_NONBLOCK), 0);
        m_thread = std::thread([this] { Run(); });
    }
    ~CFakeService() {
        m_bStop = true;
        Wake();
        m_thread.join();
        for (int fd : {m_fdListen, m_fdClient, m_aWake[0], m_aWake[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    void SetStatus(const CControlStatus& status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    void SetServerReply(const std::string& strReply) {
        std::lock_guard lock(m_mutex);
        m_strSetServerReply = strReply;
    }
    void Push(const std::string& strBytes) {
        {
            std::lock_guard lock(m_mutex);
            m_strPush += strBytes;
        }
        Wake();
    }
    void CloseClient() {
        m_bCloseClient = true;
        Wake();
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_mutex);
        return m_vRequests;
    }

private:
    void Wake() { [[maybe_unused]] const ssize_t n = write(m_aWake[1], "x", 1); }
    void Send(const std::string& strBytes) {
        if (m_fdClient >= 0) {
            [[maybe_unused]] const ssize_t n =
                send(m_fdClient, strBytes.data(), strBytes.size(), MSG_NOSIGNAL);
        }
    }
    std::string Answer(const std::string& strLine) {
        std::lock_guard lock(m_mutex);
        m_vRequests.push_back(strLine);
        const CControlRequest request = ParseControlRequest(strLine);
        switch (request.eKind) {
            case EControlRequest::STATUS: {
                CControlStatus status = m_status;
                if (static_cast<int>(status.vLog.size()) > request.nLines) {
                    status.vLog.erase(status.vLog.begin(), status.vLog.end() - request.nLines);
                }
                return ComposeStatusReply(status);
            }
            case EControlRequest::FOLLOW:
                return ComposeOk();
            case EControlRequest::SET_SERVER:
                return m_strSetServerReply;
            default:
                return ComposeError(request.pszError);
        }
    }
    void Run() {
        std::string strIn;
        while (!m_bStop) {
            pollfd aFds[2] = {{m_aWake[0], POLLIN, 0},
                              {m_fdClient >= 0 ? m_fdClient : m_fdListen, POLLIN, 0}};
            if (poll(aFds, 2, 1000) <= 0) {
                continue;
            }
            if (aFds[0].revents != 0) {
                char aBuf[64];
                while (read(m_aWake[0], aBuf, sizeof aBuf) > 0) {
                }
                std::string strPush;
                {
                    std::lock_guard lock(m_mutex);
                    strPush.swap(m_strPush);
                }
                Send(strPush);
                if (m_bCloseClient && m_fdClient >= 0) {
                    close(m_fdClient);
                    m_fdClient = -1;
                    m_bCloseClient = false;
                }
                continue;
            }
            if (aFds[1].revents == 0) {
                continue;
            }
            if (m_fdClient < 0) {
                m_fdClient = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
                strIn.clear();
                if (!m_strGreeting.empty()) {
                    Send(m_strGreeting + "\n");
                }
                continue;
            }
            char aBuf[4096];
            const ssize_t n = recv(m_fdClient, aBuf, sizeof aBuf, 0);
            if (n <= 0) {
                close(m_fdClient);
                m_fdClient = -1;
                continue;
            }
            strIn.append(aBuf, static_cast<size_t>(n));
            size_t nEnd;
            while ((nEnd = strIn.find('\n')) != std::string::npos) {
                const std::string strLine = strIn.substr(0, nEnd);
                strIn.erase(0, nEnd + 1);
                Send(Answer(strLine));
            }
        }
    }

    std::string m_strGreeting;
    int m_fdListen = -1;
    int m_fdClient = -1;
    int m_aWake[2] = {-1, -1};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bCloseClient{false};
    std::mutex m_mutex;
    CControlStatus m_status;
    std::string m_strSetServerReply = ComposeOk();
    std::string m_strPush;
    std::vector<std::string> m_vRequests;
    std::thread m_thread;
};
