#include "app/RelayApp.h"

#include "qt/InstanceLock.h"
#include "ui/RelayDlg.h"

bool CRelayApp::InitInstance() {
    if (AcquireInstanceMarker() == EInstanceMarker::ANOTHER_RUNNING) {
        return false;
    }
    CRelayDlg dlg(nullptr);
    dlg.DoModal();
    return false;
}
