// What the endpoint's tests stand on, without Qt: a plain UDP socket on
// loopback as the endpoint's peer (a client or server on the same host),
// and the epoll loop that the endpoint runs on, driven pass by pass up to a
// deadline on the steady clock. Loopback delivers a datagram before the
// send returns, so a peer's reads right after a send see it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "loop/EpollLoop.h"

class CLoopbackPeer {
public:
    CLoopbackPeer() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CLoopbackPeer() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    // Binds nPort (0: one the system picks) on nAddr (host order), sharing
    // it with nobody. Unbound, the peer gets a port of the system's at its
    // first send.
    bool Bind(uint16_t nPort = 0, uint32_t nAddr = INADDR_LOOPBACK) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(nPort);
        addr.sin_addr.s_addr = htonl(nAddr);
        return m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }

    uint16_t LocalPort() const {
        sockaddr_in addr{};
        socklen_t nLen = sizeof addr;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
            return 0;
        }
        return ntohs(addr.sin_port);
    }

    // Sends one datagram to 127.0.0.1:nPort; whether all of it left.
    bool SendTo(const std::string& strData, uint16_t nPort) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(nPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(m_fd, strData.data(), strData.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(strData.size());
    }

    // The datagrams waiting for this peer, in order; none are left.
    std::vector<std::string> Drain() {
        std::vector<std::string> v;
        std::vector<char> aBuf(65536);
        for (;;) {
            const ssize_t n = recv(m_fd, aBuf.data(), aBuf.size(), MSG_DONTWAIT);
            if (n < 0) {
                return v;
            }
            v.emplace_back(aBuf.data(), static_cast<size_t>(n));
        }
    }

    int Handle() const { return m_fd; }

private:
    int m_fd;
};

// Runs passes of pLoop until fnDone holds or nBoundMs have passed; whether
// it holds. A test that passes ends as soon as it does.
template <typename Fn>
bool RunLoopUntil(CEpollLoop* pLoop, Fn fnDone, int nBoundMs) {
    using namespace std::chrono;
    const steady_clock::time_point deadline = steady_clock::now() + milliseconds(nBoundMs);
    while (!fnDone()) {
        const int64_t nLeftMs = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (nLeftMs <= 0) {
            break;
        }
        pLoop->RunOnce(static_cast<int>(std::min<int64_t>(nLeftMs, 20)));
    }
    return fnDone();
}

// Runs passes of pLoop for nMs: what it still had to hand out is out.
inline void RunLoopFor(CEpollLoop* pLoop, int nMs) {
    RunLoopUntil(
        pLoop, [] { return false; }, nMs);
}
