// The resolver's wake-up for a relay that runs on a Qt event loop. The
// returned function is CRelayCoreParts::fnPostWake: called on a resolver's
// worker thread, it only posts a queued call to pContext's thread, which
// then runs pCore->OnResolverWake(). A call still queued when pContext goes
// is dropped with it. pContext must hold the core as a member: the core then
// goes while pContext is being destroyed, when no event loop runs that could
// deliver a queued call, and its resolver posts nothing once it is gone.
#pragma once

#include <QObject>

#include <functional>

class CRelayCore;

std::function<void()> QueuedResolverWake(QObject* pContext, CRelayCore* pCore);
