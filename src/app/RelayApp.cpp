#include "app/RelayApp.h"

#include "app/AppTexts.h"
#include "console/ConsoleTexts.h"
#include "linux/InstanceMarker.h"
#include "relay/Format.h"
#include "ui/NoticeBox.h"
#include "ui/RelayDlg.h"

CRelayApp::CRelayApp(std::vector<std::string> vControlPaths)
    : m_vControlPaths(std::move(vControlPaths)) {}

bool CRelayApp::InitInstance() {
    CInstanceHolder holder;
    const EInstanceMarker eMarker = AcquireInstanceMarker(&holder);
    if (eMarker == EInstanceMarker::ANOTHER_RUNNING && !holder.bHeadless) {
        return false;  // another window
    }
    CRelayDlg dlg(nullptr);
    // A headless relay that answers: the window shows it.
    for (const std::string& strPath : m_vControlPaths) {
        if (dlg.AttachService(strPath)) {
            dlg.DoModal();
            return false;
        }
    }
    if (eMarker == EInstanceMarker::ANOTHER_RUNNING) {
        const long long nPid = holder.nPid;
        ShowNoticeBox(nullptr, QString::fromUtf8(TEXT_INVALID_IP_CAPTION),
                      QString::fromStdString(FormatText(TEXT_HEADLESS_RUNNING, nPid, nPid)));
        m_nExitCode = 1;
        return false;
    }
    dlg.InitDialog();
    if (eMarker == EInstanceMarker::UNAVAILABLE) {
        dlg.AddLog(TEXT_INSTANCE_MARKER_UNAVAILABLE);
    }
    dlg.DoModal();
    return false;
}
