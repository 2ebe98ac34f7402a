#pragma once
// Folder trees of the file-browser panels, each with a two-entry right-click
// menu whose actions the owner connects.  The trees add no items themselves.
#include <QTreeWidget>

#include "widgets/KeyRelease.h"

class QAction;
class QMenu;

// What the five trees share: the menu and when a right click opens it.
class CFolderMenuTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    QMenu* Menu() const { return m_pMenu; }

protected:
    // bNeedsCurrentItem: the menu opens only while the tree has a current
    // item; otherwise on every right click.
    CFolderMenuTreeWidget(QWidget* pParent, bool bNeedsCurrentItem);
    // Appends an entry to the menu.
    QAction* AddMenuAction(const QString& text);
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

    QMenu* m_pMenu;

private:
    bool m_bNeedsCurrentItem;
};

// "Export to My Documents", "Reload"; the menu opens on every right click.
class CAppTreeWidget : public CFolderMenuTreeWidget
{
    Q_OBJECT
public:
    explicit CAppTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionReload;
};

// "Export files to my computer", "Reload"; only while an item is current.
class CSystemLibraryTreeWidget : public CFolderMenuTreeWidget
{
    Q_OBJECT
public:
    explicit CSystemLibraryTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionReload;
};

// "Clean the Folder", "Export to My Documents"; only while an item is
// current.  The temporary, cache and cookie trees are all of this kind.
class CFolderCleanTreeWidget : public CFolderMenuTreeWidget
{
    Q_OBJECT
public:
    QAction* m_pActionExport;
    QAction* m_pActionClean;

protected:
    explicit CFolderCleanTreeWidget(QWidget* pParent);
};

class CTempTreeWidget : public CFolderCleanTreeWidget
{
    Q_OBJECT
public:
    explicit CTempTreeWidget(QWidget* pParent) : CFolderCleanTreeWidget(pParent) {}
};

class CCacheTreeWidget : public CFolderCleanTreeWidget
{
    Q_OBJECT
public:
    explicit CCacheTreeWidget(QWidget* pParent) : CFolderCleanTreeWidget(pParent) {}
};

class CCookTreeWidget : public CFolderCleanTreeWidget
{
    Q_OBJECT
public:
    explicit CCookTreeWidget(QWidget* pParent) : CFolderCleanTreeWidget(pParent) {}
};
