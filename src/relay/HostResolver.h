// Name lookup that never freezes the caller. The relay resolves a server
// address text that is no IPv4 text as a host name; a blocking lookup on the
// GUI thread could stall the window and every datagram behind it for as long
// as the name service takes to give up.
//
// IHostResolver is an interface so that the engine's tests can answer from
// memory. CHostResolver runs each lookup on a short-lived worker thread and
// keeps the one result for a short while: Resolve() answers from that cache
// at once, and starts a fresh lookup when the entry is missing or old. An old
// address keeps serving until the fresh lookup has answered, so a periodic
// refresh does not interrupt the relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IHostResolver {
public:
    virtual ~IHostResolver() = default;

    // True, with *pAddr set, when an address for strName is known now.
    // Otherwise arranges a lookup and returns false without waiting for it.
    virtual bool Resolve(const std::string& strName, uint32_t* pAddr) = 0;
};

class CHostResolver : public IHostResolver {
public:
    using LookupFn = std::function<bool(const std::string&, uint32_t*)>;

    // fnLookup is the blocking lookup; it runs on worker threads only.
    // A found address is kept for ttlFound, a failed lookup for ttlFailed.
    explicit CHostResolver(LookupFn fnLookup = nullptr,
                           std::chrono::milliseconds ttlFound = std::chrono::seconds(30),
                           std::chrono::milliseconds ttlFailed = std::chrono::seconds(5));
    ~CHostResolver() override;

    CHostResolver(const CHostResolver&) = delete;
    CHostResolver& operator=(const CHostResolver&) = delete;

    bool Resolve(const std::string& strName, uint32_t* pAddr) override;

private:
    struct CState;
    std::shared_ptr<CState> m_pState;
};
