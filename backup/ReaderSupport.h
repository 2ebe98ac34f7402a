#pragma once
// Small pieces the backup readers share: SQLite handles that close
// themselves, whole-result reads, the number parsing of stored values, the
// table cells, and the Manifest.mbdb walk.
#include "backup/PrivacyRecords.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

struct sqlite3;
struct sqlite3_stmt;
class QTableWidget;
class QTableWidgetItem;

namespace twbackup {

// An open database. Opening never creates a file: a path that does not
// exist fails. A backup folder that cannot be written is opened read-only.
class Database {
public:
    explicit Database(const QString& strPath);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    bool IsOpen() const { return m_pDb != nullptr; }
    sqlite3* Handle() const { return m_pDb; }

private:
    sqlite3* m_pDb = nullptr;
};

// A prepared statement with bound values only.
class Statement {
public:
    Statement(const Database& db, const char* pSql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool IsPrepared() const { return m_pStmt != nullptr; }
    bool Step();  // true while a row is returned
    int LastCode() const { return m_nLastCode; }  // SQLite's code of the last step
    int ColumnCount() const;
    void Reset();
    void BindInt64(int nIndex, qint64 nValue);
    bool IsNull(int nColumn) const;
    // The column's value as text bytes (numbers as SQLite writes them).
    QByteArray Bytes(int nColumn) const;
    QByteArray Blob(int nColumn) const;
    qint64 Int64(int nColumn) const;

private:
    sqlite3_stmt* m_pStmt = nullptr;
    int m_nLastCode = 0;
};

// One cell of a whole-result read: null, or the value as text.
struct Cell {
    bool bNull = true;
    QByteArray text;
    bool IsPresent() const { return !bNull && !text.isEmpty(); }
};
using Row = QVector<Cell>;

// Runs a fixed statement and collects every row. False when it does not
// prepare (missing table, not a database) or fails part-way; rows then
// holds nothing.
bool QueryAll(const Database& db, const char* pSql, QVector<Row>* pRows);

// Stored numbers: leading blanks skipped, an optional sign, the digits up
// to the first other character; 0 when there are none; held at the limits.
qint64 ParseLeadingInt64(const QByteArray& text);
int ParseLeadingInt32(const QByteArray& text);

// Lets the GUI process what is pending (the readers do it before each row).
void ProcessPendingEvents();

// The first cell of a reader's row: checkable, unchecked, status tip "0".
QTableWidgetItem* NewCheckItem(const QString& strText);
// Puts the item into the table, or frees it when the table lacks that cell.
void PutCell(QTableWidget* pTable, int nRow, int nColumn, QTableWidgetItem* pItem);
void PutText(QTableWidget* pTable, int nRow, int nColumn, const QString& strText);
// Gives the table nRows empty rows: no cell of an earlier fill survives.
void ResetRows(QTableWidget* pTable, int nRows);

// Gives the table one empty row per result row and hands each to fill, in
// order, letting the GUI process what is pending before each. The table is
// filled under its fill guard. False when the table went away meanwhile.
bool FillRows(const QPointer<QTableWidget>& table, const QVector<Row>& rows,
              const std::function<void(int nRow, const Row& row)>& fill);

// An address, phone number or list of them as the readers compare them:
// trimmed, without dashes and blanks.
QString NormalisedAddress(const QString& strText);

// A Manifest.db file ID may name a file only inside the backup folder.
bool IsPlainFileId(const QString& strFileId);

enum class MbdbWalkResult { NotOpened, BadHeader, Done };
// Walks folder + "/Manifest.mbdb" front to back; for every record calls
// onRecord with its domain, relative path (both through clean) and backup
// file path (folder + "/" + its SHA-1 name). Never writes to the manifest.
MbdbWalkResult WalkMbdb(const QString& strFolder, const std::function<QString(const QString&)>& clean,
                        const std::function<void(const PRPhotoAndVideoNode&)>& onRecord);

}  // namespace twbackup

#include "backup/BackupReader.h"

// Marks a read of the reader as running for its lifetime; a second read
// started while one runs (from an event processed inside it) is refused.
class CBackupReaderScope {
public:
    CBackupReaderScope(CBackupReader* pReader, const char* pWhat)
        : m_pReader(pReader), m_bOk(pReader->BeginRead(pWhat)) {}
    ~CBackupReaderScope()
    {
        if (m_bOk) m_pReader->EndRead();
    }
    CBackupReaderScope(const CBackupReaderScope&) = delete;
    CBackupReaderScope& operator=(const CBackupReaderScope&) = delete;
    bool Ok() const { return m_bOk; }

private:
    CBackupReader* m_pReader;
    bool m_bOk;
};
