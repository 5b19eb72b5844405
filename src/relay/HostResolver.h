// Name lookup that never freezes the caller. The relay resolves a server
// address text that is no IPv4 text as a host name; a blocking lookup on the
// relay's thread could stall the window and every datagram behind it for as
// long as the name service takes to give up.
//
// IHostResolver is an interface so that the engine's tests can answer from
// memory and set the time. CHostResolver runs each lookup on a short-lived
// detached worker thread and keeps its one name's answer:
//  - Resolve() answers from what is known at once, and starts a lookup when
//    the answer is missing or old and no lookup runs. Calling it as soon as a
//    name is put into service gets the first lookup going before any
//    datagram needs it.
//  - A found address is kept for ttlFound, then looked up again; it keeps
//    serving while the fresh lookup runs.
//  - A lookup that finds nothing is tried again after ttlFailed. It never
//    takes away an address found earlier for the same name: the last good
//    address keeps serving until a lookup finds another (serve-stale). Only
//    a name that never resolved has no address.
//  - A worker thread that cannot be started is a lookup that found nothing.
//  - Every finished lookup is counted, found or not (CountLookups).
//  - The owner learns that a lookup has finished, or that a time it asked
//    for with WakeAt has come, through the wake-up function (SetWake), so
//    that requests waiting for an address can leave at once.
//
// The worker threads can outlive the resolver and whoever made it: a lookup
// that hangs in the name service must not hold up the program's exit. So the
// lookup function given to the constructor may capture only what it owns
// itself (values, or shared pointers to what it uses), never references or
// pointers to the caller's locals or members: it may still be running, or
// not yet have started, when they are gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What is known of a name now.
struct CHostAnswer {
    bool bKnown = false;  // nAddr is in service
    uint32_t nAddr = 0;
    bool bLookingUp = false;  // a lookup of the name runs
    bool bFailing = false;    // the latest finished lookup of the name found nothing
};

class IHostResolver {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~IHostResolver() = default;

    // Never waits; starts a lookup when one is due (see above).
    virtual CHostAnswer Resolve(const std::string& strName) = 0;

    // The resolver's clock, on which WakeAt's times are read.
    virtual TimePoint Now() = 0;
    // Asks for one more wake-up of the owner at tWhen or soon after.
    virtual void WakeAt(TimePoint tWhen) = 0;
};

class CHostResolver : public IHostResolver {
public:
    // The blocking lookup; it runs on worker threads only, and must follow
    // the capture rule above.
    using LookupFn = std::function<bool(const std::string&, uint32_t*)>;
    // Starts fnWork on a detached thread; false when it cannot.
    using StartFn = bool (*)(std::function<void()> fnWork);

    // fnLookup defaults to the system's lookup, fnStart to StartWorkerThread.
    explicit CHostResolver(LookupFn fnLookup = nullptr,
                           std::chrono::milliseconds ttlFound = std::chrono::seconds(30),
                           std::chrono::milliseconds ttlFailed = std::chrono::seconds(5),
                           StartFn fnStart = nullptr);
    // After it returns, the wake-up function never runs again.
    ~CHostResolver() override;

    CHostResolver(const CHostResolver&) = delete;
    CHostResolver& operator=(const CHostResolver&) = delete;

    // fnWake runs on a worker thread, with the resolver's lock held: it must
    // only hand the news to the owner's thread (post an event or a message)
    // and return, and must never call the resolver. It may run more often
    // than needed. The owner's thread then asks Resolve() again.
    void SetWake(std::function<void()> fnWake);

    CHostAnswer Resolve(const std::string& strName) override;
    TimePoint Now() override;
    void WakeAt(TimePoint tWhen) override;

    // Lookups finished since the resolver was made, of any name: those that
    // found an address, and those that found none (or could not start).
    void CountLookups(uint64_t* pResolved, uint64_t* pFailed) const;

private:
    struct CState;
    std::shared_ptr<CState> m_pState;
};
