// A database that comes from a phone or a backup is outside input: a view
// in place of a table can hold a query that never ends, and a damaged one
// can keep a step busy for as long as it likes. Every reader of such a
// database opens it here, so that the same guards hold for all of them:
// the file is never created and never reached through a link, a name that
// is read must be a real table (IsTable), and each step ends after
// kStepLimitMs, or as soon as the reader's stop flag is set, failing like a
// damaged database. Shared by the program and the backup tool.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <initializer_list>

namespace twdb {

class Connection {
public:
    static constexpr int kStepLimitMs = 10000;

    // Opens path with the first of flags that works (each with "no
    // follow" added; none creates a file). stop (may be null) is the
    // reader's stop flag: once set, every step fails at once.
    Connection(const char* path, std::initializer_list<int> flags, const std::atomic<bool>* stop = nullptr)
        : m_stop(stop)
    {
        if (!path || !*path) return;
        for (int f : flags) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path, &db, (f & ~SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
                m_db = db;
                sqlite3_busy_timeout(m_db, 2000);
                sqlite3_progress_handler(m_db, 1000, &Connection::Progress, this);
                Arm();
                return;
            }
            sqlite3_close(db);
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
    bool Stopped() const { return m_stop && m_stop->load(); }

    // Starts the time limit of the next step.
    void Arm() const { m_deadline = NowMs() + kStepLimitMs; }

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

private:
    static long long NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static int Progress(void* self)
    {
        const auto* c = static_cast<const Connection*>(self);
        return c->Stopped() || NowMs() > c->m_deadline ? 1 : 0;
    }

    sqlite3* m_db = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    mutable long long m_deadline = 0;
};

}  // namespace twdb
