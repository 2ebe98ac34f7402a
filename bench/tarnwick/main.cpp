// Tarnwick against the plain tools, on generated data of a busy real phone.
//
//   build/bin/bench_tarnwick [options]
//
// Makes the fixtures (kept in the bench folder and reused while the sizes
// stay the same), then for every work runs the program's side and the plain
// tool doing the same work in turn: one warm-up run of each, then --runs
// timed runs of each, every run in a fresh process. Prints a table of the
// median times, their ratio and the peak memory (getrusage of each run's
// process, the largest of the timed runs).
//
// Options (defaults in brackets):
//   --dir <folder>        bench folder [$TMPDIR/tarnwick-bench]
//   --runs <n>            timed runs of each side [3]
//   --only <a,b,...>      only these works (see --list)
//   --list                names the works and exits
//   --messages <n> [100000]  --conversations <n> [1000]  --contacts <n> [10000]
//   --calls <n> [20000]      --walk-files <n> [100000]   --backup-files <n> [20000]
//   --big-mib <n> [1024]     --small-files <n> [10000]   --carver-mib <n> [100]
//   --tiny                every size small (a quick check that everything runs)
//
// The exit code is 0 when every run of both sides succeeded; targets that
// are missed are marked in the table, not in the exit code.

#include "bench/tarnwick/BenchFixtures.h"
#include "bench/tarnwick/BenchWorks.h"

#include "backup/BackupReader.h"
#include "platform/devimage/DeviceImage.h"
#include "workers/ScanSystemCleanThread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using bench::Layout;
using bench::Sizes;

struct RunResult {
    bool ok = false;
    double seconds = 0;   // the work's own clock, or the process's wall time
    long peakKiB = 0;     // ru_maxrss of the process and what it waited for
    QString items;
    QString errors;
};

// Runs argv with extra environment; stdout is captured, stderr passed on.
RunResult RunProcess(const QStringList& args, const QStringList& env)
{
    RunResult r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return r;
    std::vector<QByteArray> store;
    for (const QString& a : args)
        store.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString& e : env)
        envStore.push_back(e.toUtf8());

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        for (QByteArray& e : envStore)
            ::putenv(e.data());
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    QByteArray output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, int(n));
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("TIME "))
            r.seconds = line.mid(5).toDouble();
        else if (line.startsWith("ITEMS "))
            r.items = QString::fromUtf8(line.mid(6));
    }
    return r;
}

struct Work {
    QString id;
    QString label;      // the program's side
    QString reference;  // the plain tool's side
    double target;      // largest ratio that meets the target
    std::function<QStringList()> program;    // the command of the program's side
    std::function<QString()> tool;           // a shell command
    std::function<bool()> prepare;           // before every run of either side (not timed)
};

struct Measured {
    std::vector<double> work, tool;
    long workPeak = 0, toolPeak = 0;
    QString items;
    bool ok = true;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

QString Seconds(double s)
{
    return s >= 10 ? QString::number(s, 'f', 1) + QStringLiteral(" s") : QString::number(s, 'f', 3) + QStringLiteral(" s");
}

QString MiB(long kib) { return QString::number(double(kib) / 1024.0, 'f', 0) + QStringLiteral(" MB"); }

QString Quote(const QString& path)
{
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

bool WriteText(const QString& path, const QString& text)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0 && f.commit();
}

// The reference queries: the same rows the readers produce, names found by
// the normalised address as the readers do.
bool WriteQueries(const Layout& l)
{
    const QString book = Quote(l.BackupFile(l.readers, CBackupReader::kAddressBookDb));
    const QString normalised = QStringLiteral("replace(replace(trim(%1), ' ', ''), '-', '')");
    auto byAddress = [&](int property) {
        return QStringLiteral("(SELECT %1 AS address, min(record_id) AS record_id FROM ab.ABMultiValue WHERE property = %2 "
                              "GROUP BY address)")
            .arg(normalised.arg(QStringLiteral("value")))
            .arg(property);
    };
    const QString messages =
        QStringLiteral("ATTACH %1 AS ab;\n"
                       "SELECT m.ROWID, m.text, m.date, m.handle_id, h.id, m.is_from_me, p.First, p.Last FROM message m "
                       "LEFT JOIN handle h ON m.handle_id = h.ROWID "
                       "LEFT JOIN %2 ph ON ph.address = %4 "
                       "LEFT JOIN %3 em ON em.address = %4 "
                       "LEFT JOIN ab.ABPerson p ON p.ROWID = coalesce(ph.record_id, em.record_id);\n"
                       "SELECT chat_id, handle_id FROM chat_handle_join ORDER BY handle_id, chat_id;\n")
            .arg(book, byAddress(3), byAddress(4), normalised.arg(QStringLiteral("h.id")));
    const QString calls =
        QStringLiteral("ATTACH %1 AS ab;\n"
                       "SELECT c.ZADDRESS, c.ZDATE, c.ZDURATION, c.ZORIGINATED, c.ZCALLTYPE, c.ZLOCATION, c.ROWID, p.First, "
                       "p.Last FROM ZCALLRECORD c LEFT JOIN %2 em ON em.address = %3 "
                       "LEFT JOIN ab.ABPerson p ON p.ROWID = em.record_id;\n")
            .arg(book, byAddress(4), normalised.arg(QStringLiteral("c.ZADDRESS")));
    const QString contacts = QStringLiteral(
        "SELECT p.ROWID, p.First, p.Last, p.Organization, p.Department, p.JobTitle, p.Note, p.Birthday, v.property, "
        "v.value FROM ABPerson p LEFT JOIN ABMultiValue v ON v.record_id = p.ROWID ORDER BY p.ROWID;\n");
    return WriteText(l.sql + QStringLiteral("/messages.sql"), messages) &&
           WriteText(l.sql + QStringLiteral("/calls.sql"), calls) &&
           WriteText(l.sql + QStringLiteral("/contacts.sql"), contacts);
}

bool DetachAll(const Layout& l)
{
    for (const char* name : {"walk", "export", "backup"})
        twdev::DeviceImage(l.Image(name)).Detach();
    return true;
}

bool Empty(const QString& folder)
{
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder);
}

QString Find(const QString& program)
{
    const QString here = QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
    return QFileInfo(here).isExecutable() ? here : program;
}

void Usage()
{
    std::fprintf(stderr, "usage: bench_tarnwick [--dir D] [--runs N] [--only a,b] [--list] [--tiny] [--<size> N ...]\n"
                         "sizes: --messages --conversations --contacts --calls --walk-files --backup-files\n"
                         "       --big-mib --small-files --carver-mib\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // A work's own process: "bench_tarnwick --work <name> --dir <folder>".
    if (argc >= 5 && QByteArray(argv[1]) == "--work" && QByteArray(argv[3]) == "--dir")
        return bench::RunWork(QString::fromUtf8(argv[2]), Layout(QFile::decodeName(argv[4])), argc, argv);

    QCoreApplication app(argc, argv);
    Sizes sizes;
    int runs = 3;
    QString dir = QDir::tempPath() + QStringLiteral("/tarnwick-bench");
    QStringList only;
    bool list = false;
    const QStringList args = app.arguments().mid(1);
    struct SizeOption {
        const char* name;
        int* value;
    };
    const SizeOption options[] = {{"--messages", &sizes.messages},       {"--conversations", &sizes.conversations},
                                  {"--contacts", &sizes.contacts},       {"--calls", &sizes.calls},
                                  {"--walk-files", &sizes.walkFiles},    {"--backup-files", &sizes.backupFiles},
                                  {"--big-mib", &sizes.bigMiB},          {"--small-files", &sizes.smallFiles},
                                  {"--carver-mib", &sizes.carverMiB},    {"--runs", &runs}};
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        bool matched = false;
        for (const SizeOption& o : options) {
            if (a != QLatin1String(o.name))
                continue;
            bool ok = false;
            *o.value = i + 1 < args.size() ? args[++i].toInt(&ok) : 0;
            if (!ok || *o.value < 1) {
                Usage();
                return 2;
            }
            matched = true;
        }
        if (matched)
            continue;
        if (a == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (a == QLatin1String("--only") && i + 1 < args.size()) {
            only = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--list")) {
            list = true;
        } else if (a == QLatin1String("--tiny")) {
            sizes = Sizes{500, 20, 100, 200, 500, 200, 4, 100, 1};
        } else {
            Usage();
            return 2;
        }
    }

    const Layout l(dir);
    const QString self = QCoreApplication::applicationFilePath();
    auto work = [&](const char* name) {
        return [self, name, l] { return QStringList{self, QStringLiteral("--work"), QLatin1String(name), QStringLiteral("--dir"), l.root}; };
    };
    const twdev::DeviceImage backupImage(l.Image("backup"));
    const QString tool = Find(QStringLiteral("AppleMobileBackup"));
    const QString backupRoot = l.out + QStringLiteral("/backup");
    const QString restoreSource = l.root + QStringLiteral("/restore-source");
    const QString cpTarget = l.out + QStringLiteral("/cp");
    auto sqlite = [&](const QString& folder, const char* db, const char* queries) {
        return [=] {
            return QStringLiteral("sqlite3 -batch -readonly %1 < %2 > /dev/null")
                .arg(Quote(l.BackupFile(folder, db)), Quote(l.sql + QLatin1Char('/') + QLatin1String(queries)));
        };
    };
    auto emptyOut = [&] { return DetachAll(l) && Empty(l.out); };
    auto findIn = [&](const QStringList& folders) {
        return [=] {
            QStringList quoted;
            for (const QString& f : folders)
                quoted << Quote(twdev::DeviceImage(l.Image("walk")).HostPath(f));
            return QStringLiteral("find %1 -printf '%s %p\\n' > /dev/null").arg(quoted.join(QLatin1Char(' ')));
        };
    };
    QStringList cleanerFolders;
    for (int category = 2; category <= 5; ++category)
        cleanerFolders << QLatin1String(amd::CScanSystemCleanThread::CategoryFolder(category));
    // The image is made later than this list: its id is read when used.
    auto udid = [=] { return backupImage.UniqueDeviceId(); };
    const QString deviceSms = backupImage.DomainFilePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    const QString pristineSms = l.BackupFile(l.readersFifth, CBackupReader::kSmsDb);
    const QStringList toolEnv{QStringLiteral("TARNWICK_REGISTRY=") + l.registry};

    const std::vector<Work> works = {
        {QStringLiteral("messages"),
         QStringLiteral("messages reader (`CBackupReader::ReadMessages`), %1 messages").arg(sizes.messages),
         QStringLiteral("sqlite3 running the equivalent queries"), 3, work("messages"),
         sqlite(l.readers, CBackupReader::kSmsDb, "messages.sql"), emptyOut},
        {QStringLiteral("messages-fifth"),
         QStringLiteral("messages reader, a fifth of the messages (%1)").arg(sizes.messages / 5),
         QStringLiteral("sqlite3 running the equivalent queries"), 3, work("messages-fifth"),
         sqlite(l.readersFifth, CBackupReader::kSmsDb, "messages.sql"), emptyOut},
        {QStringLiteral("calls"), QStringLiteral("call-history reader, %1 calls").arg(sizes.calls),
         QStringLiteral("sqlite3 running the equivalent queries"), 3, work("calls"),
         sqlite(l.readers, CBackupReader::kCallHistoryDb, "calls.sql"), emptyOut},
        {QStringLiteral("contacts"), QStringLiteral("contacts reader, %1 contacts").arg(sizes.contacts),
         QStringLiteral("sqlite3, one join"), 3, work("contacts"),
         sqlite(l.readers, CBackupReader::kAddressBookDb, "contacts.sql"), emptyOut},
        {QStringLiteral("cleaner-walk"), QStringLiteral("System Cleaner walk of %1 files").arg(sizes.walkFiles),
         QStringLiteral("`find -printf` over the same folders"), 2, work("cleaner-walk"), findIn(cleanerFolders),
         emptyOut},
        {QStringLiteral("large-walk"), QStringLiteral("Find Large Files walk of %1 files").arg(sizes.walkFiles),
         QStringLiteral("`find -printf` over the same folders"), 2, work("large-walk"), findIn({QStringLiteral("/")}),
         emptyOut},
        {QStringLiteral("backup"), QStringLiteral("backup tool, %1 files: backup").arg(sizes.backupFiles),
         QStringLiteral("`cp -a` of the same data"), 1.5,
         [=] {
             return QStringList{tool, QStringLiteral("--backup"), QStringLiteral("--root"), backupRoot,
                                QStringLiteral("--target"), udid(), QStringLiteral("-q")};
         },
         [=] { return QStringLiteral("cp -a %1 %2").arg(Quote(backupImage.DomainsDir()), Quote(cpTarget)); },
         [=] { return emptyOut() && twdev::DeviceImage(backupImage).Attach(); }},
        {QStringLiteral("restore"), QStringLiteral("backup tool, %1 files: restore of an edited backup").arg(sizes.backupFiles),
         QStringLiteral("`cp -a` of the same data"), 1.5,
         [=] {
             return QStringList{tool, QStringLiteral("--restore"), QStringLiteral("--target"), udid(),
                                QStringLiteral("--source"), restoreSource + QLatin1Char('/') + udid(), QStringLiteral("-q")};
         },
         [=] { return QStringLiteral("cp -a %1 %2").arg(Quote(restoreSource + QLatin1Char('/') + udid()), Quote(cpTarget)); },
         [=] {
             if (!emptyOut() || !twdev::DeviceImage(backupImage).Attach())
                 return false;
             // The device as it was backed up; the backup's message database
             // edited since (what a clean-up does before it restores).
             if (!bench::CopyPlainFile(pristineSms, deviceSms))
                 return false;
             const QString edited = l.BackupFile(restoreSource + QLatin1Char('/') + udid(), CBackupReader::kSmsDb);
             if (!QFileInfo::exists(edited)) {
                 const RunResult made = RunProcess({tool, QStringLiteral("--backup"), QStringLiteral("--root"),
                                                    restoreSource, QStringLiteral("--target"), udid(), QStringLiteral("-q")},
                                                   toolEnv);
                 if (!made.ok)
                     return false;
             }
             return RunProcess({QStringLiteral("sqlite3"), edited, QStringLiteral("DELETE FROM message WHERE ROWID % 50 = 1;")},
                               {})
                 .ok;
         }},
        {QStringLiteral("export-big"), QStringLiteral("export of one %1 MiB file").arg(sizes.bigMiB),
         QStringLiteral("`cp`"), 1.3, work("export-big"),
         [=] {
             return QStringLiteral("mkdir -p %2 && cp %1 %2/")
                 .arg(Quote(twdev::DeviceImage(l.Image("export")).HostPath(QStringLiteral("/Downloads/big.bin"))),
                      Quote(cpTarget));
         },
         emptyOut},
        {QStringLiteral("export-small"),
         QStringLiteral("export of %1 small files (System Cleaner export)").arg(sizes.smallFiles),
         QStringLiteral("`cp -a`"), 3, work("export-small"),
         [=] {
             return QStringLiteral("cp -a %1 %2")
                 .arg(Quote(twdev::DeviceImage(l.Image("export")).HostPath(QStringLiteral("/general_storage"))),
                      Quote(cpTarget));
         },
         emptyOut},
        {QStringLiteral("carver"), QStringLiteral("message carver over a %1 MiB database").arg(sizes.carverMiB),
         QStringLiteral("reading the file once (`cat`)"), 20, work("carver"),
         [=] {
             return QStringLiteral("cat %1 > /dev/null")
                 .arg(Quote(l.carver + QLatin1Char('/') + QLatin1String(CBackupReader::kSmsDb)));
         },
         emptyOut},
    };

    if (list) {
        for (const Work& w : works)
            std::printf("%-15s %s\n", w.id.toUtf8().constData(), w.label.toUtf8().constData());
        return 0;
    }
    if (!bench::MakeFixtures(l, sizes) || !WriteQueries(l)) {
        std::fprintf(stderr, "bench: the fixtures could not be made in %s\n", l.root.toUtf8().constData());
        return 1;
    }

    // The restore starts from a backup made by this build's tool.
    QDir(restoreSource).removeRecursively();
    bool allOk = true;
    std::vector<std::pair<const Work*, Measured>> results;
    for (const Work& w : works) {
        if (!only.isEmpty() && !only.contains(w.id))
            continue;
        Measured m;
        std::fprintf(stderr, "bench: %s\n", w.label.toUtf8().constData());
        for (int run = 0; run <= runs; ++run) {  // run 0 warms up
            for (int side = 0; side < 2; ++side) {
                if (!w.prepare()) {
                    std::fprintf(stderr, "bench: cannot prepare %s\n", w.id.toUtf8().constData());
                    m.ok = false;
                    continue;
                }
                const RunResult r = side == 0
                                        ? RunProcess(w.program(), toolEnv)
                                        : RunProcess({QStringLiteral("/bin/sh"), QStringLiteral("-c"), w.tool()}, {});
                if (!r.ok) {
                    std::fprintf(stderr, "bench: %s failed (%s)\n", w.id.toUtf8().constData(),
                                 side == 0 ? "program" : "reference");
                    m.ok = false;
                    continue;
                }
                if (run == 0)
                    continue;
                (side == 0 ? m.work : m.tool).push_back(r.seconds);
                long& peak = side == 0 ? m.workPeak : m.toolPeak;
                peak = std::max(peak, r.peakKiB);
                if (side == 0 && !r.items.isEmpty())
                    m.items = r.items;
            }
        }
        DetachAll(l);
        allOk = allOk && m.ok;
        results.emplace_back(&w, m);
    }

    QTextStream out(stdout);
    out << "\nMedian of " << runs << " runs after a warm-up; peak memory is the largest ru_maxrss of a run.\n"
        << "Fixtures: " << sizes.Stamp() << "\n\n"
        << "| work | Tarnwick | same work by | reference | ratio | target | peak memory (Tarnwick / reference) | met |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    double messagesFull = 0, messagesFifth = 0;
    for (const auto& [w, m] : results) {
        const double a = Median(m.work), b = Median(m.tool);
        const double ratio = b > 0 ? a / b : 0;
        if (w->id == QLatin1String("messages"))
            messagesFull = a;
        if (w->id == QLatin1String("messages-fifth"))
            messagesFifth = a;
        out << "| " << w->label << " | " << Seconds(a) << " | " << w->reference << " | " << Seconds(b) << " | "
            << QString::number(ratio, 'f', 2) << "x | <= " << w->target << "x | " << MiB(m.workPeak) << " / "
            << MiB(m.toolPeak) << " | " << (!m.ok ? "FAILED" : ratio <= w->target ? "yes" : "no") << " |\n";
    }
    if (messagesFull > 0 && messagesFifth > 0)
        out << "\nMessages reader: 5x the messages take " << QString::number(messagesFull / messagesFifth, 'f', 1)
            << "x the time (linear: about 5x).\n";
    out.flush();
    return allOk ? 0 : 1;
}
