// The editing connection watches every row its statements and the
// device's triggers change (SQLite's pre-update hook, part of the system's
// SQLite, whose header declares it only when asked to).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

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

#include <algorithm>
#include <cstdio>
#include <cstring>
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
// run for named in the reason. Each step is bounded as a reader's is
// (twdb::StepBound): the device's own triggers run in it, and one that
// never ends, or the clean-up's stop, fails the edit.
//
// The device's triggers may remove more than the clean-up does, or change
// what stays. So an edit first plans what it removes (Plan, PlanChange:
// the rows as they are before the first deletion), then removes exactly
// that (RemovePlanned), and before it is committed Verify checks, from
// every row any statement or trigger changed (SQLite's pre-update hook),
// that every planned row is gone and that nothing else was removed or
// changed, nor added where rows are removed.
class Editor {
public:
    Editor(const QString& path, const std::atomic<bool>* stop)
        : m_bound(stop),
          m_db(twdb::OpenOutside(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE, twdb::Use::Edit))
    {
        if (!m_db) return;
        sqlite3_busy_timeout(m_db, 2000);
        m_bound.Install(m_db);
        sqlite3_preupdate_hook(m_db, &Editor::OnChange, this);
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
        if (m_bound.Stopped()) return Failed(SQLITE_INTERRUPT);
        m_bound.Arm();
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK || Failed(rc);
    }
    // Undoes what the edit did, also after a stop. A statement that was
    // ended part-way has had SQLite undo the transaction already.
    void Rollback()
    {
        if (!m_db) return;
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        m_bound.Install(m_db);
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
    bool HasColumn(const char* table, const char* column) { return ColumnIndex(table, column) >= 0; }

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
    // Fills the temporary table temp.<name> (one integer column "id") with
    // ids: the deletions then go by sets, one pass over each table, never a
    // pass per record. Temporary tables never reach the database file.
    void SetIds(const char* name, const IdSet& ids)
    {
        Fill(name, "id INTEGER PRIMARY KEY", ids.size(), [this, &ids](sqlite3_stmt* st) {
            for (qint64 id : ids) {
                sqlite3_bind_int64(st, 1, id);
                if (Step(st) != SQLITE_DONE || sqlite3_reset(st) != SQLITE_OK) return false;
            }
            return true;
        });
    }
    void SetTexts(const char* name, const QStringList& texts)
    {
        Fill(name, "name TEXT PRIMARY KEY", texts.size(), [this, &texts](sqlite3_stmt* st) {
            for (const QString& text : texts) {
                const QByteArray bytes = text.toUtf8();
                sqlite3_bind_text(st, 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
                if (Step(st) != SQLITE_DONE || sqlite3_reset(st) != SQLITE_OK) return false;
            }
            return true;
        });
    }

    // Plans the removal of the rows of table that match where now (none
    // when the table is not there: this layout keeps nothing there) and
    // returns their row ids. Only an ordinary table with row ids can be
    // edited: anything else fails the edit.
    IdSet Plan(const char* table, const QByteArray& where)
    {
        if (!m_db || !m_error.isEmpty() || !HasTable(table) || !Editable(table)) return IdSet();
        const IdSet rows = Ids(QByteArray("select rowid from \"") + table + "\" where " + where);
        Planned& plan = PlanOf(table);
        plan.removes += rows;
        return rows;
    }
    // Plans a change of column in the rows ids of table; nothing else of
    // theirs may change.
    void PlanChange(const char* table, const IdSet& ids, const char* column)
    {
        if (ids.isEmpty() || !m_db || !m_error.isEmpty() || !Editable(table)) return;
        const int index = ColumnIndex(table, column);
        if (index < 0) {
            m_error = QStringLiteral("the table %1 has no column %2").arg(QLatin1String(table), QLatin1String(column));
            return;
        }
        Planned& plan = PlanOf(table);
        plan.changes += ids;
        plan.columns.insert(index);
    }
    // Removes the planned rows, table by table in the order planned;
    // returns how many were planned (the device's triggers may have taken
    // some of them by the time their own statement comes).
    int RemovePlanned()
    {
        int planned = 0;
        for (const QByteArray& table : qAsConst(m_order)) {
            const IdSet& rows = m_plans[table].removes;
            if (rows.isEmpty()) continue;
            planned += rows.size();
            SetIds("tw_rm", rows);
            Do("delete from \"" + m_plans[table].name + "\" where rowid in (select id from temp.tw_rm)");
        }
        return planned;
    }
    // Before the commit: every planned row is gone, and nothing else was
    // removed or changed, nor added to a table rows were removed from (a
    // row put back under another id); else the edit fails, saying what.
    // The search tables' own storage (shadow tables, which the device's
    // triggers keep in step through their virtual tables) is theirs.
    void Verify()
    {
        if (!m_db || !m_error.isEmpty()) return;
        // Each planned row was there when planned: the watch saw it go, or
        // it is still there (a trigger kept it).
        for (const QByteArray& table : qAsConst(m_order)) {
            const Planned& plan = m_plans[table];
            if (plan.gone < plan.removes.size() && m_error.isEmpty())
                m_error = QStringLiteral("the database kept %1 of %2 that were to go")
                              .arg(Count(plan.removes.size() - plan.gone), QString::fromUtf8(plan.name));
        }
        if (!m_error.isEmpty() || m_touched.isEmpty()) return;
        const QSet<QByteArray> shadows = TablesOfType("shadow");
        QStringList what;
        QList<QByteArray> tables = m_touched.keys();
        std::sort(tables.begin(), tables.end());
        for (const QByteArray& table : qAsConst(tables)) {
            if (shadows.contains(table)) continue;
            const Touched& t = m_touched[table];
            auto rows = &Editor::Count;
            if (t.removed) what << QStringLiteral("%1 of %2 removed").arg(rows(t.removed), QString::fromUtf8(t.name));
            if (t.changed) what << QStringLiteral("%1 of %2 changed").arg(rows(t.changed), QString::fromUtf8(t.name));
            if (t.added) what << QStringLiteral("%1 added to %2").arg(rows(t.added), QString::fromUtf8(t.name));
        }
        if (!what.isEmpty())
            m_error = QStringLiteral("the database's own triggers would also have removed or changed records that "
                                     "were not ticked (%1)")
                          .arg(what.join(QStringLiteral(", ")));
    }

    // The commit and the compaction after the check change no record: a
    // watch over the compaction's copy of every row would only cost.
    void EndWatch()
    {
        if (m_db) sqlite3_preupdate_hook(m_db, nullptr, nullptr);
    }

private:
    struct Planned {
        QByteArray name;  // as the clean-up names the table
        IdSet removes;
        IdSet changes;
        QSet<int> columns;  // what the changes may change
        int gone = 0;       // planned rows seen going
    };
    struct Touched {
        QByteArray name;  // as the database names the table
        int removed = 0, changed = 0, added = 0;
    };

    static QString Count(int rows) { return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows); }
    Planned& PlanOf(const char* table)
    {
        const QByteArray key = QByteArray(table).toLower();
        if (!m_plans.contains(key)) {
            m_order << key;
            m_plans[key].name = table;
        }
        return m_plans[key];
    }
    int ColumnIndex(const char* table, const char* column)
    {
        if (!HasTable(table)) return -1;
        for (const QStringList& row : Rows(QByteArray("pragma table_info(\"") + table + "\")", {}))
            if (row.value(1).compare(QLatin1String(column), Qt::CaseInsensitive) == 0) return row.value(0).toInt();
        return -1;
    }
    // The tables (lower-case names) that PRAGMA table_list gives the type.
    QSet<QByteArray> TablesOfType(const char* type, bool withoutRowid = false)
    {
        QSet<QByteArray> out;
        // Its own prepare looks into the virtual tables (their modules read
        // their storage as they connect): what it reads is the schema's.
        m_schemaOnly = true;
        const QVector<QStringList> tables = Rows("PRAGMA main.table_list", {});
        m_schemaOnly = false;
        for (const QStringList& row : tables)
            if (row.value(2) == QLatin1String(type) && (!withoutRowid || row.value(4) == QLatin1String("1")))
                out.insert(row.value(1).toUtf8().toLower());
        return out;
    }
    // What the pre-update hook tells of a row is its row id: a table
    // without one cannot be planned.
    bool Editable(const char* table)
    {
        if (m_withoutRowid.isEmpty()) m_withoutRowid = TablesOfType("table", true) << QByteArray();
        if (!m_withoutRowid.contains(QByteArray(table).toLower())) return m_error.isEmpty();
        m_error = QStringLiteral("the table %1 has no row ids").arg(QLatin1String(table));
        return false;
    }

    static bool SameValue(sqlite3_value* a, sqlite3_value* b)
    {
        const int type = sqlite3_value_type(a);
        if (type != sqlite3_value_type(b)) return false;
        switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT:
            return sqlite3_value_double(a) == sqlite3_value_double(b);
        default: {
            const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
            const int n = sqlite3_value_bytes(a);
            const void* y = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
            return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
        }
        }
    }
    // An update that changes no column but those allowed.
    static bool OnlyColumns(sqlite3* db, const QSet<int>& allowed)
    {
        for (int c = 0, n = sqlite3_preupdate_count(db); c < n; ++c) {
            if (allowed.contains(c)) continue;
            sqlite3_value* before = nullptr;
            sqlite3_value* after = nullptr;
            if (sqlite3_preupdate_old(db, c, &before) != SQLITE_OK || sqlite3_preupdate_new(db, c, &after) != SQLITE_OK ||
                !SameValue(before, after))
                return false;
        }
        return true;
    }
    // Every row that any statement or trigger is about to change in the
    // database (the temporary tables are the clean-up's own).
    static void OnChange(void* self, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64 key,
                         sqlite3_int64 newKey)
    {
        if (!schema || !table || std::strcmp(schema, "main") != 0) return;
        auto* e = static_cast<Editor*>(self);
        const QByteArray name = QByteArray(table).toLower();
        const auto found = e->m_plans.find(name);
        Planned* plan = found == e->m_plans.end() ? nullptr : &*found;
        int Touched::*count = nullptr;
        if (op == SQLITE_DELETE) {
            if (plan && plan->removes.contains(key)) ++plan->gone;
            else count = &Touched::removed;
        } else if (op == SQLITE_INSERT) {
            // A row added elsewhere (a note of what went) takes nothing away.
            if (plan && !plan->removes.isEmpty()) count = &Touched::added;
        } else if (key != newKey) {
            count = &Touched::changed;
        } else if (!(plan && plan->removes.contains(key))) {
            const bool allowed = plan && plan->changes.contains(key);
            if (!OnlyColumns(db, allowed ? plan->columns : QSet<int>())) count = &Touched::changed;
        }
        if (!count) return;
        Touched& t = e->m_touched[name];
        t.name = table;
        ++(t.*count);
    }

    // One statement for all the rows of a temporary table.
    void Fill(const char* name, const char* column, int count, const std::function<bool(sqlite3_stmt*)>& insert)
    {
        // Made anew: emptied row by row (every row shown to the watch) it
        // would cost a pass over what it held.
        Do(QByteArray("drop table if exists temp.") + name);
        Do(QByteArray("create temp table ") + name + "(" + column + ")");
        if (!m_db || !m_error.isEmpty() || count == 0) return;
        sqlite3_stmt* st = Prepare(QByteArray("insert or ignore into temp.") + name + " values (?)");
        if (!st || !insert(st)) Failed(sqlite3_errcode(m_db));
        sqlite3_finalize(st);
    }
    // A step under a fresh time limit.
    int Step(sqlite3_stmt* st)
    {
        m_bound.Arm();
        return sqlite3_step(st);
    }

    void Run(const QByteArray& sql, const QVariantList& values, const std::function<void(sqlite3_stmt*)>& onRow)
    {
        if (!m_db || !m_error.isEmpty()) return;
        if (m_bound.Stopped()) {
            Failed(SQLITE_INTERRUPT);
            return;
        }
        sqlite3_stmt* st = Prepare(sql);
        if (!st) {
            Failed(sqlite3_errcode(m_db));
            return;
        }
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
        while ((rc = Step(st)) == SQLITE_ROW) onRow(st);
        if (rc != SQLITE_DONE) Failed(rc);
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
            const int rc = m_schemaOnly ? sqlite3_prepare_v2(m_db, sql.constData(), sql.size(), &st, nullptr)
                                        : twdb::PrepareOnTables(m_db, sql.constData(), sql.size(), &st);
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
    // Keeps the first reason; returns false.
    bool Failed(int rc)
    {
        if (!m_error.isEmpty()) return false;
        if (rc == SQLITE_INTERRUPT && m_bound.Stopped())
            m_error = QStringLiteral("the clean-up was stopped");
        else if (rc == SQLITE_INTERRUPT && m_bound.Expired())
            m_error = QStringLiteral("a statement ran for more than %1 seconds (the database's own triggers run with "
                                     "every deletion)")
                          .arg(m_bound.LimitMs() / 1000);
        else
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }

    twdb::StepBound m_bound;
    sqlite3* m_db = nullptr;
    QString m_error;
    QString m_context;
    QHash<QByteArray, bool> m_tables;
    QHash<QByteArray, Planned> m_plans;  // by lower-case table name
    QVector<QByteArray> m_order;         // the tables in the order planned
    QHash<QByteArray, Touched> m_touched;
    QSet<QByteArray> m_withoutRowid;  // lower-case names, and "" once read
    bool m_schemaOnly = false;        // the statement being run lists the schema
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
// that it deleted something (*changed), what it removed and changed is
// checked (Editor::Verify), and the database is committed and compacted,
// and left whole in its main file (the restore copies only that) in the
// journal mode it had; else it is left as it was. Returns false, with the
// reason, when the deletions did not all happen, reached beyond what was
// planned, were stopped, or could not be folded into the main file.
bool EditDatabase(const QString& path, const QString& label, const std::atomic<bool>* stop,
                  const std::function<bool(Editor&)>& body, QString* error, bool* changed)
{
    *changed = false;
    const Outcome before = CommitDatabase(path);
    if (!before.ok) {
        *error = QStringLiteral("Could not open %1 of the device's backup: %2").arg(label, before.reason);
        return false;
    }
    bool ok = false;
    {
        Editor db(path, stop);
        // The deleted records must not linger in free pages.
        if (!db.IsOpen() || !db.Exec("PRAGMA secure_delete=ON;") || !db.Exec("BEGIN IMMEDIATE;")) {
            *error = QStringLiteral("Could not open %1 of the device's backup.").arg(label);
            if (!db.Ok()) *error += QStringLiteral(" (") + db.Error() + QStringLiteral(")");
        } else {
            const bool wrote = body(db);
            if (wrote) db.Verify();
            db.EndWatch();
            if (!db.Ok()) {
                *error = QStringLiteral("Could not remove %1 from %2: %3")
                             .arg(db.Context().isEmpty() ? QStringLiteral("the ticked records") : db.Context(), label,
                                  db.Error());
                db.Rollback();
            } else if (!wrote) {
                ok = true;
                db.Rollback();
            } else if (!db.Exec("COMMIT;")) {
                // Every deletion was done; writing them is what failed.
                *error = QStringLiteral("Could not save the changes to %1: %2").arg(label, db.Error());
                db.Rollback();
            } else {
                ok = *changed = true;
                // Compacting is a nicety: one cut short by its bound or a
                // stop leaves the database as committed.
                (void)db.Exec("VACUUM;");
            }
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
    // A stop ends the edit at once, also inside a statement (the device's
    // triggers run in it): whatever it changed is undone.
    const auto going = [this] { return !m_bStop.load(); };
    bool ok = NeededFilesSent();
    ok = ok && going() && CleanFiles(fresh);
    ok = ok && going() && CleanContacts(fresh);
    ok = ok && going() && CleanMessages(fresh);
    ok = ok && going() && CleanCallHistory(fresh);
    ok = ok && going() && UpdateManifest(fresh);
    if (!ok || m_bStop.load() || m_bDeviceGone.load()) {
        // It holds every contact and message of the device.
        RemoveWorkBackup(fresh);
        // Restoring would put back the records the user meant to delete while
        // telling them they are gone.
        if (m_bStop.load())
            Fail(Result::Stopped, QStringLiteral("The clean-up was stopped, so nothing was removed from the device."));
        else if (!ok)
            Fail(Result::EditFailed, GetErrorText());
        else
            Fail(Result::Disconnected, DisconnectedText());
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
        const bool ok = EditDatabase(path, QStringLiteral("the address book"), &m_bStop, [&](Editor& db) {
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
            if (db.HasTable("ABMultiValue"))
                db.Plan("ABMultiValueEntry",
                        "parent_id in (select UID from ABMultiValue where record_id in (select id from temp.tw_ids))");
            db.Plan("ABMultiValue", "record_id in (select id from temp.tw_ids)");
            db.Plan("ABGroupMembers", "member_type=0 and member_id in (select id from temp.tw_ids)");
            db.Plan("ABPerson", "ROWID in (select id from temp.tw_ids)");
            return db.RemovePlanned() > 0;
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
    const bool ok = EditDatabase(images, QStringLiteral("the address book's pictures"), &m_bStop, [&](Editor& db) {
        db.SetContext(QStringLiteral("the pictures of the ticked contacts"));
        db.SetIds("tw_ids", found);
        for (const char* table : {"ABFullSizeImage", "ABThumbnailImage", "ABImage"})
            db.Plan(table, "record_id in (select id from temp.tw_ids)");
        return db.RemovePlanned() > 0;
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
    const bool ok = EditDatabase(path, QStringLiteral("the message database"), &m_bStop, [&](Editor& db) {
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

        // Everything that goes is known before the first deletion: the
        // device's own triggers run with each one (on a phone an attachment
        // goes with its last message, a message with its last chat), and
        // what they remove can no longer be read, the attachments' file
        // names among it.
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

        // The joins of the ticked attachments and of the messages that go;
        // with them the attachments no other message keeps, and the mark
        // of a message that keeps none.
        IdSet orphans = tickedAttachments;
        IdSet touched;  // messages that lose a ticked attachment
        if (db.HasTable("message_attachment_join")) {
            db.SetIds("tw_att", tickedAttachments);
            const QByteArray going =
                "(attachment_id in (select id from temp.tw_att) or message_id in (select id from temp.tw_msg))";
            db.Plan("message_attachment_join", going);
            const IdSet theirs = db.Ids("select distinct attachment_id from message_attachment_join "
                                        "where message_id in (select id from temp.tw_msg)");
            db.SetIds("tw_more", theirs);
            orphans += theirs - db.Ids("select distinct attachment_id from message_attachment_join "
                                       "where attachment_id in (select id from temp.tw_more) and not " + going);
            if (db.HasColumn("message", "cache_has_attachments")) {
                touched = db.Ids("select distinct message_id from message_attachment_join "
                                 "where attachment_id in (select id from temp.tw_att)") - messages;
                db.SetIds("tw_more", touched);
                touched -= db.Ids("select distinct message_id from message_attachment_join "
                                  "where message_id in (select id from temp.tw_more) and not " + going);
                db.PlanChange("message", touched, "cache_has_attachments");
            }
        }
        if (db.HasTable("attachment") && !orphans.isEmpty()) {
            db.SetIds("tw_att", orphans);
            for (const QStringList& row : db.Rows("select filename from attachment where ROWID in (select id from temp.tw_att)", {})) {
                const QString relative = twbackup::AttachmentRelativePath(row[0]);
                if (!relative.isEmpty()) m_removeFileIds << ::BackupFileName(kAttachmentDomain, relative);
            }
            db.Plan("attachment", "ROWID in (select id from temp.tw_att)");
        }
        if (chatJoins)
            db.Plan("chat_message_join",
                    "chat_id in (select id from temp.tw_chat) or message_id in (select id from temp.tw_msg)");
        // The older layout keeps a message's parts beside it.
        if (db.HasColumn("msg_pieces", "message_id")) db.Plan("msg_pieces", "message_id in (select id from temp.tw_msg)");
        db.Plan("message", "ROWID in (select id from temp.tw_msg)");
        if (older) {
            // A group goes, with its members, once no message is left in it.
            removedChats -= db.Ids("select distinct group_id from message where group_id in (select id from temp.tw_chat) "
                                   "and ROWID not in (select id from temp.tw_msg)");
            db.SetIds("tw_chat", removedChats);
            db.Plan("group_member", "group_id in (select id from temp.tw_chat)");
            db.Plan("msg_group", "ROWID in (select id from temp.tw_chat)");
        } else if (handles) {
            // Each ticked chat goes with its members' places in it; never a
            // member's messages in other chats.
            db.Plan("chat_handle_join", "chat_id in (select id from temp.tw_chat)");
            db.Plan("chat", "ROWID in (select id from temp.tw_chat)");
            // A handle goes only when no message and no chat that stays uses it.
            db.SetIds("tw_hdl", personHandles);
            IdSet unused = personHandles - db.Ids("select distinct handle_id from message where handle_id in "
                                                  "(select id from temp.tw_hdl) and ROWID not in (select id from temp.tw_msg)");
            if (db.HasColumn("message", "other_handle"))
                unused -= db.Ids("select distinct other_handle from message where other_handle in (select id from temp.tw_hdl) "
                                 "and ROWID not in (select id from temp.tw_msg)");
            if (db.HasTable("chat_handle_join"))
                unused -= db.Ids("select distinct handle_id from chat_handle_join where handle_id in (select id from temp.tw_hdl) "
                                 "and chat_id not in (select id from temp.tw_chat)");
            db.SetIds("tw_hdl", unused);
            db.Plan("handle", "ROWID in (select id from temp.tw_hdl)");
        }

        // Then the deletions, in the order planned: joins first, as on the
        // phone.
        db.SetIds("tw_att", touched);
        if (!touched.isEmpty()) db.Do("update message set cache_has_attachments=0 where ROWID in (select id from temp.tw_att)");
        db.RemovePlanned();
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
        const bool ok = EditDatabase(path, QStringLiteral("the call history"), &m_bStop, [&](Editor& db) {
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
            db.Plan(recent ? "ZCALLRECORD" : "call", "ROWID in (select id from temp.tw_ids)");
            return db.RemovePlanned() > 0;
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
        Editor db(manifestDb, &m_bStop);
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
        const bool ok = EditDatabase(manifestDb, QStringLiteral("the backup's manifest"), &m_bStop, [&](Editor& db) {
            db.SetContext(QStringLiteral("the files of the clean-up"));
            for (const QString& id : removed + QSet<QString>(written.keyBegin(), written.keyEnd()))
                places.insert(id, db.Rows("select domain, relativePath from Files where fileID=?", {id}).value(0));
            db.SetContext(QStringLiteral("the ticked files"));
            db.SetTexts("tw_names", QStringList(removed.begin(), removed.end()));
            db.Plan("Files", "fileID in (select name from temp.tw_names)");
            db.SetContext(QStringLiteral("the sizes of the edited databases"));
            db.SetTexts("tw_names", written.keys());
            db.PlanChange("Files", db.Ids("select rowid from Files where fileID in (select name from temp.tw_names)"), "file");
            db.RemovePlanned();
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
