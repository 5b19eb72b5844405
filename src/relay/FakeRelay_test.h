// In-memory stand-ins for the engine's endpoints, log, status line, resolver
// and own-address list, for tests. The fake endpoint hands out queued
// datagrams in order and records every send together with what the log and
// the counters held at that moment, so a test can check the order of effects.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "relay/HostResolver.h"
#include "relay/OwnAddresses.h"
#include "relay/RelayConstants.h"
#include "relay/RelayInterfaces.h"
#include "relay/RelayStartup.h"

struct CFakeDatagram {
    std::string strBytes;
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    bool bError = false;    // the receive fails instead
    uint32_t nIfIndex = 0;  // the interface it came in by
};

struct CFakeSend {
    std::string strBytes;
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    size_t nLogLinesAtSend = 0;
    uint64_t nClientPacketsAtSend = 0;
    uint64_t nServerPacketsAtSend = 0;
};

class CFakeEndpoint : public IOpenableEndpoint {
public:
    explicit CFakeEndpoint(uint16_t nLocalPort = 0) : m_nLocalPort(nLocalPort) {}

    bool Create(uint16_t nPort) override {
        if (m_bRefuseCreate) {
            return false;
        }
        m_nLocalPort = nPort;
        return true;
    }
    bool AllowBroadcast() override { return m_nLocalPort != 0; }
    void Close() override {
        m_nLocalPort = 0;
        ++m_nCloses;
    }

    void Queue(const std::string& strBytes, uint32_t nAddr, uint16_t nPort, uint32_t nIfIndex = 0) {
        m_qIn.push_back({strBytes, nAddr, nPort, false, nIfIndex});
    }
    void QueueError() { m_qIn.push_back({std::string(), 0, 0, true}); }

    int ReceiveFrom(void* pBuf, int nSize, uint32_t* pAddr, uint16_t* pPort) override {
        if (m_qIn.empty()) {
            return RELAY_SOCKET_ERROR;
        }
        CFakeDatagram d = m_qIn.front();
        m_qIn.pop_front();
        m_nArrivalIf = d.nIfIndex;
        if (d.bError) {
            return RELAY_SOCKET_ERROR;
        }
        if (static_cast<int>(d.strBytes.size()) > nSize) {
            return RELAY_TOO_LONG;
        }
        if (!d.strBytes.empty()) {
            std::memcpy(pBuf, d.strBytes.data(), d.strBytes.size());
        }
        *pAddr = d.nAddr;
        *pPort = d.nPort;
        return static_cast<int>(d.strBytes.size());
    }

    int SendTo(const void* pBuf, int nLen, uint32_t nAddr, uint16_t nPort) override {
        CFakeSend s;
        s.strBytes.assign(static_cast<const char*>(pBuf), static_cast<size_t>(nLen));
        s.nAddr = nAddr;
        s.nPort = nPort;
        if (m_fnObserve) {
            m_fnObserve(&s);
        }
        m_vSent.push_back(s);
        return m_bFailSends ? RELAY_SOCKET_ERROR : nLen;
    }

    uint16_t LocalPort() const override { return m_nLocalPort; }
    void ReceiveOnlyFrom(uint32_t nAddr, uint16_t nPort) override {
        m_vFilters.emplace_back(nAddr, nPort);
    }

    uint32_t ArrivalInterface() const override { return m_nArrivalIf; }
    void SetServerLeg(uint32_t nIfIndex) override { m_vServerLegs.push_back(nIfIndex); }

    bool HasQueued() const { return !m_qIn.empty(); }
    // Each SetServerLeg, in order.
    std::vector<uint32_t> m_vServerLegs;

    std::vector<CFakeSend> m_vSent;
    // Each ReceiveOnlyFrom, in order.
    std::vector<std::pair<uint32_t, uint16_t>> m_vFilters;
    bool m_bFailSends = false;
    bool m_bRefuseCreate = false;
    int m_nCloses = 0;
    uint16_t m_nLocalPort;
    // Called at each send to note the state of the world at that moment.
    std::function<void(CFakeSend*)> m_fnObserve;

private:
    std::deque<CFakeDatagram> m_qIn;
    uint32_t m_nArrivalIf = 0;
};

class CFakeLog : public IRelayLog {
public:
    void AddLog(const std::string& strText) override { m_vLines.push_back(strText); }
    std::vector<std::string> m_vLines;
};

class CFakeStatus : public IStatusLine {
public:
    void SetStatusText(const std::string& strText) override {
        m_strText = strText;
        ++m_nUpdates;
    }
    std::string m_strText;
    int m_nUpdates = 0;
};

// Answers from memory: a name in m_known has that address; one in m_looking
// has a lookup running, one in m_failing saw its latest lookup fail. The
// clock stands still until the test moves m_tNow; WakeAt only notes the time.
class CFakeResolver : public IHostResolver {
public:
    CHostAnswer Resolve(const std::string& strName) override {
        m_vAsked.push_back(strName);
        CHostAnswer answer;
        auto it = m_known.find(strName);
        if (it != m_known.end()) {
            answer.bKnown = true;
            answer.nAddr = it->second;
        }
        answer.bLookingUp = m_looking.count(strName) != 0;
        answer.bFailing = m_failing.count(strName) != 0;
        return answer;
    }
    TimePoint Now() override { return m_tNow; }
    void WakeAt(TimePoint tWhen) override { m_vWakes.push_back(tWhen); }

    std::map<std::string, uint32_t> m_known;
    std::set<std::string> m_looking;
    std::set<std::string> m_failing;
    std::vector<std::string> m_vAsked;
    TimePoint m_tNow{};
    std::vector<TimePoint> m_vWakes;
};

// A clock that stands still until the test moves it, and the one wake-up
// the engine asked for (tWake, while bArmed).
class CFakeTimer : public IRelayTimer {
public:
    TimePoint Now() override { return m_tNow; }
    int64_t UnixMs() override { return m_nUnixMs; }
    void WakeAt(TimePoint tWhen) override {
        m_tWake = tWhen;
        m_bArmed = true;
        ++m_nWakeAsks;
    }
    // Moves the clock on by nMs and, when the wake-up asked for is due,
    // hands it to fnDeadline (the engine's OnDeadline).
    template <typename Fn>
    void Advance(int nMs, Fn fnDeadline) {
        m_tNow += std::chrono::milliseconds(nMs);
        m_nUnixMs += nMs;
        if (m_bArmed && m_tWake <= m_tNow) {
            m_bArmed = false;
            fnDeadline();
        }
    }

    TimePoint m_tNow{};
    int64_t m_nUnixMs = 1'700'000'000'000;
    TimePoint m_tWake{};
    bool m_bArmed = false;
    int m_nWakeAsks = 0;
};

class CFakeLayer : public ISocketLayer {
public:
    bool Startup() override { return m_bOk; }
    bool m_bOk = true;
};

class CFakeOwnAddresses : public IOwnAddresses {
public:
    bool IsOwnAddress(uint32_t nAddr) override { return m_own.count(nAddr) != 0; }
    std::set<uint32_t> m_own;
};
