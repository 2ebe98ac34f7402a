#pragma once
// Small SQLite databases for the carver and page-reader tests. Deleted rows
// must keep their bytes: secure delete and auto-vacuum are switched off
// before anything is written, and nothing is ever vacuumed.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

namespace carvertest {

inline bool Exec(sqlite3* db, const QString& sql, QString* error = nullptr)
{
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK && error) *error = QString::fromUtf8(msg ? msg : "error");
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

// Makes a database at path and runs the statements in order. journal is
// "DELETE" or "WAL" (a WAL database is checkpointed and closed, so the main
// file holds every page and the header keeps the WAL mark).
inline bool MakeDatabase(const QString& path, const QStringList& statements, QString* error,
                         int pageSize = 4096, const QString& journal = QStringLiteral("DELETE"))
{
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        if (error) *error = QStringLiteral("cannot create %1").arg(path);
        sqlite3_close(db);
        return false;
    }
    bool ok = Exec(db, QStringLiteral("PRAGMA page_size=%1").arg(pageSize), error) &&
              Exec(db, QStringLiteral("PRAGMA secure_delete=OFF"), error) &&
              Exec(db, QStringLiteral("PRAGMA auto_vacuum=NONE"), error) &&
              Exec(db, QStringLiteral("PRAGMA journal_mode=%1").arg(journal), error);
    for (const QString& s : statements) {
        if (!ok) break;
        ok = Exec(db, s, error);
        if (!ok && error) *error += QStringLiteral(" in: ") + s;
    }
    if (ok && journal == QLatin1String("WAL")) ok = Exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), error);
    sqlite3_close(db);
    return ok;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QString SqlText(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace carvertest
