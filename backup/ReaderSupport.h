#pragma once
// Small pieces the backup readers share: SQLite handles that close
// themselves, whole-result reads, the number parsing of stored values, the
// table cells, and the Manifest.mbdb walk.
#include "backup/CellRegion.h"
#include "backup/PrivacyRecords.h"
#include "TableView/Pellory_abstractTableWidget.h"
#include "platform/common/SqliteGuard.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QImage>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>

struct sqlite3;
struct sqlite3_stmt;
class QFile;
class QTableWidget;
class QTableWidgetItem;

namespace twbackup {

// An open database of a backup, with the guards of every reader of outside
// databases (platform/common/SqliteGuard.h): never created, never reached
// through a link, never waited on, the very file checked read, each step
// ended after kStepLimitMs, what a statement gives bounded by the file's
// size, and IsTable to tell a reader whether a name it reads is a real
// table. A backup folder that cannot be written is opened read-only.
class Database {
public:
    static constexpr int kStepLimitMs = twdb::Connection::kStepLimitMs;

    // With stop, every step fails at once after it is set (the reader's
    // read was given up), as a damaged database's does.
    explicit Database(const QString& strPath, const std::atomic<bool>* stop = nullptr);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    bool IsOpen() const { return m_connection.IsOpen(); }
    // Why it did not open ("3d/3d0d... is a FIFO, not a regular file").
    QString Why() const { return QString::fromStdString(m_connection.Why()); }
    sqlite3* Handle() const { return m_connection.Handle(); }
    // True when every name is an ordinary table (not a view, not virtual).
    bool IsTable(std::initializer_list<const char*> names) const { return m_connection.IsTable(names); }
    // True when one of the names is there as a view or a virtual table.
    bool HoldsOtherThanTable(std::initializer_list<const char*> names) const
    {
        return m_connection.HoldsOtherThanTable(names);
    }
    // Every reader's statement is prepared and stepped through it.
    const twdb::Connection& Connection() const { return m_connection; }

private:
    twdb::Connection m_connection;
};

// A prepared statement with bound values only, on real tables only. What
// it gives is bounded (twdb::Statement): past that it fails as a damaged
// database does, LastCode() SQLITE_TOOBIG.
class Statement {
public:
    Statement(const Database& db, const char* pSql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool IsPrepared() const { return m_pStmt != nullptr; }
    bool Step();  // true while a row is returned
    int LastCode() const { return m_nLastCode; }  // SQLite's code of the last step
    // What a reader's own join makes of this statement's rows, counted
    // against its bounds (twdb::Statement::Count): false, and the
    // statement failed from then on, past them.
    bool Count(qint64 nRows, qint64 nBytes);
    int ColumnCount() const;
    void Reset();
    void BindInt64(int nIndex, qint64 nValue);
    bool IsNull(int nColumn) const;
    // The column's value as text bytes (numbers as SQLite writes them).
    QByteArray Bytes(int nColumn) const;
    QByteArray Blob(int nColumn) const;
    // A stored integer as it is, a stored real as its integer part
    // (RealToInt64), anything else as ParseLeadingInt64 of its text; 0 for
    // null.
    qint64 Int64(int nColumn) const;
    // The same held at the limits of an int (ParseLeadingInt32).
    int Int32(int nColumn) const;
    // Not null and not empty (what the readers call present).
    bool IsPresent(int nColumn) const;
    // The column's text as UTF-8, "" for null.
    QString Text(int nColumn) const;
    // The same into a string the caller keeps from row to row: where the
    // string is its own and large enough, its memory is used again rather
    // than a string made for every row.
    void TextInto(int nColumn, QString* pText) const;
    // The value as "column = ?" with an integer would compare it: a stored
    // integer, or a real with an integral value. False for anything else.
    bool IntegerKey(int nColumn, qint64* pKey) const;

private:
    twdb::Statement m_statement;
    sqlite3_stmt* const m_pStmt;  // m_statement's, null when not prepared
    int m_nLastCode = 0;
};

// "<what> cannot be opened: <why>." for a database that did not open.
QString CannotBeOpened(const QString& strWhat, const Database& db);

// Runs a fixed statement and hands each row to onRow as it is stepped, so
// that a reader keeps only what it shows, made once, with no copy of every
// value in between. False when it does not prepare (missing table, not a
// database) or fails part-way: what onRow kept is then to be dropped.
bool ForEachRow(const Database& db, const char* pSql, const std::function<void(const Statement& row)>& onRow);

// The heap's free pages back to the system, once, after a scan's cells and
// records are gone: their Qt data and strings are hundreds of thousands of
// small blocks spread through the heap between what the program keeps, and
// a heap hands back only its free top by itself. It walks every part of the
// heap holding that part's lock, the window's own among them: only the
// window's thread calls it, between two of its events (a thread that held
// the window's lock that long would keep the window waiting).
void ReturnFreedHeap();

// Stored numbers: leading blanks skipped, an optional sign, the digits up
// to the first other character; 0 when there are none; held at the limits.
qint64 ParseLeadingInt64(const QByteArray& text);
int ParseLeadingInt32(const QByteArray& text);
int ClampToInt32(qint64 nValue);
// A real's integer part, toward zero, held at the limits; 0 for NaN.
qint64 RealToInt64(double dValue);

// Lets the GUI process what is pending.
void ProcessPendingEvents();

// The first cell of a reader's row: checkable, unchecked, status tip "0".
QTableWidgetItem* NewCheckItem(const QString& strText);
// A cell that shows a text kept elsewhere (in a record): it shares it.
QTableWidgetItem* NewTextItem(const QString& strText);
// Cells for a text made only for the cell (a note's body out of its
// markup), which nothing else keeps: the cell holds a copy, the string may
// go. A text kept elsewhere (in a record) is shared with PutText.
QTableWidgetItem* NewOwnCheckItem(const QString& strText);
QTableWidgetItem* NewOwnTextItem(const QString& strText);
// A cell that shows a text kept elsewhere and sorts by a value, as a size
// or duration cell does (CValueItem::kValueRole); the same for a text made
// only for the cell, which it copies.
QTableWidgetItem* NewValueItem(const QString& strText, double dValue);
QTableWidgetItem* NewOwnValueItem(const QString& strText, double dValue);
// These cells live in memory of their own (CellRegion), not in the heap:
// a page of a hundred thousand rows leaves no holes in the heap once its
// cells are gone, so the window's pages are made of them too.
// A copy of image whose pixels lie in memory of their own (CellRegion), as
// the cells do: thousands of contacts' pictures then leave no holes in the
// heap once they are gone. An image larger than a region holds is kept as
// it is.
QImage KeptInRegion(const QImage& image);
// Puts the item into the table, or frees it when the table lacks that cell.
void PutCell(QTableWidget* pTable, int nRow, int nColumn, QTableWidgetItem* pItem);
void PutText(QTableWidget* pTable, int nRow, int nColumn, const QString& strText);
// The cells of a column that shows a few texts over and over (a call's
// direction, its state): the cells of one text share one string, and come
// from the memory of the read, as every reader's cell.
class RepeatedTextItems {
public:
    RepeatedTextItems() = default;
    RepeatedTextItems(const RepeatedTextItems&) = delete;
    RepeatedTextItems& operator=(const RepeatedTextItems&) = delete;
    QTableWidgetItem* New(const QString& strText);

private:
    QSet<QString> m_texts;
};
void PutText(QTableWidget* pTable, int nRow, int nColumn, const QString& strText, RepeatedTextItems* pItems);

// Gives the table nRows empty rows: no cell of an earlier fill survives.
// With a height, every row is that high (set once, as the header's default
// section size, rather than row by row).
void ResetRows(QTableWidget* pTable, int nRows, int nRowHeight = 0);

// The row height of the readers' tables.
constexpr int kReaderRowHeight = 23;

// Gives the table nRows empty rows of the readers' height and hands each to
// fill, in order, a slice of the window's time at a time: what is pending
// is handled before the first row and whenever kFillSliceMs have gone by
// since the last turn. The table is filled under its fill guard, its view
// told of the rows it shows once per turn. False when the table went away
// meanwhile, or stale() (when given) says after a turn that the rows are no
// longer wanted: the rows not reached stay empty.
constexpr qint64 kFillSliceMs = 4;
bool FillRows(const QPointer<QTableWidget>& table, int nRows, const std::function<void(int nRow)>& fill,
              const std::function<bool()>& stale = {});

// The cells a read makes for its table, row by row, before any table has
// them: a read makes them beside the window, the window only puts them in
// place (Fill). Cells not put in a table go with it. The rows' own memory
// is a region of its own, given back once they are gone.
class MadeRows {
public:
    explicit MadeRows(int nColumns);
    ~MadeRows();
    MadeRows(const MadeRows&) = delete;
    MadeRows& operator=(const MadeRows&) = delete;

    int Columns() const { return m_nColumns; }
    int Count() const { return int(m_cells.size() / size_t(m_nColumns)); }
    // A row of no cells at the end; its index.
    int AddRow();
    // The cell of a row and column, taken over (a cell there before goes).
    void Set(int nRow, int nColumn, QTableWidgetItem* pCell);
    // Every row goes.
    void Clear();
    // The cells of every row, in order, and one of them freed (a cell
    // already put in a table is not there any more).
    int Cells() const { return int(m_cells.size()); }
    void FreeCell(int nCell);
    // What the rows' records add up to (a reader's total).
    qint64 total = 0;

    // Puts the rows into the table (FillRows), in order, row i into row i,
    // where the table has the column; returns how many rows were put, 0
    // when the fill was given up. The rows put are the table's afterwards;
    // those a fill given up did not reach stay here.
    int Fill(const QPointer<QTableWidget>& table, const std::function<bool()>& stale = {});

private:
    const int m_nColumns;
    CellRegion m_memory{CellRegion::Apart{}};
    std::deque<QTableWidgetItem*, ApartAllocator<QTableWidgetItem*>> m_cells{
        ApartAllocator<QTableWidgetItem*>(&m_memory)};
};

// The path to open for a file of the backup (relative: "/a/b"): the folder
// as it really is (resolved once, here: a link on the way to the backup is
// the user's own setup) followed by relative, when every component below
// the folder is a real folder or, at the end, a regular file (or folder);
// "" otherwise. This only finds the file: what is put in its place since
// is met by the open itself (Database, OpenBackupFile), which takes no
// link on the way, waits on nothing and reads only the regular file it
// checked.
QString PlainBackupFile(const QString& strFolder, const QString& strRelative);
bool IsPlainBackupFile(const QString& strFolder, const QString& strRelative);
// What stands in the way of relative ("/a/b") below the folder, where the
// walk down it meets it: a link, a part on the way that is no folder, or at
// the end anything but a regular file (a FIFO, a socket, a device, a
// folder). part (from the start of relative) is "" where it meets none.
struct BackupObstacle {
    QString part;
    QString what;  // "a link", "a FIFO", ...
    bool link = false;
};
BackupObstacle ObstacleInBackup(const QString& strFolder, const QString& strRelative);
// What a reader says of it: "The backup holds a FIFO in place of its
// <what> (<part>), ..."; "" for none.
QString ObstacleRefusal(const BackupObstacle& obstacle, const QString& strWhat);
// Opens relative ("a/b") below the folder for reading, as a database is
// (twfs::OpenBeneath: no link, no waiting, a regular file), into *pFile;
// false with why it could not.
bool OpenBackupFile(QFile* pFile, const QString& strFolder, const QString& strRelative, QString* pWhy = nullptr);
// The same for a path as a whole: it names a regular file, not a link.
bool IsPlainFile(const QString& strPath);

// An address or list of them as the message carver compares them: trimmed,
// without dashes and blanks.
QString NormalisedAddress(const QString& strText);

// Phone numbers as a user compares them: spaces, punctuation, a leading
// country code ("+44", "0044") and a trunk zero do not count. Two numbers
// match when their digits are equal, or when one is written with a country
// code of one to three digits and the other without, the national part
// (at least six digits) being the same. "+44 7700 900001", "07700 900001"
// and "7700-900001" are one number; "+46 7700 900001" is another.
struct PhoneNumber {
    QString digits;              // without the "+"/"00" and, when national, the trunk zeros
    bool bInternational = false;
    bool IsValid() const { return !digits.isEmpty(); }
};
// Not valid for a text that is not a phone number (letters, "@", no digit).
PhoneNumber ParsePhoneNumber(const QString& strText);
bool SamePhoneNumber(const PhoneNumber& a, const PhoneNumber& b);
// E-mail addresses match whole, trimmed, ignoring letter case.
QString EmailKey(const QString& strText);

// Finds the contact of an address: the first contact (in list order) with
// a matching phone number, else the first with a matching e-mail address;
// -1 when none. Built once per read, so a lookup does not walk the list.
class ContactDirectory {
public:
    explicit ContactDirectory(const QVector<PelloryContactNode*>& contacts);
    int FindByPhone(const QString& strAddress) const;
    int FindByEmail(const QString& strAddress) const;

private:
    struct Candidate {
        int nContact;
        PhoneNumber number;
    };
    QMultiHash<int, Candidate> m_phones;  // by the value of the last digits
    QHash<QString, int> m_emails;
};

// A message attachment's file name as the message database writes it
// ("~/Library/SMS/Attachments/..." or the full path of the mobile user's
// home) as its path in the media domain; "" for anything else.
QString AttachmentRelativePath(const QString& strFilename);
// The forms the message database may give that path in.
QStringList AttachmentFilenames(const QString& strRelativePath);

// A Manifest.db file ID may name a file only inside the backup folder.
bool IsPlainFileId(const QString& strFileId);

enum class MbdbWalkResult { NotOpened, BadHeader, Done };
// Walks folder + "/Manifest.mbdb" front to back; for every record calls
// onRecord with its domain, relative path (both through clean) and backup
// file path (folder + "/" + its SHA-1 name). Never writes to the manifest.
// With pEnds, the offset just past each record is appended, in order (the
// first record starts after the 6-byte header). The manifest is opened as
// a database is (OpenBackupFile); NotOpened with *pWhy saying why it could
// not be. onOpened runs once it is open, before its first byte is read.
MbdbWalkResult WalkMbdb(const QString& strFolder, const std::function<QString(const QString&)>& clean,
                        const std::function<void(const PRPhotoAndVideoNode&)>& onRecord,
                        QVector<qint64>* pEnds = nullptr, QString* pWhy = nullptr,
                        const std::function<void()>& onOpened = {});

}  // namespace twbackup

#include "backup/BackupReader.h"

// Marks a read of the reader as running for its lifetime; a second read
// started while one runs (from an event processed inside it) is refused.
class CBackupReaderScope {
public:
    CBackupReaderScope(CBackupReader* pReader, const char* pWhat)
        : m_pReader(pReader), m_bOk(pReader->BeginRead(pWhat))
    {
    }
    ~CBackupReaderScope()
    {
        if (m_bOk) m_pReader->EndRead();
    }
    CBackupReaderScope(const CBackupReaderScope&) = delete;
    CBackupReaderScope& operator=(const CBackupReaderScope&) = delete;
    bool Ok() const { return m_bOk; }

private:
    // The read's cells: the tables it fills hold them, not the heap.
    twbackup::CellRegion m_cells;
    CBackupReader* m_pReader;
    bool m_bOk;
};
