// CStatsDlg is the Qt window's statistics dialog, "统计信息": a two-column
// table of the rows ComposeStatsRows makes from the relay's snapshot (label,
// value), and a "关闭" button. It is modeless, so the main window and the
// relay go on while it is open; while it is visible it reads the snapshot
// once a second (and at once when it opens), and while hidden it reads
// nothing. The table keeps its rows and changes only the texts that
// changed.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <functional>

#include "console/Clock.h"
#include "console/StatsRows.h"
#include "relay/RelayStats.h"

class CStatsDlg : public QDialog {
    Q_OBJECT
public:
    // fnSnapshot gives the relay's counts (CRelayCore::GetStats); pClock
    // converts their times; not owned, must outlive the dialog.
    CStatsDlg(QWidget* pParent, std::function<CRelayStats()> fnSnapshot, IClock* pClock);
    // The rows made elsewhere (a headless relay's, ComposeServiceStatsRows);
    // fnRows runs on each refresh, as fnSnapshot does.
    CStatsDlg(QWidget* pParent, std::function<std::vector<CStatsRow>()> fnRows);

    QTableWidget& Table() { return m_table; }
    QPushButton& CloseButton() { return m_buttonClose; }
    // The value shown for a row label; empty when there is no such row.
    QString ValueOf(const QString& strLabel) const;

    static constexpr int REFRESH_MS = 1000;

    // Reads the snapshot and shows it.
    void Refresh();

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    std::function<std::vector<CStatsRow>()> m_fnRows;
    QTableWidget m_table{this};
    QPushButton m_buttonClose{this};
    QTimer m_timerRefresh;
};
