#include "backup/PrivacyCleanUpThread.h"

#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "backup/ReaderSupport.h"
#include "backup/SHAH.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTableWidget>
#include <QVariant>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

QMutex g_cleanUpErrorLock;

const char kCallHistoryFallbackDb[] = "ff1324e6b949111b2fb449ecddb50c89c3699a78";
const char kAttachmentDomain[] = "MediaDomain";
const char kSafariDomain[] = "AppDomain-com.apple.mobilesafari";

// folder + relative ("/a/b") names a regular file reached without passing
// a link.
bool IsRegularBackupFile(const QString& folder, const QString& relative)
{
    return twbackup::IsPlainBackupFile(folder, relative) && twbackup::IsPlainFile(folder + relative);
}

// Where a database lies in a backup of either layout: at the top, in its
// two-character sub-folder, or the same inside the snapshot. Links are
// never followed.
QString FindBackupDatabase(const QString& folder, const QStringList& names)
{
    QStringList candidates;
    for (const QString& name : names) candidates << "/" + name << "/" + name.left(2) + "/" + name;
    for (const QString& name : names) candidates << "/Snapshot/" + name << "/Snapshot/" + name.left(2) + "/" + name;
    for (const QString& c : candidates)
        if (IsRegularBackupFile(folder, c)) return folder + c;
    return QString();
}

bool HasFinishedBackup(const QString& folder)
{
    return twbackup::IsPlainFile(folder + "/Manifest.db") || twbackup::IsPlainFile(folder + "/Manifest.mbdb");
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

// The names of the files a clean-up edits: they are copied into the work
// folder; everything else there is a link to the scanned backup's file.
bool IsEditedFile(const QString& name)
{
    static const QSet<QString> kNames = {
        QString::fromLatin1(CBackupReader::kAddressBookDb),
        QString::fromLatin1(CBackupReader::kContactImagesDb),
        QString::fromLatin1(CBackupReader::kContactImagesDb) + QStringLiteral(".mddata"),
        QString::fromLatin1(CBackupReader::kSmsDb),
        QString::fromLatin1(CBackupReader::kCallHistoryDb),
        QString::fromLatin1(CBackupReader::kOldCallHistoryDb),
        QString::fromLatin1(kCallHistoryFallbackDb),
        QStringLiteral("Manifest.db"),
        QStringLiteral("Manifest.mbdb"),
    };
    return kNames.contains(name);
}

// The work copy: the same tree, private to the user; real copies of the
// files the clean-up edits, hard links to all others (they are only read,
// or removed from the copy). Links in the backup are not taken.
bool MakeWorkCopy(const QString& from, const QString& to, QString* error)
{
    if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0) {
        *error = "Cannot make " + to;
        return false;
    }
    const QStringList names =
        QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString source = from + '/' + name, target = to + '/' + name;
        struct stat st;
        if (::lstat(QFile::encodeName(source).constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!MakeWorkCopy(source, target, error)) return false;
        } else if (S_ISREG(st.st_mode)) {
            const bool linked = !IsEditedFile(name) &&
                                ::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
            if (!linked && (!QFile::copy(source, target) ||
                            !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner))) {
                *error = "Cannot copy " + source;
                return false;
            }
        }
    }
    return true;
}

// An open database of the work copy with bound statements.
class Editor {
public:
    explicit Editor(const QString& path)
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            sqlite3_busy_timeout(m_db, 2000);
        }
    }
    ~Editor() { sqlite3_close(m_db); }
    bool IsOpen() const { return m_db != nullptr; }
    bool Exec(const char* sql) { return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool HasTable(const char* name)
    {
        return !Query("select 1 from sqlite_master where type='table' and name=? collate nocase", {QString::fromLatin1(name)})
                    .isEmpty();
    }
    // Runs sql with values bound in order (integers or texts) and returns the
    // first column of each row as an integer. A statement that does not
    // prepare (a table or column this backup lacks) gives nothing and, when
    // required, fails the edit.
    QVector<qint64> Query(const char* sql, const QVariantList& values, bool required = false)
    {
        QVector<qint64> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            if (required) Failed();
            return out;
        }
        for (int i = 0; i < values.size() && i < sqlite3_bind_parameter_count(st); ++i) {
            if (values[i].type() == QVariant::String) {
                const QByteArray text = values[i].toString().toUtf8();
                sqlite3_bind_text(st, i + 1, text.constData(), text.size(), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(st, i + 1, values[i].toLongLong());
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (sqlite3_column_count(st) > 0) out << sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) Failed();
        return out;
    }
    void Run(const char* sql, qint64 id, bool required = false) { Query(sql, {id}, required); }
    QString Text(const char* sql, qint64 id)
    {
        QString out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        return out;
    }
    bool Ok() const { return m_error.isEmpty(); }
    QString Error() const { return m_error.isEmpty() && m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_error; }

private:
    void Failed()
    {
        if (m_error.isEmpty()) m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    sqlite3* m_db = nullptr;
    QString m_error;
};

void CommitDatabase(const QString& path)
{
    // A database in write-ahead mode gets its log folded into the main file;
    // the mode of the database is never changed.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    if (wal && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        std::fputs("Failed to commit\n", stdout);
        std::fflush(stdout);
    }
    sqlite3_close(db);
}

// Runs body in one transaction and compacts the database. Returns false,
// with the reason, when the deletions did not happen.
template <typename Body>
bool EditInTransaction(const QString& path, Body body, QString* error)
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
    body(db);
    if (!db.Ok()) {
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

// The same, leaving the database whole in its main file (the restore copies
// only that), in the journal mode it had.
template <typename Body>
bool EditDatabase(const QString& path, Body body, QString* error)
{
    CommitDatabase(path);
    const bool ok = EditInTransaction(path, body, error);
    CommitDatabase(path);
    return ok;
}

// A message attachment's file name as the message database writes it
// ("~/Library/SMS/Attachments/..." or the full path of the mobile user's
// home) as its path in the media domain; "" for anything else.
QString AttachmentRelativePath(const QString& filename)
{
    for (const char* home : {"~/", "/var/mobile/", "/private/var/mobile/"})
        if (filename.startsWith(QLatin1String(home))) return filename.mid(int(qstrlen(home)));
    return QString();
}

}  // namespace

CPrivacyCleanUpThread::CPrivacyCleanUpThread(QObject* parent) : QThread(parent) {}

CPrivacyCleanUpThread::~CPrivacyCleanUpThread()
{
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
            for (const PRMessageItem* item : c->GetItems())
                if (item && item->GetRowId() > 0) ids.messageRowIds << item->GetRowId();
            s.conversations << ids;
        }
    }
    const QVector<PRCallHistoryNode*> calls = m_pReader->GetCallHistoryList();
    for (int row : qAsConst(m_tickedCalls))
        if (row < calls.size() && calls[row] && calls[row]->GetRowId() > 0) s.callRowIds << calls[row]->GetRowId();
    s.callDatabase = m_pReader->CallHistorySource();
    auto files = [&s](const QList<PRItemNode*>* list, const QVector<int>& ticked, const char* domain) {
        for (int row : ticked)
            if (list && row < list->size() && list->at(row))
                s.files << PrivacyBackupFile{list->at(row)->GetFilePath(), QString::fromLatin1(domain),
                                             list->at(row)->GetRelativePath()};
    };
    files(m_pReader->GetAttachmentList(), m_tickedAttachments, kAttachmentDomain);
    files(m_pReader->GetSafariList(), m_tickedSafari, kSafariDomain);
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
    const QString scanned = m_strBackupFolder;
    // Only a finished backup is edited and restored: the tool leaves no
    // manifest behind when a backup fails.
    if (scanned.isEmpty() || !HasFinishedBackup(scanned) || !tw::IsPlainDeviceId(m_strDeviceId)) {
        Fail(Result::NoBackup, QStringLiteral("No finished backup to clean up in \"%1\"").arg(scanned));
        return;
    }
    // Every attempt starts from the backup as the scan read it.
    const QString work = tw::CleanUpWorkFolder(scanned);
    tw::RemoveTreeNoLinks(work);
    m_removeFiles.clear();
    m_nFilesNotRemoved.store(0);
    QString error;
    bool ok = MakeWorkCopy(scanned, work, &error) || SetError(error);
    if (ok) {
        ok = CleanContacts(work);
        ok = CleanMessages(work) && ok;
        ok = CleanMessageAttachments(work) && ok;
        ok = CleanCallHistory(work) && ok;
        ok = CleanSafari(work) && ok;
        ok = ok && RemoveFiles(work);
    }
    if (!ok) {
        tw::RemoveTreeNoLinks(work);
        // Restoring would put back the records the user meant to delete while
        // telling them they are gone.
        Fail(Result::EditFailed, GetErrorText());
        return;
    }
    const int restored = RestoreBackup(work);
    tw::RemoveTreeNoLinks(work);
    if (restored != 0) return;
    // The backups of the scans hold exactly what the user erased.
    m_bScanBackupsRemoved.store(tw::RemovePrivacyScanBackups(m_strDeviceId));
    m_result.store(Result::Success);
    emit signalPrivacyCleanUpFinish();
}

bool CPrivacyCleanUpThread::CleanContacts(const QString& folder)
{
    const QVector<qint64> ids = m_selection.contactRowIds;
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kAddressBookDb)});
    if (path.isEmpty()) return ids.isEmpty() || SetError(QStringLiteral("No address book in the backup"));
    QString error;
    bool ok = EditDatabase(path, [&](Editor& db) {
        for (qint64 id : ids) {
            db.Run("delete from ABMultiValueEntry where parent_id in (select UID from ABMultiValue where record_id=?)", id);
            db.Run("delete from ABMultiValue where record_id=?", id);
            db.Run("delete from ABGroupMembers where member_type=0 and member_id=?", id);
            db.Run("delete from ABPerson where ROWID=?", id, true);
        }
    }, &error);
    if (!ok) return SetError(error);

    // The contact's pictures, by its row id.
    const QString images = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kContactImagesDb),
                                                       QString::fromLatin1(CBackupReader::kContactImagesDb) + ".mddata"});
    if (images.isEmpty() || ids.isEmpty()) return true;
    ok = EditDatabase(images, [&](Editor& db) {
        for (qint64 id : ids)
            for (const char* sql : {"delete from ABFullSizeImage where record_id=?", "delete from ABThumbnailImage where record_id=?",
                                    "delete from ABImage where record_id=?"})
                db.Run(sql, id);
    }, &error);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanMessages(const QString& folder)
{
    const QVector<PrivacyConversationIds> conversations = m_selection.conversations;
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kSmsDb)});
    if (path.isEmpty()) return conversations.isEmpty() || SetError(QStringLiteral("No message database in the backup"));
    QString error;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        for (const PrivacyConversationIds& c : conversations) {
            // The messages the row holds, in its own chat and in group chats,
            // with their attachments.
            QSet<qint64> chats;
            for (qint64 id : c.messageRowIds) {
                const QVector<qint64> attachments = db.Query("select attachment_id from message_attachment_join where message_id=?", {id});
                db.Run("delete from message_attachment_join where message_id=?", id);
                for (qint64 a : attachments) {
                    if (!db.Query("select 1 from message_attachment_join where attachment_id=?", {a}).isEmpty()) continue;
                    const QString relative = AttachmentRelativePath(db.Text("select filename from attachment where ROWID=?", a));
                    if (!relative.isEmpty()) m_removeFiles << PrivacyBackupFile{QString(), kAttachmentDomain, relative};
                    db.Run("delete from attachment where ROWID=?", a);
                }
                for (qint64 chat : db.Query("select chat_id from chat_message_join where message_id=?", {id})) chats << chat;
                db.Run("delete from chat_message_join where message_id=?", id);
                db.Run("delete from message where ROWID=?", id, true);
            }
            if (c.handleRowId <= 0) continue;
            // A chat goes only when nothing is left in it: no message and no
            // other member. A group chat keeps every member.
            for (qint64 chat : db.Query("select chat_id from chat_handle_join where handle_id=?", {c.handleRowId})) chats << chat;
            for (qint64 chat : qAsConst(chats)) {
                const bool empty = db.Query("select 1 from chat_message_join where chat_id=? limit 1", {chat}).isEmpty() &&
                                   db.Query("select 1 from chat_handle_join where chat_id=? and handle_id<>? limit 1",
                                            {chat, c.handleRowId})
                                       .isEmpty();
                if (!empty) continue;
                db.Run("delete from chat_handle_join where chat_id=?", chat);
                db.Run("delete from chat where ROWID=?", chat);
            }
            // The person's handle goes with the last chat and message it had.
            if (db.Query("select 1 from chat_handle_join where handle_id=? limit 1", {c.handleRowId}).isEmpty() &&
                db.Query("select 1 from message where handle_id=? limit 1", {c.handleRowId}).isEmpty())
                db.Run("delete from handle where ROWID=?", c.handleRowId);
        }
    }, &error);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanMessageAttachments(const QString& folder)
{
    // A ticked attachment: its file goes, and so do the rows of the message
    // database that point at it; the message itself stays.
    QStringList relatives;
    for (const PrivacyBackupFile& f : qAsConst(m_selection.files))
        if (f.domain == QLatin1String(kAttachmentDomain)) relatives << f.relativePath;
    if (relatives.isEmpty()) return true;
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kSmsDb)});
    if (path.isEmpty()) return true;
    QString error;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        for (const QString& relative : qAsConst(relatives)) {
            const QVector<qint64> attachments = db.Query(
                "select ROWID from attachment where filename=? or filename=? or filename=?",
                {"~/" + relative, "/var/mobile/" + relative, "/private/var/mobile/" + relative});
            for (qint64 a : attachments) {
                const QVector<qint64> messages = db.Query("select message_id from message_attachment_join where attachment_id=?", {a});
                db.Run("delete from message_attachment_join where attachment_id=?", a);
                db.Run("delete from attachment where ROWID=?", a);
                for (qint64 m : messages)
                    db.Query("update message set cache_has_attachments=0 where ROWID=? and not exists "
                             "(select 1 from message_attachment_join where message_id=?)",
                             {m, m});
            }
        }
    }, &error);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanCallHistory(const QString& folder)
{
    const QVector<qint64> ids = m_selection.callRowIds;
    // The database the call reader listed the calls from.
    QString path;
    const QString listed = m_selection.callDatabase;
    if (!listed.isEmpty() && IsRegularBackupFile(folder, listed))
        path = folder + listed;
    if (path.isEmpty())
        path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kCallHistoryDb),
                                           QString::fromLatin1(CBackupReader::kOldCallHistoryDb),
                                           QString::fromLatin1(kCallHistoryFallbackDb)});
    if (path.isEmpty()) return ids.isEmpty() || SetError(QStringLiteral("No call history in the backup"));
    QString error;
    const bool ok = EditDatabase(path, [&](Editor& db) {
        const char* sql = db.HasTable("ZCALLRECORD") ? "delete from ZCALLRECORD where ROWID=?" : "delete from call where ROWID=?";
        for (qint64 id : ids) db.Run(sql, id, true);
    }, &error);
    return ok || SetError(error);
}

bool CPrivacyCleanUpThread::CleanSafari(const QString& folder)
{
    // Thumbnails are files only: RemoveFiles takes them out.
    Q_UNUSED(folder);
    return true;
}

// Takes every file of the run out of the copy and out of its manifest, so
// that the restore removes it from the device too. A ticked file that is
// not where the scan found it, or that the manifest does not list, counts
// as not removed.
bool CPrivacyCleanUpThread::RemoveFiles(const QString& folder)
{
    struct Target {
        QString fileId;
        bool bTicked;
    };
    QVector<Target> targets;
    const QString scanned = m_strBackupFolder;
    int notRemoved = 0;
    for (const PrivacyBackupFile& f : qAsConst(m_selection.files)) {
        const QString id = ::BackupFileName(f.domain, f.relativePath);
        // The scan found the file under the name of its domain and path.
        if (QFileInfo(f.backupPath).fileName() != id || !f.backupPath.startsWith(scanned + '/')) {
            ++notRemoved;
            continue;
        }
        targets << Target{id, true};
    }
    for (const PrivacyBackupFile& f : qAsConst(m_removeFiles)) targets << Target{::BackupFileName(f.domain, f.relativePath), false};
    if (targets.isEmpty()) {
        m_nFilesNotRemoved.store(notRemoved);
        return true;
    }

    QSet<QString> ids;
    for (const Target& t : qAsConst(targets)) ids.insert(t.fileId);
    QSet<QString> listed;
    if (twbackup::IsPlainFile(folder + "/Manifest.db")) {
        Editor db(folder + "/Manifest.db");
        for (const QString& id : qAsConst(ids))
            if (!db.Query("select 1 from Files where fileID=?", {id}).isEmpty()) listed.insert(id);
        db.Exec("BEGIN IMMEDIATE;");
        for (const QString& id : qAsConst(ids)) db.Query("delete from Files where fileID=?", {id}, true);
        if (!db.Ok() || !db.Exec("COMMIT;")) return SetError("Cannot edit the backup's manifest: " + db.Error());
    } else {
        // Manifest.mbdb: the same records without those of the files.
        QVector<qint64> ends;
        QStringList names;
        const auto walked = twbackup::WalkMbdb(
            folder, [](const QString& s) { return s; },
            [&names](const PRPhotoAndVideoNode& node) { names << QFileInfo(node.GetFilePath()).fileName(); }, &ends);
        QFile file(folder + "/Manifest.mbdb");
        if (walked != twbackup::MbdbWalkResult::Done || !file.open(QIODevice::ReadOnly))
            return SetError(QStringLiteral("Cannot read the backup's manifest"));
        const QByteArray bytes = file.readAll();
        file.close();
        QByteArray kept = bytes.left(6);
        qint64 start = 6;
        for (int i = 0; i < ends.size(); ++i) {
            const qint64 end = qMin<qint64>(ends[i], bytes.size());
            if (ids.contains(names[i])) listed.insert(names[i]);
            else kept += bytes.mid(int(start), int(end - start));
            start = end;
        }
        kept += bytes.mid(int(start));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kept) != kept.size() || !file.flush())
            return SetError(QStringLiteral("Cannot write the backup's manifest"));
    }
    for (const Target& t : qAsConst(targets)) {
        // The copy's own link or file, flat or in its sub-folder.
        for (const QString& place : {folder + '/' + t.fileId, folder + '/' + t.fileId.left(2) + '/' + t.fileId})
            if (twbackup::IsPlainFile(place)) QFile::remove(place);
        if (t.bTicked && !listed.contains(t.fileId)) ++notRemoved;
    }
    m_nFilesNotRemoved.store(notRemoved);
    return true;
}

int CPrivacyCleanUpThread::RestoreBackup(const QString& folder)
{
    const QStringList args = {QStringLiteral("--restore"), QStringLiteral("--target"), m_strDeviceId,
                              QStringLiteral("--source"), folder};
    int exitCode = 0;
    QString errorText;
    // Never ended part-way: a half-restored device is worse than a wait.
    const tw::BackupToolResult result =
        tw::RunBackupTool(m_strToolPath, args, tw::kBackupToolTimeoutMs, nullptr, &exitCode, &errorText);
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
                      tw::kBackupToolTimeoutMs, nullptr, &exitCode, &errorText);
}
