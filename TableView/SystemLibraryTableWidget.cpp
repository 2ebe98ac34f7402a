/*
 * Builds the System Library file table and its right-click menu. The table has a name column 260
 * wide, a size column 180 wide and a third column with no title and zero width, whose index 2 is
 * the one given in the second argument. Only Select All and Unselect All are connected here; the
 * Add File, Delete and two export actions are only created and kept in members.
 */
#include "TableView/SystemLibraryTableWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

CSystemLibraryTableWidget::CSystemLibraryTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
    , m_pActionAddFile(nullptr)
    , m_pActionDelete(nullptr)
    , m_pActionExportSelected(nullptr)
    , m_pActionExportAll(nullptr)
    , m_pMenu(nullptr)
    , m_pActionSelectAll(nullptr)
    , m_pActionUnSelectAll(nullptr)
{
    SetupColumns({ { "File Name", 260 }, { "File Size", 180 }, { "", 0 } }, { 2 });
    // The menu has the table as its parent, so Qt deletes it together with the table.
    m_pMenu = new QMenu(this);
    m_pActionSelectAll = m_pMenu->addAction(QStringLiteral("Selecte All"));
    m_pActionUnSelectAll = m_pMenu->addAction(QStringLiteral("Unselecte All"));
    m_pMenu->addSeparator();
    m_pActionAddFile = m_pMenu->addAction(QStringLiteral("Add File"));
    m_pActionDelete = m_pMenu->addAction(QStringLiteral("Delete"));
    m_pMenu->addSeparator();
    m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected Files to Document"));
    m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files to Document"));
    connect(m_pActionSelectAll, &QAction::triggered, this, &CSystemLibraryTableWidget::ResponeActionSelectAll);
    connect(m_pActionUnSelectAll, &QAction::triggered, this, &CSystemLibraryTableWidget::ResponeActionUnSelectAll);
    // Extended selection lets several rows be selected at once, which is what Select All produces.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void CSystemLibraryTableWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // exec blocks until the menu closes and opens at the pointer's screen position, wherever in
    // the table the click landed.
    m_pMenu->exec(pEvent->globalPos());
}

void CSystemLibraryTableWidget::ResponeActionSelectAll(bool)
{
    selectAll();
}

void CSystemLibraryTableWidget::ResponeActionUnSelectAll(bool)
{
    clearSelection();
}
