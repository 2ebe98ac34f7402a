/*
 * Sets up a file table with a File Name column, a File Size column and a hidden third column, plus
 * a right-click menu of six entries in three groups split by separators. The table answers only
 * Select All and Unselect All itself; the Add File, Delete and two export actions are created here
 * with nothing connected to them. Multi-row selection replaces the base's single selection.
 */
#include "TableView/AppTableWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

CAppTableWidget::CAppTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
    , m_pActionAddFile(nullptr)
    , m_pActionDelete(nullptr)
    , m_pActionExportSelected(nullptr)
    , m_pActionExportAll(nullptr)
    , m_pMenu(nullptr)
    , m_pActionSelectAll(nullptr)
    , m_pActionUnSelectAll(nullptr)
{
    SetupColumns({ { "File Name", 230 }, { "File Size", 200 }, { "", 0 } }, { 2 });
    m_pMenu = new QMenu(this);
    m_pActionSelectAll = m_pMenu->addAction(QStringLiteral("Selecte All"));
    m_pActionUnSelectAll = m_pMenu->addAction(QStringLiteral("Unselecte All"));
    m_pMenu->addSeparator();
    m_pActionAddFile = m_pMenu->addAction(QStringLiteral("Add File"));
    m_pActionDelete = m_pMenu->addAction(QStringLiteral("Delete"));
    m_pMenu->addSeparator();
    m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected Files to Document"));
    m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files to Document"));
    connect(m_pActionSelectAll, &QAction::triggered, this, &CAppTableWidget::ResponeActionSelectAll);
    connect(m_pActionUnSelectAll, &QAction::triggered, this, &CAppTableWidget::ResponeActionUnSelectAll);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void CAppTableWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // The menu opens at the cursor on every right click, whether or not a row lies under it.
    m_pMenu->exec(pEvent->globalPos());
}

void CAppTableWidget::ResponeActionSelectAll(bool)
{
    selectAll();
}

void CAppTableWidget::ResponeActionUnSelectAll(bool)
{
    clearSelection();
}
