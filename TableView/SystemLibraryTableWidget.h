#pragma once
#include "TableView/Pellory_abstractTableWidget.h"

class QAction;
class QMenu;

// File list with a right-click menu: Selecte All, Unselecte All, Add File,
// Delete, Export Selected Files to Document, Export All Files to Document.
// Several rows can be selected.  Columns: 0 File Name, 1 File Size, 2 "" (hidden).
// The owner connects the public actions; the table acts only on the two
// selection entries itself.
class CSystemLibraryTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CSystemLibraryTableWidget(QWidget* pParent);

    QAction* m_pActionAddFile;
    QAction* m_pActionDelete;
    QAction* m_pActionExportSelected;
    QAction* m_pActionExportAll;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private slots:
    void ResponeActionSelectAll(bool);
    void ResponeActionUnSelectAll(bool);

private:
    QMenu* m_pMenu;
    QAction* m_pActionSelectAll;
    QAction* m_pActionUnSelectAll;
};
