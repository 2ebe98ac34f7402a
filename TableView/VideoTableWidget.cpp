/*
 * Builds the device's video table and its right-click menu. The table has five visible columns and
 * a sixth, "FileSize", of zero width, whose index 5 is the one given in the second argument. Only
 * Select All and Unselect All get slots here; the Deleted and two export actions are only created
 * and kept in members.
 */
#include "TableView/VideoTableWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

CVideoTableWidget::CVideoTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
    , m_pActionDelete(nullptr)
    , m_pActionExportSelected(nullptr)
    , m_pActionExportAll(nullptr)
    , m_pMenu(nullptr)
    , m_pActionSelectAll(nullptr)
    , m_pActionUnSelectAll(nullptr)
{
    SetupColumns({ { "Title", 200 }, { "Artist", 150 }, { "Album", 150 }, { "Duration", 150 },
                   { "File Size", 150 }, { "FileSize", 0 } },
                 { 5 });
    m_pMenu = new QMenu(this);
    m_pActionSelectAll = m_pMenu->addAction(QStringLiteral("Selecte All"));
    m_pActionUnSelectAll = m_pMenu->addAction(QStringLiteral("Unselecte All"));
    connect(m_pActionSelectAll, &QAction::triggered, this, &CVideoTableWidget::ResponeActionSelectAll);
    connect(m_pActionUnSelectAll, &QAction::triggered, this, &CVideoTableWidget::ResponeActionUnSelectAll);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Menu order follows the addAction calls; the earlier connects do not affect it.
    m_pMenu->addSeparator();
    m_pActionDelete = m_pMenu->addAction(QStringLiteral("Deleted"));
    m_pMenu->addSeparator();
    m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected Files to Document"));
    m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files to Document"));
}

void CVideoTableWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // exec blocks until the menu closes, and it opens at the pointer's screen position.
    m_pMenu->exec(pEvent->globalPos());
}

void CVideoTableWidget::ResponeActionSelectAll(bool)
{
    selectAll();
}

void CVideoTableWidget::ResponeActionUnSelectAll(bool)
{
    clearSelection();
}
