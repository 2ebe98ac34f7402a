// A database that comes from a phone or a backup is outside input: a view
// in place of a table can hold a query that never ends, and a damaged one
// can keep a step busy for as long as it likes. Every reader of such a
// database opens it here (OpenOutside), so that the same guards hold for
// all of them: the file is never created, never reached through a link
// below the folder it lies in and never waited on, SQLite reads the very
// file that was checked (and keeps its journal beside it, in that very
// folder), no view is ever read (views are off at the
// open), no name a statement reads may be a virtual table (Prepare, where
// every reader's statement is prepared; IsTable tells a reader whether a
// name is a real table), and each step ends after kStepLimitMs, or as soon
// as the reader's stop flag is set, failing like a damaged database
// (StepBound, which the clean-up's editing connection has too: the device's
// own triggers run in its steps). What a statement gives is bounded by what
// the file can hold (Statement). Shared by the program and the backup tool.
#pragma once

#include "platform/common/BeneathOpen.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace twdb {

using TableNames = std::vector<std::pair<std::string, std::string>>;  // (schema, table)
using StepFunction = int (*)(sqlite3_stmt*, const void* stepper);

// What a connection to an outside database is for.
enum class Use {
    Read,  // a reader's: its statements only read
    Edit,  // the clean-up's: its statements fire the device's own triggers
};

// The file SQLite reads is the file that was checked. An outside database
// is opened below its folder (twfs::OpenBeneath: no link, no waiting, a
// regular file), and SQLite is given that very descriptor through a VFS of
// its own, registered once: the unix VFS with two changes.
//  - The database's name is "/proc/self/fd/<folder>/<file>", <folder> the
//    descriptor of the folder the checked file lies in. SQLite names its
//    journal, write-ahead log and shared-memory index after the database
//    ("-journal", "-wal", "-shm"), so that these lie beside it in that very
//    folder, whatever happens to the folder's name meanwhile. Names are
//    taken as they are (the unix VFS would resolve them into the path they
//    came from). Nothing else is opened through this VFS: a name the file
//    itself gives (a hot journal's super-journal) is refused.
//  - The unix VFS's open call (its system call "open", which the VFSes of
//    the unix family share) sees these names: the database's own name
//    hands over the checked descriptor (on the thread that is opening it);
//    a name beside it is opened there without following a link and
//    without waiting, and must be a regular file. Every other name is
//    opened as before. Its "stat" keeps it from taking another descriptor
//    in place of the checked one (Stat).
// Locking, journals and the write-ahead log stay the unix VFS's own: the
// clean-up's editing connection writes its rollback journal (or log) beside
// the database and takes the same POSIX locks as any other connection.
namespace checked {

constexpr char kVfsName[] = "tarnwick-checked";
constexpr char kFolderPrefix[] = "/proc/self/fd/";
constexpr size_t kFolderPrefixLength = sizeof(kFolderPrefix) - 1;

// The descriptor a connection being opened on this thread is to read.
struct Handoff {
    const char* name = nullptr;
    int fd = -1;
    bool writable = false;
    bool taken = false;  // SQLite has it (and closes it)
};
inline thread_local Handoff* t_handoff = nullptr;

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
inline OpenCall g_plainOpen = nullptr;
inline StatCall g_plainStat = nullptr;
inline sqlite3_vfs* g_unix = nullptr;

// The length of "/proc/self/fd/<n>" at the start of name; 0 when it is not
// a name of this VFS's.
inline size_t FolderPartLength(const char* name)
{
    if (!name || std::strncmp(name, kFolderPrefix, kFolderPrefixLength) != 0) return 0;
    size_t n = kFolderPrefixLength;
    while (name[n] >= '0' && name[n] <= '9') ++n;
    return n > kFolderPrefixLength ? n : 0;
}

// True for "/proc/self/fd/<n>/<one name>".
inline bool IsBesideName(const char* name)
{
    const size_t folder = FolderPartLength(name);
    return folder && name[folder] == '/' && name[folder + 1] && !std::strchr(name + folder + 1, '/');
}

inline int Open(const char* path, int flags, int mode)
{
    const size_t folder = FolderPartLength(path);
    if (!folder) return g_plainOpen(path, flags, mode);
    Handoff* handoff = t_handoff;
    if (handoff && !handoff->taken && std::strcmp(path, handoff->name) == 0) {
        if ((flags & O_ACCMODE) != O_RDONLY && !handoff->writable) {
            errno = EACCES;  // SQLite then asks to read only
            return -1;
        }
        handoff->taken = true;
        return handoff->fd;
    }
    // The folder itself: SQLite syncs it after it made a journal there.
    if (path[folder] == '\0') return g_plainOpen(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
    if (!IsBesideName(path)) {
        errno = ENOENT;
        return -1;
    }
    const int fd = g_plainOpen(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// The unix VFS looks a database's name up with stat before it opens it,
// to take a descriptor it still holds for a file of that name (one a
// closed connection left while another held a lock on it) instead of
// opening one. While the checked file is handed over, its name is not
// found, so that the checked descriptor is taken; then it is that file.
inline int Stat(const char* path, struct stat* st)
{
    Handoff* handoff = t_handoff;
    if (handoff && path && std::strcmp(path, handoff->name) == 0) {
        if (!handoff->taken) {
            errno = ENOENT;
            return -1;
        }
        return ::fstat(handoff->fd, st);
    }
    return g_plainStat(path, st);
}

inline int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    if (!FolderPartLength(name) || static_cast<int>(std::strlen(name)) >= size) return SQLITE_CANTOPEN;
    std::memcpy(out, name, std::strlen(name) + 1);
    return SQLITE_OK;
}

inline int VfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const int type = flags & 0x0FFF00;
    if (type != SQLITE_OPEN_MAIN_DB) {
        // Temporary files have no name; everything else lies beside the database.
        if (name && !IsBesideName(name)) return SQLITE_CANTOPEN;
        return g_unix->xOpen(g_unix, name, file, flags, outFlags);
    }
    Handoff* handoff = t_handoff;
    if (!handoff || !name || std::strcmp(name, handoff->name) != 0) return SQLITE_CANTOPEN;
    const int rc = g_unix->xOpen(g_unix, name, file, flags, outFlags);
    if (rc == SQLITE_OK && !handoff->taken) {
        // The unix VFS took a descriptor it already held for a file of that
        // name: not necessarily the one checked.
        if (file->pMethods) file->pMethods->xClose(file);
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return rc;
}

inline sqlite3_vfs* Install()
{
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (!unix || unix->iVersion < 3 || !unix->xGetSystemCall || !unix->xSetSystemCall) return nullptr;
    static sqlite3_vfs vfs = *unix;
    vfs.pNext = nullptr;
    vfs.zName = kVfsName;
    vfs.xOpen = &VfsOpen;
    vfs.xFullPathname = &FullPathname;
    g_unix = unix;
    g_plainOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
    g_plainStat = reinterpret_cast<StatCall>(unix->xGetSystemCall(unix, "stat"));
    if (!g_plainOpen || !g_plainStat ||
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&Open)) != SQLITE_OK ||
        unix->xSetSystemCall(unix, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&Stat)) != SQLITE_OK)
        return nullptr;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? &vfs : nullptr;
}

// Registered once, at the start of the program (a static of every unit that
// includes this): the unix VFS's system calls are never changed under an
// open running on another thread.
inline sqlite3_vfs* Vfs()
{
    static sqlite3_vfs* const vfs = Install();
    return vfs;
}
inline sqlite3_vfs* const kInstalledAtStart = Vfs();

// The folder's descriptor lives as long as the connection: held by a
// function of the connection's (one no SQL of the database's own can
// call), which SQLite lets go once it closed the database, its journal and
// its log.
inline void CloseFolder(void* folder)
{
    ::close(static_cast<int>(reinterpret_cast<intptr_t>(folder)));
}
inline void NoCall(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_null(context);
}

}  // namespace checked

// Opens an outside database, relative (a/b/c) below the folder at
// folderPath: never created, never through a link below that folder, never
// waiting on what stands at a name (a FIFO), a regular file only; SQLite
// then reads that very file, and finds its journal beside it in that very
// folder (checked, above). A link on the way to the folder is followed:
// the folder is the program's choice, taken as it really is
// (ResolvedFolder.h). Views are off: a view can hold
// a query without end (a recursive one grows for as long as it is read),
// which no time limit on a step ends, as every step gives a row. Turned off
// at the open, a view fails every statement that reads it, whether the
// statement names its columns or not ("select count(*) from v"), from a
// subquery or a trigger alike: no statement passes around it, however it
// is prepared. A reader's connection also takes the schema as untrusted:
// a read evaluates of the schema only generated columns and indexes, where
// SQLite admits no function with effects whatever the setting (it takes a
// schema that names one for damage), and no reader registers a function of
// its own; untrusted, the file could not call one a reader ever did. The
// clean-up's keeps it trusted, set here rather than left to how SQLite was
// built: the device's triggers run on it as on the phone, keeping the
// phone's search tables (virtual tables, which a trigger of an untrusted
// schema may not touch) and calling the functions the clean-up gives them,
// which do nothing. Null when it does not open, with the reason in *why
// (what stood at the name, or SQLite's).
inline sqlite3* OpenOutside(const char* folderPath, const char* relative, int flags, Use use,
                            std::string* why = nullptr)
{
    sqlite3_vfs* vfs = checked::Vfs();
    if (!vfs) {
        if (why) *why = "SQLite's file layer cannot be set up";
        return nullptr;
    }
    const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0;
    twfs::BeneathFile file = twfs::OpenBeneath(folderPath ? folderPath : "", relative ? relative : "", writable);
    if (!file.Ok()) {
        if (why) *why = file.Why();
        return nullptr;
    }
    const std::string name = std::string(checked::kFolderPrefix) + std::to_string(file.folder.Get()) + "/" + file.name;
    checked::Handoff handoff;
    handoff.name = name.c_str();
    handoff.fd = file.file.Get();
    handoff.writable = file.writable;
    checked::t_handoff = &handoff;
    sqlite3* db = nullptr;
    const int mode = file.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(name.c_str(), &db,
                             (flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE | SQLITE_OPEN_READONLY |
                                        SQLITE_OPEN_URI | SQLITE_OPEN_MEMORY)) | mode,
                             checked::kVfsName);
    checked::t_handoff = nullptr;
    if (handoff.taken) file.file.Release();  // SQLite's now: it closes it with the connection
    if (rc == SQLITE_OK && !handoff.taken) rc = SQLITE_CANTOPEN;
    if (rc == SQLITE_OK) {
        void* folder = reinterpret_cast<void*>(static_cast<intptr_t>(file.folder.Release()));
        // Closed with the function, also when the function cannot be made.
        rc = sqlite3_create_function_v2(db, "tarnwick_checked_folder", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, folder,
                                        &checked::NoCall, nullptr, nullptr, &checked::CloseFolder);
    }
    auto set = [&](int option, int value) {
        int now = -1;
        if (rc == SQLITE_OK && (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value))
            rc = SQLITE_ERROR;
    };
    set(SQLITE_DBCONFIG_ENABLE_VIEW, 0);
    set(SQLITE_DBCONFIG_TRUSTED_SCHEMA, use == Use::Edit ? 1 : 0);
    if (rc == SQLITE_OK) return db;
    if (why) *why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
}

// The same for a file named by its whole path: then no part of the path
// may be a link, the folders on the way to it included (it names a file
// below a folder taken as it really is, ResolvedFolder.h).
inline sqlite3* OpenOutside(const char* path, int flags, Use use, std::string* why = nullptr)
{
    const bool absolute = path && path[0] == '/';
    return OpenOutside(absolute ? "/" : ".", path ? path + (absolute ? 1 : 0) : "", flags, use, why);
}

// True when one of the names is there as something other than an ordinary
// table of its schema: a virtual table (listed as a table, with a
// "virtual" statement), or with views too (a view is never read, the
// connection refuses it, but a reader may say it found one). A name of
// another schema than "main" and "temp" (none can be attached here) counts
// as one. step runs the look-up (under a reader's time limit).
inline bool AnyOtherThanTable(sqlite3* db, const TableNames& names, StepFunction step, const void* stepper,
                              bool views = true)
{
    for (const auto& name : names) {
        const std::string& schema = name.first;
        if (schema != "main" && schema != "temp") return true;
        sqlite3_stmt* st = nullptr;
        bool other = false;
        const std::string sql = "select 1 from " + schema + ".sqlite_master where name=? collate nocase and ("
                              + (views ? "type='view' or " : "") + "(type='table' and sql like 'create virtual%'))";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.second.c_str(), -1, SQLITE_STATIC);
            other = step(st, stepper) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        if (other) return true;
    }
    return false;
}

// An authorizer that notes every table a statement reads into
// **names (when *names is set): SQLite names each to it while it prepares
// the statement, a virtual table among them, were one named. What the
// database's own triggers read (the clean-up's deletions fire the
// device's) is the device's: they run as on the phone, keeping its search
// tables, and are never changed; a view stays refused there too (views are
// off at the open).
inline int NoteTablesRead(void* names, int action, const char* table, const char*, const char* schema,
                          const char* trigger)
{
    TableNames* into = *static_cast<TableNames**>(names);
    if (!into || action != SQLITE_READ || !table || trigger) return SQLITE_OK;
    const std::string where = schema ? schema : "main";
    for (const auto& n : *into)
        if (n.first == where && !strcasecmp(n.second.c_str(), table)) return SQLITE_OK;
    into->emplace_back(where, table);
    return SQLITE_OK;
}

// Prepares a statement that reads real tables only: a view does not
// prepare on a connection of OpenOutside's, and none of the tables it reads
// may be a virtual table. SQLITE_AUTH when one is; SQLite's own code when
// it does not prepare. For a connection of its own (the clean-up's: what
// its own statements read is held to the same rule, what the device's
// triggers they fire read is the device's, NoteTablesRead); a reader's
// Connection has the authorizer in place (Connection::Prepare).
inline int PrepareOnTables(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** st)
{
    *st = nullptr;
    TableNames read;
    TableNames* target = &read;
    sqlite3_set_authorizer(db, &NoteTablesRead, &target);
    const int rc = sqlite3_prepare_v2(db, sql, bytes, st, nullptr);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    if (rc != SQLITE_OK || !*st) return rc;
    if (!AnyOtherThanTable(db, read, [](sqlite3_stmt* s, const void*) { return sqlite3_step(s); }, nullptr, false))
        return SQLITE_OK;
    sqlite3_finalize(*st);
    *st = nullptr;
    return SQLITE_AUTH;
}

// The bound on every step of a connection to an outside database: a step
// fails (SQLITE_INTERRUPT) once it has run for longer than its limit, or as
// soon as the stop flag is set, whatever runs in it (a reader's query, or
// the device's own triggers that an edit fires). Armed afresh before each
// step; in place as the connection's progress handler for its whole life.
class StepBound {
public:
    static constexpr int kStepLimitMs = 10000;

    // stop (may be null): once set, every step fails at once.
    explicit StepBound(const std::atomic<bool>* stop = nullptr, long long limitMs = kStepLimitMs)
        : m_stop(stop), m_limitMs(limitMs)
    {
    }
    StepBound(const StepBound&) = delete;
    StepBound& operator=(const StepBound&) = delete;

    // Becomes db's progress handler: the bound must outlive the connection.
    void Install(sqlite3* db) const { sqlite3_progress_handler(db, 1000, &StepBound::Progress, const_cast<StepBound*>(this)); }
    // Starts the time limit of the next step.
    void Arm() const
    {
        m_expired = false;
        m_deadline = NowMs() + m_limitMs;
    }
    bool Stopped() const { return m_stop && m_stop->load(); }
    // True when the last step was ended by its time limit.
    bool Expired() const { return m_expired; }
    long long LimitMs() const { return m_limitMs; }

private:
    static long long NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static int Progress(void* self)
    {
        const auto* b = static_cast<const StepBound*>(self);
        if (b->Stopped()) return 1;
        if (NowMs() <= b->m_deadline) return 0;
        b->m_expired = true;
        return 1;
    }

    const std::atomic<bool>* m_stop;
    const long long m_limitMs;
    mutable long long m_deadline = 0;
    mutable bool m_expired = false;
};

class Connection {
public:
    static constexpr int kStepLimitMs = StepBound::kStepLimitMs;

    // Opens path (OpenOutside, for reading) with the first of flags that
    // works. stop (may be null) is the reader's stop flag: once set, every
    // step fails at once.
    Connection(const char* path, std::initializer_list<int> flags, const std::atomic<bool>* stop = nullptr)
        : m_bound(stop)
    {
        if (!path || !*path) return;
        for (int f : flags) {
            if (sqlite3* db = OpenOutside(path, f, Use::Read, &m_why)) {
                m_db = db;
                sqlite3_busy_timeout(m_db, 2000);
                m_bound.Install(m_db);
                // In place for the connection's life: setting it later
                // would make every statement prepared by then prepare again.
                sqlite3_set_authorizer(m_db, &NoteTablesRead, &m_reads);
                Arm();
                return;
            }
        }
    }
    ~Connection()
    {
        if (m_db) sqlite3_close(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db; }
    // Why it did not open ("" when it did).
    std::string Why() const { return m_db ? std::string() : m_why; }
    bool Stopped() const { return m_bound.Stopped(); }

    // Starts the time limit of the next step.
    void Arm() const { m_bound.Arm(); }

    // sqlite3_step under a fresh time limit.
    int Step(sqlite3_stmt* st) const
    {
        Arm();
        return sqlite3_step(st);
    }

    // True when every name is an ordinary table (not a view, not virtual).
    bool IsTable(std::initializer_list<const char*> names) const
    {
        if (!m_db) return false;
        for (const char* name : names) {
            sqlite3_stmt* st = nullptr;
            bool found = false;
            // Virtual tables are listed as tables too, with a "virtual" statement.
            if (sqlite3_prepare_v2(m_db,
                                   "select 1 from sqlite_master where type='table' and name=? collate nocase "
                                   "and sql not like 'create virtual%'",
                                   -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
                found = Step(st) == SQLITE_ROW;
            }
            sqlite3_finalize(st);
            if (!found) return false;
        }
        return true;
    }

    // True when one of the names is there as something other than an
    // ordinary table (a view, a virtual table): a reader that reads such a
    // name only where it is a table says so, rather than taking it for
    // none.
    bool HoldsOtherThanTable(std::initializer_list<const char*> names) const
    {
        TableNames tables;
        for (const char* name : names) tables.emplace_back("main", name);
        return m_db && AnyOtherThanTable(m_db, tables, &Connection::StepFor, this);
    }

    // The database as SQLite reads it (pages times page size, the pages
    // still in a write-ahead log included), asked once; 0 when it cannot
    // be told.
    long long DatabaseBytes() const
    {
        if (m_bytes < 0) m_bytes = m_db ? Pragma("PRAGMA page_count") * Pragma("PRAGMA page_size") : 0;
        return m_bytes;
    }

private:
    friend class Statement;

    // Prepares a reader's statement (PrepareOnTables): false, with *st
    // null, when it does not prepare (a view among what it reads) or reads
    // a virtual table.
    // Only a Statement steps what it prepares, under its bounds.
    bool Prepare(const char* sql, sqlite3_stmt** st) const
    {
        *st = nullptr;
        if (!m_db) return false;
        TableNames read;
        m_reads = &read;
        const int rc = sqlite3_prepare_v2(m_db, sql, -1, st, nullptr);
        m_reads = nullptr;
        if (rc == SQLITE_OK && *st && !AnyOtherThanTable(m_db, read, &Connection::StepFor, this, false)) return true;
        sqlite3_finalize(*st);
        *st = nullptr;
        return false;
    }

    long long Pragma(const char* sql) const
    {
        sqlite3_stmt* st = nullptr;
        long long value = 0;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) == SQLITE_OK && Step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return value > 0 ? value : 0;
    }
    static int StepFor(sqlite3_stmt* st, const void* self) { return static_cast<const Connection*>(self)->Step(st); }

    sqlite3* m_db = nullptr;
    std::string m_why;
    StepBound m_bound;
    mutable TableNames* m_reads = nullptr;  // what the statement being prepared reads
    mutable long long m_bytes = -1;          // DatabaseBytes, once asked
};

// A reader's statement, stepped under bounds on what it gives, set by the
// size of its database. Each row of a query over tables stems from a row of
// its own of one of them, and a table row takes at least kMinRowBytes of
// the file: a statement that gives more rows than that is joining on a key
// the phone keeps unique that this database repeats (N rows with N more
// give N x N), and is refused. So is one whose text and blob values come to
// more than kBytesPerFileByte times the file (with kByteFloor for a small
// one): a large value repeated by such a join. A refused statement fails
// every later step with SQLITE_TOOBIG, as a damaged database fails, and so
// each reader names its database as it names a damaged one. The count runs
// over the statement's whole life, resets included, so that a lookup run
// once per row of another statement is bounded the same way.
class Statement {
public:
    static constexpr long long kMinRowBytes = 4;
    static constexpr long long kRowFloor = 10000;
    static constexpr long long kBytesPerFileByte = 4;
    static constexpr long long kByteFloor = 16ll << 20;

    // Prepared on real tables only (see Connection): not prepared when it
    // does not prepare or reads a view or a virtual table.
    Statement(const Connection& db, const char* sql) : m_db(&db)
    {
        if (!sql || !*sql || !db.Prepare(sql, &m_st)) return;
        const long long file = db.DatabaseBytes();
        m_maxRows = file / kMinRowBytes > kRowFloor ? file / kMinRowBytes : kRowFloor;
        m_maxBytes = kByteFloor + kBytesPerFileByte * file;
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsPrepared() const { return m_st != nullptr; }
    sqlite3_stmt* Handle() const { return m_st; }
    // True once the statement gave more than its bounds.
    bool Refused() const { return m_refused; }

    // The next row under a fresh time limit: SQLITE_ROW, SQLITE_DONE or a
    // failure (SQLITE_TOOBIG once past the bounds).
    int Step()
    {
        if (!m_st) return SQLITE_MISUSE;
        if (m_refused) return SQLITE_TOOBIG;
        const int rc = m_db->Step(m_st);
        if (rc != SQLITE_ROW) return rc;
        long long bytes = 0;
        for (int c = 0, n = sqlite3_column_count(m_st); c < n; ++c) {
            const int type = sqlite3_column_type(m_st, c);
            if (type == SQLITE_TEXT || type == SQLITE_BLOB) bytes += sqlite3_column_bytes(m_st, c);
        }
        return Count(1, bytes) ? SQLITE_ROW : SQLITE_TOOBIG;
    }

    // A reader that joins this statement's rows with others itself (rows
    // kept by a key the file may repeat) counts what the join makes here,
    // under the same bounds: false, and the statement refused, past them.
    bool Count(long long rows, long long bytes)
    {
        m_rows += rows;
        m_bytes += bytes;
        if (m_rows > m_maxRows || m_bytes > m_maxBytes) {
            m_refused = true;
            sqlite3_reset(m_st);  // its read ends here
        }
        return !m_refused;
    }

    // Ready to run again (its bindings cleared); what it gave still counts.
    void Reset()
    {
        if (!m_st) return;
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }

private:
    const Connection* m_db;
    sqlite3_stmt* m_st = nullptr;
    long long m_rows = 0, m_bytes = 0;
    long long m_maxRows = 0, m_maxBytes = 0;
    bool m_refused = false;
};

}  // namespace twdb
