#pragma once
#include <QItemDelegate>
#include <QRect>
#include <QTreeWidget>

#include "widgets/KeyRelease.h"

// Draws an item's check indicator from skin images.  Mode 1 places it at
// (x + 5, y + 1); mode 2 at (x + 4, y + 5), and only for items that start
// left of x 10.
class CDelegateCheckBox : public QItemDelegate
{
public:
    CDelegateCheckBox(QObject* pParent, int nMode);

    // Where the indicator goes for an item rectangle; empty when none is drawn.
    QRect CheckRect(const QRect& rcItem) const;

protected:
    void drawCheck(QPainter* pPainter, const QStyleOptionViewItem& option, const QRect& rect,
                   Qt::CheckState state) const override;

private:
    int m_nMode;
};

// One-column tree: a titled root with nine data categories under it.  A
// category stays hidden until it gets a count.  Ticking the root ticks every
// visible category; ticking a category recomputes the root.  A click on an
// item's text is reported with UFShowItemConact.  Mouse input is ignored
// while the helper object reports busy.
class CNodeTree : public QTreeWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    CNodeTree(QWidget* pParent, const QString& strTitle);

    QTreeWidgetItem* AddCategoryItem(const QString& strName, int nCategory);
    void SetCategoryCount(int nCategory, int nCount);
    void UpdateRootCheckState();
    void SyncCheckByStatusTip(QTreeWidgetItem* pItem);

    QTreeWidgetItem* RootItem() const { return m_pRoot; }
    // Category 1 to 9; nullptr otherwise.
    QTreeWidgetItem* CategoryItem(int nCategory) const;

signals:
    void UFShowItemConact(QTreeWidgetItem* pItem);
    void UFCheckState(QTreeWidgetItem* pItem);

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    static QString CategoryName(int nCategory);

    QTreeWidgetItem* m_pRoot;
    QTreeWidgetItem* m_pPhotoItem;
    QTreeWidgetItem* m_pBookMarkItem;
    QTreeWidgetItem* m_pCalenderItem;
    QTreeWidgetItem* m_pContactItem;
    QTreeWidgetItem* m_pMessageItem;
    QTreeWidgetItem* m_pNoteItem;
    QTreeWidgetItem* m_pReminderItem;
    QTreeWidgetItem* m_pCallHistoryItem;
    QTreeWidgetItem* m_pVideoItem;
    QRect m_rcPressedItem;
};
