#include "backup/PrivacyCleanUpThread.h"

#include "backup/BackupRemover.h"

#include "platform/common/SqliteGuard.h"

#include "app/BackupTool.h"
#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "backup/ReaderSupport.h"
#include "backup/SHAH.h"
#include "backup/ManifestRecord.h"
#include "platform/common/PlistArrays.h"
#include "platform/common/PlistGate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QTableWidget>
#include <QVariant>

#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

QMutex g_cleanUpLock;

const char kCallHistoryFallbackDb[] = "ff1324e6b949111b2fb449ecddb50c89c3699a78";
const char kAttachmentDomain[] = "MediaDomain";
const char kSafariDomain[] = "AppDomain-com.apple.mobilesafari";

using IdSet = QSet<qint64>;

// Two identities agree in every part but the first (a message's date and
// text, whatever its guid), compared in place.
bool SameAfterFirst(const QStringList& a, const QStringList& b)
{
    if (qMax(0, a.size() - 1) != qMax(0, b.size() - 1)) return false;
    for (int i = 1; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The path to open of folder + relative ("/a/b") when it names a regular
// file reached without passing a link below the folder; "" otherwise.
QString RegularBackupFile(const QString& folder, const QString& relative)
{
    const QString path = twbackup::PlainBackupFile(folder, relative);
    return twbackup::IsPlainFile(path) ? path : QString();
}

// Where a file lies in a backup of either layout: at the top or in its
// two-character sub-folder. Links are never followed.
QString FindBackupFile(const QString& folder, const QString& name)
{
    for (const QString& c : {"/" + name, "/" + name.left(2) + "/" + name}) {
        const QString path = RegularBackupFile(folder, c);
        if (!path.isEmpty()) return path;
    }
    return QString();
}

QString FindBackupDatabase(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = FindBackupFile(folder, name);
        if (!path.isEmpty()) return path;
    }
    return QString();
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

// What a device's own triggers call is the phone's business (removing an
// attachment's file, reading a message's flags): the clean-up removes the
// files itself, through the manifest, so the functions do nothing here.
void DeviceFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_null(context);
}

// An open database of the fresh backup. Every statement is required: one
// that fails (or does not prepare) fails the edit, with the record it was
// run for named in the reason.
class Editor {
public:
    explicit Editor(const QString& path)
        : m_db(twdb::OpenOutside(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE, twdb::Use::Edit))
    {
        if (m_db) sqlite3_busy_timeout(m_db, 2000);
    }
    ~Editor() { sqlite3_close(m_db); }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    bool IsOpen() const { return m_db != nullptr; }
    bool Ok() const { return m_error.isEmpty(); }
    QString Error() const { return m_error; }
    QString Context() const { return m_context; }
    // What the statements that follow delete, for the reason of a failure.
    void SetContext(const QString& context) { m_context = context; }
    // A statement that fails keeps SQLite's reason, as every other does (a
    // COMMIT that cannot write tells why).
    bool Exec(const char* sql)
    {
        if (!m_db) return false;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        Failed();
        return false;
    }

    bool HasTable(const char* name)
    {
        const auto it = m_tables.constFind(name);
        if (it != m_tables.constEnd()) return *it;
        const bool has = !Rows("select 1 from sqlite_master where type='table' and name=? collate nocase",
                               {QString::fromLatin1(name)})
                              .isEmpty();
        m_tables.insert(name, has);
        return has;
    }
    bool HasColumn(const char* table, const char* column)
    {
        if (!HasTable(table)) return false;
        for (const QStringList& row : Rows(QByteArray("pragma table_info(\"") + table + "\")", {}))
            if (row.value(1).compare(QLatin1String(column), Qt::CaseInsensitive) == 0) return true;
        return false;
    }

    // Every row, every column as text ("" for null), values bound in order
    // (integers or texts).
    QVector<QStringList> Rows(const QByteArray& sql, const QVariantList& values)
    {
        QVector<QStringList> out;
        Run(sql, values, [&out](sqlite3_stmt* st) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row << (text ? QString::fromUtf8(text, sqlite3_column_bytes(st, c)) : QString());
            }
            out << row;
        });
        return out;
    }
    // The first column of every row as an integer.
    IdSet Ids(const QByteArray& sql, const QVariantList& values = {})
    {
        IdSet out;
        Run(sql, values, [&out](sqlite3_stmt* st) { out.insert(sqlite3_column_int64(st, 0)); });
        return out;
    }
    // The first column of the first row as bytes.
    QByteArray Blob(const QByteArray& sql, const QString& value)
    {
        QByteArray out;
        bool first = true;
        Run(sql, {value}, [&](sqlite3_stmt* st) {
            if (first) out = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
            first = false;
        });
        return out;
    }
    // Returns the count of rows the statement changed.
    int Do(const QByteArray& sql, const QVariantList& values = {})
    {
        Run(sql, values, [](sqlite3_stmt*) {});
        return m_db && m_error.isEmpty() ? sqlite3_changes(m_db) : 0;
    }
    // Runs sql when every table it names exists (a layout without one of
    // them keeps nothing there to delete).
    int DoWhere(std::initializer_list<const char*> tables, const QByteArray& sql)
    {
        for (const char* t : tables)
            if (!HasTable(t)) return 0;
        return Do(sql);
    }
    // Fills the temporary table temp.<name> (one integer column "id") with
    // ids: the deletions then go by sets, one pass over each table, never a
    // pass per record. Temporary tables never reach the database file.
    void SetIds(const char* name, const IdSet& ids)
    {
        Fill(name, "id INTEGER PRIMARY KEY", ids.size(), [&ids](sqlite3_stmt* st) {
            for (qint64 id : ids) {
                sqlite3_bind_int64(st, 1, id);
                if (sqlite3_step(st) != SQLITE_DONE || sqlite3_reset(st) != SQLITE_OK) return false;
            }
            return true;
        });
    }
    void SetTexts(const char* name, const QStringList& texts)
    {
        Fill(name, "name TEXT PRIMARY KEY", texts.size(), [&texts](sqlite3_stmt* st) {
            for (const QString& text : texts) {
                const QByteArray bytes = text.toUtf8();
                sqlite3_bind_text(st, 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
                if (sqlite3_step(st) != SQLITE_DONE || sqlite3_reset(st) != SQLITE_OK) return false;
            }
            return true;
        });
    }

private:
    // One statement for all the rows of a temporary table.
    void Fill(const char* name, const char* column, int count, const std::function<bool(sqlite3_stmt*)>& insert)
    {
        Do(QByteArray("create temp table if not exists ") + name + "(" + column + ")");
        Do(QByteArray("delete from temp.") + name);
        if (!m_db || !m_error.isEmpty() || count == 0) return;
        sqlite3_stmt* st = Prepare(QByteArray("insert or ignore into temp.") + name + " values (?)");
        if (!st || !insert(st)) Failed();
        sqlite3_finalize(st);
    }

    void Run(const QByteArray& sql, const QVariantList& values, const std::function<void(sqlite3_stmt*)>& onRow)
    {
        if (!m_db || !m_error.isEmpty()) return;
        sqlite3_stmt* st = Prepare(sql);
        if (!st) return Failed();
        for (int i = 0; i < values.size() && i < sqlite3_bind_parameter_count(st); ++i) {
            if (values[i].type() == QVariant::String) {
                const QByteArray text = values[i].toString().toUtf8();
                sqlite3_bind_text(st, i + 1, text.constData(), text.size(), SQLITE_TRANSIENT);
            } else if (values[i].type() == QVariant::ByteArray) {
                const QByteArray blob = values[i].toByteArray();
                sqlite3_bind_blob(st, i + 1, blob.constData(), blob.size(), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(st, i + 1, values[i].toLongLong());
            }
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) onRow(st);
        if (rc != SQLITE_DONE) Failed();
        sqlite3_finalize(st);
    }
    // A statement whose triggers call a function of the phone's own gets
    // that function (doing nothing) and is prepared again. Only a name
    // SQLite reports as missing is defined: no function of SQLite's own is
    // ever replaced.
    sqlite3_stmt* Prepare(const QByteArray& sql)
    {
        static const QByteArray kMissing("no such function: ");
        for (int attempt = 0; attempt < 32; ++attempt) {
            sqlite3_stmt* st = nullptr;
            // Only real tables are read, here as by every reader: the
            // fresh backup is the phone's as much as the scanned one.
            const int rc = twdb::PrepareOnTables(m_db, sql.constData(), sql.size(), &st);
            if (rc == SQLITE_OK) return st;
            sqlite3_finalize(st);
            if (rc == SQLITE_AUTH) {
                if (m_error.isEmpty()) m_error = QStringLiteral("it reads something that is not a table (a virtual table)");
                return nullptr;
            }
            const QByteArray message(sqlite3_errmsg(m_db));
            if (!message.startsWith(kMissing)) return nullptr;
            const QByteArray name = message.mid(kMissing.size());
            if (name.isEmpty() || name.size() > 128 ||
                sqlite3_create_function_v2(m_db, name.constData(), -1, SQLITE_UTF8, nullptr, DeviceFunction, nullptr,
                                           nullptr, nullptr) != SQLITE_OK)
                return nullptr;
        }
        return nullptr;
    }
    void Failed()
    {
        if (m_error.isEmpty()) m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    QString m_error;
    QString m_context;
    QHash<QByteArray, bool> m_tables;
};

// The outcome of a step that must not fail unnoticed: false with the reason.
struct [[nodiscard]] Outcome {
    bool ok = true;
    QString reason;
};

// A database in write-ahead mode gets its log folded into the main file
// (the restore copies only that); the mode of the database is never
// changed. A log that cannot be folded in leaves the main file without
// what the log holds: that fails.
Outcome CommitDatabase(const QString& path)
{
    std::string why;
    sqlite3* db = twdb::OpenOutside(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE, twdb::Use::Edit, &why);
    if (!db) return {false, QString::fromStdString(why)};
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    Outcome outcome;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    else
        outcome = {false, QString::fromUtf8(sqlite3_errmsg(db))};
    sqlite3_finalize(st);
    if (outcome.ok && wal && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        outcome = {false, QString::fromUtf8(sqlite3_errmsg(db))};
    if (sqlite3_close(db) != SQLITE_OK && outcome.ok) outcome = {false, QStringLiteral("the database could not be closed")};
    return outcome;
}

// Runs body in one transaction on the database at path. When body tells
// that it deleted something (*changed), the database is committed and
// compacted, and left whole in its main file (the restore copies only that)
// in the journal mode it had; else it is left as it was. Returns false,
// with the reason, when the deletions did not all happen or could not be
// folded into the main file.
bool EditDatabase(const QString& path, const QString& label, const std::function<bool(Editor&)>& body, QString* error,
                  bool* changed)
{
    *changed = false;
    const Outcome before = CommitDatabase(path);
    if (!before.ok) {
        *error = QStringLiteral("Could not open %1 of the device's backup: %2").arg(label, before.reason);
        return false;
    }
    bool ok = false;
    {
        Editor db(path);
        // The deleted records must not linger in free pages.
        if (!db.IsOpen() || !db.Exec("PRAGMA secure_delete=ON;") || !db.Exec("BEGIN IMMEDIATE;")) {
            *error = QStringLiteral("Could not open %1 of the device's backup.").arg(label);
        } else if (!body(db) && db.Ok()) {
            ok = true;
            db.Exec("ROLLBACK;");
        } else if (!db.Ok()) {
            *error = QStringLiteral("Could not remove %1 from %2: %3")
                         .arg(db.Context().isEmpty() ? QStringLiteral("the ticked records") : db.Context(), label,
                              db.Error());
            db.Exec("ROLLBACK;");
        } else if (!db.Exec("COMMIT;")) {
            // Every deletion was done; writing them is what failed.
            *error = QStringLiteral("Could not save the changes to %1: %2").arg(label, db.Error());
            db.Exec("ROLLBACK;");
        } else {
            ok = *changed = true;
            db.Exec("VACUUM;");
        }
    }
    const Outcome after = CommitDatabase(path);
    if (ok && !after.ok) {
        *error = QStringLiteral("Could not save the changes to %1: %2").arg(label, after.reason);
        return false;
    }
    return ok;
}

QString Names(const QStringList& shown)
{
    return shown.join(QStringLiteral(", "));
}

}  // namespace

// ---- manifests

QByteArray twbackup::UpdatedFileBlob(const QByteArray& blob, qint64 size, const QByteArray& sha1, bool* ok,
                                     twplist::Refusal* refusal)
{
    *ok = false;
    *refusal = twplist::Refusal::None;
    if (blob.isEmpty()) return blob;
    *refusal = twplist::Check(blob.constData(), size_t(blob.size()), twplist::kManifestRecord);
    if (*refusal != twplist::Refusal::None) return blob;
    plist_t root = nullptr;
    plist_from_memory(blob.constData(), static_cast<uint32_t>(blob.size()), &root);
    if (!root) return blob;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    auto update = [&](plist_t dict) {
        if (!dict || plist_get_node_type(dict) != PLIST_DICT || !plist_dict_get_item(dict, "Size")) return false;
        plist_dict_set_item(dict, "Size", plist_new_uint(static_cast<uint64_t>(size)));
        plist_t digest = plist_dict_get_item(dict, "Digest");
        if (digest && plist_get_node_type(digest) == PLIST_DATA)
            plist_dict_set_item(dict, "Digest", plist_new_data(sha1.constData(), static_cast<uint64_t>(sha1.size())));
        return true;
    };
    bool found = plist_get_node_type(root) == PLIST_DICT && update(root);
    plist_t objects = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "$objects") : nullptr;
    if (!found && objects && plist_get_node_type(objects) == PLIST_ARRAY)
        found = !twplist::ForEachItem(objects, [&](plist_t object) { return !update(object); });
    if (!found) return blob;
    char* out = nullptr;
    uint32_t length = 0;
    if (plist_is_binary(blob.constData(), static_cast<uint32_t>(blob.size())))
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    if (!out) return blob;
    const QByteArray result(out, int(length));
    free(out);
    *ok = true;
    return result;
}

namespace {

// One record of a Manifest.mbdb: where it lies and where its digest and
// size are.
struct MbdbRecord {
    QString fileId;
    QString domain, relativePath;
    int start = 0, digest = 0, afterDigest = 0, size = 0, end = 0;
};

bool ParseMbdb(const QByteArray& bytes, QVector<MbdbRecord>* records)
{
    if (!bytes.startsWith(QByteArray("mbdb\x05\x00", 6))) return false;
    const int n = bytes.size();
    int pos = 6;
    auto text = [&](QByteArray* value) {
        if (pos + 2 > n) return false;
        const int length = (static_cast<uchar>(bytes[pos]) << 8) | static_cast<uchar>(bytes[pos + 1]);
        pos += 2;
        if (length == 0xFFFF) return true;  // absent
        if (pos + length > n) return false;
        if (value) *value = bytes.mid(pos, length);
        pos += length;
        return true;
    };
    while (pos < n) {
        MbdbRecord r;
        r.start = pos;
        QByteArray domain, path;
        if (!text(&domain) || !text(&path) || !text(nullptr)) return false;
        r.digest = pos;
        if (!text(nullptr)) return false;
        r.afterDigest = pos;
        if (!text(nullptr) || pos + 40 > n) return false;
        // mode 2, inode 8, user 4, group 4, three times 4, then the size (8)
        // and the protection class (1); the count of properties follows.
        r.size = pos + 30;
        pos += 39;
        const int properties = static_cast<uchar>(bytes[pos++]);
        for (int i = 0; i < properties; ++i)
            if (!text(nullptr) || !text(nullptr)) return false;
        r.end = pos;
        r.domain = QString::fromUtf8(domain);
        r.relativePath = QString::fromUtf8(path);
        r.fileId = ::BackupFileName(r.domain, r.relativePath);
        records->append(r);
    }
    return true;
}

QByteArray BigEndian(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i) out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

struct FileFacts {
    qint64 size = -1;
    QByteArray sha1;
};

FileFacts FactsOf(const QString& path)
{
    FileFacts facts;
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!twbackup::IsPlainFile(path) || !f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return facts;
    facts.size = f.size();
    facts.sha1 = hash.result();
    return facts;
}

// A property list of strings, data, arrays and dictionaries, as XML.
plist_t PlistOf(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Map: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), PlistOf(it.value()));
        return dict;
    }
    case QVariant::List: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) plist_array_append_item(array, PlistOf(item));
        return array;
    }
    case QVariant::ByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

QByteArray PlistXml(const QVariant& value)
{
    plist_t root = PlistOf(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    const QByteArray out = xml ? QByteArray(xml, int(length)) : QByteArray();
    free(xml);
    return out;
}

}  // namespace

QByteArray PrivacyRestoreList(const QVector<RestoreListEntry>& write, const QVector<RestoreListEntry>& remove)
{
    auto entries = [](const QVector<RestoreListEntry>& files) {
        QVariantList out;
        out.reserve(files.size());
        for (const RestoreListEntry& f : files)
            out << QVariantMap{{"Domain", f.domain}, {"RelativePath", f.relativePath}, {"Digest", f.digest}};
        return out;
    };
    return PlistXml(QVariantMap{{"Write", entries(write)}, {"Remove", entries(remove)}});
}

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
// list, and entries beyond the table, are not looked at) and takes what
// identifies each record.
void CPrivacyCleanUpThread::Resolve()
{
    if (!m_bTablesTaken || !m_pReader) return;
    PrivacyCleanUpSelection s;
    const QVector<PelloryContactNode*> contacts = m_pReader->GetContactList();
    for (int row : qAsConst(m_tickedContacts)) {
        if (row >= contacts.size() || !contacts[row]) continue;
        const PelloryContactNode* c = contacts[row];
        s.contacts << PrivacyRecord{c->GetRowId(), c->GetIdentity(),
                                    c->GetName().trimmed().isEmpty() ? c->GetPhones().trimmed() : c->GetName().trimmed()};
    }
    if (const QList<PRMessageNode*>* conversations = m_pReader->GetConversationList()) {
        for (int row : qAsConst(m_tickedMessages)) {
            if (row >= conversations->size() || !conversations->at(row)) continue;
            const PRMessageNode* c = conversations->at(row);
            PrivacyConversation ids;
            ids.shown = c->GetName().isEmpty() ? c->GetAddress() : c->GetName() + " (" + c->GetAddress() + ")";
            ids.chatRowId = c->GetChatRowId();
            ids.chatIdentity = c->GetChatIdentity();
            ids.handleId = c->GetHandleId();
            ids.handleRowIds = c->GetHandleRowIds();
            for (const PRMessageItem* item : c->GetItems())
                if (item && item->GetRowId() > 0) ids.messages << PrivacyRecord{item->GetRowId(), item->GetIdentity(), QString()};
            s.conversations << ids;
        }
    }
    const QVector<PRCallHistoryNode*> calls = m_pReader->GetCallHistoryList();
    for (int row : qAsConst(m_tickedCalls))
        if (row < calls.size() && calls[row] && calls[row]->GetRowId() > 0)
            s.calls << PrivacyRecord{calls[row]->GetRowId(), calls[row]->GetIdentity(),
                                     calls[row]->GetAddress() + " " + calls[row]->GetDate()};
    s.callDatabase = QFileInfo(m_pReader->CallHistorySource()).fileName();
    auto files = [&s](const QList<PRItemNode*>* list, const QVector<int>& ticked, const char* domain) {
        for (int row : ticked)
            if (list && row < list->size() && list->at(row))
                s.files << PrivacyBackupFile{QString::fromLatin1(domain), list->at(row)->GetRelativePath(),
                                             list->at(row)->GetGuid(), list->at(row)->GetName()};
    };
    files(m_pReader->GetAttachmentList(), m_tickedAttachments, kAttachmentDomain);
    files(m_pReader->GetSafariList(), m_tickedSafari, kSafariDomain);
    m_selection = s;
}

void CPrivacyCleanUpThread::DeviceGone()
{
    m_bDeviceGone.store(true);
}

QString CPrivacyCleanUpThread::DisconnectedText()
{
    return QStringLiteral("The device was disconnected during the clean-up, so nothing was removed from it.");
}

QString CPrivacyCleanUpThread::GetErrorText() const
{
    QMutexLocker lock(&g_cleanUpLock);
    return m_strErrorText;
}

QStringList CPrivacyCleanUpThread::GetRecordsLeft() const
{
    QMutexLocker lock(&g_cleanUpLock);
    return m_listLeft;
}

bool CPrivacyCleanUpThread::SetError(const QString& text)
{
    QMutexLocker lock(&g_cleanUpLock);
    if (m_strErrorText.isEmpty()) m_strErrorText = text;
    return false;
}

bool CPrivacyCleanUpThread::NeededFilesSent()
{
    // The databases that hold the ticked records (by backup file name).
    QList<QPair<QString, QString>> needed;  // file name, what is in it
    if (!m_selection.contacts.isEmpty())
        needed << qMakePair(QString::fromLatin1(CBackupReader::kAddressBookDb), QStringLiteral("the ticked contacts"))
               << qMakePair(QString::fromLatin1(CBackupReader::kContactImagesDb), QStringLiteral("their pictures"));
    if (!m_selection.conversations.isEmpty())
        needed << qMakePair(QString::fromLatin1(CBackupReader::kSmsDb), QStringLiteral("the ticked messages"));
    if (!m_selection.calls.isEmpty()) {
        const QStringList calls = m_selection.callDatabase.isEmpty()
                                      ? QStringList{QString::fromLatin1(CBackupReader::kCallHistoryDb),
                                                    QString::fromLatin1(CBackupReader::kOldCallHistoryDb),
                                                    QString::fromLatin1(kCallHistoryFallbackDb)}
                                      : QStringList{m_selection.callDatabase};
        for (const QString& name : calls)
            needed << qMakePair(name, QStringLiteral("the ticked calls"));
    }
    for (const QString& line : qAsConst(m_listUnsent)) {
        const QString name = QString::fromLatin1(
            QCryptographicHash::hash(CBackupThread::UnsentFileLabel(line).toUtf8(), QCryptographicHash::Sha1).toHex());
        for (const auto& file : qAsConst(needed))
            if (file.first == name)
                return SetError(line + QStringLiteral(", and ") + file.second +
                                QStringLiteral(" are in it: nothing could be removed."));
    }
    return true;
}

void CPrivacyCleanUpThread::Leave(const QString& shown)
{
    QMutexLocker lock(&g_cleanUpLock);
    m_listLeft << shown;
}

void CPrivacyCleanUpThread::Fail(Result result, const QString& text)
{
    {
        QMutexLocker lock(&g_cleanUpLock);
        m_strErrorText = text;
    }
    m_result.store(result);
    qDebug() << "privacy clean-up failed:" << text.trimmed();
    emit signaleTurnOffFindMyPhone();
}

// Backs the device up as it is now, into a folder of its own; "" when the
// backup failed (it then leaves nothing behind).
QString CPrivacyCleanUpThread::MakeFreshBackup()
{
    CBackupThread backup;
    backup.SetLongOptions(false);
    QString folder = backup.PrepareBackup(QString(), m_strDeviceId);
    // Backups are named by the second: the scan's may be of this very one.
    for (int i = 0; i < 3 && !folder.isEmpty() && (folder == m_strBackupFolder || QFileInfo::exists(folder)); ++i) {
        QThread::msleep(1000);
        folder = backup.PrepareBackup(QString(), m_strDeviceId);
    }
    if (folder.isEmpty() || QFileInfo::exists(folder)) {
        SetError(QStringLiteral("No folder for a new backup of the device."));
        return QString();
    }
    // Made only to be edited: if the program is killed, its next start removes it.
    tw::MarkPrivacyScanBackup(folder);
    backup.start(QThread::InheritPriority);
    while (!backup.wait(100))
        if (m_bStop.load() || m_bDeviceGone.load()) backup.Stop();
    // The tool found no device: it was unplugged before or during the backup.
    if (!backup.IsSucceeded() && backup.GetExitCode() == tw::kNoDeviceExitCode) m_bDeviceGone.store(true);
    m_bDeviceLocked.store(backup.IsDeviceLocked());
    m_bBackupEncrypted.store(backup.IsBackupEncrypted());
    if (!backup.IsSucceeded()) {
        SetError(backup.GetErrorText().trimmed().isEmpty() ? QStringLiteral("The device could not be backed up.")
                                                           : backup.GetErrorText().trimmed());
        return QString();
    }
    m_listUnsent = backup.GetUnsentFiles();
    return folder;
}

void CPrivacyCleanUpThread::RemoveWorkBackup(const QString& folder)
{
    // Once the run is stopped (the program ends), the removal goes on the
    // program's remover, which ends it in time, the private databases
    // first: the program's end does not wait on a phone's files.
    if (m_bStop.load())
        tw::ProgramRemover().Remove(folder);
    else
        tw::RemoveBackup(folder);
}

void CPrivacyCleanUpThread::run()
{
    {
        QMutexLocker lock(&g_cleanUpLock);
        m_strErrorText.clear();
        m_listLeft.clear();
    }
    m_removeFileIds.clear();
    m_writtenFiles.clear();
    m_original.clear();
    m_bRestored.store(false);
    m_bRestoring.store(false);
    m_listUnsent.clear();
    if (!tw::IsPlainDeviceId(m_strDeviceId)) {
        Fail(Result::NoBackup, QStringLiteral("No device to clean up (\"%1\")").arg(m_strDeviceId));
        return;
    }
    const PrivacyCleanUpSelection& s = m_selection;
    if (s.contacts.isEmpty() && s.conversations.isEmpty() && s.calls.isEmpty() && s.files.isEmpty()) {
        // Nothing ticked: the device is not touched at all.
        m_result.store(Result::Success);
        emit signalPrivacyCleanUpFinish();
        return;
    }
    // The clean-up starts from the device as it is now, never from the
    // scan's backup: what changed since the scan stays as it is.
    const QString fresh = MakeFreshBackup();
    if (fresh.isEmpty()) {
        if (m_bDeviceGone.load()) Fail(Result::Disconnected, DisconnectedText());
        else Fail(m_bStop.load() ? Result::Stopped : Result::BackupFailed, GetErrorText());
        return;
    }
    bool ok = NeededFilesSent();
    ok = ok && CleanFiles(fresh);
    ok = ok && CleanContacts(fresh);
    ok = ok && CleanMessages(fresh);
    ok = ok && CleanCallHistory(fresh);
    ok = ok && UpdateManifest(fresh);
    if (!ok || m_bStop.load() || m_bDeviceGone.load()) {
        RemoveWorkBackup(fresh);
        // Restoring would put back the records the user meant to delete while
        // telling them they are gone.
        Fail(!ok ? Result::EditFailed : m_bDeviceGone.load() ? Result::Disconnected : Result::Stopped,
             !ok ? GetErrorText() : m_bDeviceGone.load() ? DisconnectedText() : GetErrorText());
        return;
    }
    // Nothing to delete was found as the scan saw it: nothing to restore.
    const bool restoring = !m_writtenFiles.isEmpty() || !m_removeFileIds.isEmpty();
    m_bRestoring.store(restoring);
    const int restored = restoring ? RestoreBackup(fresh) : 0;
    // A phone restarts once it has taken a backup back, and may be gone
    // before this run ends.
    if (restoring && restored == 0) m_bRestored.store(true);
    RemoveWorkBackup(fresh);
    if (restored != 0) return;
    // The backups of the scans hold exactly what the user erased.
    if (m_bStop.load())
        tw::ProgramRemover().RemovePrivacyScans(m_strDeviceId);
    else
        m_bScanBackupsRemoved.store(tw::RemovePrivacyScanBackups(m_strDeviceId));
    m_result.store(Result::Success);
    emit signalPrivacyCleanUpFinish();
}

bool CPrivacyCleanUpThread::CleanContacts(const QString& folder)
{
    const QVector<PrivacyRecord>& contacts = m_selection.contacts;
    if (contacts.isEmpty()) return true;
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kAddressBookDb)});
    IdSet found;
    QString error;
    bool changed = false;
    if (!path.isEmpty()) {
        RememberOriginal(path);
        const bool ok = EditDatabase(path, QStringLiteral("the address book"), [&](Editor& db) {
            IdSet ids;
            for (const PrivacyRecord& c : contacts) ids.insert(c.rowId);
            db.SetIds("tw_ids", ids);
            // Each person as the address book holds it now.
            QHash<qint64, QStringList> values;
            if (db.HasTable("ABMultiValue"))
                for (const QStringList& row : db.Rows("select record_id, property, value from ABMultiValue "
                                                      "where record_id in (select id from temp.tw_ids)", {})) {
                    const qint64 property = twbackup::ParseLeadingInt64(row[1].toUtf8());
                    if (IsContactValueProperty(property) && !row[2].isEmpty())
                        values[row[0].toLongLong()] << ContactValueKey(property, row[2]);
                }
            for (const PrivacyRecord& c : contacts) {
                const QVector<QStringList> names =
                    db.Rows("select First, Last, Middle, Prefix, Suffix from ABPerson where ROWID=?", {c.rowId});
                if (!names.isEmpty() && ContactIdentity(names[0], values.value(c.rowId)) == c.identity)
                    found.insert(c.rowId);
            }
            if (found.isEmpty()) return false;
            db.SetContext(Names([&] {
                QStringList shown;
                for (const PrivacyRecord& c : contacts)
                    if (found.contains(c.rowId)) shown << c.shown;
                return shown;
            }()));
            db.SetIds("tw_ids", found);
            db.DoWhere({"ABMultiValueEntry", "ABMultiValue"},
                       "delete from ABMultiValueEntry where parent_id in "
                       "(select UID from ABMultiValue where record_id in (select id from temp.tw_ids))");
            db.DoWhere({"ABMultiValue"}, "delete from ABMultiValue where record_id in (select id from temp.tw_ids)");
            db.DoWhere({"ABGroupMembers"},
                       "delete from ABGroupMembers where member_type=0 and member_id in (select id from temp.tw_ids)");
            db.Do("delete from ABPerson where ROWID in (select id from temp.tw_ids)");
            return true;
        }, &error, &changed);
        if (!ok) return SetError(error);
        if (changed) m_writtenFiles << path;
    }
    for (const PrivacyRecord& c : contacts)
        if (!found.contains(c.rowId)) Leave(c.shown);
    if (found.isEmpty()) return true;

    // The persons' pictures, by their row ids.
    const QString images = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kContactImagesDb),
                                                       QString::fromLatin1(CBackupReader::kContactImagesDb) + ".mddata"});
    if (images.isEmpty()) return true;
    RememberOriginal(images);
    const bool ok = EditDatabase(images, QStringLiteral("the address book's pictures"), [&](Editor& db) {
        db.SetContext(QStringLiteral("the pictures of the ticked contacts"));
        db.SetIds("tw_ids", found);
        int deleted = db.DoWhere({"ABFullSizeImage"}, "delete from ABFullSizeImage where record_id in (select id from temp.tw_ids)");
        deleted += db.DoWhere({"ABThumbnailImage"}, "delete from ABThumbnailImage where record_id in (select id from temp.tw_ids)");
        deleted += db.DoWhere({"ABImage"}, "delete from ABImage where record_id in (select id from temp.tw_ids)");
        return deleted > 0;
    }, &error, &changed);
    if (!ok) return SetError(error);
    if (changed) m_writtenFiles << images;
    return true;
}

bool CPrivacyCleanUpThread::CleanMessages(const QString& folder)
{
    const QVector<PrivacyConversation>& conversations = m_selection.conversations;
    // The ticked attachments the backup still lists (CleanFiles).
    QVector<PrivacyBackupFile> attachments;
    for (const PrivacyBackupFile& f : m_selection.files)
        if (f.domain == QLatin1String(kAttachmentDomain) && m_removeFileIds.contains(::BackupFileName(f.domain, f.relativePath)))
            attachments << f;
    if (conversations.isEmpty() && attachments.isEmpty()) return true;
    const QString path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kSmsDb)});
    if (path.isEmpty()) {
        for (const PrivacyConversation& c : conversations) Leave(c.shown);
        // A file no row names can still go.
        for (const PrivacyBackupFile& f : qAsConst(attachments))
            if (!f.guid.isEmpty()) {
                m_removeFileIds.removeAll(::BackupFileName(f.domain, f.relativePath));
                Leave(f.shown);
            }
        return true;
    }
    QStringList left;
    QSet<int> attachmentsLeft;
    QString error;
    bool changed = false;
    RememberOriginal(path);
    const bool ok = EditDatabase(path, QStringLiteral("the message database"), [&](Editor& db) {
        // The current layout keeps the other party in handle and a
        // conversation in chat; the older one a conversation in its group
        // (message.group_id, with its members in group_member).
        const bool handles = db.HasTable("handle");
        const bool older = !handles && db.HasTable("group_member") && db.HasColumn("message", "group_id");
        const bool chatJoins = handles && db.HasTable("chat_message_join");
        const bool guids = db.HasColumn("message", "guid");

        // The conversations as the database holds them now: the same chat
        // with the same messages, and no message that came since; for
        // messages in no chat, the same handles and messages.
        IdSet allMessages, ticked, chats;
        for (const PrivacyConversation& c : conversations) {
            for (const PrivacyRecord& m : c.messages) allMessages.insert(m.rowId);
            if (c.chatRowId != 0) chats.insert(c.chatRowId);
            else for (qint64 h : c.handleRowIds) ticked.insert(h);
        }
        IdSet allHandles;
        if (handles) {
            // The address of every ticked handle, read in one statement.
            db.SetIds("tw_hdl", ticked);
            QHash<qint64, QString> address;
            for (const QStringList& row : db.Rows("select ROWID, id from handle where ROWID in (select id from temp.tw_hdl)", {}))
                address.insert(row[0].toLongLong(), row[1]);
            for (const PrivacyConversation& c : conversations)
                for (qint64 h : c.handleRowIds) {
                    const auto found = address.constFind(h);
                    if (c.chatRowId == 0 && found != address.constEnd() && *found == c.handleId) allHandles.insert(h);
                }
        }
        db.SetIds("tw_msg", allMessages);
        QHash<qint64, QStringList> stored;
        const QByteArray identity = guids ? "select ROWID, guid, date, text from message where ROWID in (select id from temp.tw_msg)"
                                          : "select ROWID, NULL, date, text from message where ROWID in (select id from temp.tw_msg)";
        for (const QStringList& row : db.Rows(identity, {}))
            stored.insert(row[0].toLongLong(), MessageIdentity(row[1], row[2], row[3]));
        // Each ticked chat's guid and messages now (only messages that are
        // there: a join row whose message is gone lists nothing).
        db.SetIds("tw_chat", chats);
        QHash<qint64, QString> chatGuid;
        QHash<qint64, IdSet> inChat, chatsOf;
        if (handles && db.HasTable("chat")) {
            const QByteArray sql = db.HasColumn("chat", "guid")
                                       ? "select ROWID, guid from chat where ROWID in (select id from temp.tw_chat)"
                                       : "select ROWID, '' from chat where ROWID in (select id from temp.tw_chat)";
            for (const QStringList& row : db.Rows(sql, {})) chatGuid.insert(row[0].toLongLong(), row[1]);
            if (chatJoins)
                for (const QStringList& row :
                     db.Rows("select j.chat_id, j.message_id from chat_message_join j join message m on m.ROWID = j.message_id "
                             "where j.chat_id in (select id from temp.tw_chat)", {}))
                    inChat[row[0].toLongLong()].insert(row[1].toLongLong());
            // The chats of each message a chat holds beyond those listed: a
            // message of two chats is listed in one of them only.
            IdSet unlisted;
            for (const PrivacyConversation& c : conversations) {
                if (c.chatRowId == 0) continue;
                IdSet extra = inChat.value(c.chatRowId);
                for (const PrivacyRecord& m : c.messages) extra.remove(m.rowId);
                unlisted += extra;
            }
            db.SetIds("tw_more", unlisted);
            if (!unlisted.isEmpty())
                for (const QStringList& row :
                     db.Rows("select message_id, chat_id from chat_message_join where message_id in (select id from temp.tw_more)", {}))
                    chatsOf[row[0].toLongLong()].insert(row[1].toLongLong());
        } else if (older) {
            for (const QStringList& row : db.Rows("select group_id, ROWID from message where group_id in (select id from temp.tw_chat)", {}))
                inChat[row[0].toLongLong()].insert(row[1].toLongLong());
        }
        // Messages in no chat: each handle's now, and which listed ones are
        // in a chat by now.
        db.SetIds("tw_hdl", allHandles);
        QHash<qint64, IdSet> byHandle;
        if (handles)
            for (const QStringList& row :
                 db.Rows(chatJoins ? "select handle_id, ROWID from message where handle_id in (select id from temp.tw_hdl) "
                                     "and ROWID not in (select message_id from chat_message_join)"
                                   : "select handle_id, ROWID from message where handle_id in (select id from temp.tw_hdl)", {}))
                byHandle[row[0].toLongLong()].insert(row[1].toLongLong());
        const bool loose = std::any_of(conversations.begin(), conversations.end(),
                                       [](const PrivacyConversation& c) { return c.chatRowId == 0; });
        const IdSet joined = chatJoins && loose
                                 ? db.Ids("select message_id from chat_message_join where message_id in (select id from temp.tw_msg)")
                                 : IdSet();
        IdSet messages, removedChats, personHandles;
        QStringList removed;
        for (const PrivacyConversation& c : conversations) {
            bool same = !c.messages.isEmpty() || !c.handleRowIds.isEmpty() || c.chatRowId != 0;
            IdSet listed;
            for (const PrivacyRecord& m : c.messages) {
                listed.insert(m.rowId);
                const auto now = stored.constFind(m.rowId);
                // A guid the scan read must be the same; date and text always.
                same = same && now != stored.constEnd() && SameAfterFirst(*now, m.identity) &&
                       (m.identity.value(0).isEmpty() || now->value(0) == m.identity.value(0));
            }
            IdSet own;
            if (c.chatRowId != 0) {
                // The same chat, with the messages listed and no other
                // (but those listed in another chat they lie in too).
                same = same && (older || (chatGuid.contains(c.chatRowId) &&
                                          (c.chatIdentity.isEmpty() || chatGuid.value(c.chatRowId) == c.chatIdentity)));
                const IdSet now = inChat.value(c.chatRowId);
                same = same && (handles || older) && now.contains(listed);
                for (qint64 m : now - listed) same = same && chatsOf.value(m).size() > 1;
            } else {
                for (qint64 m : listed) same = same && !joined.contains(m);
                for (qint64 h : c.handleRowIds) {
                    if (!allHandles.contains(h)) {
                        same = same && !handles;  // a layout without handles keeps none
                        continue;
                    }
                    own.insert(h);
                    for (qint64 m : byHandle.value(h)) same = same && listed.contains(m);
                }
            }
            if (!same) {
                left << c.shown;
                continue;
            }
            messages += listed;
            if (c.chatRowId != 0) removedChats.insert(c.chatRowId);
            personHandles += own;
            removed << c.shown;
        }

        // The ticked attachments: found again by their file name and, where
        // the scan saw one, their guid.
        QHash<QString, QString> relativeOf;
        QStringList filenames;
        for (const PrivacyBackupFile& f : qAsConst(attachments))
            for (const QString& name : twbackup::AttachmentFilenames(f.relativePath)) {
                filenames << name;
                relativeOf.insert(name, f.relativePath);
            }
        IdSet tickedAttachments;
        if (!attachments.isEmpty() && db.HasTable("attachment")) {
            db.SetTexts("tw_names", filenames);
            QHash<QString, QVector<QPair<qint64, QString>>> rows;
            for (const QStringList& row :
                 db.Rows("select ROWID, guid, filename from attachment where filename in (select name from temp.tw_names)", {}))
                rows[relativeOf.value(row[2])] << qMakePair(row[0].toLongLong(), row[1]);
            for (int i = 0; i < attachments.size(); ++i) {
                const PrivacyBackupFile& f = attachments[i];
                bool matched = f.guid.isEmpty();
                for (const auto& r : rows.value(f.relativePath))
                    if (f.guid.isEmpty() || r.second == f.guid) {
                        tickedAttachments.insert(r.first);
                        matched = true;
                    }
                if (!matched) attachmentsLeft.insert(i);
                else removed << f.shown;
            }
        } else {
            for (int i = 0; i < attachments.size(); ++i)
                if (!attachments[i].guid.isEmpty()) attachmentsLeft.insert(i);
        }
        if (messages.isEmpty() && removedChats.isEmpty() && tickedAttachments.isEmpty()) return false;
        db.SetContext(Names(removed));

        // A message that also lies in a chat that stays keeps its place
        // there: it only leaves the chats that go.
        db.SetIds("tw_chat", removedChats);
        db.SetIds("tw_msg", messages);
        if (chatJoins)
            messages -= db.Ids("select distinct message_id from chat_message_join where message_id in (select id from temp.tw_msg) "
                               "and chat_id not in (select id from temp.tw_chat)");
        db.SetIds("tw_msg", messages);
        // Whom the messages and chats that go were with: their handles go
        // too once nothing uses them any more.
        if (handles) {
            personHandles += db.Ids("select distinct handle_id from message where ROWID in (select id from temp.tw_msg)");
            if (db.HasTable("chat_handle_join"))
                personHandles += db.Ids("select distinct handle_id from chat_handle_join where chat_id in (select id from temp.tw_chat)");
        }

        // The messages, with the attachments no other message keeps.
        IdSet orphans = tickedAttachments;
        IdSet touched;  // messages that lose a ticked attachment
        if (db.HasTable("message_attachment_join")) {
            db.SetIds("tw_att", tickedAttachments);
            touched = db.Ids("select distinct message_id from message_attachment_join "
                             "where attachment_id in (select id from temp.tw_att)") - messages;
            db.Do("delete from message_attachment_join where attachment_id in (select id from temp.tw_att)");
            const IdSet theirs = db.Ids("select distinct attachment_id from message_attachment_join "
                                        "where message_id in (select id from temp.tw_msg)");
            db.Do("delete from message_attachment_join where message_id in (select id from temp.tw_msg)");
            db.SetIds("tw_att", theirs);
            orphans += theirs - db.Ids("select distinct attachment_id from message_attachment_join "
                                       "where attachment_id in (select id from temp.tw_att)");
        }
        if (db.HasTable("attachment") && !orphans.isEmpty()) {
            db.SetIds("tw_att", orphans);
            for (const QStringList& row : db.Rows("select filename from attachment where ROWID in (select id from temp.tw_att)", {})) {
                const QString relative = twbackup::AttachmentRelativePath(row[0]);
                if (!relative.isEmpty()) m_removeFileIds << ::BackupFileName(kAttachmentDomain, relative);
            }
            db.Do("delete from attachment where ROWID in (select id from temp.tw_att)");
        }
        if (!touched.isEmpty() && db.HasColumn("message", "cache_has_attachments")) {
            db.SetIds("tw_att", touched);
            touched -= db.Ids("select distinct message_id from message_attachment_join where message_id in (select id from temp.tw_att)");
            db.SetIds("tw_att", touched);
            db.Do("update message set cache_has_attachments=0 where ROWID in (select id from temp.tw_att)");
        }
        if (messages.isEmpty() && removedChats.isEmpty()) return true;
        if (chatJoins) {
            db.Do("delete from chat_message_join where chat_id in (select id from temp.tw_chat)");
            db.Do("delete from chat_message_join where message_id in (select id from temp.tw_msg)");
        }
        db.Do("delete from message where ROWID in (select id from temp.tw_msg)");
        if (older) {
            // A group goes, with its members, once no message is left in it.
            removedChats -= db.Ids("select distinct group_id from message where group_id in (select id from temp.tw_chat)");
            db.SetIds("tw_chat", removedChats);
            db.Do("delete from group_member where group_id in (select id from temp.tw_chat)");
            db.DoWhere({"msg_group"}, "delete from msg_group where ROWID in (select id from temp.tw_chat)");
            return true;
        }
        if (!handles) return true;
        // Each ticked chat goes with its members' places in it; never a
        // member's messages in other chats.
        db.DoWhere({"chat_handle_join"}, "delete from chat_handle_join where chat_id in (select id from temp.tw_chat)");
        db.DoWhere({"chat"}, "delete from chat where ROWID in (select id from temp.tw_chat)");
        // A handle goes only when no message and no chat uses it any more.
        db.SetIds("tw_hdl", personHandles);
        IdSet unused = personHandles - db.Ids("select distinct handle_id from message where handle_id in (select id from temp.tw_hdl)");
        if (db.HasColumn("message", "other_handle"))
            unused -= db.Ids("select distinct other_handle from message where other_handle in (select id from temp.tw_hdl)");
        if (db.HasTable("chat_handle_join"))
            unused -= db.Ids("select distinct handle_id from chat_handle_join where handle_id in (select id from temp.tw_hdl)");
        db.SetIds("tw_hdl", unused);
        db.Do("delete from handle where ROWID in (select id from temp.tw_hdl)");
        return true;
    }, &error, &changed);
    if (!ok) return SetError(error);
    for (const QString& shown : qAsConst(left)) Leave(shown);
    for (int i : qAsConst(attachmentsLeft)) {
        m_removeFileIds.removeAll(::BackupFileName(attachments[i].domain, attachments[i].relativePath));
        Leave(attachments[i].shown);
    }
    if (changed) m_writtenFiles << path;
    return true;
}

bool CPrivacyCleanUpThread::CleanCallHistory(const QString& folder)
{
    const QVector<PrivacyRecord>& calls = m_selection.calls;
    if (calls.isEmpty()) return true;
    // The database the call reader listed the calls from.
    QString path;
    if (!m_selection.callDatabase.isEmpty()) path = FindBackupFile(folder, m_selection.callDatabase);
    if (path.isEmpty())
        path = FindBackupDatabase(folder, {QString::fromLatin1(CBackupReader::kCallHistoryDb),
                                           QString::fromLatin1(CBackupReader::kOldCallHistoryDb),
                                           QString::fromLatin1(kCallHistoryFallbackDb)});
    IdSet found;
    QString error;
    bool changed = false;
    if (!path.isEmpty()) {
        RememberOriginal(path);
        const bool ok = EditDatabase(path, QStringLiteral("the call history"), [&](Editor& db) {
            const bool recent = db.HasTable("ZCALLRECORD");
            QStringList shown;
            for (const PrivacyRecord& c : calls) {
                const QVector<QStringList> now = db.Rows(recent ? "select ZDATE, ZADDRESS from ZCALLRECORD where ROWID=?"
                                                                : "select date, address from call where ROWID=?",
                                                         {c.rowId});
                if (!now.isEmpty() && now[0] == c.identity) {
                    found.insert(c.rowId);
                    shown << c.shown;
                }
            }
            if (found.isEmpty()) return false;
            db.SetContext(Names(shown));
            db.SetIds("tw_ids", found);
            db.Do(recent ? "delete from ZCALLRECORD where ROWID in (select id from temp.tw_ids)"
                         : "delete from call where ROWID in (select id from temp.tw_ids)");
            return true;
        }, &error, &changed);
        if (!ok) return SetError(error);
        if (changed) m_writtenFiles << path;
    }
    for (const PrivacyRecord& c : calls)
        if (!found.contains(c.rowId)) Leave(c.shown);
    return true;
}

// The ticked files the fresh backup still lists go (UpdateManifest takes
// them out); the others are gone from the device already.
bool CPrivacyCleanUpThread::CleanFiles(const QString& folder)
{
    if (m_selection.files.isEmpty()) return true;
    QSet<QString> listed;
    QSet<QString> wanted;
    for (const PrivacyBackupFile& f : m_selection.files) wanted.insert(::BackupFileName(f.domain, f.relativePath));
    const QString manifestDb = RegularBackupFile(folder, QStringLiteral("/Manifest.db"));
    if (!manifestDb.isEmpty()) {
        Editor db(manifestDb);
        for (const QString& id : qAsConst(wanted))
            if (!db.Rows("select 1 from Files where fileID=?", {id}).isEmpty()) listed.insert(id);
        if (!db.Ok()) return SetError("Could not read the manifest of the device's backup: " + db.Error());
    } else {
        QFile file(folder + "/Manifest.mbdb");
        QVector<MbdbRecord> records;
        if (!twbackup::IsPlainFile(file.fileName()) || !file.open(QIODevice::ReadOnly) || !ParseMbdb(file.readAll(), &records))
            return SetError(QStringLiteral("Could not read the manifest of the device's backup."));
        for (const MbdbRecord& r : qAsConst(records))
            if (wanted.contains(r.fileId)) listed.insert(r.fileId);
    }
    for (const PrivacyBackupFile& f : m_selection.files) {
        const QString id = ::BackupFileName(f.domain, f.relativePath);
        // Only the file as the scan showed it: one whose content changed
        // since is left, as a changed record is.
        const QString scanned = m_strBackupFolder.isEmpty() ? QString() : FindBackupFile(m_strBackupFolder, id);
        const QString now = FindBackupFile(folder, id);
        const FileFacts facts = now.isEmpty() || scanned.isEmpty() ? FileFacts() : FactsOf(now);
        const bool same = listed.contains(id) && facts.size >= 0 && FactsOf(scanned).sha1 == facts.sha1;
        if (same) m_removeFileIds << id;
        else Leave(f.shown);
    }
    return true;
}

// Takes the files of the run out of the backup and its manifest, so that
// the restore removes them from the device too, and gives every database
// the run wrote its new size (and digest) in the manifest.
bool CPrivacyCleanUpThread::UpdateManifest(const QString& folder)
{
    m_removeFileIds.removeDuplicates();
    m_writtenFiles.removeDuplicates();
    if (m_removeFileIds.isEmpty() && m_writtenFiles.isEmpty()) return true;
    QHash<QString, FileFacts> written;
    for (const QString& path : qAsConst(m_writtenFiles)) {
        const FileFacts facts = FactsOf(path);
        if (facts.size < 0) return SetError("Could not read " + path);
        written.insert(QFileInfo(path).fileName(), facts);
    }
    const QSet<QString> removed(m_removeFileIds.begin(), m_removeFileIds.end());
    // Where each file of the run lies on the device (domain, relative path),
    // for the restore list, as the manifest names it.
    QHash<QString, QStringList> places;
    const QString manifestDb = RegularBackupFile(folder, QStringLiteral("/Manifest.db"));
    if (!manifestDb.isEmpty()) {
        QString error, refusedId;
        twplist::Refusal refusal = twplist::Refusal::None;
        bool changed = false;
        const bool ok = EditDatabase(manifestDb, QStringLiteral("the backup's manifest"), [&](Editor& db) {
            db.SetContext(QStringLiteral("the files of the clean-up"));
            for (const QString& id : removed + QSet<QString>(written.keyBegin(), written.keyEnd()))
                places.insert(id, db.Rows("select domain, relativePath from Files where fileID=?", {id}).value(0));
            db.SetContext(QStringLiteral("the ticked files"));
            for (const QString& id : removed) db.Do("delete from Files where fileID=?", {id});
            db.SetContext(QStringLiteral("the sizes of the edited databases"));
            for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
                const QByteArray blob = db.Blob("select file from Files where fileID=?", it.key());
                bool updated = false;
                const QByteArray next = twbackup::UpdatedFileBlob(blob, it->size, it->sha1, &updated, &refusal);
                if (refusal != twplist::Refusal::None) {
                    refusedId = it.key();
                    return false;  // nothing of the manifest is changed
                }
                if (updated) db.Do("update Files set file=? where fileID=?", {next, it.key()});
            }
            return true;
        }, &error, &changed);
        if (!ok) return SetError(error);
        if (!refusedId.isEmpty())
            return SetError(QStringLiteral("Could not update the backup's manifest: the record of %1 was refused (%2).")
                                .arg(refusedId, QString::fromUtf8(twplist::RefusalText(refusal))));
    } else {
        QFile file(folder + "/Manifest.mbdb");
        QVector<MbdbRecord> records;
        QByteArray bytes;
        if (twbackup::IsPlainFile(file.fileName()) && file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        file.close();
        if (!ParseMbdb(bytes, &records)) return SetError(QStringLiteral("Could not read the manifest of the device's backup."));
        QByteArray kept = bytes.left(6);
        for (const MbdbRecord& r : qAsConst(records)) {
            places.insert(r.fileId, {r.domain, r.relativePath});
            if (removed.contains(r.fileId)) continue;
            const auto w = written.constFind(r.fileId);
            if (w == written.constEnd()) {
                kept += bytes.mid(r.start, r.end - r.start);
                continue;
            }
            kept += bytes.mid(r.start, r.digest - r.start);
            kept += BigEndian(quint64(w->sha1.size()), 2) + w->sha1;
            kept += bytes.mid(r.afterDigest, r.size - r.afterDigest);
            kept += BigEndian(quint64(w->size), 8);
            kept += bytes.mid(r.size + 8, r.end - r.size - 8);
        }
        QSaveFile out(file.fileName());
        if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
            return SetError(QStringLiteral("Could not write the manifest of the device's backup."));
    }
    // The restore writes back only these files and removes only those, each
    // only while the device still has it as this backup found it.
    QVector<RestoreListEntry> write, remove;
    auto entry = [&](const QString& id, const QByteArray& digest, QVector<RestoreListEntry>* into) {
        const QStringList place = places.value(id);
        if (place.size() != 2 || digest.size() != 20) return false;
        into->append({place[0], place[1], digest});
        return true;
    };
    for (const QString& path : qAsConst(m_writtenFiles))
        if (!entry(QFileInfo(path).fileName(), m_original.value(path), &write))
            return SetError("Could not list " + path + " for the restore.");
    for (const QString& id : removed) {
        const QString place = FindBackupFile(folder, id);
        // A file the backup lists but does not carry has no content to check:
        // the device keeps it.
        if (!place.isEmpty()) entry(id, FactsOf(place).sha1, &remove);
        if (!place.isEmpty() && !QFile::remove(place)) return SetError("Could not remove " + place);
    }
    const QByteArray list = PrivacyRestoreList(write, remove);
    QSaveFile out(folder + '/' + QLatin1String(tw::kRestoreListName));
    if (list.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(list) != list.size() || !out.commit())
        return SetError(QStringLiteral("Could not write the restore list of the device's backup."));
    return true;
}

void CPrivacyCleanUpThread::RememberOriginal(const QString& path)
{
    if (!m_original.contains(path)) m_original.insert(path, FactsOf(path).sha1);
}

int CPrivacyCleanUpThread::RestoreBackup(const QString& folder)
{
    const QStringList args = {QStringLiteral("--restore"), QStringLiteral("--target"), m_strDeviceId,
                              QStringLiteral("--source"), folder};
    int exitCode = 0;
    QString errorText;
    // Ended only when the program must end now (a close waits for the
    // restore first): the tool journals what it changes, and its recovery
    // below (or at the tool's next start) finishes or undoes it.
    const tw::BackupToolResult result =
        tw::RunBackupTool(m_strToolPath, args, tw::kBackupToolTimeoutMs, &m_bStop, &exitCode, &errorText);
    if (result == tw::BackupToolResult::Crashed && m_bStop.load()) {
        Fail(Result::Stopped, RestoreStoppedText(result, exitCode));
        return -1;
    }
    if (result == tw::BackupToolResult::Failed && exitCode == tw::kRestoreChangedExitCode) {
        // The device changed one of the files while the clean-up ran: nothing
        // was restored, and a new scan starts from the device as it is now.
        QString names = errorText.trimmed();
        if (names.startsWith(QLatin1String(tw::kRestoreChangedError))) names = names.mid(int(qstrlen(tw::kRestoreChangedError)));
        const QLatin1String unchanged(" (nothing on the device was changed)");
        if (names.endsWith(unchanged)) names.chop(unchanged.size());
        Fail(Result::DeviceChanged, names);
        return -1;
    }
    if (result == tw::BackupToolResult::Failed && exitCode == tw::kNoDeviceExitCode) {
        Fail(Result::Disconnected, DisconnectedText());
        return -1;
    }
    if (result != tw::BackupToolResult::Success) {
        Fail(Result::RestoreFailed, errorText.isEmpty() ? RestoreStoppedText(result, exitCode) : errorText.trimmed());
        return -1;
    }
    return 0;
}

QString CPrivacyCleanUpThread::RestoreStoppedText(tw::BackupToolResult result, int exitCode)
{
    if (result == tw::BackupToolResult::NotStarted)
        return "The backup tool could not be started (" + m_strToolPath + "), so nothing was restored.";
    if (result != tw::BackupToolResult::Crashed && result != tw::BackupToolResult::TimedOut)
        return QString("The backup tool ended with code %1 without saying why.").arg(exitCode);
    // The tool keeps a journal of what it changes: its recovery makes the
    // device whole at once rather than at the program's next start.
    int code = 0;
    QString error;
    const bool recovered = tw::RunBackupTool(m_strToolPath, {QStringLiteral("--recover"), QStringLiteral("-q"),
                                                             QStringLiteral("--target"), m_strDeviceId},
                                             tw::kBackupToolTimeoutMs, nullptr, &code, &error)
                        == tw::BackupToolResult::Success;
    const QString stopped = result == tw::BackupToolResult::TimedOut
                                ? QStringLiteral("The restore took too long and was stopped before it was complete. ")
                                : QStringLiteral("The backup tool stopped before the restore was complete. ");
    return stopped
         + (recovered ? QStringLiteral("What it had begun was then completed or undone, so the device is whole; scan "
                                       "again to see what it holds now.")
                      : "What it had begun could not yet be completed or undone (" + error.trimmed()
                            + "); this is done when the program next starts.");
}

void CPrivacyCleanUpThread::RunMbdbBuilder(const QString& argument)
{
    int exitCode = 0;
    QString errorText;
    tw::RunBackupTool(QCoreApplication::applicationDirPath() + QStringLiteral("/mbdb_builder"), {argument},
                      tw::kBackupToolTimeoutMs, nullptr, &exitCode, &errorText);
}
