#include "backup/ReaderSupport.h"

#include "backup/BackupReader.h"
#include "backup/SHAH.h"
#include "platform/common/BeneathOpen.h"
#include "platform/common/ResolvedFolder.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>

namespace twbackup {

Database::Database(const QString& strPath, const std::atomic<bool>* stop)
    // Read-write, so that a write-ahead log is folded in; a backup on a
    // read-only medium is still readable.
    : m_connection(QFile::encodeName(strPath).constData(), {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}, stop)
{
}

QString CannotBeOpened(const QString& strWhat, const Database& db)
{
    const QString why = db.Why();
    return strWhat + QStringLiteral(" cannot be opened") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why) +
           QLatin1Char('.');
}

Statement::Statement(const Database& db, const char* pSql)
    // A statement that would read anything but a real table is none.
    : m_statement(db.Connection(), db.IsOpen() ? pSql : nullptr), m_pStmt(m_statement.Handle())
{
}

bool Statement::Step()
{
    if (!m_pStmt) return false;
    m_nLastCode = m_statement.Step();
    return m_nLastCode == SQLITE_ROW;
}

bool Statement::Count(qint64 nRows, qint64 nBytes)
{
    if (m_statement.Count(nRows, nBytes)) return true;
    m_nLastCode = SQLITE_TOOBIG;
    return false;
}

int Statement::ColumnCount() const
{
    return m_pStmt ? sqlite3_column_count(m_pStmt) : 0;
}

void Statement::Reset()
{
    m_statement.Reset();
}

void Statement::BindInt64(int nIndex, qint64 nValue)
{
    if (m_pStmt) sqlite3_bind_int64(m_pStmt, nIndex, nValue);
}

bool Statement::IsNull(int nColumn) const
{
    return !m_pStmt || nColumn >= sqlite3_column_count(m_pStmt) ||
           sqlite3_column_type(m_pStmt, nColumn) == SQLITE_NULL;
}

QByteArray Statement::Bytes(int nColumn) const
{
    if (IsNull(nColumn)) return QByteArray();
    const unsigned char* p = sqlite3_column_text(m_pStmt, nColumn);
    const int n = sqlite3_column_bytes(m_pStmt, nColumn);
    return p ? QByteArray(reinterpret_cast<const char*>(p), n) : QByteArray();
}

QByteArray Statement::Blob(int nColumn) const
{
    if (IsNull(nColumn)) return QByteArray();
    const void* p = sqlite3_column_blob(m_pStmt, nColumn);
    const int n = sqlite3_column_bytes(m_pStmt, nColumn);
    return p ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

bool Statement::IsPresent(int nColumn) const
{
    if (!m_pStmt || nColumn >= sqlite3_column_count(m_pStmt)) return false;
    switch (sqlite3_column_type(m_pStmt, nColumn)) {
    case SQLITE_NULL: return false;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return true;
    default: return sqlite3_column_bytes(m_pStmt, nColumn) > 0;
    }
}

qint64 RealToInt64(double dValue)
{
    // 2^63: the first value above the largest integer, exactly.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(dValue)) return 0;
    if (dValue >= kLimit) return LLONG_MAX;
    if (dValue <= -kLimit) return LLONG_MIN;
    return static_cast<qint64>(dValue);  // toward zero
}

qint64 Statement::Int64(int nColumn) const
{
    if (!m_pStmt || nColumn >= sqlite3_column_count(m_pStmt)) return 0;
    switch (sqlite3_column_type(m_pStmt, nColumn)) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: return sqlite3_column_int64(m_pStmt, nColumn);
    case SQLITE_FLOAT: return RealToInt64(sqlite3_column_double(m_pStmt, nColumn));
    default: break;
    }
    // The text as SQLite gives it, read in place.
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, nColumn));
    return p ? ParseLeadingInt64(QByteArray::fromRawData(p, sqlite3_column_bytes(m_pStmt, nColumn))) : 0;
}

int Statement::Int32(int nColumn) const
{
    return ClampToInt32(Int64(nColumn));
}

QString Statement::Text(int nColumn) const
{
    QString text;
    TextInto(nColumn, &text);
    return text;
}

void Statement::TextInto(int nColumn, QString* pText) const
{
    const char* p = IsNull(nColumn) ? nullptr : reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, nColumn));
    const int n = p ? sqlite3_column_bytes(m_pStmt, nColumn) : 0;
    // Plain ASCII, most of what a phone stores, widens as it is (into the
    // string's own memory where it is large enough); anything else is
    // decoded as UTF-8.
    std::uint64_t any = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        any |= word;
    }
    for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    if (any & 0x8080808080808080ULL)
        *pText = QString::fromUtf8(p, n);
    else
        *pText = QLatin1String(p, n);
}

bool Statement::IntegerKey(int nColumn, qint64* pKey) const
{
    if (!m_pStmt || nColumn >= sqlite3_column_count(m_pStmt)) return false;
    switch (sqlite3_column_type(m_pStmt, nColumn)) {
    case SQLITE_INTEGER: *pKey = sqlite3_column_int64(m_pStmt, nColumn); return true;
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(m_pStmt, nColumn);
        if (!(d >= -9.2e18 && d <= 9.2e18) || d != static_cast<double>(static_cast<qint64>(d))) return false;
        *pKey = static_cast<qint64>(d);
        return true;
    }
    default: return false;
    }
}

bool ForEachRow(const Database& db, const char* pSql, const std::function<void(const Statement& row)>& onRow)
{
    Statement stmt(db, pSql);
    if (!stmt.IsPrepared()) return false;
    while (stmt.Step()) onRow(stmt);
    // A database that breaks off part-way (corrupt page) lists nothing.
    return stmt.LastCode() == SQLITE_DONE;
}

qint64 ParseLeadingInt64(const QByteArray& text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f' ||
                     text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that LLONG_MIN fits.
    qint64 value = 0;
    bool saturated = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = text[i] - '0';
        if (saturated) continue;
        if (value < (LLONG_MIN + d) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - d;
    }
    if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
    if (negative) return value;
    return value == LLONG_MIN ? LLONG_MAX : -value;
}

int ParseLeadingInt32(const QByteArray& text)
{
    return ClampToInt32(ParseLeadingInt64(text));
}

int ClampToInt32(qint64 v)
{
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

namespace {

// Memory for the readers' cells. A read makes hundreds of thousands of them
// at once (four per note of a phone with a hundred thousand notes); each
// read takes them from chunks of its own, mapped for it, so that a chunk
// holds only cells of one read and goes back to the system as soon as its
// last cell is gone (a table cleared or refilled), whatever else the
// program made meanwhile. Taken from the heap, they would leave it full of
// small holes that no later free gives back. A chunk is aligned to its size,
// so that a cell finds its chunk from its own address.
struct CellChunk {
    // Cells in it, plus one while a region still takes from it: the last
    // to let go unmaps it, on whichever thread.
    std::atomic<std::size_t> refs;
    std::size_t used;  // bytes handed out, this header included
};

// A chunk is one huge page where the system has one to give: a read of a
// hundred thousand rows then costs a few dozen page faults for its cells
// rather than tens of thousands, and at most one chunk of a read stays
// partly used.
constexpr std::size_t kCellChunk = std::size_t(2) << 20;
constexpr std::size_t kCellAlign = alignof(std::max_align_t);
constexpr std::size_t kCellHeader = (sizeof(CellChunk) + kCellAlign - 1) & ~(kCellAlign - 1);
static_assert(kCellHeader + CellRegion::kLargest <= kCellChunk, "a chunk holds the largest cell");

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

CellChunk* NewCellChunk()
{
    // Twice the size mapped, so that a chunk aligned to its size fits; the
    // rest goes back at once. The chunk is advised for a huge page (the
    // advice is on this chunk only, never on the heap) and its pages are put
    // in place in one call, rather than by a fault for every page the cells
    // come to fill, which costs more than making them.
    void* reserved = ::mmap(nullptr, 2 * kCellChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + kCellChunk - 1) & ~std::uintptr_t(kCellChunk - 1);
    if (aligned > start) ::munmap(reserved, aligned - start);
    if (aligned + kCellChunk < start + 2 * kCellChunk)
        ::munmap(reinterpret_cast<void*>(aligned + kCellChunk), start + kCellChunk - aligned);
    void* mapped = reinterpret_cast<void*>(aligned);
    ::madvise(mapped, kCellChunk, MADV_HUGEPAGE);
    // Where populating is refused, the pages come as they are touched.
    ::madvise(mapped, kCellChunk, MADV_POPULATE_WRITE);
    auto* chunk = new (mapped) CellChunk;
    chunk->refs.store(1, std::memory_order_relaxed);
    chunk->used = kCellHeader;
    return chunk;
}

void LetGo(CellChunk* chunk) noexcept
{
    if (chunk && chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        chunk->~CellChunk();
        ::munmap(chunk, kCellChunk);
    }
}

// The region cells made outside a read come from, one per thread.
thread_local CellRegion* t_pCells = nullptr;

}  // namespace

CellRegion::CellRegion() : m_pPrevious(t_pCells), m_bCurrent(true)
{
    t_pCells = this;
}

CellRegion::CellRegion(Apart) {}

CellRegion::~CellRegion()
{
    if (m_bCurrent) t_pCells = m_pPrevious;
    LetGo(static_cast<CellChunk*>(m_pChunk));
}

void* CellRegion::Allocate(std::size_t nBytes)
{
    if (t_pCells) return t_pCells->Take(nBytes);
    // Made when the thread first makes a cell outside a read; its chunk is
    // let go when the thread ends, and unmapped with its last cell.
    thread_local CellRegion loose{Apart{}};
    return loose.Take(nBytes);
}

void* CellRegion::Take(std::size_t nBytes)
{
    nBytes = (nBytes + kCellAlign - 1) & ~(kCellAlign - 1);
    auto* chunk = static_cast<CellChunk*>(m_pChunk);
    if (!chunk || chunk->used + nBytes > kCellChunk) {
        // Only this region adds cells to its chunk: with none left in it,
        // it is taken from the start again.
        if (chunk && chunk->refs.load(std::memory_order_acquire) == 1) {
            chunk->used = kCellHeader;
        } else {
            LetGo(chunk);
            m_pChunk = nullptr;
            m_pChunk = chunk = NewCellChunk();
        }
    }
    void* p = reinterpret_cast<char*>(chunk) + chunk->used;
    chunk->used += nBytes;
    chunk->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void CellRegion::Free(void* p) noexcept
{
    if (p)
        LetGo(reinterpret_cast<CellChunk*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kCellChunk - 1)));
}

namespace {


// A reader's cell. A reader fills hundreds of thousands of them (four per
// note of a phone with a hundred thousand notes), so the cell keeps its text
// beside the item's values rather than among them: a cell then needs no
// list of values of its own, and a checkable cell shares the list of its
// prototype. A text made only for the cell is copied behind the cell, in
// the cell's own memory, so that the string can go. The text reads as any
// item's (data, text, sorting, search); the first change of it hands it to
// the item's values, where QTableWidgetItem keeps and announces it as ever.
class ReaderItem final : public QTableWidgetItem {
public:
    // A cell like prototype with the text; with bCopy, the text is copied
    // behind the cell rather than shared. With pValue, the cell sorts by
    // that value (CValueItem::kValueRole), as a size or duration cell does.
    static ReaderItem* New(const QTableWidgetItem& prototype, const QString& strText, bool bCopy,
                           const double* pValue = nullptr)
    {
        // A text of Latin-1 characters alone, most of what a phone holds,
        // is copied a byte a character.
        const bool narrow = bCopy && IsLatin1(strText);
        const std::size_t width = narrow ? 1 : sizeof(QChar);
        const int copied =
            bCopy && !strText.isEmpty() && std::size_t(strText.size()) * width + sizeof(ReaderItem) <= CellRegion::kLargest
                ? strText.size()
                : 0;
        void* memory = CellRegion::Allocate(sizeof(ReaderItem) + std::size_t(copied) * width);
        try {
            auto* item = new (memory) ReaderItem(prototype, strText, copied, narrow);
            if (pValue) {
                item->m_bValue = true;
                item->m_dValue = *pValue;
            }
            return item;
        } catch (...) {
            CellRegion::Free(memory);
            throw;
        }
    }

    static void* operator new(std::size_t, void* pWhere) noexcept { return pWhere; }
    static void operator delete(void* p) noexcept { CellRegion::Free(p); }
    static void operator delete(void*, void*) noexcept {}

    QVariant data(int nRole) const override
    {
        if (m_bOwnText && IsTextRole(nRole)) return Text();
        if (m_bValue && nRole == CValueItem::kValueRole) return m_dValue;
        return QTableWidgetItem::data(nRole);
    }

    void setData(int nRole, const QVariant& value) override
    {
        if (m_bOwnText && IsTextRole(nRole)) {
            // The same value is no change, as for any item: nothing is told.
            if (QVariant(Text()) == value) return;
            Forget();
        }
        if (m_bValue && nRole == CValueItem::kValueRole) {
            if (QVariant(m_dValue) == value) return;
            m_bValue = false;
        }
        QTableWidgetItem::setData(nRole, value);
    }

    // A cell with a value sorts by it, as CValueItem does.
    bool operator<(const QTableWidgetItem& other) const override
    {
        if (m_bValue) {
            const QVariant theirs = other.data(CValueItem::kValueRole);
            if (theirs.isValid()) return m_dValue < theirs.toDouble();
        }
        return QTableWidgetItem::operator<(other);
    }

    QTableWidgetItem* clone() const override
    {
        ReaderItem* copy = New(*this, Text(), m_nCopied > 0, m_bValue ? &m_dValue : nullptr);
        copy->m_bOwnText = m_bOwnText;
        return copy;
    }

    void read(QDataStream& in) override
    {
        Forget();
        QTableWidgetItem::read(in);
    }

    void write(QDataStream& out) const override
    {
        if (!m_bOwnText && !m_bValue) return QTableWidgetItem::write(out);
        QTableWidgetItem whole(*this);
        if (m_bOwnText) whole.setData(Qt::DisplayRole, Text());
        if (m_bValue) whole.setData(CValueItem::kValueRole, m_dValue);
        whole.write(out);
    }

private:
    ReaderItem(const QTableWidgetItem& prototype, const QString& strText, int nCopied, bool bNarrow)
        : QTableWidgetItem(prototype), m_strText(nCopied ? QString() : strText), m_nCopied(nCopied),
          m_bNarrow(nCopied && bNarrow)
    {
        if (m_bNarrow) {
            char* out = Narrow();
            for (int i = 0; i < nCopied; ++i) out[i] = char(strText.at(i).unicode());
        } else if (nCopied) {
            std::copy(strText.constData(), strText.constData() + nCopied, Copied());
        }
    }

    static bool IsLatin1(const QString& strText)
    {
        ushort all = 0;
        for (const QChar c : strText) all |= c.unicode();
        return all < 0x100;
    }

    static bool IsTextRole(int nRole) { return nRole == Qt::DisplayRole || nRole == Qt::EditRole; }
    // From now on the item's values hold the text.
    void Forget()
    {
        m_bOwnText = false;
        m_strText = QString();
        m_nCopied = 0;
    }
    QChar* Copied() { return reinterpret_cast<QChar*>(this + 1); }
    const QChar* Copied() const { return reinterpret_cast<const QChar*>(this + 1); }
    char* Narrow() { return reinterpret_cast<char*>(this + 1); }
    const char* Narrow() const { return reinterpret_cast<const char*>(this + 1); }
    QString Text() const
    {
        if (!m_nCopied) return m_strText;
        return m_bNarrow ? QString::fromLatin1(Narrow(), m_nCopied) : QString(Copied(), m_nCopied);
    }

    QString m_strText;  // the text, unless it is copied behind the cell
    int m_nCopied = 0;  // characters copied behind the cell
    bool m_bNarrow = false;  // copied a byte a character
    bool m_bOwnText = true;
    bool m_bValue = false;  // sorts by m_dValue
    double m_dValue = 0;
};

const QTableWidgetItem& PlainPrototype()
{
    static const QTableWidgetItem prototype;
    return prototype;
}

const QTableWidgetItem& CheckPrototype()
{
    // Copies of it share its values (check state, status tip).
    static const QTableWidgetItem prototype = [] {
        QTableWidgetItem item;
        item.setFlags(item.flags() | Qt::ItemIsUserCheckable);
        item.setCheckState(Qt::Unchecked);
        item.setStatusTip(QStringLiteral("0"));
        return item;
    }();
    return prototype;
}

}  // namespace

QTableWidgetItem* NewCheckItem(const QString& strText)
{
    return ReaderItem::New(CheckPrototype(), strText, false);
}

QTableWidgetItem* NewTextItem(const QString& strText)
{
    return ReaderItem::New(PlainPrototype(), strText, false);
}

QTableWidgetItem* NewOwnCheckItem(const QString& strText)
{
    return ReaderItem::New(CheckPrototype(), strText, true);
}

QTableWidgetItem* NewOwnTextItem(const QString& strText)
{
    return ReaderItem::New(PlainPrototype(), strText, true);
}

QTableWidgetItem* NewValueItem(const QString& strText, double dValue)
{
    return ReaderItem::New(PlainPrototype(), strText, false, &dValue);
}

QTableWidgetItem* NewOwnValueItem(const QString& strText, double dValue)
{
    return ReaderItem::New(PlainPrototype(), strText, true, &dValue);
}

QImage KeptInRegion(const QImage& image)
{
    const qsizetype bytes = image.sizeInBytes();
    if (image.isNull() || bytes <= 0 || std::size_t(bytes) > CellRegion::kLargest) return image;
    void* memory = CellRegion::Allocate(std::size_t(bytes));
    std::memcpy(memory, image.constBits(), std::size_t(bytes));
    // The pixels go back to the region with the last copy of the picture,
    // on whichever thread lets it go.
    QImage kept(static_cast<uchar*>(memory), image.width(), image.height(), image.bytesPerLine(), image.format(),
                [](void* pixels) { CellRegion::Free(pixels); }, memory);
    kept.setColorTable(image.colorTable());
    kept.setDotsPerMeterX(image.dotsPerMeterX());
    kept.setDotsPerMeterY(image.dotsPerMeterY());
    kept.setDevicePixelRatio(image.devicePixelRatio());
    return kept;
}

void PutCell(QTableWidget* pTable, int nRow, int nColumn, QTableWidgetItem* pItem)
{
    if (pTable && nRow >= 0 && nRow < pTable->rowCount() && nColumn >= 0 && nColumn < pTable->columnCount())
        pTable->setItem(nRow, nColumn, pItem);
    else
        delete pItem;
}

void PutText(QTableWidget* pTable, int nRow, int nColumn, const QString& strText)
{
    // A table without the column gets no item made for it.
    if (pTable && nColumn < pTable->columnCount())
        PutCell(pTable, nRow, nColumn, ReaderItem::New(PlainPrototype(), strText, false));
}

QTableWidgetItem* RepeatedTextItems::New(const QString& strText)
{
    // One string for every cell of the same text: the cells hold it, not a
    // copy each.
    if (strText.isEmpty()) return ReaderItem::New(PlainPrototype(), strText, false);
    auto text = m_texts.constFind(strText);
    if (text == m_texts.constEnd()) text = m_texts.insert(strText);
    return ReaderItem::New(PlainPrototype(), *text, false);
}

void PutText(QTableWidget* pTable, int nRow, int nColumn, const QString& strText, RepeatedTextItems* pItems)
{
    if (pTable && nColumn < pTable->columnCount()) PutCell(pTable, nRow, nColumn, pItems->New(strText));
}

void ResetRows(QTableWidget* pTable, int nRows, int nRowHeight)
{
    pTable->setRowCount(0);
    if (nRowHeight > 0) {
        QHeaderView* header = pTable->verticalHeader();
        if (header->minimumSectionSize() > nRowHeight) header->setMinimumSectionSize(nRowHeight);
        header->setDefaultSectionSize(nRowHeight);
    }
    pTable->setRowCount(nRows);
}

bool FillRows(const QPointer<QTableWidget>& table, int nRows, const std::function<void(int nRow)>& fill,
              const std::function<bool()>& stale)
{
    if (!table) return false;
    // The clock is read every few rows: a row costs microseconds.
    constexpr int kCheckEvery = 16;
    TableFillGuard guard(table);
    ResetRows(table, nRows, kReaderRowHeight);
    FillNotices notices(table);
    QElapsedTimer slice;
    for (int r = 0; r < nRows; ++r) {
        if (r == 0 || (r % kCheckEvery == 0 && slice.elapsed() >= kFillSliceMs)) {
            notices.Release(r);
            ProcessPendingEvents();
            if (!table || (stale && stale())) return false;
            notices.Hold();
            slice.start();
        }
        fill(r);
    }
    return true;
}

MadeRows::MadeRows(int nColumns) : m_nColumns(qMax(1, nColumns)) {}

MadeRows::~MadeRows()
{
    Clear();
}

int MadeRows::AddRow()
{
    m_cells.resize(m_cells.size() + size_t(m_nColumns), nullptr);
    return Count() - 1;
}

void MadeRows::Set(int nRow, int nColumn, QTableWidgetItem* pCell)
{
    if (nRow < 0 || nRow >= Count() || nColumn < 0 || nColumn >= m_nColumns) {
        delete pCell;
        return;
    }
    QTableWidgetItem*& cell = m_cells[size_t(nRow) * size_t(m_nColumns) + size_t(nColumn)];
    delete cell;
    cell = pCell;
}

void MadeRows::Clear()
{
    for (QTableWidgetItem*& cell : m_cells) {
        delete cell;
        cell = nullptr;
    }
    m_cells.clear();
    m_cells.shrink_to_fit();
}

int MadeRows::Fill(const QPointer<QTableWidget>& table, const std::function<bool()>& stale)
{
    const int count = Count();
    const bool filled = FillRows(table, count, [&](int r) {
        const size_t first = size_t(r) * size_t(m_nColumns);
        for (int c = 0; c < m_nColumns; ++c) {
            QTableWidgetItem*& cell = m_cells[first + size_t(c)];
            if (cell) PutCell(table, r, c, std::exchange(cell, nullptr));
        }
    }, stale);
    return filled ? count : 0;
}

void MadeRows::FreeCell(int nCell)
{
    if (nCell < 0 || nCell >= Cells()) return;
    delete std::exchange(m_cells[size_t(nCell)], nullptr);
}

void ReturnFreedHeap()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

bool IsPlainFile(const QString& strPath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(strPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString PlainBackupFile(const QString& strFolder, const QString& strRelative)
{
    const QStringList parts = strRelative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QString();
    QString path = twfs::ResolvedFolder(strFolder);
    if (path.isEmpty()) return QString();
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String("..") || parts[i] == QLatin1String(".")) return QString();
        path += QLatin1Char('/') + parts[i];
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QString();
        // The last may also be a folder, which then fails to open as what
        // the reader expects, like any other damaged file.
        const bool last = i == parts.size() - 1;
        if (!S_ISDIR(st.st_mode) && !(last && S_ISREG(st.st_mode))) return QString();
    }
    return path;
}

bool IsPlainBackupFile(const QString& strFolder, const QString& strRelative)
{
    return !PlainBackupFile(strFolder, strRelative).isEmpty();
}

BackupObstacle ObstacleInBackup(const QString& strFolder, const QString& strRelative)
{
    BackupObstacle obstacle;
    const QString folder = twfs::ResolvedFolder(strFolder);
    if (folder.isEmpty()) return obstacle;
    const QStringList parts = strRelative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString relative;
    for (int i = 0; i < parts.size(); ++i) {
        relative += QLatin1Char('/') + parts[i];
        struct stat st;
        if (::lstat(QFile::encodeName(folder + relative).constData(), &st) != 0) return obstacle;
        const bool last = i == parts.size() - 1;
        if (S_ISLNK(st.st_mode) || (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
            obstacle.part = relative;
            obstacle.what = QString::fromLatin1(twfs::TypeName(st.st_mode));
            obstacle.link = S_ISLNK(st.st_mode);
            return obstacle;
        }
    }
    return obstacle;
}

QString ObstacleRefusal(const BackupObstacle& obstacle, const QString& strWhat)
{
    if (obstacle.part.isEmpty()) return QString();
    if (obstacle.link)
        return QStringLiteral("The backup holds a link in place of its %1 (%2), and links in a backup are not followed.")
            .arg(strWhat, obstacle.part);
    return QStringLiteral("The backup holds %1 in place of its %2 (%3), and only regular files are read there.")
        .arg(obstacle.what, strWhat, obstacle.part);
}

bool OpenBackupFile(QFile* pFile, const QString& strFolder, const QString& strRelative, QString* pWhy)
{
    twfs::BeneathFile opened = twfs::OpenBeneath(QFile::encodeName(strFolder).toStdString(),
                                                 QFile::encodeName(strRelative).toStdString(), false);
    if (opened.Ok()) {
        const int fd = opened.file.Release();
        if (pFile->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
        ::close(fd);
        if (pWhy) *pWhy = pFile->errorString();
        return false;
    }
    if (pWhy) *pWhy = QFile::decodeName(opened.Why().c_str());
    return false;
}

PhoneNumber ParsePhoneNumber(const QString& strText)
{
    PhoneNumber number;
    // "+44 (0)7700 900004": the trunk zero in brackets is dialled only
    // within the country, and never after the country code.
    static const QRegularExpression kBracketedTrunkZero(QStringLiteral("\\(\\s*0\\s*\\)"));
    // Most numbers hold no bracket: no expression needs to look at them.
    const QString text = strText.contains(QLatin1Char('('))
                             ? QString(strText).remove(kBracketedTrunkZero).trimmed()
                             : strText.trimmed();
    QString digits;
    digits.reserve(text.size());
    bool plus = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isDigit() && c.unicode() < 128) {
            digits += c;
        } else if (c == QLatin1Char('+')) {
            if (plus || !digits.isEmpty()) return number;  // a "+" only in front
            plus = true;
        } else if (!(c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('(') || c == QLatin1Char(')') ||
                     c == QLatin1Char('.') || c == QLatin1Char('/'))) {
            return number;  // letters, "@", ...: not a phone number
        }
    }
    if (digits.isEmpty()) return number;
    if (!plus && digits.startsWith(QLatin1String("00")) && digits.size() > 2) {
        plus = true;
        digits.remove(0, 2);
    }
    if (!plus) {
        int zeros = 0;
        while (zeros < digits.size() - 1 && digits.at(zeros) == QLatin1Char('0')) ++zeros;
        digits.remove(0, zeros);
    }
    number.digits = digits;
    number.bInternational = plus;
    return number;
}

bool SamePhoneNumber(const PhoneNumber& a, const PhoneNumber& b)
{
    if (!a.IsValid() || !b.IsValid()) return false;
    if (a.bInternational == b.bInternational) return a.digits == b.digits;
    const PhoneNumber& full = a.bInternational ? a : b;
    const PhoneNumber& national = a.bInternational ? b : a;
    const int extra = full.digits.size() - national.digits.size();
    return extra >= 1 && extra <= 3 && national.digits.size() >= 6 && full.digits.endsWith(national.digits);
}

QString EmailKey(const QString& strText)
{
    return strText.trimmed().toCaseFolded();
}

namespace {

// Numbers that can match share their last six digits (or all of them),
// and so the value of those. Others may share it too: a look-up compares
// every number of its value.
int PhoneBucket(const PhoneNumber& number)
{
    int value = 0;
    for (int i = qMax(0, number.digits.size() - 6); i < number.digits.size(); ++i)
        value = value * 10 + (number.digits.at(i).unicode() - '0');
    return value;
}

}  // namespace

ContactDirectory::ContactDirectory(const QVector<PelloryContactNode*>& contacts)
{
    for (int i = 0; i < contacts.size(); ++i) {
        const PelloryContactNode* contact = contacts.at(i);
        if (!contact) continue;
        for (const QString& phone : contact->GetPhoneList()) {
            const PhoneNumber number = ParsePhoneNumber(phone);
            if (number.IsValid()) m_phones.insert(PhoneBucket(number), {i, number});
        }
        for (const QString& email : contact->GetEmailList()) {
            const QString key = EmailKey(email);
            if (!key.isEmpty() && !m_emails.contains(key)) m_emails.insert(key, i);
        }
    }
}

int ContactDirectory::FindByPhone(const QString& strAddress) const
{
    const PhoneNumber number = ParsePhoneNumber(strAddress);
    if (!number.IsValid()) return -1;
    // The first contact (in list order) of the numbers that match.
    const int bucket = PhoneBucket(number);
    int found = -1;
    for (auto c = m_phones.constFind(bucket); c != m_phones.constEnd() && c.key() == bucket; ++c)
        if ((found < 0 || c->nContact < found) && SamePhoneNumber(number, c->number)) found = c->nContact;
    return found;
}

int ContactDirectory::FindByEmail(const QString& strAddress) const
{
    const QString key = EmailKey(strAddress);
    return key.isEmpty() ? -1 : m_emails.value(key, -1);
}

QString NormalisedAddress(const QString& strText)
{
    QString t = strText.trimmed();
    t.remove(QLatin1Char('-'));
    t.remove(QLatin1Char(' '));
    return t;
}

bool IsPlainFileId(const QString& strFileId)
{
    if (strFileId.isEmpty() || strFileId == QLatin1String(".") || strFileId == QLatin1String("..")) return false;
    for (QChar c : strFileId)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

namespace {
const char* const kMobileHomes[] = {"~/", "/var/mobile/", "/private/var/mobile/"};
}

QString AttachmentRelativePath(const QString& strFilename)
{
    for (const char* home : kMobileHomes)
        if (strFilename.startsWith(QLatin1String(home))) return strFilename.mid(int(qstrlen(home)));
    return QString();
}

QStringList AttachmentFilenames(const QString& strRelativePath)
{
    QStringList out;
    for (const char* home : kMobileHomes) out << QLatin1String(home) + strRelativePath;
    return out;
}

MbdbWalkResult WalkMbdb(const QString& strFolder, const std::function<QString(const QString&)>& clean,
                        const std::function<void(const PRPhotoAndVideoNode&)>& onRecord, QVector<qint64>* pEnds,
                        QString* pWhy, const std::function<void()>& onOpened)
{
    // The folder as it really is: the records' files lie below it.
    const QString resolved = twfs::ResolvedFolder(strFolder);
    QFile file;
    if (resolved.isEmpty()) {
        if (pWhy) *pWhy = QStringLiteral("the backup folder is not there");
        return MbdbWalkResult::NotOpened;
    }
    if (!OpenBackupFile(&file, resolved, QStringLiteral("Manifest.mbdb"), pWhy)) return MbdbWalkResult::NotOpened;
    if (onOpened) onOpened();
    const qint64 length = file.size();
    const QByteArray header = file.read(6);
    char hex[16] = {0};
    if (header.size() != 6 ||
        CBackupReader::BytesToHex(hex, reinterpret_cast<const unsigned char*>(header.constData()), 6) != 0 ||
        qstrcmp(hex, "6D6264620500") != 0)
        return MbdbWalkResult::BadHeader;

    const QByteArray folder = resolved.toUtf8();
    PRPhotoAndVideoNode node;
    QByteArray domain, path;
    while (file.pos() < length) {
        const qint64 start = file.pos();
        node.SetDomain(QString());
        node.SetRelativePath(QString());
        node.SetFilePath(QString());
        CBackupReader::ClearMbdbBuffers(&domain, &path);
        if (CBackupReader::ReadMbdbString(&file, &domain) == 0)
            node.SetDomain(clean(QString::fromUtf8(domain)));
        if (CBackupReader::ReadMbdbString(&file, &path) == 0)
            node.SetRelativePath(clean(QString::fromUtf8(path)));
        CBackupReader::SkipMbdbString(&file);  // link target
        CBackupReader::SkipMbdbString(&file);  // data hash
        CBackupReader::SkipMbdbString(&file);  // encryption key
        if (!file.seek(file.pos() + 39)) break;
        char count = 0;
        if (file.pos() < length && file.getChar(&count)) {
            for (int i = 0; i < static_cast<unsigned char>(count); ++i) {
                CBackupReader::SkipMbdbString(&file);
                CBackupReader::SkipMbdbString(&file);
            }
        }
        const QString name = ::BackupFileName(node.GetDomain(), node.GetRelativePath());
        if (!name.isEmpty()) node.SetFilePath(QString::fromUtf8(folder + '/' + name.toLatin1()));
        onRecord(node);
        if (pEnds) pEnds->append(file.pos());
        if (file.pos() <= start) break;  // no progress: never loop
    }
    return MbdbWalkResult::Done;
}

}  // namespace twbackup
