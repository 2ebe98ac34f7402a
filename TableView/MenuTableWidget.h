#pragma once
// File tables with a right-click menu. The menu starts with "Selecte All" and
// "Unselecte All" (which the table handles itself) and a separator; the
// entries after it are public actions that the owner connects. Several rows
// can be selected.
#include "TableView/Pellory_abstractTableWidget.h"

class QAction;
class QMenu;

class CMenuTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    QMenu* Menu() const { return m_pMenu; }

protected:
    explicit CMenuTableWidget(QWidget* pParent);
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

    QMenu* m_pMenu;

private slots:
    void ResponeActionSelectAll(bool);
    void ResponeActionUnSelectAll(bool);

private:
    QAction* m_pActionSelectAll;
    QAction* m_pActionUnSelectAll;
};

// App-container and System Library file lists: columns 0 File Name,
// 1 File Size, 2 hidden (the device path); menu: Add File, Delete, then the
// two exports.
class CFileListTableWidget : public CMenuTableWidget
{
    Q_OBJECT
public:
    QAction* m_pActionAddFile;
    QAction* m_pActionDelete;
    QAction* m_pActionExportSelected;
    QAction* m_pActionExportAll;

protected:
    CFileListTableWidget(QWidget* pParent, int nNameWidth, int nSizeWidth);
};

// Song and video lists: columns 0 Title, 1 Artist, 2 Album, 3 Duration,
// 4 File Size, 5 FileSize (hidden: the byte count); menu: Deleted, then the
// two exports.
class CMediaTableWidget : public CMenuTableWidget
{
    Q_OBJECT
public:
    QAction* m_pActionDelete;
    QAction* m_pActionExportSelected;
    QAction* m_pActionExportAll;

protected:
    explicit CMediaTableWidget(QWidget* pParent);
};
