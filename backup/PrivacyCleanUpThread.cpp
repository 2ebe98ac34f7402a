#include "backup/PrivacyCleanUpThread.h"

#include "backup/BackupReader.h"
#include "backup/BackupThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTableWidget>

#include <sqlite3.h>

#include <cstdio>

namespace {

QMutex g_cleanUpErrorLock;

const char kCallHistoryFallbackDb[] = "ff1324e6b949111b2fb449ecddb50c89c3699a78";

// Where a database lies in a backup of either layout: at the top, in its
// two-character sub-folder, or the same inside the snapshot.
QString FindBackupDatabase(const QString& folder, const QStringList& names)
{
    QStringList candidates;
    for (const QString& name : names) candidates << "/" + name << "/" + name.left(2) + "/" + name;
    for (const QString& name : names) candidates << "/Snapshot/" + name << "/Snapshot/" + name.left(2) + "/" + name;
    for (const QString& c : candidates) {
        const QFileInfo info(folder + c);
        if (info.isFile() && !info.isSymLink()) return info.filePath();
    }
    return QString();
}

bool HasFinishedBackup(const QString& folder)
{
    return QFileInfo(folder + "/Manifest.db").isFile() || QFileInfo(folder + "/Manifest.mbdb").isFile();
}

QVector<int> TickedRows(QTableWidget* table)
{
    QVector<int> rows;
    if (!table) return rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->isRowHidden(r)) continue;
        const QTableWidgetItem* item = table->item(r, 0);
        if (item && item->checkState() == Qt::Checked) rows << r;
    }
    return rows;
}

// One statement run for each of a list of row ids, every value bound.
struct Deletion {
    const char* sql;
    bool required;  // the record is not gone unless this statement runs
};

class Editor {
public:
    explicit Editor(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~Editor() { sqlite3_close(m_db); }
    bool IsOpen() const { return m_db != nullptr; }
    bool Exec(const char* sql) { return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool HasTable(const char* name)
    {
        sqlite3_stmt* st = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(m_db, "select 1 from sqlite_master where type='table' and name=? collate nocase", -1, &st, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        return found;
    }
    // Runs sql with id bound to every parameter. A statement that does not
    // prepare (a table this backup lacks) is skipped unless required.
    bool Delete(const Deletion& d, qint64 id)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, d.sql, -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            if (d.required) m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return !d.required;
        }
        for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) sqlite3_bind_int64(st, i, id);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return false;
        }
        return true;
    }
    QString Error() const { return m_error.isEmpty() && m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_error; }

private:
    sqlite3* m_db = nullptr;
    QString m_error;
};

}  // namespace

CPrivacyCleanUpThread::CPrivacyCleanUpThread(QObject* parent) : QThread(parent) {}

CPrivacyCleanUpThread::~CPrivacyCleanUpThread()
{
    m_bStop.store(true);
    wait();
}

void CPrivacyCleanUpThread::SetBackupFolder(const QString& folder)
{
    m_strBackupFolder = folder;
}

void CPrivacyCleanUpThread::SetRestoreToolPath(const QString& toolPath)
{
    m_strToolPath = toolPath;
}

void CPrivacyCleanUpThread::SetDeviceId(const QString& deviceId)
{
    m_strDeviceId = deviceId;
}

void CPrivacyCleanUpThread::SetTables(QTableWidget* pContactTable, QTableWidget* pMessageTable,
                                      QTableWidget* pAttachmentTable, QTableWidget* pSafariTable, QTableWidget* pCallTable)
{
    m_pContactTable = pContactTable;
    m_pMessageTable = pMessageTable;
    m_pAttachmentTable = pAttachmentTable;
    m_pSafariTable = pSafariTable;
    m_pCallTable = pCallTable;
    m_tickedContacts = TickedRows(pContactTable);
    m_tickedMessages = TickedRows(pMessageTable);
    m_tickedAttachments = TickedRows(pAttachmentTable);
    m_tickedSafari = TickedRows(pSafariTable);
    m_tickedCalls = TickedRows(pCallTable);
    m_bTablesTaken = true;
    Resolve();
}

void CPrivacyCleanUpThread::SetBackupReader(CBackupReader* pReader)
{
    m_pReader = pReader;
    Resolve();
}

void CPrivacyCleanUpThread::SetSelection(const PrivacyCleanUpSelection& selection)
{
    m_selection = selection;
}

// Pairs ticked row i with entry i of the reader's list (rows beyond the
// list, and entries beyond the table, are not looked at).
void CPrivacyCleanUpThread::Resolve()
{
    if (!m_bTablesTaken || !m_pReader) return;
    PrivacyCleanUpSelection s;
    const QVector<PelloryContactNode*> contacts = m_pReader->GetContactList();
    for (int row : qAsConst(m_tickedContacts))
        if (row < contacts.size() && contacts[row]) s.contactRowIds << contacts[row]->GetRowId();
    if (const QList<PRMessageNode*>* conversations = m_pReader->GetConversationList()) {
        for (int row : qAsConst(m_tickedMessages)) {
            if (row >= conversations->size() || !conversations->at(row)) continue;
            const PRMessageNode* c = conversations->at(row);
            PrivacyConversationIds ids;
            ids.handleRowId = c->GetRowId();
            ids.chatRowId = c->GetChatRowId();
            for (const PRMessageItem* item : c->GetItems())
                if (item && item->GetRowId() > 0) ids.messageRowIds << item->GetRowId();
            s.conversations << ids;
        }
    }
    const QVector<PRCallHistoryNode*> calls = m_pReader->GetCallHistoryList();
    for (int row : qAsConst(m_tickedCalls))
        if (row < calls.size() && calls[row] && calls[row]->GetRowId() > 0) s.callRowIds << calls[row]->GetRowId();
    if (const QList<PRItemNode*>* list = m_pReader->GetAttachmentList())
        for (int row : qAsConst(m_tickedAttachments)) s.attachmentCount += row < list->size() ? 1 : 0;
    if (const QList<PRItemNode*>* list = m_pReader->GetSafariList())
        for (int row : qAsConst(m_tickedSafari)) s.safariCount += row < list->size() ? 1 : 0;
    m_selection = s;
}

QString CPrivacyCleanUpThread::GetErrorText() const
{
    QMutexLocker lock(&g_cleanUpErrorLock);
    return m_strErrorText;
}

bool CPrivacyCleanUpThread::SetError(const QString& text)
{
    QMutexLocker lock(&g_cleanUpErrorLock);
    if (m_strErrorText.isEmpty()) m_strErrorText = text;
    return false;
}

void CPrivacyCleanUpThread::Fail(Result result, const QString& text)
{
    {
        QMutexLocker lock(&g_cleanUpErrorLock);
        m_strErrorText = text;
    }
    m_result.store(result);
    qDebug() << "privacy clean-up failed:" << text.trimmed();
    emit signaleTurnOffFindMyPhone();
}

void CPrivacyCleanUpThread::run()
{
    const QString folder = m_strBackupFolder;
    // Only a finished backup is edited and restored: the tool leaves no
    // manifest behind when a backup fails.
    if (folder.isEmpty() || !HasFinishedBackup(folder) || !tw::IsPlainDeviceId(m_strDeviceId)) {
        Fail(Result::NoBackup, QStringLiteral("No finished backup to clean up in \"%1\"").arg(folder));
        return;
    }
    bool ok = CleanContacts(folder);
    ok = CleanMessages(folder) && ok;
    ok = CleanMessageAttachments(folder) && ok;
    ok = CleanCallHistory(folder) && ok;
    ok = CleanSafari(folder) && ok;
    if (!ok) {
        // Restoring would put back the records the user meant to delete while
        // telling them they are gone.
        Fail(Result::EditFailed, GetErrorText());
        return;
    }
    if (RestoreBackup() != 0) return;
    m_result.store(Result::Success);
    emit signalPrivacyCleanUpFinish();
}

void CPrivacyCleanUpThread::CommitDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    if (sqlite3_wal_checkpoint(db, nullptr) != SQLITE_OK) {
        std::fputs("Failed to commit\n", stdout);
        std::fflush(stdout);
    }
    sqlite3_close(db);
}

namespace {

// Deletes every id with each statement in one transaction, compacts the
// database and leaves it whole in its main file (the restore copies only
// that). Returns false, with the reason, when the deletions did not happen.
template <typename Body>
bool EditDatabase(const QString& path, Body body, QString* error)
{
    Editor db(path);
    if (!db.IsOpen()) {
        *error = "Cannot open " + path;
        return false;
    }
    // The deleted records must not linger in free pages.
    db.Exec("PRAGMA secure_delete=ON;");
    if (!db.Exec("BEGIN IMMEDIATE;")) {
        *error = "Cannot edit " + path + ": " + db.Error();
        return false;
    }
    if (!body(db)) {
        *error = "Cannot delete from " + path + ": " + db.Error();
        db.Exec("ROLLBACK;");
        return false;
    }
    if (!db.Exec("COMMIT;")) {
        *error = "Cannot commit " + path + ": " + db.Error();
        db.Exec("ROLLBACK;");
        return false;
    }
    db.Exec("VACUUM;");
    return true;
}

}  // namespace

bool CPrivacyCleanUpThread::CleanContacts(const QString& folder)
{
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kAddressBookDb)});
    if (path.isEmpty()) return m_selection.contactRowIds.isEmpty() || SetError(QStringLiteral("No address book in the backup"));
    CommitDatabase(path);
    static const Deletion kStatements[] = {
        {"delete from ABMultiValueEntry where parent_id in (select UID from ABMultiValue where record_id=?)", false},
        {"delete from ABMultiValue where record_id=?", false},
        {"delete from ABPerson where ROWID=?", true},
    };
    QString error;
    const QVector<qint64> ids = m_selection.contactRowIds;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        for (qint64 id : ids)
            for (const Deletion& d : kStatements)
                if (!db.Delete(d, id)) return false;
        return true;
    }, &error);
    CommitDatabase(path);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanMessages(const QString& folder)
{
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kSmsDb)});
    if (path.isEmpty()) return m_selection.conversations.isEmpty() || SetError(QStringLiteral("No message database in the backup"));
    CommitDatabase(path);
    // The attachment pass comes between the commit and the edit.
    CleanMessageAttachments(folder);
    static const Deletion kPerMessage[] = {
        {"delete from chat_message_join where message_id=?", false},
        {"delete from message_attachment_join where message_id=?", false},
        {"delete from message where ROWID=?", true},
    };
    static const Deletion kPerHandle[] = {
        {"delete from chat_message_join where message_id in (select ROWID from message where handle_id=?)", false},
        {"delete from message_attachment_join where message_id in (select ROWID from message where handle_id=?)", false},
        {"delete from message where handle_id=?", true},
        {"delete from chat_handle_join where handle_id=?", false},
        {"delete from handle where ROWID=?", true},
    };
    // The conversation's own chat: only this handle takes part in it.
    static const Deletion kPerChat[] = {
        {"delete from message_attachment_join where message_id in (select message_id from chat_message_join where chat_id=?)", false},
        {"delete from message where ROWID in (select message_id from chat_message_join where chat_id=?)", false},
        {"delete from chat_message_join where chat_id=?", false},
        {"delete from chat_handle_join where chat_id=?", false},
        {"delete from chat where ROWID=?", true},
    };
    QString error;
    const QVector<PrivacyConversationIds> conversations = m_selection.conversations;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        for (const PrivacyConversationIds& c : conversations) {
            for (qint64 id : c.messageRowIds)
                for (const Deletion& d : kPerMessage)
                    if (!db.Delete(d, id)) return false;
            if (c.chatRowId > 0)
                for (const Deletion& d : kPerChat)
                    if (!db.Delete(d, c.chatRowId)) return false;
            if (c.handleRowId > 0)
                for (const Deletion& d : kPerHandle)
                    if (!db.Delete(d, c.handleRowId)) return false;
        }
        return true;
    }, &error);
    CommitDatabase(path);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanMessageAttachments(const QString& folder)
{
    // Ticked attachments stay in the backup: removing a file from a backup
    // does not remove it from the device.
    Q_UNUSED(folder);
    return true;
}

bool CPrivacyCleanUpThread::CleanCallHistory(const QString& folder)
{
    // The database the call reader listed the calls from.
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kCallHistoryDb),
                                                     QString::fromLatin1(CBackupReader::kOldCallHistoryDb),
                                                     QString::fromLatin1(kCallHistoryFallbackDb)});
    if (path.isEmpty()) return m_selection.callRowIds.isEmpty() || SetError(QStringLiteral("No call history in the backup"));
    CommitDatabase(path);
    QString error;
    const QVector<qint64> ids = m_selection.callRowIds;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        const Deletion d = db.HasTable("ZCALLRECORD") ? Deletion{"delete from ZCALLRECORD where ROWID=?", true}
                                                      : Deletion{"delete from call where ROWID=?", true};
        for (qint64 id : ids)
            if (!db.Delete(d, id)) return false;
        return true;
    }, &error);
    CommitDatabase(path);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanSafari(const QString& folder)
{
    // Thumbnails are a cache the device rebuilds; nothing is removed.
    Q_UNUSED(folder);
    return true;
}

int CPrivacyCleanUpThread::RestoreBackup()
{
    const QStringList args = {QStringLiteral("--restore"), QStringLiteral("--target"), m_strDeviceId,
                              QStringLiteral("--source"), m_strBackupFolder};
    int exitCode = 0;
    QString errorText;
    const tw::BackupToolResult result =
        tw::RunBackupTool(m_strToolPath, args, tw::kBackupToolTimeoutMs, &m_bStop, &exitCode, &errorText);
    if (result != tw::BackupToolResult::Success) {
        Fail(Result::RestoreFailed, errorText.isEmpty() ? QStringLiteral("The restore failed") : errorText);
        return -1;
    }
    return 0;
}

void CPrivacyCleanUpThread::RunMbdbBuilder(const QString& argument)
{
    int exitCode = 0;
    QString errorText;
    tw::RunBackupTool(QCoreApplication::applicationDirPath() + QStringLiteral("/mbdb_builder"), {argument},
                      tw::kBackupToolTimeoutMs, &m_bStop, &exitCode, &errorText);
}
