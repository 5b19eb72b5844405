#include "ui/StatsDlg.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "console/StatsRows.h"

CStatsDlg::CStatsDlg(QWidget* pParent, std::function<CRelayStats()> fnSnapshot, IClock* pClock)
    : CStatsDlg(pParent, [fnSnapshot = std::move(fnSnapshot), pClock] {
          return ComposeStatsRows(fnSnapshot(), pClock);
      }) {}

CStatsDlg::CStatsDlg(QWidget* pParent, std::function<std::vector<CStatsRow>()> fnRows)
    : QDialog(pParent), m_fnRows(std::move(fnRows)) {
    setWindowTitle(QString::fromUtf8(TEXT_STATS_TITLE));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    m_table.setColumnCount(2);
    m_table.horizontalHeader()->hide();
    m_table.verticalHeader()->hide();
    m_table.horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table.horizontalHeader()->setStretchLastSection(true);
    m_table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table.setSelectionMode(QAbstractItemView::NoSelection);
    m_table.setFocusPolicy(Qt::NoFocus);
    m_buttonClose.setText(QString::fromUtf8(TEXT_STATS_CLOSE));
    m_buttonClose.setDefault(true);
    connect(&m_buttonClose, &QPushButton::clicked, this, &QDialog::close);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(&m_table);
    pLayout->addWidget(&m_buttonClose, 0, Qt::AlignRight);
    resize(420, 560);
    m_timerRefresh.setInterval(REFRESH_MS);
    connect(&m_timerRefresh, &QTimer::timeout, this, &CStatsDlg::Refresh);
}

void CStatsDlg::Refresh() {
    const std::vector<CStatsRow> vRows = m_fnRows();
    if (m_table.rowCount() != static_cast<int>(vRows.size())) {
        m_table.setRowCount(static_cast<int>(vRows.size()));
    }
    for (int i = 0; i < static_cast<int>(vRows.size()); ++i) {
        const QString aTexts[2] = {QString::fromStdString(vRows[i].strLabel),
                                   QString::fromStdString(vRows[i].strValue)};
        for (int nColumn = 0; nColumn < 2; ++nColumn) {
            QTableWidgetItem* pItem = m_table.item(i, nColumn);
            if (pItem == nullptr) {
                pItem = new QTableWidgetItem;
                if (nColumn == 1) {
                    pItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                }
                m_table.setItem(i, nColumn, pItem);
            }
            if (pItem->text() != aTexts[nColumn]) {
                pItem->setText(aTexts[nColumn]);
            }
        }
    }
}

QString CStatsDlg::ValueOf(const QString& strLabel) const {
    for (int i = 0; i < m_table.rowCount(); ++i) {
        const QTableWidgetItem* pLabel = m_table.item(i, 0);
        const QTableWidgetItem* pValue = m_table.item(i, 1);
        // With duplicate labels the topmost row wins.
        if (pLabel != nullptr && pValue != nullptr && pLabel->text() == strLabel) {
            return pValue->text();
        }
    }
    return QString();
}

void CStatsDlg::showEvent(QShowEvent* pEvent) {
    // The timer first fires a full interval after its start, so without this call the table would
    // stay empty or stale for 1000 ms.
    Refresh();
    m_timerRefresh.start();
    QDialog::showEvent(pEvent);
}

void CStatsDlg::hideEvent(QHideEvent* pEvent) {
    m_timerRefresh.stop();
    QDialog::hideEvent(pEvent);
}
