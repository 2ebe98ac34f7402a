#include "TableView/FolderTreeWidgets.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

CAppTreeWidget::CAppTreeWidget(QWidget* pParent)
    : QTreeWidget(pParent)
    , m_pMenu(nullptr)
    , m_pActionExport(nullptr)
    , m_pActionReload(nullptr)
{
    m_pMenu = new QMenu(this);
    m_pActionExport = m_pMenu->addAction(QStringLiteral("Export to My Documents"));
    m_pActionReload = m_pMenu->addAction(QStringLiteral("Reload"));
}

void CAppTreeWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    m_pMenu->exec(pEvent->globalPos());
}

CSystemLibraryTreeWidget::CSystemLibraryTreeWidget(QWidget* pParent)
    : QTreeWidget(pParent)
    , m_pActionExport(nullptr)
    , m_pActionReload(nullptr)
    , m_pMenu(nullptr)
{
    m_pMenu = new QMenu(this);
    m_pActionExport = m_pMenu->addAction(QStringLiteral("Export files to my computer"));
    m_pActionReload = m_pMenu->addAction(QStringLiteral("Reload"));
}

void CSystemLibraryTreeWidget::contextMenuEvent(QContextMenuEvent* pEvent)
{
    if (!currentItem())
        return;
    m_pMenu->exec(pEvent->globalPos());
}

#define TW_DEFINE_FOLDER_TREE(ClassName)                                        \
    ClassName::ClassName(QWidget* pParent)                                      \
        : QTreeWidget(pParent)                                                  \
        , m_pActionExport(nullptr)                                              \
        , m_pActionClean(nullptr)                                               \
        , m_pMenu(nullptr)                                                      \
    {                                                                           \
        m_pMenu = new QMenu(this);                                              \
        m_pActionClean = m_pMenu->addAction(QStringLiteral("Clean the Folder")); \
        m_pActionExport = m_pMenu->addAction(QStringLiteral("Export to My Documents")); \
    }                                                                           \
    void ClassName::contextMenuEvent(QContextMenuEvent* pEvent)                 \
    {                                                                           \
        if (!currentItem())                                                     \
            return;                                                             \
        m_pMenu->exec(pEvent->globalPos());                                     \
    }

TW_DEFINE_FOLDER_TREE(CTempTreeWidget)
TW_DEFINE_FOLDER_TREE(CCacheTreeWidget)
TW_DEFINE_FOLDER_TREE(CCookTreeWidget)
