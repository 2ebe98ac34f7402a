/*
 * Gives the folder trees one shared right-click menu. The base owns an empty menu, each subclass
 * constructor appends its two entries through AddMenuAction, and contextMenuEvent opens the menu
 * at the cursor. Only the returned actions are stored; nothing is connected here.
 */
#include "TableView/FolderTreeWidgets.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

CFolderMenuTreeWidget::CFolderMenuTreeWidget(QWidget* pParent, bool bNeedsCurrentItem)
    : QTreeWidget(pParent)
    , m_pMenu(new QMenu(this))
    , m_bNeedsCurrentItem(bNeedsCurrentItem)
{
}

QAction* CFolderMenuTreeWidget::AddMenuAction(const QString& text)
{
    return m_pMenu->addAction(text);
}

void CFolderMenuTreeWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // A tree built with bNeedsCurrentItem drops a right click silently while no item is current.
    if (m_bNeedsCurrentItem && !currentItem())
        return;
    m_pMenu->exec(pEvent->globalPos());
}

// Members are initialised in declaration order, Export before Reload, which is also the menu
// order.
CAppTreeWidget::CAppTreeWidget(QWidget* pParent)
    : CFolderMenuTreeWidget(pParent, false)
    , m_pActionExport(AddMenuAction(QStringLiteral("Export to My Documents")))
    , m_pActionReload(AddMenuAction(QStringLiteral("Reload")))
{
}

CSystemLibraryTreeWidget::CSystemLibraryTreeWidget(QWidget* pParent)
    : CFolderMenuTreeWidget(pParent, true)
    , m_pActionExport(AddMenuAction(QStringLiteral("Export files to my computer")))
    , m_pActionReload(AddMenuAction(QStringLiteral("Reload")))
{
}

// The clean entry comes first, so the members are set in menu order.
CFolderCleanTreeWidget::CFolderCleanTreeWidget(QWidget* pParent)
    : CFolderMenuTreeWidget(pParent, true)
{
    m_pActionClean = AddMenuAction(QStringLiteral("Clean the Folder"));
    m_pActionExport = AddMenuAction(QStringLiteral("Export to My Documents"));
}
