/*
 * Builds multi-select file tables whose right-click menu grows in constructor order. The base adds
 * Select All, Unselect All and a separator, and connects those two to its own slots. Each subclass
 * constructor runs after the base body, so its entries land below the separator. Subclasses also
 * lay out their columns through SetupColumns.
 */
#include "TableView/MenuTableWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

// The menu is created in the initialiser list so that every addAction below, and those in subclass
// constructors, has a menu to add to.
CMenuTableWidget::CMenuTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
    , m_pMenu(new QMenu(this))
    , m_pActionSelectAll(nullptr)
    , m_pActionUnSelectAll(nullptr)
{
    m_pActionSelectAll = m_pMenu->addAction(QStringLiteral("Selecte All"));
    m_pActionUnSelectAll = m_pMenu->addAction(QStringLiteral("Unselecte All"));
    m_pMenu->addSeparator();
    connect(m_pActionSelectAll, &QAction::triggered, this, &CMenuTableWidget::ResponeActionSelectAll);
    connect(m_pActionUnSelectAll, &QAction::triggered, this, &CMenuTableWidget::ResponeActionUnSelectAll);
    // This overrides the single selection set by CAbstractTableWidget, so Select All can take
    // every row.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void CMenuTableWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    m_pMenu->exec(pEvent->globalPos());
}

void CMenuTableWidget::ResponeActionSelectAll(bool)
{
    selectAll();
}

void CMenuTableWidget::ResponeActionUnSelectAll(bool)
{
    clearSelection();
}

CFileListTableWidget::CFileListTableWidget(QWidget* pParent, int nNameWidth, int nSizeWidth)
    : CMenuTableWidget(pParent)
{
    // Widths come from the caller; CAppTableWidget passes 230 and 200. Column 2 has width 0 and is
    // hidden.
    SetupColumns({ { "File Name", nNameWidth }, { "File Size", nSizeWidth }, { "", 0 } }, { 2 });
    m_pActionAddFile = m_pMenu->addAction(QStringLiteral("Add File"));
    m_pActionDelete = m_pMenu->addAction(QStringLiteral("Delete"));
    m_pMenu->addSeparator();
    m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected Files to Document"));
    m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files to Document"));
}

CMediaTableWidget::CMediaTableWidget(QWidget* pParent)
    : CMenuTableWidget(pParent)
{
    // Six columns, of which only column 5 is hidden.
    SetupColumns({ { "Title", 200 }, { "Artist", 150 }, { "Album", 150 }, { "Duration", 150 },
                   { "File Size", 150 }, { "FileSize", 0 } },
                 { 5 });
    m_pActionDelete = m_pMenu->addAction(QStringLiteral("Deleted"));
    m_pMenu->addSeparator();
    m_pActionExportSelected = m_pMenu->addAction(QStringLiteral("Export Selected Files to Document"));
    m_pActionExportAll = m_pMenu->addAction(QStringLiteral("Export All Files to Document"));
}
