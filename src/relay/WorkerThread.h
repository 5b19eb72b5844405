// Starting a detached worker thread without exceptions. A thread that cannot
// be started (the process is out of threads or memory) is a failure that the
// caller handles like any other, never the end of the program: std::thread
// would throw instead.
#pragma once

#include <functional>

// Platform file. Runs fnWork once on a new detached thread. False, with
// fnWork never run, when no thread could be started.
bool StartWorkerThread(std::function<void()> fnWork);
