// The Qt part of CRelaySocket: the event loop tells it when its sockets are
// readable. Everything else is in RelaySocket_posix.cpp.
#include "qt/RelaySocket.h"

void CRelaySocket::WatchReadable() {
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CRelaySocket::OnReadable);
}

void CRelaySocket::StopWatching() {
    m_pNotifier.reset();
}

void CRelaySocket::WatchOthers() {
    m_pOthersNotifier = std::make_unique<QSocketNotifier>(m_fdOthers, QSocketNotifier::Read);
    connect(m_pOthersNotifier.get(), &QSocketNotifier::activated, this,
            &CRelaySocket::OnOthersReadable);
}

void CRelaySocket::StopWatchingOthers() {
    m_pOthersNotifier.reset();
}
