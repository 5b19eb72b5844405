#include "app/RelayApp.h"

#include "app/AppTexts.h"
#include "console/ConsoleTexts.h"
#include "linux/InstanceMarker.h"
#include "relay/Format.h"
#include "ui/NoticeBox.h"
#include "ui/RelayDlg.h"

bool CRelayApp::InitInstance() {
    CInstanceHolder holder;
    const EInstanceMarker eMarker = AcquireInstanceMarker(&holder);
    if (eMarker == EInstanceMarker::ANOTHER_RUNNING) {
        if (holder.bHeadless) {
            const long long nPid = holder.nPid;
            ShowNoticeBox(nullptr, QString::fromUtf8(TEXT_INVALID_IP_CAPTION),
                          QString::fromStdString(FormatText(TEXT_HEADLESS_RUNNING, nPid, nPid)));
            m_nExitCode = 1;
        }
        return false;
    }
    CRelayDlg dlg(nullptr);
    dlg.InitDialog();
    if (eMarker == EInstanceMarker::UNAVAILABLE) {
        dlg.AddLog(TEXT_INSTANCE_MARKER_UNAVAILABLE);
    }
    dlg.DoModal();
    return false;
}
