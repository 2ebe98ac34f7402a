// Tarnwick against the plain tools, on generated data of a busy real phone.
//
//   build/bin/bench_tarnwick [options]
//
// Makes the fixtures (kept in the bench folder and reused while the sizes
// stay the same), then for every work runs the program's side and the plain
// tool doing the same work as pairs, so that a change of the machine's load
// falls on both halves of a pair; which side runs first alternates from
// pair to pair (A B, B A, ...), so that neither always finds the caches
// the other left. One warm-up pair, then --runs timed pairs, every run in
// a fresh process. The ratio is the median of the pairs' ratios, with the
// smallest and largest; a ratio of two medians of unpaired runs would mix
// the load of different moments. The table also gives each side's median
// time, the peak memory (getrusage of each run's process, the largest of
// the timed runs) and the load average when the work began.
//
// Both sides of a row are timed the same way, and nothing is taken off
// either. Where the program's side can run as a process of its own that
// does the work and ends (the readers and the carver through bench_read,
// the backup tool, the start-up up to the window shown against
// bench_bare_dialog), both sides are whole processes, from the fork to the
// exit (or to SHOWN). Where it needs a session first (a device attached, the
// window made), both sides are timed in their processes: the program's by
// its own clock from after its start-up, the tool's by a clock preloaded
// into it (bench_clock) from when its own code starts, its libraries
// loaded, to when its last process ends. Every run starts with what earlier
// runs wrote on the disk; where the write-back of a run's own writes is part
// of the work (the big export), both sides time it the same way, syncing
// the file system they wrote to. The Disk Manager rows also give the
// longest time the window's thread went without turning its events while
// the scan ran.
//
// Options (defaults in brackets):
//   --dir <folder>        bench folder [$TMPDIR/tarnwick-bench]
//   --runs <n>            timed runs of each side [3]
//   --only <a,b,...>      only these works (see --list)
//   --list                names the works and exits
//   --messages <n> [100000]  --conversations <n> [1000]  --contacts <n> [10000]
//   --calls <n> [20000]      --walk-files <n> [100000]   --backup-files <n> [20000]
//   --big-mib <n> [1024]     --small-files <n> [10000]   --carver-mib <n> [100]
//   --photos <n> [20000]     --notes <n> [100000]        --bookmarks <n> [100000]
//   --big-contacts <n> [100000]  --calendar <n> [100000]  --million-messages <n> [1000000]
//   --many-photos <n> [200000]  --copy-photos <n> [40000]  --kind-photos <n> [100000]
//   --picture-contacts <n> [5000]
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
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

using bench::Layout;
using bench::Sizes;

struct RunResult {
    bool ok = false;
    bool exited = false;  // ended by itself, whatever its exit code
    double seconds = 0;   // the work's own clock, the process's wall time up to SHOWN, or its whole wall time
    double stall = -1;    // the longest wait of the window, where the work measures it
    double ownStall = -1;  // the same without the time its thread waited for a processor
    long peakKiB = 0;     // ru_maxrss of the process and what it waited for
    QString items;
    QString errors;
};

// Runs argv with extra environment; stdout is captured, stderr passed on
// (or dropped: a program started on nothing says so on it).
RunResult RunProcess(const QStringList& args, const QStringList& env, bool dropErrors = false)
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
        if (dropErrors) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 2);
        }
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
    double shown = -1;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, int(n));
        if (shown < 0 && (output.startsWith("SHOWN\n") || output.contains("\nSHOWN\n")))
            shown = double(timer.nsecsElapsed()) / 1e9;
    }
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = shown >= 0 ? shown : double(timer.nsecsElapsed()) / 1e9;
    r.peakKiB = usage.ru_maxrss;
    r.exited = WIFEXITED(status);
    r.ok = r.exited && WEXITSTATUS(status) == 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("TIME "))
            r.seconds = line.mid(5).toDouble();
        else if (line.startsWith("ITEMS "))
            r.items = QString::fromUtf8(line.mid(6));
        else if (line.startsWith("STALL ")) {
            const QList<QByteArray> waits = line.mid(6).split(' ');
            r.stall = waits.value(0).toDouble();
            if (waits.size() > 1)
                r.ownStall = waits.value(1).toDouble();
        }
    }
    return r;
}

// How both sides of a row are timed.
enum class Timing {
    WholeProcess,  // fork to exit (or to SHOWN) on both sides
    InProcess,     // the program's own clock against the tool's preloaded one
};

struct Work {
    QString id;
    QString label;      // the program's side
    QString reference;  // the plain tool's side
    double target;      // largest ratio that meets the target; 0 for none set
    std::function<QStringList()> program;    // the command of the program's side
    std::function<QString()> tool;           // a shell command
    // Before every run of either side (0 the program, 1 the tool); not timed.
    std::function<bool(int side)> prepare;
    Timing timing = Timing::InProcess;
    double stallTarget = 0;  // longest wait of the window that meets the target; 0 where not measured
};

struct Measured {
    std::vector<double> work, tool, ratio;  // ratio: one per pair, the program's run over the tool's
    std::vector<double> stall;              // the window's longest wait of each timed run
    std::vector<double> ownStall;           // the same, without its waits for a processor
    long workPeak = 0, toolPeak = 0;
    QString items;
    QString load;  // load average when the work began
    bool ok = true;
};

// The span the preloaded clock noted in file: the first start to the last
// end of the tool's processes; -1 when nothing was noted.
double ClockSpan(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    double first = -1, last = -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> times = line.split(' ');
        if (times.size() != 2)
            continue;
        const double start = times[0].toDouble(), end = times[1].toDouble();
        if (first < 0 || start < first)
            first = start;
        last = std::max(last, end);
    }
    return first < 0 ? -1 : last - first;
}

QString LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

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

// The reference queries over the backup in folder: the same rows the
// readers produce, names found by the normalised address as the readers
// do; written as <prefix>messages.sql and so on.
bool WriteQueries(const Layout& l, const QString& folder, const QString& prefix)
{
    const QString book = Quote(l.BackupFile(folder, CBackupReader::kAddressBookDb));
    const QString normalised = QStringLiteral("replace(replace(trim(%1), ' ', ''), '-', '')");
    auto byAddress = [&](int property) {
        return QStringLiteral("(SELECT %1 AS address, min(record_id) AS record_id FROM ab.ABMultiValue WHERE property = %2 "
                              "GROUP BY address)")
            .arg(normalised.arg(QStringLiteral("value")))
            .arg(property);
    };
    // A saved phone number names the record first, else an e-mail address.
    auto named = [&](const QString& address) {
        return QStringLiteral("LEFT JOIN %1 ph ON ph.address = %3 "
                              "LEFT JOIN %2 em ON em.address = %3 "
                              "LEFT JOIN ab.ABPerson p ON p.ROWID = coalesce(ph.record_id, em.record_id)")
            .arg(byAddress(3), byAddress(4), normalised.arg(address));
    };
    const QString messages =
        QStringLiteral("ATTACH %1 AS ab;\n"
                       "SELECT m.ROWID, m.text, m.date, m.handle_id, h.id, m.is_from_me, p.First, p.Last FROM message m "
                       "LEFT JOIN handle h ON m.handle_id = h.ROWID %2;\n"
                       "SELECT * FROM chat;\n"
                       "SELECT ROWID, id FROM handle;\n"
                       "SELECT chat_id, handle_id FROM chat_handle_join;\n"
                       "SELECT message_id, chat_id FROM chat_message_join;\n")
            .arg(book, named(QStringLiteral("h.id")));
    const QString calls =
        QStringLiteral("ATTACH %1 AS ab;\n"
                       "SELECT c.ZADDRESS, c.ZDATE, c.ZDURATION, c.ZORIGINATED, c.ZCALLTYPE, c.ZLOCATION, c.ROWID, p.First, "
                       "p.Last FROM ZCALLRECORD c %2;\n")
            .arg(book, named(QStringLiteral("c.ZADDRESS")));
    const QString contacts = QStringLiteral(
        "SELECT p.ROWID, p.First, p.Last, p.Organization, p.Department, p.JobTitle, p.Note, p.Birthday, v.property, "
        "v.value FROM ABPerson p LEFT JOIN ABMultiValue v ON v.record_id = p.ROWID ORDER BY p.ROWID;\n");
    // The notes and bookmarks readers' own queries.
    const QString notes = QStringLiteral(
        "select ZTITLE,ZSUMMARY,ZMODIFICATIONDATE,ZCREATIONDATE,ZCONTENT from znote LEFT JOIN ZNOTEBODY ON "
        "ZNOTE.Z_PK = ZNOTEBODY.Z_PK;\n");
    const QString bookmarks = QStringLiteral("select TITLE,URL,id, parent,type from bookmarks;\n");
    const QString calendar = QStringLiteral(
        "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,calendar_id,"
        "supported_entity_types from calendaritem left join location on calendaritem.[location_id]=location.rowid "
        "left join Calendar on calendaritem.[calendar_id]=calendar.rowid where supported_entity_types !=8;\n");
    const QString stem = l.sql + QLatin1Char('/') + prefix;
    return WriteText(stem + QStringLiteral("messages.sql"), messages) &&
           WriteText(stem + QStringLiteral("calls.sql"), calls) && WriteText(stem + QStringLiteral("contacts.sql"), contacts) &&
           WriteText(stem + QStringLiteral("notes.sql"), notes) && WriteText(stem + QStringLiteral("bookmarks.sql"), bookmarks) &&
           WriteText(stem + QStringLiteral("calendar.sql"), calendar);
}

// What a clean-up of the first n conversations deletes, as statements.
QString CleanUpStatements(int conversations)
{
    return QStringLiteral(
               "BEGIN;\n"
               "DELETE FROM message_attachment_join WHERE message_id IN (SELECT ROWID FROM message WHERE handle_id BETWEEN 1 AND %1);\n"
               "DELETE FROM chat_message_join WHERE message_id IN (SELECT ROWID FROM message WHERE handle_id BETWEEN 1 AND %1);\n"
               "DELETE FROM message WHERE handle_id BETWEEN 1 AND %1;\n"
               "DELETE FROM chat WHERE ROWID IN (SELECT chat_id FROM chat_handle_join WHERE handle_id BETWEEN 1 AND %1);\n"
               "DELETE FROM chat_handle_join WHERE handle_id BETWEEN 1 AND %1;\n"
               "DELETE FROM handle WHERE ROWID BETWEEN 1 AND %1;\n"
               "COMMIT;\n")
        .arg(conversations);
}

// Every device image of the bench, whichever row attached it: a phone left
// attached by a row (its reference side ran last) would be the phone the
// next row's window shows.
bool DetachAll(const Layout& l)
{
    for (const QString& name : QDir(l.devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        twdev::DeviceImage(l.devices + QLatin1Char('/') + name).Detach();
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
                         "       --big-mib --small-files --carver-mib --photos --notes --bookmarks\n"
                         "       --big-contacts --calendar --million-messages --many-photos --copy-photos\n"
                         "       --kind-photos --picture-contacts\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // A work's own process: "bench_tarnwick --work <name> --dir <folder>".
    if (argc >= 5 && QByteArray(argv[1]) == "--work" && QByteArray(argv[3]) == "--dir") {
        QStringList rest;
        for (int i = 5; i < argc; ++i)
            rest << QFile::decodeName(argv[i]);
        return bench::RunWork(QString::fromUtf8(argv[2]), Layout(QFile::decodeName(argv[4])), argc, argv, rest);
    }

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
                                  {"--carver-mib", &sizes.carverMiB},    {"--photos", &sizes.photos},
                                  {"--notes", &sizes.notes},             {"--bookmarks", &sizes.bookmarks},
                                  {"--big-contacts", &sizes.bigContacts}, {"--calendar", &sizes.calendarItems},
                                  {"--million-messages", &sizes.millionMessages}, {"--many-photos", &sizes.manyPhotos},
                                  {"--copy-photos", &sizes.copyPhotos},   {"--kind-photos", &sizes.kindPhotos},
                                  {"--picture-contacts", &sizes.pictureContacts}, {"--runs", &runs}};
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
            sizes = Sizes{500, 20, 100, 200, 500, 200, 4, 100, 1, 200, 200, 200, 300, 300, 1000, 400, 400, 400, 50};
        } else {
            Usage();
            return 2;
        }
    }

    const Layout l(dir);
    const QString self = QCoreApplication::applicationFilePath();
    auto work = [&](const char* name, const QStringList& extra = {}) {
        return [self, name, l, extra] {
            return QStringList{self, QStringLiteral("--work"), QLatin1String(name), QStringLiteral("--dir"), l.root} + extra;
        };
    };
    auto command = [](const QString& text) { return [text] { return text; }; };
    const twdev::DeviceImage backupImage(l.Image("backup"));
    const twdev::DeviceImage photoImage(l.Image("photos"));
    const twdev::DeviceImage manyPhotoImage(l.Image("photos-many"));
    const QString tool = Find(QStringLiteral("AppleMobileBackup"));
    const QString backupRoot = l.out + QStringLiteral("/backup");
    // Backups of the backup device made by this build's tool: one as made,
    // one with its message database edited, and a mirror of the first that
    // rsync brings up to date.
    const QString pristineRoot = l.root + QStringLiteral("/restore-pristine");
    const QString restoreSource = l.root + QStringLiteral("/restore-source");
    const QString mirror = l.root + QStringLiteral("/rsync-mirror");
    // The device's files as a plain copy, which rsync brings up to date as
    // the clean-up's restore does the device.
    const QString deviceMirror = l.root + QStringLiteral("/device-mirror");
    const QString mirrorSms = deviceMirror + QStringLiteral("/HomeDomain/Library/SMS/sms.db");
    const QString cpTarget = l.out + QStringLiteral("/cp");
    const QString emptyDir = l.root + QStringLiteral("/empty");
    auto sqlite = [&](const QString& folder, const char* db, const QString& queries) {
        return QStringLiteral("sqlite3 -batch -readonly %1 < %2 > /dev/null")
            .arg(Quote(l.BackupFile(folder, db)), Quote(l.sql + QLatin1Char('/') + queries));
    };
    auto sqliteWork = [&](const QString& folder, const char* db, const char* queries) {
        return command(sqlite(folder, db, QLatin1String(queries)));
    };
    // The messages and calls readers run after the contacts reader, whose
    // people name their records, and the clock runs through both: so does
    // the reference's.
    auto afterContacts = [&](const QString& folder, const char* db, const char* queries) {
        return command(sqlite(folder, CBackupReader::kAddressBookDb, QStringLiteral("contacts.sql")) +
                       QStringLiteral(" && ") + sqlite(folder, db, QLatin1String(queries)));
    };
    auto emptyOut = [&] { return DetachAll(l) && Empty(l.out); };
    auto emptyOutEach = [=](int) { return emptyOut(); };
    auto findIn = [&](const twdev::DeviceImage& image, const QStringList& folders) {
        QStringList quoted;
        for (const QString& f : folders)
            quoted << Quote(image.HostPath(f));
        return QStringLiteral("find %1 -printf '%s %p\\n' > /dev/null").arg(quoted.join(QLatin1Char(' ')));
    };
    const twdev::DeviceImage walkImage(l.Image("walk"));
    QStringList cleanerFolders;
    for (int category = 2; category <= 5; ++category)
        cleanerFolders << QLatin1String(amd::CScanSystemCleanThread::CategoryFolder(category));
    // The image is made later than this list: its id is read when used.
    auto udid = [=] { return backupImage.UniqueDeviceId(); };
    auto in = [=](const QString& root) { return root + QLatin1Char('/') + udid(); };
    const QString deviceSms = backupImage.DomainFilePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    const QString pristineSms = l.BackupFile(l.readersFifth, CBackupReader::kSmsDb);
    const QStringList toolEnv{QStringLiteral("TARNWICK_REGISTRY=") + l.registry};
    auto shell = [](const QString& text) { return RunProcess({QStringLiteral("/bin/sh"), QStringLiteral("-c"), text}, {}).ok; };
    // The backup device attached, its message database as backed up, and the
    // three backups in place (made once per bench run).
    auto backupDevice = [=] {
        if (!emptyOut() || !twdev::DeviceImage(backupImage).Attach() || !bench::CopyPlainFile(pristineSms, deviceSms))
            return false;
        if (!QFileInfo::exists(l.BackupFile(in(pristineRoot), CBackupReader::kSmsDb))) {
            QDir(pristineRoot).removeRecursively();
            if (!RunProcess({tool, QStringLiteral("--backup"), QStringLiteral("--root"), pristineRoot,
                             QStringLiteral("--target"), udid(), QStringLiteral("-q")},
                            toolEnv)
                     .ok)
                return false;
        }
        const QString edited = l.BackupFile(in(restoreSource), CBackupReader::kSmsDb);
        if (!QFileInfo::exists(edited) &&
            !(shell(QStringLiteral("rm -rf %2 && mkdir -p %2 && cp -a %1 %2/").arg(Quote(in(pristineRoot)), Quote(restoreSource))) &&
              RunProcess({QStringLiteral("sqlite3"), edited, QStringLiteral("DELETE FROM message WHERE ROWID % 50 = 1;")}, {}).ok))
            return false;
        // The mirror holds the backup as made: what rsync finds changed is
        // what the tool finds changed.
        if (!QFileInfo::exists(l.BackupFile(mirror, CBackupReader::kSmsDb)) &&
            !shell(QStringLiteral("rm -rf %2 && cp -a %1 %2").arg(Quote(in(pristineRoot)), Quote(mirror))))
            return false;
        if (!QFileInfo::exists(mirrorSms) &&
            !shell(QStringLiteral("rm -rf %2 && cp -a %1 %2").arg(Quote(backupImage.DomainsDir()), Quote(deviceMirror))))
            return false;
        return shell(QStringLiteral("cp -p %1 %2 && cp -p %3 %4")
                         .arg(Quote(l.BackupFile(in(pristineRoot), CBackupReader::kSmsDb)),
                              Quote(l.BackupFile(mirror, CBackupReader::kSmsDb)), Quote(deviceSms), Quote(mirrorSms)));
    };
    const QString cleanUpSql = l.sql + QStringLiteral("/cleanup.sql");
    // The clean-up's reference: the device's files copied, the same rows
    // deleted from the copy's message database, the copy synced back onto
    // a plain copy of the device.
    auto cleanUpReference = [=](const twdev::DeviceImage& image, const QString& deviceCopy) {
        const QString copy = l.out + QStringLiteral("/cleanup");
        return QStringLiteral("cp -a %1 %2 && sqlite3 %3 < %4 && rsync -a %2/ %5/")
            .arg(Quote(image.DomainsDir()), Quote(copy), Quote(copy + QStringLiteral("/HomeDomain/Library/SMS/sms.db")),
                 Quote(cleanUpSql), Quote(deviceCopy));
    };
    // The small device: the backup device's databases and nothing else, so
    // that the clean-up's own work, not the copy of other files, is timed.
    const twdev::DeviceImage smallImage(l.Image("small"));
    const QString smallPristineRoot = l.root + QStringLiteral("/small-pristine");
    const QString smallMirror = l.root + QStringLiteral("/small-mirror");
    auto inSmall = [=](const QString& root) { return root + QLatin1Char('/') + smallImage.UniqueDeviceId(); };
    auto smallDevice = [=] {
        const QString sms = smallImage.DomainFilePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
        const QString mirrorCopy = smallMirror + QStringLiteral("/HomeDomain/Library/SMS/sms.db");
        if (!emptyOut() || !twdev::DeviceImage(smallImage).Attach() || !bench::CopyPlainFile(pristineSms, sms))
            return false;
        if (!QFileInfo::exists(l.BackupFile(inSmall(smallPristineRoot), CBackupReader::kSmsDb))) {
            QDir(smallPristineRoot).removeRecursively();
            if (!RunProcess({tool, QStringLiteral("--backup"), QStringLiteral("--root"), smallPristineRoot,
                             QStringLiteral("--target"), smallImage.UniqueDeviceId(), QStringLiteral("-q")},
                            toolEnv)
                     .ok)
                return false;
        }
        if (!QFileInfo::exists(mirrorCopy) &&
            !shell(QStringLiteral("rm -rf %2 && cp -a %1 %2").arg(Quote(smallImage.DomainsDir()), Quote(smallMirror))))
            return false;
        return shell(QStringLiteral("cp -p %1 %2").arg(Quote(sms), Quote(mirrorCopy)));
    };
    const QString privacyRoot = l.out + QStringLiteral("/privacy");
    const QString platformBackups = l.root + QStringLiteral("/MobileSync");

    // The readers and the carver as whole processes.
    const QString readRun = Find(QStringLiteral("bench_read"));
    const QStringList readEnv{QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("TARNWICK_REGISTRY=") + l.registry,
                              QStringLiteral("TARNWICK_CONFIG_DIR=") + l.config, QStringLiteral("TMPDIR=") + l.tmp};
    auto reader = [readRun](const char* name, const QString& folder) {
        return [readRun, name, folder] { return QStringList{readRun, QLatin1String(name), folder}; };
    };
    const QString clockLibrary = Find(QStringLiteral("bench_clock.so"));
    const QString clockFile = l.tmp + QStringLiteral("/tool-clock");
    const QString bareDialog = Find(QStringLiteral("bench_bare_dialog"));
    constexpr Timing whole = Timing::WholeProcess;
    constexpr Timing inProcess = Timing::InProcess;

    const std::vector<Work> works = {
        {QStringLiteral("messages"),
         QStringLiteral("messages reader (`CBackupReader::ReadMessages`), %1 messages").arg(sizes.messages),
         QStringLiteral("sqlite3 reading the contacts, then running the equivalent queries"), 3,
         reader("messages", l.readers), afterContacts(l.readers, CBackupReader::kSmsDb, "messages.sql"), emptyOutEach, whole},
        {QStringLiteral("messages-fifth"),
         QStringLiteral("messages reader, a fifth of the messages (%1)").arg(sizes.messages / 5),
         QStringLiteral("sqlite3 reading the contacts, then running the equivalent queries"), 3,
         reader("messages", l.readersFifth), afterContacts(l.readersFifth, CBackupReader::kSmsDb, "messages.sql"),
         emptyOutEach, whole},
        {QStringLiteral("messages-million"),
         QStringLiteral("messages reader, %1 messages").arg(sizes.millionMessages),
         QStringLiteral("sqlite3 reading the contacts, then running the equivalent queries"), 3,
         reader("messages", l.readersMillion), afterContacts(l.readersMillion, CBackupReader::kSmsDb, "messages.sql"),
         emptyOutEach, whole},
        {QStringLiteral("calls"), QStringLiteral("call-history reader, %1 calls").arg(sizes.calls),
         QStringLiteral("sqlite3 reading the contacts, then running the equivalent queries"), 3, reader("calls", l.readers),
         afterContacts(l.readers, CBackupReader::kCallHistoryDb, "calls.sql"), emptyOutEach, whole},
        {QStringLiteral("contacts"), QStringLiteral("contacts reader, %1 contacts").arg(sizes.contacts),
         QStringLiteral("sqlite3, one join"), 3, reader("contacts", l.readers),
         sqliteWork(l.readers, CBackupReader::kAddressBookDb, "contacts.sql"), emptyOutEach, whole},
        {QStringLiteral("contacts-big"),
         QStringLiteral("contacts reader (`CBackupReader::ReadContacts`), %1 contacts").arg(sizes.bigContacts),
         QStringLiteral("sqlite3, one join"), 3, reader("contacts", l.contactsBig),
         sqliteWork(l.contactsBig, CBackupReader::kAddressBookDb, "contacts.sql"), emptyOutEach, whole},
        {QStringLiteral("calendar"),
         QStringLiteral("calendar reader (`CBackupReader::ReadCalendar`), %1 items").arg(sizes.calendarItems),
         QStringLiteral("sqlite3 running the reader's query"), 3, reader("calendar", l.calendar),
         sqliteWork(l.calendar, CBackupReader::kCalendarDb, "calendar.sql"), emptyOutEach, whole},
        {QStringLiteral("notes"), QStringLiteral("notes reader (`CBackupReader::ReadNotes`), %1 notes").arg(sizes.notes),
         QStringLiteral("sqlite3 running the reader's query"), 3, reader("notes", l.documents),
         sqliteWork(l.documents, CBackupReader::kNotesDb, "notes.sql"), emptyOutEach, whole},
        {QStringLiteral("notes-tenth"), QStringLiteral("notes reader, a tenth of the notes (%1)").arg(qMax(1, sizes.notes / 10)),
         QStringLiteral("sqlite3 running the reader's query"), 3, reader("notes", l.documentsTenth),
         sqliteWork(l.documentsTenth, CBackupReader::kNotesDb, "notes.sql"), emptyOutEach, whole},
        {QStringLiteral("bookmarks"),
         QStringLiteral("Safari bookmarks reader (`CBackupReader::ReadBookmarks`), %1 bookmarks").arg(sizes.bookmarks),
         QStringLiteral("sqlite3 running the reader's query"), 3, reader("bookmarks", l.documents),
         sqliteWork(l.documents, CBackupReader::kBookmarksDb, "bookmarks.sql"), emptyOutEach, whole},
        {QStringLiteral("bookmarks-tenth"),
         QStringLiteral("Safari bookmarks reader, a tenth of the bookmarks (%1)").arg(qMax(1, sizes.bookmarks / 10)),
         QStringLiteral("sqlite3 running the reader's query"), 3, reader("bookmarks", l.documentsTenth),
         sqliteWork(l.documentsTenth, CBackupReader::kBookmarksDb, "bookmarks.sql"), emptyOutEach, whole},
        {QStringLiteral("cleaner-walk"), QStringLiteral("System Cleaner walk of %1 files").arg(sizes.walkFiles),
         QStringLiteral("`find -printf` over the same folders"), 2, work("cleaner-walk"),
         [=] { return findIn(walkImage, cleanerFolders); }, emptyOutEach},
        {QStringLiteral("large-walk"), QStringLiteral("Find Large Files walk of %1 files").arg(sizes.walkFiles),
         QStringLiteral("`find -printf` over the same folders"), 2, work("large-walk"),
         [=] { return findIn(walkImage, {QStringLiteral("/")}); }, emptyOutEach},
        {QStringLiteral("disk-scan"),
         QStringLiteral("Disk Manager page scan, %1 photos (click to every kind and the user-data tree listed)")
             .arg(sizes.photos),
         QStringLiteral("`find -printf` over the photo folders, then over the whole device"), 2,
         work("disk-scan", {QStringLiteral("photos"), QStringLiteral("Photo Phone")}),
         [=] {
             return findIn(photoImage, {QStringLiteral("/DCIM"), QStringLiteral("/PhotoData/Sync")}) + QStringLiteral(" && ") +
                    findIn(photoImage, {QStringLiteral("/")});
         },
         emptyOutEach, inProcess, 0.1},
        {QStringLiteral("disk-scan-many"),
         QStringLiteral("Disk Manager page scan, %1 photos (click to every kind and the user-data tree listed)")
             .arg(sizes.manyPhotos),
         QStringLiteral("`find -printf` over the photo folders, then over the whole device"), 2,
         work("disk-scan", {QStringLiteral("photos-many"), QStringLiteral("Many Photos Phone")}),
         [=] {
             return findIn(manyPhotoImage, {QStringLiteral("/DCIM"), QStringLiteral("/PhotoData/Sync")}) +
                    QStringLiteral(" && ") + findIn(manyPhotoImage, {QStringLiteral("/")});
         },
         emptyOutEach, inProcess, 0.1},
        {QStringLiteral("backup"), QStringLiteral("backup tool, %1 files: backup (whole process)").arg(sizes.backupFiles),
         QStringLiteral("`cp -a` of the same data"), 1.5,
         [=] {
             return QStringList{tool, QStringLiteral("--backup"), QStringLiteral("--root"), backupRoot,
                                QStringLiteral("--target"), udid(), QStringLiteral("-q")};
         },
         [=] { return QStringLiteral("cp -a %1 %2").arg(Quote(backupImage.DomainsDir()), Quote(cpTarget)); },
         [=](int) { return emptyOut() && twdev::DeviceImage(backupImage).Attach(); }, whole},
        {QStringLiteral("restore-full"),
         QStringLiteral("backup tool, %1 files: full restore, every file written (whole process)").arg(sizes.backupFiles),
         QStringLiteral("`cp -a` of the same data"), 1.5,
         [=] {
             return QStringList{tool, QStringLiteral("--restore"), QStringLiteral("--target"), udid(),
                                QStringLiteral("--source"), in(pristineRoot), QStringLiteral("-q")};
         },
         [=] { return QStringLiteral("cp -a %1 %2").arg(Quote(in(pristineRoot)), Quote(cpTarget)); },
         [=](int side) {
             // The program's side finds the device's files gone and puts
             // every one back; so the device is whole again for the others.
             return backupDevice() && (side != 0 || QDir(backupImage.DomainsDir()).removeRecursively());
         },
         whole},
        {QStringLiteral("restore"),
         QStringLiteral("backup tool, %1 files: restore of an edited backup, one file changed (whole process)")
             .arg(sizes.backupFiles),
         QStringLiteral("`rsync -a` over the same data"), 1.5,
         [=] {
             return QStringList{tool, QStringLiteral("--restore"), QStringLiteral("--target"), udid(),
                                QStringLiteral("--source"), in(restoreSource), QStringLiteral("-q")};
         },
         [=] { return QStringLiteral("rsync -a %1/ %2/").arg(Quote(in(restoreSource)), Quote(mirror)); },
         [=](int) { return backupDevice(); }, whole},
        {QStringLiteral("privacy-scan"),
         QStringLiteral("Privacy scan in the window (click to tables filled; the window's wait), %1 messages")
             .arg(sizes.messages / 5),
         QStringLiteral("backup tool's backup, then sqlite3 running the readers' queries"), 0, work("privacy-scan"),
         [=] {
             const QString folder = in(privacyRoot);
             return QStringLiteral("TARNWICK_REGISTRY=%7 %1 --backup --root %2 --target %3 -q > /dev/null && %4 && %5 && %6")
                 .arg(Quote(tool), Quote(privacyRoot), Quote(udid()),
                      sqlite(folder, CBackupReader::kAddressBookDb, QStringLiteral("privacy-contacts.sql")),
                      sqlite(folder, CBackupReader::kSmsDb, QStringLiteral("privacy-messages.sql")),
                      sqlite(folder, CBackupReader::kCallHistoryDb, QStringLiteral("privacy-calls.sql")), Quote(l.registry));
         },
         [=](int) { return backupDevice() && Empty(platformBackups); }, inProcess, 0.1},
        {QStringLiteral("one-click-end"),
         QStringLiteral("One-Click Copy in the window of a phone of %1 photos (backup, documents, its backup removed; "
                        "the window's wait from the backup in place on)")
             .arg(sizes.copyPhotos),
         QStringLiteral("backup tool's backup, then `rm -rf` of it"), 0, work("one-click-end"),
         [=] {
             const QString root = l.out + QStringLiteral("/one-click");
             return QStringLiteral("TARNWICK_REGISTRY=%4 %1 --backup --root %2 --target %3 -q > /dev/null && rm -rf %2")
                 .arg(Quote(tool), Quote(root), Quote(twdev::DeviceImage(l.Image("one-click")).UniqueDeviceId()),
                      Quote(l.registry));
         },
         [=](int) { return emptyOut() && twdev::DeviceImage(l.Image("one-click")).Attach(); }, inProcess, 0.1},
        {QStringLiteral("phone-leaves"),
         QStringLiteral("the leave of a phone of %1 photos in the window, its photos listed and a Privacy scan's tables "
                        "filled (to everything the pages gave up freed; the window's wait)")
             .arg(sizes.copyPhotos),
         QStringLiteral("nothing (`/bin/true`): the row gives the window's wait"), 0, work("phone-leaves"),
         command(QStringLiteral("/bin/true")),
         [=](int) { return emptyOut() && twdev::DeviceImage(l.Image("one-click")).Attach(); }, inProcess, 0.1},
        {QStringLiteral("kind-again"),
         QStringLiteral("a Disk Manager kind shown again: the Photos tile clicked a second time with %1 photos listed "
                        "(to the photos listed anew; the window's wait)")
             .arg(sizes.kindPhotos),
         QStringLiteral("nothing (`/bin/true`): the row gives the window's wait"), 0,
         work("kind-again", {QString::number(sizes.kindPhotos)}), command(QStringLiteral("/bin/true")), emptyOutEach,
         inProcess, 0.1},
        {QStringLiteral("row-click"),
         QStringLiteral("a click on a row of %1 photos listed (to its preview shown; the window's wait)").arg(sizes.kindPhotos),
         QStringLiteral("nothing (`/bin/true`): the row gives the window's wait"), 0,
         work("row-click", {QString::number(sizes.kindPhotos)}), command(QStringLiteral("/bin/true")), emptyOutEach,
         inProcess, 0.1},
        {QStringLiteral("privacy-press"),
         QStringLiteral("the Privacy scan pressed again with %1 contacts with pictures listed (Back and Scan to the "
                        "tables filled anew; the window's wait)")
             .arg(sizes.pictureContacts),
         QStringLiteral("nothing (`/bin/true`): the row gives the window's wait"), 0,
         work("privacy-press", {QString::number(sizes.pictureContacts)}), command(QStringLiteral("/bin/true")),
         emptyOutEach, inProcess, 0.1},
        {QStringLiteral("cleanup"),
         QStringLiteral("Privacy clean-up of %1 conversations (%2 messages): fresh backup, deletion, restore")
             .arg(sizes.conversations)
             .arg(sizes.messages / 5),
         QStringLiteral("`cp -a` of the device's files, sqlite3 deleting the same rows, `rsync -a` back"), 3,
         // The backup's folder is named by the device's id, read when the
         // row runs: the image does not exist yet when this list is made.
         [=] {
             return work("cleanup", {in(pristineRoot), tool, QString::number(sizes.conversations), QStringLiteral("backup")})();
         },
         [=] { return cleanUpReference(backupImage, deviceMirror); }, [=](int) { return backupDevice(); }},
        {QStringLiteral("cleanup-small"),
         QStringLiteral("Privacy clean-up of %1 conversations on a device holding only its databases (the deletion in view)")
             .arg(sizes.conversations),
         QStringLiteral("`cp -a` of the device's files, sqlite3 deleting the same rows, `rsync -a` back"), 3,
         [=] {
             return work("cleanup", {inSmall(smallPristineRoot), tool, QString::number(sizes.conversations), QStringLiteral("small")})();
         },
         [=] { return cleanUpReference(smallImage, smallMirror); }, [=](int) { return smallDevice(); }},
        {QStringLiteral("export-big"), QStringLiteral("export of one %1 MiB file, written back to the disk").arg(sizes.bigMiB),
         QStringLiteral("`cp`, then `sync -f` of its file system"), 1.3, work("export-big"),
         [=] {
             return QStringLiteral("mkdir -p %2 && cp %1 %2/ && sync -f %2/big.bin")
                 .arg(Quote(twdev::DeviceImage(l.Image("export")).HostPath(QStringLiteral("/Downloads/big.bin"))),
                      Quote(cpTarget));
         },
         emptyOutEach},
        {QStringLiteral("export-small"),
         QStringLiteral("export of %1 small files (System Cleaner export)").arg(sizes.smallFiles),
         QStringLiteral("`cp -a`"), 3, work("export-small"),
         [=] {
             return QStringLiteral("cp -a %1 %2")
                 .arg(Quote(twdev::DeviceImage(l.Image("export")).HostPath(QStringLiteral("/general_storage"))),
                      Quote(cpTarget));
         },
         emptyOutEach},
        {QStringLiteral("carver"), QStringLiteral("message carver over a %1 MiB database").arg(sizes.carverMiB),
         QStringLiteral("a byte-level text carve (`grep -a -o -b`)"), 20, reader("carver", l.carver),
         [=] {
             // Into a pipe: GNU grep writing to /dev/null stops at the
             // first match.
             return QStringLiteral("LC_ALL=C grep -a -o -b -E '[[:print:]]{4,}' %1 | wc -l > /dev/null")
                 .arg(Quote(l.carver + QLatin1Char('/') + QLatin1String(CBackupReader::kSmsDb)));
         },
         emptyOutEach, whole},
        {QStringLiteral("startup"), QStringLiteral("start-up to the window shown (whole process)"),
         QStringLiteral("a bare Qt dialog shown, a program of its own linking only Qt Widgets (whole process)"), 2,
         work("startup"),
         [=] { return QStringLiteral("QT_QPA_PLATFORM=offscreen exec %1").arg(Quote(bareDialog)); }, emptyOutEach, whole},
    };

    if (list) {
        for (const Work& w : works)
            std::printf("%-15s %s\n", w.id.toUtf8().constData(), w.label.toUtf8().constData());
        return 0;
    }
    if (!bench::MakeFixtures(l, sizes) || !WriteQueries(l, l.readers, QString()) ||
        !WriteQueries(l, in(privacyRoot), QStringLiteral("privacy-")) ||
        !WriteText(cleanUpSql, CleanUpStatements(sizes.conversations)) || !Empty(emptyDir)) {
        std::fprintf(stderr, "bench: the fixtures could not be made in %s\n", l.root.toUtf8().constData());
        return 1;
    }

    // The restores and the clean-up start from backups made by this build's tool.
    for (const QString& folder : {pristineRoot, restoreSource, mirror, deviceMirror, smallPristineRoot, smallMirror})
        QDir(folder).removeRecursively();
    const QString loadBefore = LoadAverage();
    bool allOk = true;
    std::vector<std::pair<const Work*, Measured>> results;
    for (const Work& w : works) {
        if (!only.isEmpty() && !only.contains(w.id))
            continue;
        Measured m;
        m.load = LoadAverage();
        std::fprintf(stderr, "bench: %s (load %s)\n", w.label.toUtf8().constData(), m.load.toUtf8().constData());
        for (int run = 0; run <= runs; ++run) {  // run 0 warms up
            // A pair: both sides under the same load, the one that goes
            // first taking turns.
            double pair[2] = {-1, -1};
            for (int turn = 0; turn < 2; ++turn) {
                const int side = run % 2 == 0 ? turn : 1 - turn;
                if (!w.prepare(side)) {
                    std::fprintf(stderr, "bench: cannot prepare %s\n", w.id.toUtf8().constData());
                    m.ok = false;
                    continue;
                }
                // What the last run wrote goes to the disk first: neither side
                // waits for the other's writes.
                ::sync();
                const bool clocked = side == 1 && w.timing == Timing::InProcess;
                if (clocked)
                    QFile::remove(clockFile);
                RunResult r = side == 0 ? RunProcess(w.program(), w.program().value(0) == readRun ? readEnv : toolEnv)
                                        : RunProcess({QStringLiteral("/bin/sh"), QStringLiteral("-c"), w.tool()},
                                                     clocked ? QStringList{QStringLiteral("LD_PRELOAD=") + clockLibrary,
                                                                           QStringLiteral("TW_BENCH_CLOCK=") + clockFile}
                                                             : QStringList{});
                if (clocked && r.ok && (r.seconds = ClockSpan(clockFile)) < 0) {
                    std::fprintf(stderr, "bench: %s: the tool's clock noted nothing\n", w.id.toUtf8().constData());
                    r.ok = false;
                }
                if (!r.ok) {
                    std::fprintf(stderr, "bench: %s failed (%s)\n", w.id.toUtf8().constData(),
                                 side == 0 ? "program" : "reference");
                    m.ok = false;
                    continue;
                }
                if (run == 0)
                    continue;
                pair[side] = r.seconds;
                (side == 0 ? m.work : m.tool).push_back(r.seconds);
                long& peak = side == 0 ? m.workPeak : m.toolPeak;
                peak = std::max(peak, r.peakKiB);
                if (side == 0 && !r.items.isEmpty())
                    m.items = r.items;
                if (side == 0 && r.stall >= 0)
                    m.stall.push_back(r.stall);
                if (side == 0 && r.ownStall >= 0)
                    m.ownStall.push_back(r.ownStall);
            }
            if (pair[0] >= 0 && pair[1] > 0)
                m.ratio.push_back(pair[0] / pair[1]);
        }
        DetachAll(l);
        allOk = allOk && m.ok;
        results.emplace_back(&w, m);
    }

    QTextStream out(stdout);
    out << "\n" << runs << " pairs after a warm-up pair, the side that runs first taking turns (A B, B A, ...). The ratio "
        << "is the median of the pairs' ratios (program over tool), the smallest and largest in brackets; the times are the "
        << "medians of each side. Both sides of a row are timed the same way: as whole processes (the readers and the "
        << "carver, the backup tool, the start-up), or in their processes (the rows that need a device or the window: the "
        << "program's clock from after its start-up, the tool's preloaded clock from when its own code starts to when its "
        << "last process ends). Peak memory is the largest ru_maxrss of a run.\n"
        << "Fixtures: " << sizes.Stamp() << "\n"
        << "Load average (1, 5, 15 min): " << loadBefore << " before, " << LoadAverage() << " after; " << QThread::idealThreadCount()
        << " cores.\n\n"
        << "| work | Tarnwick | same work by | reference | ratio (min-max) | target | peak memory (Tarnwick / reference) | load | met |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    std::map<QString, double> medians;
    for (const auto& [w, m] : results) {
        const double a = Median(m.work), b = Median(m.tool), ratio = Median(m.ratio);
        medians[w->id] = a;
        const auto [low, high] = m.ratio.empty() ? std::make_pair(0.0, 0.0)
                                                 : std::make_pair(*std::min_element(m.ratio.begin(), m.ratio.end()),
                                                                  *std::max_element(m.ratio.begin(), m.ratio.end()));
        const QString target = w->target > 0 ? QStringLiteral("<= %1x").arg(w->target) : QStringLiteral("none set");
        const bool stallMet = w->stallTarget <= 0 || (!m.stall.empty() && *std::max_element(m.stall.begin(), m.stall.end()) <= w->stallTarget);
        const QString met = !m.ok || m.ratio.empty() ? QStringLiteral("FAILED")
                            : w->target <= 0         ? QStringLiteral("-")
                            : ratio <= w->target && stallMet ? QStringLiteral("yes")
                                                             : QStringLiteral("no");
        out << "| " << w->label << " | " << Seconds(a) << " | " << w->reference << " | " << Seconds(b) << " | "
            << QString::number(ratio, 'f', 2) << "x (" << QString::number(low, 'f', 2) << "-" << QString::number(high, 'f', 2)
            << ") | " << target << " | " << MiB(m.workPeak) << " / " << MiB(m.toolPeak) << " | "
            << m.load.section(QLatin1Char(' '), 0, 0) << " | " << met << " |\n";
    }
    // The window's longest wait during the works that measure it.
    for (const auto& [w, m] : results) {
        if (w->stallTarget <= 0 || m.stall.empty())
            continue;
        const double longest = *std::max_element(m.stall.begin(), m.stall.end());
        out << "\nLongest wait of the window, " << w->label << ": " << QString::number(Median(m.stall) * 1000, 'f', 0)
            << " ms (median of the runs), " << QString::number(longest * 1000, 'f', 0) << " ms at most (target <= "
            << QString::number(w->stallTarget * 1000, 'f', 0) << " ms): "
            << (longest <= w->stallTarget ? "met" : "not met") << ".";
        // On a busy machine the thread also waited for a processor others had.
        if (!m.ownStall.empty())
            out << " Without the window's waits for a processor: " << QString::number(Median(m.ownStall) * 1000, 'f', 0)
                << " ms (median), " << QString::number(*std::max_element(m.ownStall.begin(), m.ownStall.end()) * 1000, 'f', 0)
                << " ms at most.";
    }
    out << "\n";
    std::map<QString, double> ratios;
    for (const auto& [w, m] : results)
        ratios[w->id] = Median(m.ratio);
    // How the readers' time grows with their rows.
    const struct {
        const char* whole;
        const char* part;
        const char* what;
        int times;
    } growth[] = {{"messages", "messages-fifth", "Messages reader: 5x the messages", 5},
                  {"messages-million", "messages", "Messages reader: 10x the messages", 10},
                  {"contacts-big", "contacts", "Contacts reader: 10x the contacts", 10},
                  {"notes", "notes-tenth", "Notes reader: 10x the notes", 10},
                  {"bookmarks", "bookmarks-tenth", "Bookmarks reader: 10x the bookmarks", 10}};
    for (const auto& g : growth) {
        const double whole = medians[QLatin1String(g.whole)], part = medians[QLatin1String(g.part)];
        if (whole > 0 && part > 0)
            out << "\n" << g.what << " take " << QString::number(whole / part, 'f', 1) << "x the time (linear: about "
                << g.times << "x); the ratio to sqlite3 goes from " << QString::number(ratios[QLatin1String(g.part)], 'f', 2)
                << "x to " << QString::number(ratios[QLatin1String(g.whole)], 'f', 2) << "x.";
    }
    out << "\n";
    out.flush();
    return allOk ? 0 : 1;
}
