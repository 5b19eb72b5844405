#include "relay/WorkerThread.h"

#include <windows.h>

#include <process.h>

#include <memory>
#include <new>

namespace {

// _beginthreadex rather than CreateThread, so that the C run-time's
// per-thread data is set up for the work.
unsigned __stdcall RunWork(void* pArg) {
    std::unique_ptr<std::function<void()>> pWork(static_cast<std::function<void()>*>(pArg));
    (*pWork)();
    return 0;
}

}  // namespace

bool StartWorkerThread(std::function<void()> fnWork) {
    auto* pWork = new (std::nothrow) std::function<void()>(std::move(fnWork));
    if (pWork == nullptr) {
        return false;
    }
    const uintptr_t hThread = _beginthreadex(nullptr, 0, RunWork, pWork, 0, nullptr);
    if (hThread == 0) {
        delete pWork;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(hThread));
    return true;
}
