#pragma once
// The program's table classes: the common base CAbstractTableWidget, the
// one fill helper TableFillGuard, the seven hidden row stores of One-Click
// Copy and the temporary/cache/cookie file tables.  The App, System Library,
// Music and Video file tables have their own headers beside this one.
#include <QPointer>
#include <QTableWidget>
#include <initializer_list>

#include "widgets/KeyRelease.h"

class QAbstractItemModel;
class QMenu;
class QAction;

// ---------------------------------------------------------------------------
// TableFillGuard: the ONE way every table of the program is filled.
//
// A sortable QTableWidget moves a row to its sorted place as soon as the cell
// of the sort column is set, so filling a row cell by cell can scatter one
// record over several rows.  Put a guard around every fill (readers, pages,
// exports):
//
//     {
//         TableFillGuard guard(pTable);
//         pTable->setRowCount(n);
//         for (...) pTable->setItem(row, col, new QTableWidgetItem(...));
//     }   // sorting is back on here
//
// While the guard lives, sorting is off.  When it ends, sorting is switched
// back on (if it was on before) and the sort indicator is shown or hidden as
// before.  What happens to the row order then is chosen by the second
// argument:
//   KeepFillOrder (default): rows stay in the order they were filled until
//     the user clicks a header; row i is the i-th record written.  The hidden
//     row stores rely on this (row i of the contacts store is entry i of the
//     reader's contact list).
//   SortByHeader: rows are sorted, whole, by the header's current sort column
//     and order, as if the user had clicked it again.
// Nested guards on the same table are harmless: only the outermost one
// switches sorting back on.  A table deleted while guarded is left alone.
//
// A fill also drops the table's selection and current cell: rows of the new
// content are not rows the user picked, and an action must never take a
// selection left from the previous folder, category or device.
// ---------------------------------------------------------------------------
class TableFillGuard
{
public:
    enum Order { KeepFillOrder, SortByHeader };

    explicit TableFillGuard(QTableWidget* pTable, Order eOrder = KeepFillOrder);
    ~TableFillGuard();

    TableFillGuard(const TableFillGuard&) = delete;
    TableFillGuard& operator=(const TableFillGuard&) = delete;

private:
    QPointer<QTableWidget> m_pTable;
    Order m_eOrder;
    bool m_bWasSorting;
    bool m_bIndicatorShown;
};

// The cells a fill puts into a table reach its view as one change per
// block of rows rather than one change per cell: between two turns of the
// window's events the table's model keeps its signals back, and the rows
// filled meanwhile that the view shows are told as one change before the
// window's turn (whose own changes to the table then reach the view as
// ever); rows out of sight are drawn from the model when they come into
// view, so a long fill repaints the table once, not once per block. Made
// after the rows are in place (the row count set) and ended before sorting
// is switched back on (TableFillGuard); the end tells the rows after the
// last block.
class FillNotices {
public:
    explicit FillNotices(QTableWidget* pTable);
    ~FillNotices();
    FillNotices(const FillNotices&) = delete;
    FillNotices& operator=(const FillNotices&) = delete;
    // Tells the rows filled since the last notice, up to nEndRow, and lets
    // the model signal again.
    void Release(int nEndRow);
    // Holds the model's signals back again.
    void Hold();

private:
    QPointer<QTableWidget> m_pTable;
    QPointer<QAbstractItemModel> m_pModel;
    int m_nFirstRow = 0;
    bool m_bWasBlocked = false;
};

// A cell that shows a text and sorts by the number behind it: a size in
// bytes, a duration in seconds, a time in seconds. Text order would put
// "210.16 KB" before "36.46 KB". Against a cell without a number it sorts by
// its text.
class CValueItem : public QTableWidgetItem
{
public:
    CValueItem(const QString& strText, double dValue);
    bool operator<(const QTableWidgetItem& other) const override;

    static constexpr int kValueRole = Qt::UserRole + 1;
};

// Seconds of a duration text "hh:mm:ss" (or "mm:ss"); 0 for anything else.
double DurationSeconds(const QString& strText);

// The two kinds of such cells the tables show: a size text sorted by its
// bytes, and a duration text sorted by its seconds.
QTableWidgetItem* SizeItem(const QString& strText, quint64 nBytes);
QTableWidgetItem* DurationItem(const QString& strText);

// Common base of the program's tables: frameless, sortable, read-only,
// whole-row single selection, a 22-pixel header without row header, and a sort
// indicator that appears only once the user has clicked a header section.
class CAbstractTableWidget : public QTableWidget
{
    Q_OBJECT
    TW_SWALLOW_KEY_RELEASE
public:
    explicit CAbstractTableWidget(QWidget* pParent);

    struct Column
    {
        const char* pText; // plain header text, not translated
        int nWidth;
    };

protected:
    // Column count, one centred header item per column, the widths in
    // column order, then the hidden columns.
    void SetupColumns(std::initializer_list<Column> columns, std::initializer_list<int> hidden);

private slots:
    void slotShowIndicator(int i);
};

// ---------------------------------------------------------------- row stores
// Hidden tables that the backup readers fill and the One-Click Copy exports
// read back by column index.  The column indices below are the contract.

// 0 Title, 1 URL, 2 Size (hidden)
class CBookMarkTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CBookMarkTableWidget(QWidget* pParent);
};

// 0 Title, 1 Location, 2 StartDate, 3 EndDate, 4 Note, 5 Size (hidden)
class CCalenderTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CCalenderTableWidget(QWidget* pParent);
};

// 0 Name, 1 Phone, 2 Date, 3 Type, 4 Duration, 5 size (hidden)
class CCallHistoryTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CCallHistoryTableWidget(QWidget* pParent);
};

// 0 Name, 1 Email, 2 Phone, 3 Index (hidden), 4 Size (hidden)
class CContactsTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CContactsTableWidget(QWidget* pParent);
};

// 0 Name, 1 Phone, 2 Content (hidden), 3 Date (hidden)
class CMessagesTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CMessagesTableWidget(QWidget* pParent);
};

// 0 Title, 1 Date, 2 Note, 3 Size (hidden)
class CNoteTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CNoteTableWidget(QWidget* pParent);
};

// 0 Title, 1 List, 2 Status, 3 Date, 4 Location, 5 Priority, 6 Note, 7 Size (hidden)
class CRemindersTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CRemindersTableWidget(QWidget* pParent);
};

// ------------------------------------------------- temporary-file tables
// 0 File Name, 1 File Size, 2 "" (hidden).  Single-row selection.  The menu
// ("Clean the Temp File", "Export") opens on every right click; the owner
// connects the two public actions.

class CTempTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CTempTableWidget(QWidget* pParent);

    QAction* m_pActionClean;
    QAction* m_pActionExport;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};

class CCacheTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CCacheTableWidget(QWidget* pParent);

    QAction* m_pActionClean;
    QAction* m_pActionExport;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};

class CCookTableWidget : public CAbstractTableWidget
{
    Q_OBJECT
public:
    explicit CCookTableWidget(QWidget* pParent);

    QAction* m_pActionClean;
    QAction* m_pActionExport;

    QMenu* Menu() const { return m_pMenu; }

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QMenu* m_pMenu;
};
