/*
 * Wraps a core's resolver wake-up in a queued Qt call.
 */
#include "qt/RelayWake.h"

#include "console/RelayCore.h"

std::function<void()> QueuedResolverWake(QObject* pContext, CRelayCore* pCore) {
    return [pContext, pCore] {
        // Queued even on pContext's own thread, so OnResolverWake never runs inside the caller.
        QMetaObject::invokeMethod(
            pContext, [pCore] { pCore->OnResolverWake(); }, Qt::QueuedConnection);
    };
}
