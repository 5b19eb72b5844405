// CLogWriter carries the headless relay's log to its standard output without
// ever making the relay wait for it: a stalled journal, a paused pipe or a
// terminal stopped with Ctrl-S must not stop relaying.
//
// What the output cannot take at once waits in a queue of at most
// LOG_QUEUE_MAX_BYTES, written out from the event loop as the output becomes
// writable. A line that finds the queue full is dropped and counted, and so
// is every later line until the queue has drained to half its bound; then
// one line from the owner's report (SetDroppedReport) tells how many were
// dropped, and lines are taken again. So the output shows the kept lines in
// order, whole, with at most one gap per stall, and the report line right
// after the gap.
//
// How the output is written depends on what it is:
//   a socket (journald's stdout stream)  send() with MSG_DONTWAIT, which
//       leaves the socket's own flags alone;
//   a pipe, FIFO or terminal  a descriptor of our own for the same pipe or
//       terminal (opened through /proc/self/fd), made non-blocking, so the
//       flags of a terminal shared with the shell stay as they are;
//   a regular file  written at once: a file never stalls, and the event loop
//       cannot wait for one to become writable;
//   anything else, or an output where no descriptor of our own can be made
//       written at once, as a plain program would.
// Once the output fails for good (the reader went away), everything is
// discarded. At destruction what is queued gets a bounded time to leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop/EventLoop.h"

inline constexpr size_t LOG_QUEUE_MAX_BYTES = 1u << 20;

class CLogWriter {
public:
    enum class EMode { DIRECT, SEND, OWN_FD, BROKEN };

    // nFd is the output; it is neither owned nor closed. Its readiness is
    // watched on pLoop, which must outlive the writer.
    CLogWriter(IEventLoop* pLoop, int nFd, size_t nMaxQueued = LOG_QUEUE_MAX_BYTES);
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Takes one or more whole lines, each ending in '\n'.
    void Write(const std::string& strLines);

    // Called with the number of lines dropped, once the output takes lines
    // again; what it writes follows the kept lines at once.
    void SetDroppedReport(std::function<void(uint64_t)> fnReport) {
        m_fnReport = std::move(fnReport);
    }

    // Gives queued lines up to nTimeoutMs to leave, waiting for the output.
    void FlushFor(int nTimeoutMs);

    EMode Mode() const { return m_eMode; }
    size_t QueuedBytes() const { return m_strQueue.size() - m_nHead; }
    uint64_t DroppedLines() const { return m_nDropped; }
    // Every line dropped since the writer was made, reported or not.
    uint64_t DroppedLinesTotal() const { return m_nDroppedTotal; }

private:
    void OnWritable();
    // Writes what it can of the queue; false once the output failed for good.
    bool Drain();
    // Like write(): bytes written, or -1 with errno.
    long WriteSome(const char* pData, size_t nSize);
    void Enqueue(const std::string& strLines, size_t nFrom);
    void Break();

    EMode m_eMode = EMode::DIRECT;
    int m_nFd = -1;
    bool m_bOwnFd = false;
    size_t m_nMaxQueued;
    std::string m_strQueue;
    size_t m_nHead = 0;  // bytes of m_strQueue already written
    bool m_bDropping = false;
    uint64_t m_nDropped = 0;
    uint64_t m_nDroppedTotal = 0;
    std::function<void(uint64_t)> m_fnReport;
    std::unique_ptr<IFdWatch> m_pNotifier;
};
