// CControlFollower is the client's side of a kept-open control session
// (ControlProtocol.h) with the I/O left out: it takes the server's lines in
// the order they came and tells the live log lines (with the count of lines
// the server left out before each) from the replies, which it hands to the
// requests in the order they were sent. A platform's session (the Windows
// window's pipe reader) feeds it from whatever thread owns the window.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "console/ControlProtocol.h"

class CControlFollower {
public:
    using ReplyFn = std::function<void(const CControlReplyReader& reply)>;
    using LiveFn = std::function<void(const std::string& strLine, uint64_t nSkipped)>;

    void SetLive(LiveFn fnLive) { m_fnLive = std::move(fnLive); }
    // A request was sent: its reply goes to fnReply (which may be empty).
    void Expect(ReplyFn fnReply) { m_qWaiting.push_back({std::move(fnReply), {}}); }
    // One line of the server's, without its line end.
    void Take(const std::string& strLine);
    // Requests sent and not yet answered.
    size_t Waiting() const { return m_qWaiting.size(); }
    // The session ended: the waiting requests are dropped without their
    // callbacks.
    void Clear() { m_qWaiting.clear(); }

private:
    struct CWaiting {
        ReplyFn fnReply;
        CControlReplyReader reader;
    };
    std::deque<CWaiting> m_qWaiting;
    uint64_t m_nSkipped = 0;
    LiveFn m_fnLive;
};
