#pragma once
#include "TableView/Pellory_abstractTableWidget.h"

class QAction;
class QMenu;

// Song or video list with a right-click menu: Selecte All, Unselecte All,
// Deleted, Export Selected Files to Document, Export All Files to Document.
// Several rows can be selected.  Columns: 0 Title, 1 Artist, 2 Album,
// 3 Duration, 4 File Size, 5 FileSize (hidden: the byte count).
// The owner connects the public actions; the table acts only on the two
// selection entries itself.
class CMusicTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CMusicTableWidget(QWidget* pParent);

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
