#pragma once
// Folder trees of the file-browser panels, each with a two-entry right-click
// menu whose actions the owner connects.  The trees add no items themselves.
#include <QTreeWidget>

#include "widgets/KeyRelease.h"

class QAction;
class QMenu;

// "Export to My Documents", "Reload"; the menu opens on every right click.
class CAppTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CAppTreeWidget(QWidget* pParent);

    QMenu* Menu() const { return m_pMenu; }

private:
    QMenu* m_pMenu;

public:
    QAction* m_pActionExport;
    QAction* m_pActionReload;

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
};

// "Export files to my computer", "Reload"; only while an item is current.
class CSystemLibraryTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CSystemLibraryTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionReload;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};

// "Clean the Folder", "Export to My Documents"; only while an item is current.
class CTempTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CTempTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionClean;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};

class CCacheTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CCacheTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionClean;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};

class CCookTreeWidget : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CCookTreeWidget(QWidget* pParent);

    QAction* m_pActionExport;
    QAction* m_pActionClean;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};
