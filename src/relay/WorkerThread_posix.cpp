/*
 * Runs a function once on a new detached thread. The function travels as a heap object: RunWork
 * owns and deletes it once the thread exists, and StartWorkerThread deletes it on the failing
 * paths before that.
 */
#include "relay/WorkerThread.h"

#include <pthread.h>

#include <memory>
#include <new>

namespace {

void* RunWork(void* pArg) {
    std::unique_ptr<std::function<void()>> pWork(static_cast<std::function<void()>*>(pArg));
    (*pWork)();
    return nullptr;
}

}  // namespace

bool StartWorkerThread(std::function<void()> fnWork) {
    auto* pWork = new (std::nothrow) std::function<void()>(std::move(fnWork));
    if (pWork == nullptr) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete pWork;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int nError = pthread_create(&thread, &attr, RunWork, pWork);
    pthread_attr_destroy(&attr);
    if (nError != 0) {
        delete pWork;
        return false;
    }
    // The thread may have finished already, so pWork must not be touched here.
    return true;
}
