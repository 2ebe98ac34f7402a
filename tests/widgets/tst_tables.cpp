// The table base, the row stores, the file tables and the fill helper.
#include "TestSupport.h"

#include "TableView/AppTableWidget.h"
#include "TableView/MusicTableWidget.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "TableView/VideoTableWidget.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>

#include <algorithm>

using namespace tw_test;

using Factory = std::function<CAbstractTableWidget*(QWidget*)>;
// Registering the factory type lets a std::function be a QTest data column, so each row builds a
// fresh table of its own class.
Q_DECLARE_METATYPE(Factory)

template <class T>
Factory Make()
{
    return [](QWidget* parent) -> CAbstractTableWidget* { return new T(parent); };
}

namespace {

QStringList Headers(QTableWidget* t)
{
    QStringList h;
    for (int i = 0; i < t->columnCount(); ++i)
        h << t->horizontalHeaderItem(i)->text();
    return h;
}

QList<int> Widths(QTableWidget* t)
{
    QList<int> w;
    for (int i = 0; i < t->columnCount(); ++i)
        w << t->columnWidth(i);
    return w;
}

QList<int> Hidden(QTableWidget* t)
{
    QList<int> h;
    for (int i = 0; i < t->columnCount(); ++i)
        if (t->isColumnHidden(i))
            h << i;
    return h;
}

// The click lands 5 pixels inside the section's left edge, in mid-height of the header's viewport,
// as a user's click would. sectionViewportPosition already accounts for horizontal scrolling.
void ClickHeader(QTableWidget* t, int section)
{
    QHeaderView* header = t->horizontalHeader();
    const QPoint p(header->sectionViewportPosition(section) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

// Rows as "col0|col1" strings.
QStringList Rows(QTableWidget* t)
{
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r)
        rows << t->item(r, 0)->text() + "|" + t->item(r, 1)->text();
    return rows;
}

} // namespace

class TestTables : public QObject
{
    Q_OBJECT
private slots:
    void freshBase();
    void sortIndicatorAppearsOnFirstClick();
    void readOnlyWholeRows();

    void columns_data();
    void columns();

    void fileTableMenus_data();
    void fileTableMenus();
    void selectAllAndUnselectAll();

    void fillGuardKeepsRecordsTogether_data();
    void fillGuardKeepsRecordsTogether();
    void fillGuardRestoresState();
    void fillGuardOutlivedTable();

    void keyReleasesStopAtTables();
};

void TestTables::freshBase()
{
    QWidget parent;
    CAbstractTableWidget table(&parent);
    parent.show();
    QCOMPARE(table.columnCount(), 0);
    QCOMPARE(table.rowCount(), 0);
    QVERIFY(table.verticalHeader()->isHidden());
    // The base starts with sorting enabled but no indicator. The indicator appears only after a
    // header click, as the next test checks.
    QCOMPARE(table.horizontalHeader()->height(), 22);
    QVERIFY(!table.horizontalHeader()->isSortIndicatorShown());
    QVERIFY(table.isSortingEnabled());
    QCOMPARE(table.frameShape(), QFrame::NoFrame);
    QCOMPARE(table.font().family(), QStringLiteral("Tahoma"));
}

void TestTables::sortIndicatorAppearsOnFirstClick()
{
    QWidget parent;
    parent.resize(600, 300);
    CNoteTableWidget table(&parent);
    table.setGeometry(0, 0, 600, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    {
        // The rows are filled in the order b, c, a under a guard. The guard leaves the indicator
        // hidden until the user clicks.
        TableFillGuard guard(&table);
        table.setRowCount(3);
        const char* titles[] = { "b", "c", "a" };
        for (int r = 0; r < 3; ++r) {
            table.setItem(r, 0, new QTableWidgetItem(QString::fromLatin1(titles[r])));
            table.setItem(r, 1, new QTableWidgetItem(QString::number(r)));
        }
    }
    QVERIFY(!table.horizontalHeader()->isSortIndicatorShown());
    ClickHeader(&table, 0);
    QVERIFY(table.horizontalHeader()->isSortIndicatorShown());
    // The first click sorts ascending and the second descending. The Rows check that follows shows
    // that column 1 moves along with column 0.
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("a"));
    ClickHeader(&table, 0);
    QVERIFY(table.horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("c"));
    // Whole rows moved.
    QCOMPARE(Rows(&table), QStringList({ "c|1", "b|0", "a|2" }));
}

void TestTables::readOnlyWholeRows()
{
    QWidget parent;
    parent.resize(600, 300);
    CCallHistoryTableWidget table(&parent);
    table.setGeometry(0, 0, 600, 300);
    {
        TableFillGuard guard(&table);
        table.setRowCount(3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                table.setItem(r, c, new QTableWidgetItem(QStringLiteral("%1-%2").arg(r).arg(c)));
    }
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const QRect cell = table.visualItemRect(table.item(1, 1));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(table.selectionModel()->selectedRows().size(), 1);
    // Only columns 0 to 4 have items, so a whole-row selection yields five items.
    QCOMPARE(table.selectedItems().size(), 5); // the whole row (hidden size column has no item)
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::keyClick(table.viewport(), Qt::Key_F2);
    QTest::keyClicks(table.viewport(), "xyz");
    // A double click, F2 and typing open no editor, and the text stays as filled.
    QVERIFY(!table.findChild<QLineEdit*>());
    QCOMPARE(table.item(1, 1)->text(), QStringLiteral("1-1"));

    const QRect other = table.visualItemRect(table.item(2, 0));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::ControlModifier, other.center());
    // A Control+click on another row still leaves one selected row, because these tables use
    // single selection.
    QCOMPARE(table.selectionModel()->selectedRows().size(), 1);
}

void TestTables::columns_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<int>("selectionMode");

    const int single = QAbstractItemView::SingleSelection;
    const int extended = QAbstractItemView::ExtendedSelection;
    QTest::newRow("bookmarks") << Make<CBookMarkTableWidget>() << QStringList { "Title", "URL", "Size" }
                               << QList<int> { 260, 260, 10 } << QList<int> { 2 } << single;
    QTest::newRow("calendar") << Make<CCalenderTableWidget>()
                              << QStringList { "Title", "Location", "StartDate", "EndDate", "Note", "Size" }
                              << QList<int> { 150, 100, 90, 90, 90, 10 } << QList<int> { 5 } << single;
    QTest::newRow("call history") << Make<CCallHistoryTableWidget>()
                                  << QStringList { "Name", "Phone", "Date", "Type", "State", "Duration" }
                                  << QList<int> { 150, 100, 110, 75, 75, 75 } << QList<int> {} << single;
    QTest::newRow("contacts") << Make<CContactsTableWidget>()
                              << QStringList { "Name", "Phone", "Email", "Index", "Size" }
                              << QList<int> { 120, 100, 100, 0, 0 } << QList<int> { 3, 4 } << single;
    QTest::newRow("messages") << Make<CMessagesTableWidget>() << QStringList { "Name", "Phone", "Content", "Date" }
                              << QList<int> { 160, 100, 0, 0 } << QList<int> { 2, 3 } << single;
    QTest::newRow("notes") << Make<CNoteTableWidget>() << QStringList { "Title", "Date", "Note", "Size" }
                           << QList<int> { 170, 170, 170, 0 } << QList<int> { 3 } << single;
    QTest::newRow("reminders") << Make<CRemindersTableWidget>()
                               << QStringList { "Title", "List", "Status", "Date", "Location", "Priority", "Note",
                                                "Size" }
                               << QList<int> { 150, 90, 90, 90, 90, 90, 200, 0 } << QList<int> { 7 } << single;
    QTest::newRow("app files") << Make<CAppTableWidget>() << QStringList { "File Name", "File Size", "" }
                               << QList<int> { 230, 200, 0 } << QList<int> { 2 } << extended;
    QTest::newRow("system library") << Make<CSystemLibraryTableWidget>()
                                    << QStringList { "File Name", "File Size", "" } << QList<int> { 260, 180, 0 }
                                    << QList<int> { 2 } << extended;
    QTest::newRow("temp") << Make<CTempTableWidget>() << QStringList { "File Name", "File Size", "" }
                          << QList<int> { 230, 200, 0 } << QList<int> { 2 } << single;
    QTest::newRow("cache") << Make<CCacheTableWidget>() << QStringList { "File Name", "File Size", "" }
                           << QList<int> { 230, 200, 0 } << QList<int> { 2 } << single;
    QTest::newRow("cookies") << Make<CCookTableWidget>() << QStringList { "File Name", "File Size", "" }
                             << QList<int> { 230, 200, 0 } << QList<int> { 2 } << single;
    const QStringList media { "Title", "Artist", "Album", "Duration", "File Size", "FileSize" };
    QTest::newRow("music") << Make<CMusicTableWidget>() << media << QList<int> { 200, 150, 150, 150, 150, 0 }
                           << QList<int> { 5 } << extended;
    QTest::newRow("video") << Make<CVideoTableWidget>() << media << QList<int> { 200, 150, 150, 150, 150, 0 }
                           << QList<int> { 5 } << extended;
}

void TestTables::columns()
{
    QFETCH(Factory, make);
    QFETCH(QStringList, headers);
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, hidden);
    QFETCH(int, selectionMode);

    QWidget parent;
    CAbstractTableWidget* table = make(&parent);
    QCOMPARE(Headers(table), headers);
    QCOMPARE(Hidden(table), hidden);
    // Hidden columns report width 0; Qt 5.15 keeps a visible one at least at
    // the header's minimum section size of 100.
    QCOMPARE(table->horizontalHeader()->minimumSectionSize(), 100);
    // For example, call history's widths 150, 100, 110, 75, 75, 75 become 150, 100, 110, 100, 100,
    // 100. In bookmarks, the hidden column 2 reads 0 whatever its set width of 10.
    QList<int> visibleWidths = widths;
    for (int& w : visibleWidths)
        w = qMax(w, 100);
    for (int c : hidden)
        visibleWidths[c] = 0;
    QCOMPARE(Widths(table), visibleWidths);
    for (int i = 0; i < table->columnCount(); ++i)
        QCOMPARE(table->horizontalHeaderItem(i)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
    QCOMPARE(int(table->selectionMode()), selectionMode);
    QCOMPARE(table->rowCount(), 0);

    // A value written to column i is read back from column i of its row.
    {
        // The fill must not change any header, so they are checked again after it.
        TableFillGuard guard(table);
        table->setRowCount(1);
        for (int c = 0; c < table->columnCount(); ++c)
            table->setItem(0, c, new QTableWidgetItem(QStringLiteral("v%1").arg(c)));
    }
    for (int c = 0; c < table->columnCount(); ++c)
        QCOMPARE(table->item(0, c)->text(), QStringLiteral("v%1").arg(c));
    QCOMPARE(Headers(table), headers);
}

void TestTables::fileTableMenus_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QStringList>("entries");
    // Each "-" stands for a separator. The entries are spelled exactly as the menus show them.
    const QStringList files { "Selecte All", "Unselecte All", "-", "Add File", "Delete", "-",
                              "Export Selected Files to Document", "Export All Files to Document" };
    const QStringList media { "Selecte All", "Unselecte All", "-", "Deleted", "-", "Export Selected Files to Document",
                              "Export All Files to Document" };
    const QStringList temp { "Clean the Temp File", "Export" };
    QTest::newRow("app") << Make<CAppTableWidget>() << files;
    QTest::newRow("system library") << Make<CSystemLibraryTableWidget>() << files;
    QTest::newRow("music") << Make<CMusicTableWidget>() << media;
    QTest::newRow("video") << Make<CVideoTableWidget>() << media;
    QTest::newRow("temp") << Make<CTempTableWidget>() << temp;
    QTest::newRow("cache") << Make<CCacheTableWidget>() << temp;
    QTest::newRow("cookies") << Make<CCookTableWidget>() << temp;
}

void TestTables::fileTableMenus()
{
    QFETCH(Factory, make);
    QFETCH(QStringList, entries);
    QWidget parent;
    parent.resize(500, 300);
    CAbstractTableWidget* table = make(&parent);
    table->setGeometry(0, 0, 500, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // An empty table still opens the full menu, wherever the click is.
    QMenu* shown = nullptr;
    const QStringList opened = MenuOpenedBy(
        [&]() {
            // The event goes to the viewport, as a right click would. With no rows, (50, 200) hits
            // no item.
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(50, 200), table->mapToGlobal(QPoint(50, 200)));
            QApplication::sendEvent(table->viewport(), &e);
        },
        &shown);
    QCOMPARE(opened, entries);
    // The menu that opens must belong to the table itself, not be a free-standing menu.
    QVERIFY(shown && shown->parent() == table);
}

void TestTables::selectAllAndUnselectAll()
{
    QWidget parent;
    CMusicTableWidget table(&parent);
    {
        TableFillGuard guard(&table);
        table.setRowCount(4);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                table.setItem(r, c, new QTableWidgetItem(QString::number(r)));
    }
    // The table's first QMenu child is taken to be its context menu. Action 0 selects all four
    // rows and action 1 clears the selection.
    QMenu* menu = table.findChild<QMenu*>();
    QVERIFY(menu);
    menu->actions().at(0)->trigger();
    QCOMPARE(table.selectionModel()->selectedRows().size(), 4);
    menu->actions().at(1)->trigger();
    QCOMPARE(table.selectionModel()->selectedRows().size(), 0);
    // The other entries do nothing inside the table.
    table.m_pActionDelete->trigger();
    // Delete and Export All leave the rows in place. Only the row count is checked.
    table.m_pActionExportAll->trigger();
    QCOMPARE(table.rowCount(), 4);
}

void TestTables::fillGuardKeepsRecordsTogether_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("headerClicks"); // on column 0 before the fill
    QTest::addColumn<QStringList>("rows");
    const QStringList filled { "m|1", "z|2", "a|3", "q|4" };
    // KeepFillOrder keeps m, z, a, q even after a user has sorted. SortByHeader applies the column
    // and direction set by 1 or 2 header clicks.
    QTest::newRow("keep fill order") << int(TableFillGuard::KeepFillOrder) << 0 << filled;
    QTest::newRow("keep fill order after a user sort") << int(TableFillGuard::KeepFillOrder) << 1 << filled;
    // Before any click the toolkit sorts by no existing column.
    QTest::newRow("sort by header, never clicked") << int(TableFillGuard::SortByHeader) << 0 << filled;
    QTest::newRow("sort by header, ascending")
        << int(TableFillGuard::SortByHeader) << 1 << QStringList { "a|3", "m|1", "q|4", "z|2" };
    QTest::newRow("sort by header, descending")
        << int(TableFillGuard::SortByHeader) << 2 << QStringList { "z|2", "q|4", "m|1", "a|3" };
}

void TestTables::fillGuardKeepsRecordsTogether()
{
    QFETCH(int, order);
    QFETCH(int, headerClicks);
    QFETCH(QStringList, rows);

    QWidget parent;
    parent.resize(600, 300);
    CContactsTableWidget table(&parent);
    table.setGeometry(0, 0, 600, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    for (int i = 0; i < headerClicks; ++i)
        ClickHeader(&table, 0); // ascending, then descending
    {
        // The guard turns sorting off while the rows are filled. With sorting on, setting column 0
        // could move a row before columns 1 and 3 are set, splitting one record across rows.
        TableFillGuard guard(&table, TableFillGuard::Order(order));
        QVERIFY(!table.isSortingEnabled());
        // Setting the count to 0 first drops any earlier rows, so only the four new records
        // remain.
        table.setRowCount(0);
        table.setRowCount(4);
        const char* names[] = { "m", "z", "a", "q" };
        for (int r = 0; r < 4; ++r) {
            table.setItem(r, 0, new QTableWidgetItem(QString::fromLatin1(names[r])));
            table.setItem(r, 1, new QTableWidgetItem(QString::number(r + 1)));
            table.setItem(r, 3, new QTableWidgetItem(QString::number(r)));
        }
    }
    QVERIFY(table.isSortingEnabled());
    QCOMPARE(Rows(&table), rows);
    // The hidden index column names the record the row shows.
    for (int r = 0; r < 4; ++r)
        QCOMPARE(table.item(r, 3)->text().toInt() + 1, table.item(r, 1)->text().toInt());
    // A click on a header after the fill sorts the rows, whole.
    ClickHeader(&table, 0);
    // The rows start with distinct one-letter names, so sorting the strings sorts by column 0. The
    // direction of this click depends on the earlier clicks, so the expected order comes from the
    // indicator.
    QStringList sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    if (table.horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(sorted.begin(), sorted.end());
    QCOMPARE(Rows(&table), sorted);
}

void TestTables::fillGuardRestoresState()
{
    QWidget parent;
    CNoteTableWidget table(&parent);
    QVERIFY(!table.horizontalHeader()->isSortIndicatorShown());
    {
        TableFillGuard outer(&table);
        {
            TableFillGuard inner(&table);
        }
        // The inner guard leaves sorting off. Only the outermost guard of a table turns it back
        // on.
        QVERIFY(!table.isSortingEnabled()); // only the outer guard turns it back on
    }
    QVERIFY(table.isSortingEnabled());
    QVERIFY(!table.horizontalHeader()->isSortIndicatorShown());

    table.horizontalHeader()->setSortIndicatorShown(true);
    {
        // A SortByHeader guard keeps an indicator that was already shown.
        TableFillGuard guard(&table, TableFillGuard::SortByHeader);
    }
    QVERIFY(table.horizontalHeader()->isSortIndicatorShown());

    // A table that did not sort stays unsorted.
    QTableWidget plain;
    {
        TableFillGuard guard(&plain);
    }
    QVERIFY(!plain.isSortingEnabled());
    // A guard made with no table is constructed and destroyed without anything to act on.
    TableFillGuard nothing(nullptr);
}

void TestTables::fillGuardOutlivedTable()
{
    auto* table = new CNoteTableWidget(nullptr);
    TableFillGuard guard(table);
    // The table is deleted while the guard is still alive. The guard's end comes later and must
    // not reach the deleted table.
    delete table; // the guard must not touch it at its end
}

void TestTables::keyReleasesStopAtTables()
{
    RecordingParent parent;
    const QList<Factory> makers { Make<CAbstractTableWidget>(), Make<CContactsTableWidget>(),
                                  Make<CAppTableWidget>(), Make<CMusicTableWidget>(), Make<CTempTableWidget>() };
    for (const Factory& make : makers)
        SendKeyRelease(make(&parent));
    QCOMPARE(parent.nKeyReleases, 0);
}

QTEST_MAIN(TestTables)
#include "tst_tables.moc"
