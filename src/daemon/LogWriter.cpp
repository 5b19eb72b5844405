#include "daemon/LogWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

CLogWriter::CLogWriter(IEventLoop* pLoop, int nFd, size_t nMaxQueued)
    : m_nFd(nFd), m_nMaxQueued(nMaxQueued) {
    struct stat st;
    if (fstat(nFd, &st) != 0) {
        m_eMode = EMode::BROKEN;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        m_eMode = EMode::DIRECT;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        m_eMode = EMode::SEND;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A new open file description of the same pipe or terminal: its
        // O_NONBLOCK is ours alone, where setting it on fd 1 would also
        // change it for every process that shares the description.
        const std::string strPath = "/proc/self/fd/" + std::to_string(nFd);
        const int nOwn = open(strPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (nOwn < 0) {
            m_eMode = EMode::DIRECT;
            return;
        }
        m_nFd = nOwn;
        m_bOwnFd = true;
        m_eMode = EMode::OWN_FD;
    } else {
        m_eMode = EMode::DIRECT;
        return;
    }
    m_pNotifier = pLoop->WatchFd(m_nFd, EFdEvent::WRITABLE, [this] { OnWritable(); });
    m_pNotifier->SetEnabled(false);
}

CLogWriter::~CLogWriter() {
    FlushFor(1000);
    // The notifier goes before the descriptor it watches is closed.
    m_pNotifier.reset();
    if (m_bOwnFd) {
        close(m_nFd);
    }
}

long CLogWriter::WriteSome(const char* pData, size_t nSize) {
    while (true) {
        // MSG_DONTWAIT holds for this call alone and leaves the shared socket's flags as they are;
        // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE.
        const ssize_t n = m_eMode == EMode::SEND
                              ? send(m_nFd, pData, nSize, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : write(m_nFd, pData, nSize);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

void CLogWriter::Write(const std::string& strLines) {
    switch (m_eMode) {
        case EMode::BROKEN:
            return;
        case EMode::DIRECT: {
            // Errors are of no use here: the log has nowhere else to go.
            size_t nDone = 0;
            while (nDone < strLines.size()) {
                const long n = WriteSome(strLines.data() + nDone, strLines.size() - nDone);
                if (n <= 0) {
                    return;
                }
                nDone += static_cast<size_t>(n);
            }
            return;
        }
        case EMode::SEND:
        case EMode::OWN_FD:
            break;
    }
    size_t nFrom = 0;
    // Queued text has to leave first to keep the order, and during a drop new lines must be
    // counted by Enqueue, so neither case writes directly.
    if (QueuedBytes() == 0 && !m_bDropping) {
        const long n = WriteSome(strLines.data(), strLines.size());
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Break();
            return;
        }
        nFrom = n > 0 ? static_cast<size_t>(n) : 0;
        if (nFrom == strLines.size()) {
            return;
        }
    }
    Enqueue(strLines, nFrom);
}

void CLogWriter::Enqueue(const std::string& strLines, size_t nFrom) {
    // A line already begun on the output is kept whole, whatever the bound:
    // a cut line would run into the next one.
    if (nFrom > 0) {
        const size_t nEnd = strLines.find('\n', nFrom);
        const size_t nRest = nEnd == std::string::npos ? strLines.size() : nEnd + 1;
        m_strQueue.append(strLines, nFrom, nRest - nFrom);
        nFrom = nRest;
    }
    while (nFrom < strLines.size()) {
        const size_t nEnd = strLines.find('\n', nFrom);
        const size_t nNext = nEnd == std::string::npos ? strLines.size() : nEnd + 1;
        if (!m_bDropping && QueuedBytes() + (nNext - nFrom) > m_nMaxQueued) {
            m_bDropping = true;
        }
        if (m_bDropping) {
            ++m_nDropped;
            ++m_nDroppedTotal;
        } else {
            m_strQueue.append(strLines, nFrom, nNext - nFrom);
        }
        nFrom = nNext;
    }
    // Also while dropping with nothing queued (after FlushFor): the next
    // writable event ends the drop and reports it.
    if ((QueuedBytes() > 0 || m_bDropping) && m_pNotifier) {
        m_pNotifier->SetEnabled(true);
    }
}

bool CLogWriter::Drain() {
    while (QueuedBytes() > 0) {
        const long n = WriteSome(m_strQueue.data() + m_nHead, QueuedBytes());
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            Break();
            return false;
        }
        m_nHead += static_cast<size_t>(n);
    }
    if (m_nHead == m_strQueue.size()) {
        m_strQueue.clear();
        m_nHead = 0;
    } else if (m_nHead > m_strQueue.size() / 2) {
        // Cutting only past the half moves fewer bytes than were sent: with 600 of 1000 sent, 400
        // move; with 400 sent, the string stays and m_nHead marks the start.
        m_strQueue.erase(0, m_nHead);
        m_nHead = 0;
    }
    return true;
}

void CLogWriter::OnWritable() {
    if (!Drain()) {
        return;
    }
    if (m_bDropping && QueuedBytes() <= m_nMaxQueued / 2) {
        m_bDropping = false;
        const uint64_t nDropped = m_nDropped;
        m_nDropped = 0;
        if (m_fnReport) {
            m_fnReport(nDropped);
        }
    }
    if (m_pNotifier && m_eMode != EMode::BROKEN) {
        m_pNotifier->SetEnabled(QueuedBytes() > 0);
    }
}

void CLogWriter::FlushFor(int nTimeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    while (m_eMode != EMode::BROKEN && QueuedBytes() > 0) {
        const int64_t nLeft = nTimeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count();
        if (nLeft <= 0) {
            return;
        }
        struct pollfd pfd {};
        pfd.fd = m_nFd;
        pfd.events = POLLOUT;
        if (poll(&pfd, 1, static_cast<int>(nLeft)) < 0 && errno != EINTR) {
            return;
        }
        if (!Drain()) {
            return;
        }
    }
}

void CLogWriter::Break() {
    m_eMode = EMode::BROKEN;
    m_strQueue.clear();
    m_nHead = 0;
    if (m_pNotifier) {
        m_pNotifier->SetEnabled(false);
    }
}
