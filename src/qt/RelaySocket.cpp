// The Qt part of CRelaySocket: the event loop tells it when its socket is
// readable. Everything else is in RelaySocket_posix.cpp.
#include "qt/RelaySocket.h"

void CRelaySocket::WatchReadable() {
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CRelaySocket::OnReadable);
}

void CRelaySocket::StopWatching() {
    m_pNotifier.reset();
}
