/*
 * Builds a one-column tree with a titled root and nine category rows, draws check indicators from
 * skin images, and turns mouse clicks into check toggles and signals. The constructor creates the
 * categories from a static table and keeps one pointer per category number, which CategoryItem and
 * SetCategoryCount use to find a row again. A press records the rectangle of the row under the
 * cursor, and the following release decides from that rectangle whether the check box or the text
 * was hit. SyncCheckByStatusTip propagates check states according to the first field of an item's
 * status tip.
 */
#include "widgets/NodeTree.h"

#include "app/AppHelper.h"

#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

// ------------------------------------------------------------ CDelegateCheckBox

CDelegateCheckBox::CDelegateCheckBox(QObject* pParent, int nMode)
    : QItemDelegate(pParent)
    , m_nMode(nMode)
{
}

// Example, mode 1 with an item rectangle starting at (20, 40): the box is (25, 41, 12, 12).
QRect CDelegateCheckBox::CheckRect(const QRect& rcItem) const
{
    if (m_nMode == 1)
        return QRect(rcItem.x() + 5, rcItem.y() + 1, 12, 12);
    if (m_nMode == 2 && rcItem.x() < 10)
        return QRect(rcItem.x() + 4, rcItem.y() + 5, 12, 12);
    return QRect();
}

void CDelegateCheckBox::drawCheck(QPainter* pPainter, const QStyleOptionViewItem& option, const QRect&,
                                  Qt::CheckState state) const
{
    // The rectangle QItemDelegate computed is ignored; the indicator is placed from the item
    // rectangle alone, and nothing is drawn when CheckRect is empty.
    const QRect rcTarget = CheckRect(option.rect);
    if (rcTarget.isEmpty())
        return;
    const char* pPath = ":Skin/unCheckNormal.png";
    if (state == Qt::PartiallyChecked)
        pPath = ":Skin/PartiallyCheckedNormal.png";
    else if (state == Qt::Checked)
        pPath = ":Skin/checkNormal.png";
    pPainter->drawPixmap(rcTarget, QPixmap(QString::fromLatin1(pPath)));
}

// -------------------------------------------------------------------- CNodeTree

namespace {

// nNumber is the category number: the key of CategoryItem, the first field of the row's status
// tip, and the value SetCategoryCount expects.
struct CategoryDef
{
    const char* pName;
    int nNumber;
    const char* pIcon;
};

// In the order they are created (and so appear under the root).
const CategoryDef g_Categories[] = {
    { "BookMark", 2, ":Skin/TreeBookMark.png" },
    { "Calender", 3, ":Skin/TreeCalender.png" },
    { "CallHistroy", 8, ":Skin/TreeCallHistory.png" },
    { "Contact", 4, ":Skin/TreeContact.png" },
    { "Message", 5, ":Skin/TreeMessage.png" },
    { "Note", 6, ":Skin/TreeNote.png" },
    { "Photo", 1, ":Skin/TreePhoto.png" },
    { "Reminder", 7, ":Skin/TreeBookMark.png" },
    { "Video", 9, ":Skin/TreeVideo.png" },
};

} // namespace

CNodeTree::CNodeTree(QWidget* pParent, const QString& strTitle)
    : QTreeWidget(pParent)
    , m_pRoot(nullptr)
    , m_pPhotoItem(nullptr)
    , m_pBookMarkItem(nullptr)
    , m_pCalenderItem(nullptr)
    , m_pContactItem(nullptr)
    , m_pMessageItem(nullptr)
    , m_pNoteItem(nullptr)
    , m_pReminderItem(nullptr)
    , m_pCallHistoryItem(nullptr)
    , m_pVideoItem(nullptr)
    , m_rcPressedItem()
{
    setAutoScroll(false);
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Sunken);
    setHeaderHidden(true);
    setSortingEnabled(false);
    header()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnWidth(0, 170);

    m_pRoot = new QTreeWidgetItem(this);
    m_pRoot->setText(0, strTitle.trimmed());
    m_pRoot->setCheckState(0, Qt::Unchecked);
    m_pRoot->setIcon(0, QIcon(QStringLiteral(":Skin/TreeRoot.png")));

    for (const CategoryDef& def : g_Categories) {
        QTreeWidgetItem* pItem = AddCategoryItem(QString::fromLatin1(def.pName), def.nNumber);
        pItem->setIcon(0, QIcon(QString::fromLatin1(def.pIcon)));
        switch (def.nNumber) {
        case 1: m_pPhotoItem = pItem; break;
        case 2: m_pBookMarkItem = pItem; break;
        case 3: m_pCalenderItem = pItem; break;
        case 4: m_pContactItem = pItem; break;
        case 5: m_pMessageItem = pItem; break;
        case 6: m_pNoteItem = pItem; break;
        case 7: m_pReminderItem = pItem; break;
        case 8: m_pCallHistoryItem = pItem; break;
        case 9: m_pVideoItem = pItem; break;
        }
    }

    // Only the root shows at first; each category row stays hidden until SetCategoryCount gives it
    // a non-zero count.
    m_pRoot->setExpanded(true);
    m_pRoot->setHidden(false);
    setFont(CAppHelper::Instance()->SharedFont(false, 8));
    // Mode 1 gives every row an indicator, root included; the tree is the delegate's QObject
    // parent and so deletes it.
    setItemDelegate(new CDelegateCheckBox(this, 1));
    setStyleSheet(QStringLiteral("QTreeWidget{background-image:url(:/Skin/TreeBG.png); border-style:flat;}"));
}

QTreeWidgetItem* CNodeTree::AddCategoryItem(const QString& strName, int nCategory)
{
    // Rows added here after construction are not stored in the member pointers, so CategoryItem
    // and SetCategoryCount cannot reach them.
    QTreeWidgetItem* pItem = new QTreeWidgetItem(m_pRoot);
    pItem->setText(0, strName);
    pItem->setCheckState(0, Qt::Unchecked);
    // Example: category 5 gets the status tip "5|0".
    pItem->setStatusTip(0, QString::number(nCategory) + QStringLiteral("|0"));
    pItem->setHidden(true);
    return pItem;
}

QTreeWidgetItem* CNodeTree::CategoryItem(int nCategory) const
{
    switch (nCategory) {
    case 1: return m_pPhotoItem;
    case 2: return m_pBookMarkItem;
    case 3: return m_pCalenderItem;
    case 4: return m_pContactItem;
    case 5: return m_pMessageItem;
    case 6: return m_pNoteItem;
    case 7: return m_pReminderItem;
    case 8: return m_pCallHistoryItem;
    case 9: return m_pVideoItem;
    default: return nullptr;
    }
}

QString CNodeTree::CategoryName(int nCategory)
{
    // Returns the untranslated table name, or an empty text for a number not in the table.
    for (const CategoryDef& def : g_Categories) {
        if (def.nNumber == nCategory)
            return QString::fromLatin1(def.pName);
    }
    return QString();
}

void CNodeTree::SetCategoryCount(int nCategory, int nCount)
{
    QTreeWidgetItem* pItem = CategoryItem(nCategory);
    // A zero count, or a number without a row, changes nothing: a hidden row stays hidden and a
    // shown row keeps its old text. Example: (5, 12) shows the Message row as "Message(12)".
    if (nCount == 0 || !pItem)
        return;
    pItem->setHidden(false);
    pItem->setText(0, CategoryName(nCategory) + QStringLiteral("(") + QString::number(nCount) + QStringLiteral(")"));
}

void CNodeTree::UpdateRootCheckState()
{
    // Only visible categories count. With none visible both counters stay 0, so the root becomes
    // Checked; with 3 visible, 2 checked and 1 unchecked, it becomes partially checked.
    int nVisible = 0;
    int nChecked = 0;
    int nUnchecked = 0;
    for (int i = 0; i < m_pRoot->childCount(); ++i) {
        QTreeWidgetItem* pChild = m_pRoot->child(i);
        if (pChild->isHidden())
            continue;
        ++nVisible;
        if (pChild->checkState(0) == Qt::Checked)
            ++nChecked;
        else if (pChild->checkState(0) == Qt::Unchecked)
            ++nUnchecked;
    }
    if (nChecked == nVisible)
        m_pRoot->setCheckState(0, Qt::Checked);
    else if (nUnchecked == nVisible)
        m_pRoot->setCheckState(0, Qt::Unchecked);
    else
        m_pRoot->setCheckState(0, Qt::PartiallyChecked);
}

void CNodeTree::SyncCheckByStatusTip(QTreeWidgetItem* pItem)
{
    if (!pItem)
        return;
    // The first field picks the direction: "0" pushes this item's state to all its children,
    // hidden ones included; "1" stores this item's state in its own tip and recomputes its parent.
    const QStringList parts = pItem->statusTip(0).split(QLatin1Char('|'), Qt::KeepEmptyParts);
    const Qt::CheckState state = pItem->checkState(0);
    // Checked maps to "1|2" and unchecked to "1|-1"; a partial state maps to nothing, and the
    // existing tip is then kept.
    auto tipFor = [](Qt::CheckState s) -> QString {
        if (s == Qt::Checked)
            return QStringLiteral("1|2");
        if (s == Qt::Unchecked)
            return QStringLiteral("1|-1");
        return QString();
    };

    if (parts.value(0) == QLatin1String("0")) {
        const QString strTip = tipFor(state);
        for (int i = 0; i < pItem->childCount(); ++i) {
            QTreeWidgetItem* pChild = pItem->child(i);
            pChild->setCheckState(0, state);
            if (!strTip.isEmpty())
                pChild->setStatusTip(0, strTip);
        }
    } else if (parts.value(0) == QLatin1String("1")) {
        const QString strTip = tipFor(state);
        if (!strTip.isEmpty())
            pItem->setStatusTip(0, strTip);
        QTreeWidgetItem* pParent = pItem->parent();
        if (pParent) {
            // Unlike UpdateRootCheckState, this counts every child of the parent, hidden ones too.
            int nChecked = 0;
            int nUnchecked = 0;
            const int nCount = pParent->childCount();
            for (int i = 0; i < nCount; ++i) {
                const Qt::CheckState s = pParent->child(i)->checkState(0);
                if (s == Qt::Checked)
                    ++nChecked;
                else if (s == Qt::Unchecked)
                    ++nUnchecked;
            }
            if (nChecked == nCount)
                pParent->setCheckState(0, Qt::Checked);
            else if (nUnchecked == nCount)
                pParent->setCheckState(0, Qt::Unchecked);
            else
                pParent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

void CNodeTree::mousePressEvent(QMouseEvent* pEvent)
{
    // While busy the base handler is skipped as well, so the press neither selects nor records a
    // row.
    if (CAppHelper::Instance()->IsBusy())
        return;
    // The probe point is shifted 5 pixels right, so a press just left of a row's start still finds
    // that row.
    QTreeWidgetItem* pItem = itemAt(pEvent->pos() + QPoint(5, 0));
    if (pItem) {
        const QModelIndex index = indexFromItem(pItem, 0);
        if (index.isValid()) {
            // Kept for mouseReleaseEvent, which measures the check and text areas from it.
            m_rcPressedItem = visualItemRect(pItem);
            setCurrentItem(pItem);
        }
    }
    QTreeWidget::mousePressEvent(pEvent);
}

void CNodeTree::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (CAppHelper::Instance()->IsBusy())
        return;
    // The release never reaches QTreeWidget's handler. The row toggled is the one under the
    // release point, while the hit areas come from the row recorded at press.
    const QPoint pt = pEvent->pos();
    QTreeWidgetItem* pItem = itemAt(pt);
    if (!pItem || !indexFromItem(pItem, 0).isValid())
        return;

    const QRect r = m_rcPressedItem;
    // Example: a pressed row at (20, 40, 150, 18) gives the check area (23, 40, 16, 13), covering
    // the indicator at (25, 41), and the text area (38, 40, 132, 18), which skips a square as wide
    // as the row is high.
    const QRect rcCheck(r.x() + 3, r.y(), 16, 13);
    const QRect rcText(r.x() + r.height(), r.y(), r.width() - r.height(), r.height());

    if (rcCheck.contains(pt)) {
        // A partially checked item becomes checked.
        pItem->setCheckState(0, pItem->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        if (currentIndex().isValid()) {
            // A category click recomputes the root and reports the category; a root click pushes
            // its new state to the visible categories only and reports each one, leaving hidden
            // ones as they were.
            if (pItem->parent()) {
                UpdateRootCheckState();
                emit UFCheckState(pItem);
            } else {
                const Qt::CheckState state = pItem->checkState(0);
                for (int i = 0; i < pItem->childCount(); ++i) {
                    QTreeWidgetItem* pChild = pItem->child(i);
                    if (pChild->isHidden())
                        continue;
                    pChild->setCheckState(0, state);
                    emit UFCheckState(pChild);
                }
            }
        }
    } else if (rcText.contains(pt)) {
        // A click on the text of any row, root included, is reported and leaves the check state
        // alone.
        emit UFShowItemConact(pItem);
    }
}
