/*
 * Implements the shared table base and its fill helpers. TableFillGuard turns sorting off for a
 * fill and restores it afterwards, and FillNotices batches the model's change signals while rows
 * are written. CValueItem, built through SizeItem and DurationItem, sorts cells by a stored number
 * rather than by their text. CAbstractTableWidget sets the common look and builds columns through
 * SetupColumns, which every table class here calls from its constructor; the temp, cache and
 * cookie tables get a two-entry menu from one macro.
 */
#include "TableView/Pellory_abstractTableWidget.h"

#include "app/AppHelper.h"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalBlocker>

#include <climits>

// --------------------------------------------------------------- TableFillGuard

TableFillGuard::TableFillGuard(QTableWidget* pTable, Order eOrder)
    : m_pTable(pTable)
    , m_eOrder(eOrder)
    , m_bWasSorting(false)
    , m_bIndicatorShown(false)
{
    // With no table every flag stays false, so the destructor returns at once.
    if (!m_pTable)
        return;
    // A nested guard sees sorting already off, records false, and so never switches it back on;
    // only the outermost guard does.
    m_bWasSorting = m_pTable->isSortingEnabled();
    m_bIndicatorShown = m_pTable->horizontalHeader()->isSortIndicatorShown();
    if (m_bWasSorting)
        m_pTable->setSortingEnabled(false);
    if (QItemSelectionModel* pSelection = m_pTable->selectionModel())
        pSelection->clear();
}

TableFillGuard::~TableFillGuard()
{
    // m_pTable is a QPointer, so a table deleted while guarded reads as null here.
    if (!m_pTable || !m_bWasSorting)
        return;
    QHeaderView* pHeader = m_pTable->horizontalHeader();
    if (m_eOrder == KeepFillOrder) {
        // No sort column: the rows stay in their natural (filled) order.
        // Switching sorting back on would still have the model "sort" by no
        // column, a pass over every cell that leaves each where it is, and
        // the view lay every row out again: with no section to sort by for
        // that moment the view asks nothing of the model, and the header
        // then names no column without telling anyone (there is nothing to
        // sort).
        const Qt::SortOrder order = pHeader->sortIndicatorOrder();
        // The blocker silences the header's signals for the rest of this branch. Neither the
        // temporary section nor the final -1, Qt's value for no sort section, reaches
        // sortIndicatorChanged listeners.
        const QSignalBlocker quiet(pHeader);
        pHeader->setSortIndicator(-2, order);
        m_pTable->setSortingEnabled(true);
        pHeader->setSortIndicator(-1, order);
    } else {
        // Enabling sorting sorts at once by the header's current section and order.
        m_pTable->setSortingEnabled(true);
    }
    // Enabling sorting also turns the indicator on, so the flag saved in the constructor is put
    // back last.
    pHeader->setSortIndicatorShown(m_bIndicatorShown);
}

// ------------------------------------------------------------------ CValueItem

CValueItem::CValueItem(const QString& strText, double dValue)
    : QTableWidgetItem(strText)
{
    setData(kValueRole, dValue);
}

bool CValueItem::operator<(const QTableWidgetItem& other) const
{
    const QVariant mine = data(kValueRole);
    const QVariant theirs = other.data(kValueRole);
    // Both cells need a number. Against a plain QTableWidgetItem, or any cell without kValueRole
    // data, the comparison falls back to text.
    if (mine.isValid() && theirs.isValid())
        return mine.toDouble() < theirs.toDouble();
    return QTableWidgetItem::operator<(other);
}

double DurationSeconds(const QString& strText)
{
    // The whole text is trimmed, then split on colons. Each part multiplies the running total by
    // 60 before adding, so "1:02:03" gives (1*60+2)*60+3 = 3723 and "3:05" gives 185. A lone "45"
    // or four parts give 0, and parts are not range-checked: "1:99" gives 159.
    const QStringList parts = strText.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return 0;
    double seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        // Any part that is not an unsigned integer, including an empty one as in "1::3", makes the
        // whole result 0.
        if (!ok)
            return 0;
        seconds = seconds * 60 + value;
    }
    return seconds;
}

QTableWidgetItem* SizeItem(const QString& strText, quint64 nBytes)
{
    // Byte counts above 2^53 lose precision as a double, which only affects the order of nearly
    // equal huge sizes.
    return new CValueItem(strText, double(nBytes));
}

QTableWidgetItem* DurationItem(const QString& strText)
{
    return new CValueItem(strText, DurationSeconds(strText));
}

// --------------------------------------------------------- CAbstractTableWidget

CAbstractTableWidget::CAbstractTableWidget(QWidget* pParent)
    : QTableWidget(pParent)
{
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Sunken);
    clearSpans();
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDragEnabled(false);
    setSortingEnabled(true);
    setShowGrid(true);
    setTextElideMode(Qt::ElideRight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setMinimumSectionSize(100);
    horizontalHeader()->setSortIndicatorShown(false);
    verticalHeader()->hide();
    horizontalHeader()->setFixedHeight(22);
    setFont(CAppHelper::Instance()->SharedFont(false, 8));
    // The indicator hidden above appears on the first click of any section and is not hidden again
    // by this class.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CAbstractTableWidget::slotShowIndicator);
}

void CAbstractTableWidget::SetupColumns(std::initializer_list<Column> columns, std::initializer_list<int> hidden)
{
    setColumnCount(static_cast<int>(columns.size()));
    int i = 0;
    for (const Column& column : columns) {
        QTableWidgetItem* pItem = new QTableWidgetItem(QString::fromLatin1(column.pText));
        pItem->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        setHorizontalHeaderItem(i++, pItem);
    }
    i = 0;
    for (const Column& column : columns)
        setColumnWidth(i++, column.nWidth);
    for (int nColumn : hidden)
        setColumnHidden(nColumn, true);
}

void CAbstractTableWidget::slotShowIndicator(int)
{
    horizontalHeader()->setSortIndicatorShown(true);
}

// ------------------------------------------------------------------- row stores

CBookMarkTableWidget::CBookMarkTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Title", 260 }, { "URL", 260 }, { "Size", 10 } }, { 2 });
}

CCalenderTableWidget::CCalenderTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Title", 150 }, { "Location", 100 }, { "StartDate", 90 }, { "EndDate", 90 }, { "Note", 90 },
                   { "Size", 10 } },
                 { 5 });
}

CCallHistoryTableWidget::CCallHistoryTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Name", 150 }, { "Phone", 100 }, { "Date", 110 }, { "Type", 75 }, { "State", 75 },
                   { "Duration", 75 } },
                 {});
}

CContactsTableWidget::CContactsTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Name", 120 }, { "Phone", 100 }, { "Email", 100 }, { "Index", 10 }, { "Size", 0 } }, { 3, 4 });
}

CMessagesTableWidget::CMessagesTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Name", 160 }, { "Phone", 100 }, { "Content", 0 }, { "Date", 0 } }, { 2, 3 });
}

CNoteTableWidget::CNoteTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Title", 170 }, { "Date", 170 }, { "Note", 170 }, { "Size", 100 } }, { 3 });
}

CRemindersTableWidget::CRemindersTableWidget(QWidget* pParent)
    : CAbstractTableWidget(pParent)
{
    SetupColumns({ { "Title", 150 }, { "List", 90 }, { "Status", 90 }, { "Date", 90 }, { "Location", 90 },
                   { "Priority", 90 }, { "Note", 200 }, { "Size", 10 } },
                 { 7 });
}

// -------------------------------------------------------- temporary-file tables

namespace {

// Takes the three members by reference so each table class fills its own with one call; the menu
// is parented to the table.
void SetupTempFileMenu(QWidget* pTable, QMenu*& pMenu, QAction*& pClean, QAction*& pExport)
{
    pMenu = new QMenu(pTable);
    pClean = pMenu->addAction(QStringLiteral("Clean the Temp File"));
    pExport = pMenu->addAction(QStringLiteral("Export"));
}

} // namespace

// Expands to one class's constructor and contextMenuEvent. The class must declare m_pActionClean,
// m_pActionExport and m_pMenu, which the initialiser list nulls before SetupTempFileMenu fills
// them.
#define TW_DEFINE_TEMP_FILE_TABLE(ClassName)                                               \
    ClassName::ClassName(QWidget* pParent)                                                 \
        : CAbstractTableWidget(pParent)                                                    \
        , m_pActionClean(nullptr)                                                          \
        , m_pActionExport(nullptr)                                                         \
        , m_pMenu(nullptr)                                                                 \
    {                                                                                      \
        SetupColumns({ { "File Name", 230 }, { "File Size", 200 }, { "", 0 } }, { 2 });    \
        SetupTempFileMenu(this, m_pMenu, m_pActionClean, m_pActionExport);                 \
    }                                                                                      \
    void ClassName::contextMenuEvent(QContextMenuEvent* pEvent)                            \
    {                                                                                      \
        m_pMenu->exec(pEvent->globalPos());                                                \
    }

TW_DEFINE_TEMP_FILE_TABLE(CTempTableWidget)
TW_DEFINE_TEMP_FILE_TABLE(CCacheTableWidget)
TW_DEFINE_TEMP_FILE_TABLE(CCookTableWidget)

FillNotices::FillNotices(QTableWidget* pTable) : m_pTable(pTable), m_pModel(pTable ? pTable->model() : nullptr)
{
    // A model that was already blocked before the fill is recorded, so Release and Hold leave its
    // state alone.
    if (m_pModel) m_bWasBlocked = m_pModel->signalsBlocked();
    Hold();
}

FillNotices::~FillNotices()
{
    // INT_MAX is clamped to the row count, so the rows after the last Release are told; the
    // model's signals are left unblocked afterwards.
    Release(INT_MAX);
}

void FillNotices::Release(int nEndRow)
{
    // A model that was held back before the fill stays so, untold.
    if (!m_pModel || m_bWasBlocked) return;
    // Signals are let through before the emit, or the view would not hear the dataChanged below.
    m_pModel->blockSignals(false);
    const int rows = m_pModel->rowCount();
    const int end = qMin(nEndRow, rows);
    const int columns = m_pModel->columnCount();
    // A hidden table, an empty range or no columns emits nothing, but the first row still advances
    // below.
    if (m_pTable && m_pTable->isVisible() && end > m_nFirstRow && columns > 0) {
        // The rows of the block that the view shows.
        const int top = qMax(m_nFirstRow, m_pTable->rowAt(0));
        const int lastShown = m_pTable->rowAt(m_pTable->viewport()->height() - 1);
        // If the viewport bottom lies past the last row, lastShown is -1 and the last row is used
        // instead. For example, first row 0, end 500, 1000 rows and rows 10 to 40 on screen give
        // one dataChanged for rows 10 to 40 across all columns.
        const int bottom = qMin(end - 1, lastShown < 0 ? rows - 1 : lastShown);
        if (top <= bottom)
            emit m_pModel->dataChanged(m_pModel->index(top, 0), m_pModel->index(bottom, columns - 1));
    }
    // qMax stops a smaller nEndRow from moving the start back, so a row is told at most once.
    m_nFirstRow = qMax(m_nFirstRow, end);
}

void FillNotices::Hold()
{
    // Pairs with Release: between the two calls the model signals as usual.
    if (m_pModel && !m_bWasBlocked) m_pModel->blockSignals(true);
}
