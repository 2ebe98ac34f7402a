#include "backup/ReaderSupport.h"

#include "backup/BackupReader.h"
#include "backup/SHAH.h"
#include "TableView/Pellory_abstractTableWidget.h"

#include <QCoreApplication>
#include <QFile>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <sqlite3.h>

#include <climits>

namespace twbackup {

Database::Database(const QString& strPath)
{
    const QByteArray path = QFile::encodeName(strPath);
    if (path.isEmpty()) return;
    // Read-write without create, so that a missing path never turns into an
    // empty file; a backup on a read-only medium is still readable.
    for (int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, flags, nullptr) == SQLITE_OK) {
            m_pDb = db;
            sqlite3_busy_timeout(m_pDb, 2000);
            return;
        }
        sqlite3_close(db);
    }
}

Database::~Database()
{
    if (m_pDb) sqlite3_close(m_pDb);
}

Statement::Statement(const Database& db, const char* pSql)
{
    if (!db.IsOpen()) return;
    if (sqlite3_prepare_v2(db.Handle(), pSql, -1, &m_pStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
    }
}

Statement::~Statement()
{
    if (m_pStmt) sqlite3_finalize(m_pStmt);
}

bool Statement::Step()
{
    if (!m_pStmt) return false;
    m_nLastCode = sqlite3_step(m_pStmt);
    return m_nLastCode == SQLITE_ROW;
}

int Statement::ColumnCount() const
{
    return m_pStmt ? sqlite3_column_count(m_pStmt) : 0;
}

void Statement::Reset()
{
    if (!m_pStmt) return;
    sqlite3_reset(m_pStmt);
    sqlite3_clear_bindings(m_pStmt);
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

qint64 Statement::Int64(int nColumn) const
{
    return IsNull(nColumn) ? 0 : ParseLeadingInt64(Bytes(nColumn));
}

bool QueryAll(const Database& db, const char* pSql, QVector<Row>* pRows)
{
    pRows->clear();
    Statement stmt(db, pSql);
    if (!stmt.IsPrepared()) return false;
    const int columns = stmt.ColumnCount();
    QVector<Row> rows;
    while (stmt.Step()) {
        Row row(columns);
        for (int c = 0; c < columns; ++c) {
            row[c].bNull = stmt.IsNull(c);
            if (!row[c].bNull) row[c].text = stmt.Bytes(c);
        }
        rows.append(row);
    }
    // A database that breaks off part-way (corrupt page) lists nothing.
    if (stmt.LastCode() != SQLITE_DONE) return false;
    *pRows = rows;
    return true;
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
    const qint64 v = ParseLeadingInt64(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

QTableWidgetItem* NewCheckItem(const QString& strText)
{
    auto* item = new QTableWidgetItem(strText);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setStatusTip(QStringLiteral("0"));
    return item;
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
    PutCell(pTable, nRow, nColumn, new QTableWidgetItem(strText));
}

void ResetRows(QTableWidget* pTable, int nRows)
{
    pTable->setRowCount(0);
    pTable->setRowCount(nRows);
}

bool FillRows(const QPointer<QTableWidget>& table, const QVector<Row>& rows,
              const std::function<void(int nRow, const Row& row)>& fill)
{
    const int count = rows.size();
    TableFillGuard guard(table);
    ResetRows(table, count);
    for (int r = 0; r < count; ++r) {
        ProcessPendingEvents();
        if (!table) return false;
        fill(r, rows[r]);
    }
    return true;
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

MbdbWalkResult WalkMbdb(const QString& strFolder, const std::function<QString(const QString&)>& clean,
                        const std::function<void(const PRPhotoAndVideoNode&)>& onRecord)
{
    QFile file(strFolder + QStringLiteral("/Manifest.mbdb"));
    if (!file.open(QIODevice::ReadOnly)) return MbdbWalkResult::NotOpened;
    const qint64 length = file.size();
    const QByteArray header = file.read(6);
    char hex[16] = {0};
    if (header.size() != 6 ||
        CBackupReader::BytesToHex(hex, reinterpret_cast<const unsigned char*>(header.constData()), 6) != 0 ||
        qstrcmp(hex, "6D6264620500") != 0)
        return MbdbWalkResult::BadHeader;

    const QByteArray folder = strFolder.toUtf8();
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
        if (file.pos() <= start) break;  // no progress: never loop
    }
    return MbdbWalkResult::Done;
}

}  // namespace twbackup
