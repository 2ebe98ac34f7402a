// Folder trees, the photo grid and the check-box category tree.
#include "TestSupport.h"

#include "TableView/FolderTreeWidgets.h"
#include "TableView/Pellory_thumWidget.h"
#include "app/AppHelper.h"
#include "widgets/NodeTree.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tw_test;
// Lets QTreeWidgetItem* be stored in a QVariant, so QSignalSpy can record the item argument of
// UFShowItemConact and qvariant_cast can read it back in nodeTreeTextClickAndBusy.
Q_DECLARE_METATYPE(QTreeWidgetItem*)

namespace {

// Builds a mouse-reason context-menu event at viewport point p, with the matching global position,
// and sends it synchronously to the viewport, where a scroll area receives its context menus; any
// menu therefore opens inside the lambda given to MenuOpenedBy.
void RightClick(QAbstractScrollArea* view, QPoint p)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, view->viewport()->mapToGlobal(p));
    QApplication::sendEvent(view->viewport(), &e);
}

// A grid whose folder question is answered by the test.
class ScriptedThumWidget : public CThumWidget
{
public:
    using CThumWidget::CThumWidget;
    // Returned as the chosen export folder; the "cancelled" export row leaves it empty and expects
    // no files to be emitted.
    QString strAnswer;
    // Counts calls so the tests can check the folder is asked for exactly once per export action,
    // even when nothing ends up exported.
    int nAsked = 0;

protected:
    // Replaces the interactive folder choice, so export actions run without a dialog.
    QString ChooseExportFolder() override
    {
        ++nAsked;
        return strAnswer;
    }
};

// Sets the application-wide busy flag for one scope and clears it in the destructor, so it is
// reset even when a failing QCOMPARE returns early from that block.
struct BusyScope
{
    BusyScope() { CAppHelper::Instance()->SetBusy(true); }
    ~BusyScope() { CAppHelper::Instance()->SetBusy(false); }
};

} // namespace

class TestTrees : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy can only store argument types known to the meta-type system, so this must run
    // before any spy on a signal carrying a QTreeWidgetItem*.
    void initTestCase() { qRegisterMetaType<QTreeWidgetItem*>(); }
    void folderTreeMenus_data();
    void folderTreeMenus();

    void gridConstruction();
    void gridCellsAreReused();
    void gridLayout();
    void gridNames_data();
    void gridNames();
    void gridNarrowImageIsCentred();
    void gridCheckBoxChain();
    void gridExport_data();
    void gridExport();
    void gridMenu();

    void nodeTreeCategories();
    void nodeTreeRootTicksVisibleCategories();
    void nodeTreeTextClickAndBusy();
    void nodeTreeStatusTips();
    void nodeTreeDelegateModes();

    void keyReleasesStopHere();
};

// kind picks the tree class in folderTreeMenus' switch, entries is the expected menu text in
// order, and needsCurrent says the menu appears only once an item is current.
void TestTrees::folderTreeMenus_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("needsCurrent");
    QTest::newRow("app") << 0 << QStringList { "Export to My Documents", "Reload" } << false;
    QTest::newRow("system library") << 1 << QStringList { "Export files to my computer", "Reload" } << true;
    QTest::newRow("temp") << 2 << QStringList { "Clean the Folder", "Export to My Documents" } << true;
    QTest::newRow("cache") << 3 << QStringList { "Clean the Folder", "Export to My Documents" } << true;
    QTest::newRow("cookies") << 4 << QStringList { "Clean the Folder", "Export to My Documents" } << true;
}

void TestTrees::folderTreeMenus()
{
    QFETCH(int, kind);
    QFETCH(QStringList, entries);
    QFETCH(bool, needsCurrent);
    QWidget parent;
    parent.resize(300, 300);
    QTreeWidget* tree = nullptr;
    // Maps kind 0 to 4 onto the five folder tree classes; kind 4 falls to the default branch.
    switch (kind) {
    case 0: tree = new CAppTreeWidget(&parent); break;
    case 1: tree = new CSystemLibraryTreeWidget(&parent); break;
    case 2: tree = new CTempTreeWidget(&parent); break;
    case 3: tree = new CCacheTreeWidget(&parent); break;
    default: tree = new CCookTreeWidget(&parent); break;
    }
    tree->setGeometry(0, 0, 300, 300);
    parent.show();
    // The tree needs real on-screen geometry before a synthetic right-click can land on its
    // viewport.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // With no items, point (50, 250) is empty space, so the first right-click tests the
    // no-current-item case.
    QCOMPARE(tree->topLevelItemCount(), 0);

    // Only the app tree (needsCurrent false) shows its menu with no current item; the other trees
    // open none.
    QCOMPARE(MenuOpenedBy([&]() { RightClick(tree, QPoint(50, 250)); }), needsCurrent ? QStringList() : entries);

    auto* item = new QTreeWidgetItem(tree, QStringList { QStringLiteral("Library") });
    tree->setCurrentItem(item);
    // Below the items, the current item is what counts.
    QCOMPARE(MenuOpenedBy([&]() { RightClick(tree, QPoint(50, 250)); }), entries);
    // Opening the menu must neither add nor remove items.
    QCOMPARE(tree->topLevelItemCount(), 1);
}

void TestTrees::gridConstruction()
{
    CThumWidget grid(nullptr, 819, 540, true);
    // The container comes out 20 pixels narrower than the width passed in (819 gives 799) and
    // keeps the full height of 540.
    QCOMPARE(grid.Container()->size(), QSize(799, 540));
    QCOMPARE(grid.Container()->palette().color(QPalette::Window), QColor(255, 255, 255));
    QVERIFY(grid.Container()->autoFillBackground());
    QCOMPARE(grid.CellCount(), 0);
    QCOMPARE(grid.VisibleCount(), 0);
    // Out-of-range queries on an empty grid (index -1, 0, 3) give false, an empty name and 0
    // rather than failing.
    QVERIFY(!grid.IsCellChecked(-1));
    QVERIFY(grid.CellName(0).isEmpty());
    QCOMPARE(grid.CellDataValue(3), quint64(0));

    CThumWidget noMenu(nullptr, 300, 200, false);
    // A false last constructor argument builds the grid without a menu.
    QVERIFY(!noMenu.Menu());
}

void TestTrees::gridCellsAreReused()
{
    CThumWidget grid(nullptr, 819, 540, true);
    grid.SetCell(QString(), QStringLiteral("a.jpg"), 0, QStringLiteral("/DCIM/a.jpg"));
    grid.SetCell(QString(), QStringLiteral("b.jpg"), 1, QStringLiteral("/DCIM/b.jpg"));
    grid.SetCell(QString(), QStringLiteral("c.jpg"), 2, QStringLiteral("/DCIM/c.jpg"));
    QCOMPARE(grid.CellCount(), 3);
    grid.Cell(0)->CheckBox()->setChecked(true);

    // Hiding keeps the cell widgets, so the count stays 3 while none is visible.
    grid.HideAllCells();
    QCOMPARE(grid.VisibleCount(), 0);
    QVERIFY(grid.Cell(0)->isHidden());
    // Refilling index 0 shows the hidden cell again, clears its earlier tick and replaces its
    // name.
    grid.SetCell(QString(), QStringLiteral("d.jpg"), 0, QStringLiteral("/DCIM/d.jpg"));
    QCOMPARE(grid.CellCount(), 3);
    QVERIFY(!grid.Cell(0)->isHidden());
    QVERIFY(!grid.IsCellChecked(0));
    QCOMPARE(grid.CellName(0), QStringLiteral("d.jpg"));

    // An index beyond the cells makes the next one.
    grid.SetCell(QString(), QStringLiteral("e.jpg"), 7, QStringLiteral("/DCIM/e.jpg"));
    // With 3 cells, index 7 is appended at index 3; the visible count of 2 is cell 0 (d.jpg) and
    // cell 3, while cells 1 and 2 stay hidden.
    QCOMPARE(grid.CellCount(), 4);
    QCOMPARE(grid.CellName(3), QStringLiteral("e.jpg"));
    QCOMPARE(grid.VisibleCount(), 2);

    // On an existing index this sets the data text, the numeric value and the source path
    // together.
    grid.SetCellData(QStringLiteral("data"), 42, 3, QStringLiteral("/x"));
    QCOMPARE(grid.CellDataText(3), QStringLiteral("data"));
    QCOMPARE(grid.CellDataValue(3), quint64(42));
    QCOMPARE(grid.Cell(3)->SourcePath(), QStringLiteral("/x"));
    grid.SetCellData(QStringLiteral("no"), 1, 9, QString()); // nothing
    // Unlike SetCell, an index past the end creates no cell.
    QCOMPARE(grid.CellCount(), 4);
}

// Cells are 120 by 140 and step 150 across and 140 down from a 10-pixel margin: x = 10 + 150 *
// column, y = 10 + 140 * row.
void TestTrees::gridLayout()
{
    CThumWidget grid(nullptr, 819, 540, true);
    for (int i = 0; i < 7; ++i)
        grid.SetCell(QString(), QStringLiteral("p%1.jpg").arg(i), i, QString());
    // With true there are five cells a row (cell 4 at x 610, cell 5 wraps to y 150) and the
    // container keeps its 799 by 540 size.
    grid.LayoutCells(true);
    // Five a row with the flag: x 10, 160, ... 610, then the next row.
    QCOMPARE(grid.Cell(4)->pos(), QPoint(610, 10));
    QCOMPARE(grid.Cell(5)->pos(), QPoint(10, 150));
    QCOMPARE(grid.Cell(6)->pos(), QPoint(160, 150));
    QCOMPARE(grid.Cell(0)->size(), QSize(120, 140));
    QCOMPARE(grid.Container()->size(), QSize(799, 540));

    // With false a row holds six cells (cell 5 at 10 + 5 * 150 = 760), so only cell 6 wraps.
    grid.LayoutCells(false);
    QCOMPARE(grid.Cell(5)->pos(), QPoint(760, 10));
    QCOMPARE(grid.Cell(6)->pos(), QPoint(10, 150));
    // The container height then follows the content: last row at y 150 plus 160 gives 310.
    QCOMPARE(grid.Container()->size(), QSize(799, 150 + 160));
}

// A 15-character name is shown whole; a 16-character one keeps its first 12 characters plus "...",
// 15 in all; markup must appear literally.
void TestTrees::gridNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("15 shown whole") << "abcdefghijk.jpg" << "abcdefghijk.jpg";
    QTest::newRow("16 shortened") << "abcdefghijkl.jpg" << "abcdefghijkl...";
    QTest::newRow("markup shown as text") << "<b>x</b>" << "<b>x</b>";
}

void TestTrees::gridNames()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    CThumWidget grid(nullptr, 819, 540, true);
    grid.SetCell(QString(), name, 0, QString());
    QCOMPARE(grid.Cell(0)->Caption()->text(), caption);
    // Both the caption and the picture carry the full, unshortened name as tool tip.
    QCOMPARE(grid.Cell(0)->Caption()->toolTip(), name);
    QCOMPARE(grid.Cell(0)->Picture()->toolTip(), name);
}

void TestTrees::gridNarrowImageIsCentred()
{
    // The directory and the images written into it are removed when the test ends; only the image
    // dimensions matter here.
    QTemporaryDir dir;
    const QString narrow = dir.filePath(QStringLiteral("narrow.png"));
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    QImage(60, 90, QImage::Format_RGB32).save(narrow);
    QImage(100, 50, QImage::Format_RGB32).save(wide);

    CThumWidget grid(nullptr, 819, 540, true);
    grid.SetCell(narrow, QStringLiteral("n.png"), 0, QString());
    // The 60 by 90 image moves the picture from the default x of 10 to 20 while its 100 by 90 size
    // stays.
    QCOMPARE(grid.Cell(0)->Picture()->geometry(), QRect(20, 10, 100, 90));
    grid.SetCell(wide, QStringLiteral("w.png"), 0, QString());
    QCOMPARE(grid.Cell(0)->Picture()->geometry(), QRect(20, 10, 100, 90)); // unchanged
    grid.SetCell(dir.filePath(QStringLiteral("missing.png")), QStringLiteral("m.png"), 1, QString());
    // A missing file leaves the picture at the default x of 10.
    QCOMPARE(grid.Cell(1)->Picture()->geometry(), QRect(10, 10, 100, 90));
}

void TestTrees::gridCheckBoxChain()
{
    CThumWidget grid(nullptr, 819, 540, true);
    grid.SetCell(QString(), QStringLiteral("a.jpg"), 0, QString());
    // Ticking a cell's box must reach the grid as one checkBoxClick.
    QSignalSpy spy(&grid, &CThumWidget::checkBoxClick);
    grid.Cell(0)->CheckBox()->setChecked(true);
    QCOMPARE(spy.count(), 1);
    QVERIFY(grid.IsCellChecked(0));
    grid.Cell(0)->SetName(QStringLiteral("b.jpg")); // unticks: the chain runs again
    QCOMPARE(spy.count(), 2);
}

void TestTrees::gridExport_data()
{
    QTest::addColumn<bool>("checkedOnly");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("emitted");
    // Each expected entry is "source>destination" in emission order; the destination is the chosen
    // folder joined with the cell name, adding no separator when the folder already ends in one
    // (the backslash and root rows).
    QTest::newRow("checked") << true << "/home/u/Photos" << QStringList { "/DCIM/b.jpg>/home/u/Photos/b.jpg" };
    QTest::newRow("all") << false << "/home/u/Photos"
                         << QStringList { "/DCIM/a.jpg>/home/u/Photos/a.jpg", "/DCIM/b.jpg>/home/u/Photos/b.jpg",
                                          "/DCIM/evil>/home/u/Photos/_.._x.jpg" };
    QTest::newRow("trailing backslash kept") << true << "C:\\Photos\\" << QStringList { "/DCIM/b.jpg>C:\\Photos\\b.jpg" };
    QTest::newRow("root folder") << true << "/" << QStringList { "/DCIM/b.jpg>/b.jpg" };
    // An empty answer still counts as one question asked but emits nothing.
    QTest::newRow("cancelled") << false << "" << QStringList();
}

void TestTrees::gridExport()
{
    QFETCH(bool, checkedOnly);
    QFETCH(QString, answer);
    QFETCH(QStringList, emitted);
    // The scripted grid answers the folder question with the row's answer and counts how often it
    // is asked.
    ScriptedThumWidget grid(nullptr, 819, 540, true);
    grid.strAnswer = answer;
    grid.SetCell(QString(), QStringLiteral("a.jpg"), 0, QStringLiteral("/DCIM/a.jpg"));
    grid.SetCell(QString(), QStringLiteral("b.jpg"), 1, QStringLiteral("/DCIM/b.jpg"));
    // A device name that tries to climb out of the chosen folder.
    grid.SetCell(QString(), QStringLiteral("../../x.jpg"), 2, QStringLiteral("/DCIM/evil"));
    grid.Cell(1)->CheckBox()->setChecked(true);
    // A cell left over from an earlier filling is not exported.
    grid.SetCell(QString(), QStringLiteral("old.jpg"), 3, QStringLiteral("/DCIM/old.jpg"));
    grid.HideAllCells();
    grid.SetCell(QString(), QStringLiteral("a.jpg"), 0, QStringLiteral("/DCIM/a.jpg"));
    grid.SetCell(QString(), QStringLiteral("b.jpg"), 1, QStringLiteral("/DCIM/b.jpg"));
    grid.SetCell(QString(), QStringLiteral("../../x.jpg"), 2, QStringLiteral("/DCIM/evil"));
    // Refilling clears ticks, so cell 1 is ticked again for the "checked" row.
    grid.Cell(1)->CheckBox()->setChecked(true);

    QStringList got;
    // Collects each emitted pair in order so the comparison also checks the export order.
    connect(&grid, &CThumWidget::PhotoExportFile, this,
            [&](const QString& src, const QString& dest) { got << src + ">" + dest; });
    (checkedOnly ? grid.ActionExportSelected() : grid.ActionExportAll())->trigger();
    QCOMPARE(grid.nAsked, 1);
    QCOMPARE(got, emitted);
}

void TestTrees::gridMenu()
{
    QWidget parent;
    parent.resize(819, 540);
    ScriptedThumWidget grid(&parent, 819, 540, true);
    grid.setGeometry(0, 0, 819, 540);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // A grid built with a menu opens these two entries on a right-click anywhere in it.
    QCOMPARE(MenuOpenedBy([&]() { RightClick(&grid, QPoint(400, 300)); }),
             QStringList({ "Export Selected File(s)", "Export All Files" }));
    // An empty grid asks for the folder and then exports nothing.
    QSignalSpy spy(&grid, &CThumWidget::PhotoExportFile);
    grid.strAnswer = QStringLiteral("/tmp");
    grid.ActionExportAll()->trigger();
    QCOMPARE(grid.nAsked, 1);
    QCOMPARE(spy.count(), 0);

    // A grid built without a menu opens none on a right-click.
    ScriptedThumWidget bare(&parent, 300, 200, false);
    bare.setGeometry(0, 0, 300, 200);
    bare.show();
    QCOMPARE(MenuOpenedBy([&]() { RightClick(&bare, QPoint(10, 10)); }), QStringList());
}

void TestTrees::nodeTreeCategories()
{
    // The root text is trimmed of its surrounding spaces and newline, and the root starts unticked
    // and expanded with nine hidden categories.
    CNodeTree tree(nullptr, QStringLiteral("  My iPhone \n"));
    QTreeWidgetItem* root = tree.RootItem();
    QCOMPARE(tree.topLevelItemCount(), 1);
    QCOMPARE(root->text(0), QStringLiteral("My iPhone"));
    QCOMPARE(root->checkState(0), Qt::Unchecked);
    QVERIFY(root->isExpanded());
    QCOMPARE(root->childCount(), 9);
    QStringList order;
    for (int i = 0; i < 9; ++i) {
        QVERIFY(root->child(i)->isHidden());
        order << root->child(i)->text(0);
    }
    QCOMPARE(order, QStringList({ "BookMark", "Calender", "CallHistroy", "Contact", "Message", "Note", "Photo",
                                  "Reminder", "Video" }));

    // A zero count does not reveal a hidden category.
    tree.SetCategoryCount(1, 0);
    QVERIFY(tree.CategoryItem(1)->isHidden());
    tree.SetCategoryCount(1, 12);
    tree.SetCategoryCount(8, 3);
    QVERIFY(!tree.CategoryItem(1)->isHidden());
    // The category index is not the child position: 1 is "Photo" and 8 is "CallHistroy", each
    // showing its count in brackets.
    QCOMPARE(tree.CategoryItem(1)->text(0), QStringLiteral("Photo(12)"));
    QCOMPARE(tree.CategoryItem(8)->text(0), QStringLiteral("CallHistroy(3)"));
    tree.SetCategoryCount(1, 0);
    // Once shown, a category stays visible even when its count drops back to 0.
    QVERIFY(!tree.CategoryItem(1)->isHidden());
    tree.SetCategoryCount(0, 5);
    tree.SetCategoryCount(10, 5);
    // Indices 0 and 10 lie outside the categories: no item is returned and setting their counts
    // changes nothing.
    QCOMPARE(tree.CategoryItem(0), nullptr);
    // Each category's status tip starts as "index|0".
    QCOMPARE(tree.CategoryItem(1)->statusTip(0), QStringLiteral("1|0"));
    QCOMPARE(tree.CategoryItem(9)->statusTip(0), QStringLiteral("9|0"));
}

void TestTrees::nodeTreeRootTicksVisibleCategories()
{
    QWidget parent;
    parent.resize(300, 400);
    CNodeTree tree(&parent, QStringLiteral("Device"));
    tree.setGeometry(0, 0, 300, 400);
    tree.SetCategoryCount(1, 12);
    tree.SetCategoryCount(6, 3);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QSignalSpy checks(&tree, &CNodeTree::UFCheckState);

    auto clickCheck = [&](QTreeWidgetItem* item) {
        const QRect r = tree.visualItemRect(item);
        // The point is near the item's left edge, where the check box is drawn.
        const QPoint p(r.x() + 8, r.y() + 6);
        QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier, p);
    };

    clickCheck(tree.RootItem());
    QCOMPARE(tree.RootItem()->checkState(0), Qt::Checked);
    // Ticking the root ticks only the two visible categories and emits UFCheckState twice; hidden
    // category 2 stays unticked.
    QCOMPARE(checks.count(), 2);
    QCOMPARE(tree.CategoryItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(tree.CategoryItem(6)->checkState(0), Qt::Checked);
    QCOMPARE(tree.CategoryItem(2)->checkState(0), Qt::Unchecked); // hidden: untouched

    clickCheck(tree.RootItem());
    QCOMPARE(tree.CategoryItem(1)->checkState(0), Qt::Unchecked);
    // Cleared so the following counts cover only the single-category clicks.
    checks.clear();

    clickCheck(tree.CategoryItem(1));
    // One of two visible categories ticked makes the root partial; ticking the second makes it
    // fully checked.
    QCOMPARE(tree.RootItem()->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(checks.count(), 1);
    clickCheck(tree.CategoryItem(6));
    QCOMPARE(tree.RootItem()->checkState(0), Qt::Checked);
}

void TestTrees::nodeTreeTextClickAndBusy()
{
    QWidget parent;
    parent.resize(300, 400);
    CNodeTree tree(&parent, QStringLiteral("Device"));
    tree.setGeometry(0, 0, 300, 400);
    tree.SetCategoryCount(4, 2);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QSignalSpy shown(&tree, &CNodeTree::UFShowItemConact);
    QSignalSpy checks(&tree, &CNodeTree::UFCheckState);
    QTreeWidgetItem* contact = tree.CategoryItem(4);
    const QRect r = tree.visualItemRect(contact);
    // Aims past the check box by the row height plus 20 pixels, at the row's vertical centre, so
    // the click hits the item text.
    const QPoint text(r.x() + r.height() + 20, r.center().y());

    {
        // While busy, neither text nor check-box clicks emit signals, tick the item or change the
        // current item.
        BusyScope busy;
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, text);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.x() + 8, r.y() + 6));
        QCOMPARE(shown.count(), 0);
        QCOMPARE(checks.count(), 0);
        QCOMPARE(contact->checkState(0), Qt::Unchecked);
        QVERIFY(tree.currentItem() != contact);
    }
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, text);
    // Once not busy, a text click emits UFShowItemConact with that item but leaves its check state
    // alone.
    QCOMPARE(shown.count(), 1);
    QCOMPARE(qvariant_cast<QTreeWidgetItem*>(shown.at(0).at(0)), contact);
    QCOMPARE(contact->checkState(0), Qt::Unchecked);
    QCOMPARE(checks.count(), 0);
}

void TestTrees::nodeTreeStatusTips()
{
    CNodeTree tree(nullptr, QStringLiteral("Device"));
    QTreeWidgetItem* photo = tree.CategoryItem(1);
    photo->setCheckState(0, Qt::Checked);
    // The second tip field becomes 2, the numeric value of Qt::Checked.
    tree.SyncCheckByStatusTip(photo); // tip 1|0: own tip and the parent
    QCOMPARE(photo->statusTip(0), QStringLiteral("1|2"));
    // Unlike a click on the root, here hidden siblings still count, so one ticked child of nine
    // makes the root partial.
    QCOMPARE(tree.RootItem()->checkState(0), Qt::PartiallyChecked); // hidden children count here

    QTreeWidgetItem* note = tree.CategoryItem(6); // tip 6|0: nothing
    note->setCheckState(0, Qt::Checked);
    tree.SyncCheckByStatusTip(note);
    QCOMPARE(note->statusTip(0), QStringLiteral("6|0"));
}

void TestTrees::nodeTreeDelegateModes()
{
    CDelegateCheckBox one(nullptr, 1);
    CDelegateCheckBox two(nullptr, 2);
    CDelegateCheckBox other(nullptr, 3);
    // Mode 1 gives a 12 by 12 box at 5 right and 1 down from the cell's corner.
    QCOMPARE(one.CheckRect(QRect(20, 40, 100, 18)), QRect(25, 41, 12, 12));
    // Mode 2 gives a box 4 right and 5 down for an x of 9, but none for an x of 10; mode 3 never
    // gives one.
    QCOMPARE(two.CheckRect(QRect(9, 40, 100, 18)), QRect(13, 45, 12, 12));
    QVERIFY(two.CheckRect(QRect(10, 40, 100, 18)).isEmpty());
    QVERIFY(other.CheckRect(QRect(0, 0, 100, 18)).isEmpty());
}

void TestTrees::keyReleasesStopHere()
{
    // Every widget below is a child of parent and is deleted with it.
    RecordingParent parent;
    QList<QWidget*> ours { new CAppTreeWidget(&parent), new CSystemLibraryTreeWidget(&parent),
                           new CTempTreeWidget(&parent), new CCacheTreeWidget(&parent),
                           new CCookTreeWidget(&parent), new CThumWidget(&parent, 300, 200, true),
                           new CNodeTree(&parent, QStringLiteral("x")) };
    // Index 5 in the list above is the grid.
    CThumWidget* grid = static_cast<CThumWidget*>(ours[5]);
    grid->SetCell(QString(), QStringLiteral("a.jpg"), 0, QString());
    // A grid cell is added so the cell widgets are checked as well.
    ours << grid->Cell(0);
    for (QWidget* w : ours)
        SendKeyRelease(w);
    // No key release sent to any of these widgets may reach the parent.
    QCOMPARE(parent.nKeyReleases, 0);
}

// The moc include is needed because the Q_OBJECT test class is declared in this source file.
QTEST_MAIN(TestTrees)
#include "tst_trees.moc"
