// The restore journal of the backup tool (platform/backuptool/RestoreJournal.*):
// a restore killed at any step is finished or undone by whoever comes
// next; a journal that does not fit, or cannot be read, is refused for its
// own reason, named and set aside, and holds the device no longer; and
// whatever the next step relies on (staged copies, set-aside and removed
// files, a finished backup) is on disk before it, as a preloaded trace of
// the tool's syncs, renames and removals shows.

#include "tests/backuptool/BackupFixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace twtest;

namespace {

// Runs the tool with TARNWICK_RESTORE_STOP_AT set to stopAt (0: unset).
ToolRun RunToolStoppedAt(int stopAt, const QStringList& args)
{
    if (stopAt > 0) qputenv("TARNWICK_RESTORE_STOP_AT", QByteArray::number(stopAt));
    const auto unset = qScopeGuard([] { qunsetenv("TARNWICK_RESTORE_STOP_AT"); });
    return RunTool(args, StoppableToolPath());
}

QString JournalFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tarnwick/restores";
}

QStringList JournalsLeft()
{
    return QDir(JournalFolder()).entryList({"*.journal", "*.journal.new"}, QDir::Files | QDir::Hidden | QDir::System);
}

// Whatever a row left in the journal folder (journals of any kind, those
// set aside), so that the next row starts without it.
void ClearJournals()
{
    const QDir::Filters any = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& name : QDir(JournalFolder()).entryList({"*.journal*", "*.lock.set-aside-*"}, any)) {
        const QFileInfo entry(JournalFolder() + "/" + name);
        if (entry.isDir() && !entry.isSymLink()) QDir(entry.filePath()).removeRecursively();
        else QFile::remove(entry.filePath());
    }
}

// Whatever stands at path (a folder, a FIFO, a link, a file) goes.
void RemoveEntry(const QString& path)
{
    const QFileInfo entry(path);
    if (entry.isDir() && !entry.isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

bool WriteFileOf(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

}  // namespace

class TestRestoreJournal : public QObject {
    Q_OBJECT

private slots:
    void restoreCutShortIsFinishedOrUndone_data();
    void restoreCutShortIsFinishedOrUndone();
    void journalThatDoesNotFitIsRefused_data();
    void journalThatDoesNotFitIsRefused();
    void stagedCopiesAreSyncedBeforeTheyGoInPlace_data();
    void stagedCopiesAreSyncedBeforeTheyGoInPlace();
    void changesAreOnDiskBeforeTheyAreReliedOn_data();
    void changesAreOnDiskBeforeTheyAreReliedOn();
    void restoreRefusedWhereRenamesWouldReplace();
    void lockThatIsNotOursIsSetAside_data();
    void lockThatIsNotOursIsSetAside();
    void journalFolderIsMadePrivateOrRefused_data();
    void journalFolderIsMadePrivateOrRefused();

    void cleanupTestCase() { m_cutShort.reset(); }

private:
    static constexpr int kCutShortChanges = 12;
    // Part-way through putting the copies in place: files set aside, one
    // copy in place.
    static constexpr int kJournalKillAt = 6;
    struct CutShort;
    std::unique_ptr<CutShort> m_cutShort;
    // The cut-short restore's image as it was before the restore: made
    // once, copied afresh for every later test.
    bool FreshCutShort();
    // The same as the restore killed at kJournalKillAt left it, with its
    // journal: the kill is made once.
    bool KilledCutShort();
};

// The clean-up's narrow restore (two databases written back, one with its
// log, and an attachment removed) killed before each change it makes to
// the device, every one in turn: the next start (of the recovery, itself
// killed at its first change once; or of the restore again) leaves the
// device wholly as before or wholly as after, and nothing of the restore's
// own: no staged copy, no file set aside with the erased records, no journal.
void TestRestoreJournal::restoreCutShortIsFinishedOrUndone_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<bool>("restoreAgain");
    // Two copies staged; the database, its log and the notes set aside and
    // both copies put in place; the attachment set aside; the four files
    // set aside removed. One more: the restore runs to its end.
    for (int n = 1; n <= kCutShortChanges + 1; ++n) {
        QTest::addRow("killed at change %d, then recovered", n) << n << false;
        QTest::addRow("killed at change %d, then restored again", n) << n << true;
    }
}

// The device, its backup and the restore list are made once for every row:
// each row starts from a copy of the device as it was.
struct TestRestoreJournal::CutShort {
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    QString id, folder, saved = env.tmp.filePath("saved");
    QStringList before, after;

    bool Make()
    {
        img.SetValue("ProductVersion", "13.1");
        const QString attachment = "Library/SMS/Attachments/ab/01/IMG_0001.JPG";
        if (!MakePrivacyData(img)
            || !MakeDatabase(img, "HomeDomain", "Library/Notes/notes.sqlite",
                             "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO note VALUES (1, 'a'), (2, 'b');")
            || !img.AddDomainFile("MediaDomain", attachment, "picture") || !Attach(img))
            return false;
        id = img.UniqueDeviceId();
        const QString root = env.DriveRoot() + "/b";
        folder = root + "/" + id;
        if (RunTool({"-b", "-q", root, "--target", id}).exitCode != 0) return false;
        const QString sms = BackupCopy(folder, "HomeDomain", "Library/SMS/sms.db");
        const QString notes = BackupCopy(folder, "HomeDomain", "Library/Notes/notes.sqlite");
        const QString picture = BackupCopy(folder, "MediaDomain", attachment);
        const QHash<QString, QByteArray> digests{{"HomeDomain-Library/SMS/sms.db", Sha1Of(sms)},
                                                 {"HomeDomain-Library/Notes/notes.sqlite", Sha1Of(notes)},
                                                 {"MediaDomain-" + attachment, Sha1Of(picture)}};
        if (!ExecSql(sms, "DELETE FROM message WHERE ROWID = 1") || !ExecSql(notes, "DELETE FROM note WHERE id = 2")
            || !QFile::remove(picture)
            || !ExecSql(folder + "/Manifest.db", "DELETE FROM Files WHERE relativePath = '" + attachment + "'")
            || !WriteRestoreList(folder, {{"HomeDomain", "Library/SMS/sms.db"}, {"HomeDomain", "Library/Notes/notes.sqlite"}},
                                 {{"MediaDomain", attachment}}, digests))
            return false;
        // The device as it is, and as a whole restore leaves it.
        if (QProcess::execute("cp", {"-a", img.Path(), saved}) != 0) return false;
        before = ImageState(img.Path());
        if (RunTool({"--restore", "-q", "--target", id, "--source", folder}).exitCode != 0) return false;
        after = ImageState(img.Path());
        return after != before && Reset();
    }
    // A row starts from the device as it was, with no journal of a row
    // before it left.
    bool Reset()
    {
        ClearJournals();
        return CopyImage(saved) && ImageState(img.Path()) == before;
    }

    // The image and the journal as the restore killed at kJournalKillAt left
    // them (files set aside, one copy in place): the kill is made once, and
    // every later call puts its image and journal back.
    QByteArray killedJournal;
    QString killed = env.tmp.filePath("killed");
    bool Killed()
    {
        const QString journal = JournalFolder() + "/" + id + ".journal";
        qputenv("TARNWICK_REGISTRY", QFile::encodeName(env.registry));
        twreg::Reload();
        if (killedJournal.isEmpty()) {
            if (!Reset()
                || RunToolStoppedAt(kJournalKillAt, {"--restore", "-q", "--target", id, "--source", folder}).exitCode != -2
                || QProcess::execute("cp", {"-a", img.Path(), killed}) != 0)
                return false;
            killedJournal = ReadAll(journal);
            return killedJournal.contains("\naside ");
        }
        ClearJournals();
        return CopyImage(killed) && !WriteRestoreJournal(id, killedJournal).isEmpty();
    }

private:
    bool CopyImage(const QString& from)
    {
        return QDir(img.Path()).removeRecursively() && QProcess::execute("cp", {"-a", from, img.Path()}) == 0;
    }
};

bool TestRestoreJournal::FreshCutShort()
{
    if (m_cutShort) return m_cutShort->Reset();
    m_cutShort = std::make_unique<CutShort>();
    return m_cutShort->Make();
}

bool TestRestoreJournal::KilledCutShort()
{
    if (!m_cutShort && !FreshCutShort()) return false;
    return m_cutShort->Killed();
}

void TestRestoreJournal::restoreCutShortIsFinishedOrUndone()
{
    QFETCH(int, stopAt);
    QFETCH(bool, restoreAgain);
    QVERIFY(FreshCutShort());
    const CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();

    const ToolRun killed = RunToolStoppedAt(stopAt, {"--restore", "-q", "--target", f.id, "--source", f.folder});
    QCOMPARE(killed.exitCode, stopAt <= kCutShortChanges ? -2 : 0);
    // What the journal names (files holding erased records) is the user's alone.
    if (stopAt <= kCutShortChanges) QCOMPARE(JournalsLeft().size(), 1);
    QCOMPARE(NotPrivate(JournalFolder()), QStringList());
    if (restoreAgain) {
        // Recovered first; a restore that had put everything in place finds
        // the listed files as the backup carries them, not as it found them.
        const ToolRun again = RunTool({"--restore", "-q", "--target", f.id, "--source", f.folder});
        QVERIFY2(again.exitCode == 0 || again.exitCode == 10, qPrintable(again.err));
        QCOMPARE(ImageState(f.img.Path()), f.after);
    } else {
        const ToolRun interrupted = RunToolStoppedAt(1, {"--recover"});
        QVERIFY(interrupted.exitCode == 0 || interrupted.exitCode == -2);
        const ToolRun recovered = RunTool({"--recover"});
        QVERIFY2(recovered.exitCode == 0, qPrintable(recovered.err));
        // Undone while a copy was still to be put in place; finished once
        // every one was.
        QCOMPARE(ImageState(f.img.Path()), stopAt > 8 ? f.after : f.before);
    }
    QCOMPARE(JournalsLeft(), QStringList());
    QCOMPARE(FilesUnder(f.img.Path()).filter(".restoring-"), QStringList());
}

namespace {

// The lines of a journal that carry names, hex encoded after their key
// (the magic line and the phase line do not).
bool NamesLine(const QList<QByteArray>& fields)
{
    static const QList<QByteArray> keys{"device", "image", "made", "staged", "aside", "place"};
    return keys.contains(fields[0]);
}

// The fields of a journal: each line split into its words, its names hex
// decoded.
QList<QList<QByteArray>> JournalLines(const QByteArray& journal)
{
    QList<QList<QByteArray>> out;
    for (const QByteArray& line : journal.split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        for (int i = 1; NamesLine(fields) && i < fields.size(); ++i) fields[i] = QByteArray::fromHex(fields[i]);
        out << fields;
    }
    return out;
}

QByteArray JoinJournal(const QList<QList<QByteArray>>& lines)
{
    QList<QByteArray> out;
    for (QList<QByteArray> fields : lines) {
        for (int i = 1; NamesLine(fields) && i < fields.size(); ++i) fields[i] = fields[i].toHex();
        out << fields.join(' ');
    }
    return out.join('\n');
}

// Every folder (with every folder above it) and every name below the image
// that a journal names: the steps its recovery opens.
void JournalSteps(const QByteArray& journal, QStringList* dirs, QStringList* names)
{
    auto addDir = [&](const QByteArray& rel) {
        const QList<QByteArray> parts = rel.split('/');
        for (int i = 1; !rel.isEmpty() && i <= parts.size(); ++i) {
            const QString d = QString::fromUtf8(QList<QByteArray>(parts.mid(0, i)).join('/'));
            if (!dirs->contains(d)) *dirs << d;
        }
    };
    auto addName = [&](const QByteArray& dir, const QByteArray& name) {
        addDir(dir);
        const QString n = QString::fromUtf8(dir.isEmpty() ? name : dir + '/' + name);
        if (!names->contains(n)) *names << n;
    };
    for (const QList<QByteArray>& f : JournalLines(journal)) {
        if (f[0] == "made" && f.size() == 2) addDir(f[1]);
        if (f[0] == "staged" && f.size() == 3) addName(f[1], f[2]);
        if ((f[0] == "aside" || f[0] == "place") && f.size() == 4) {
            addName(f[1], f[2]);
            addName(f[1], f[3]);
        }
    }
}

}  // namespace

// A journal is outside input to the recovery: one that names another
// folder, is filed under another device, finds a link at any step it takes
// below the image, or cannot be read (damaged, a folder, a FIFO, a link,
// too large, another user's), is refused by every route that meets it (the
// recovery of all devices or of one, the device's next restore and next
// backup) for its own reason, named with its path, and set aside: nothing
// outside the image changes, the image stays as the kill left it, and the
// device's next backup works. The journal is a restore's own, killed
// part-way through putting its copies in place; each row changes one thing
// of it.
void TestRestoreJournal::journalThatDoesNotFitIsRefused_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("reason");
    QList<QPair<QString, QString>> members{
        {"image elsewhere", "it names the folder"},
        {"filed under another id", "it names the folder"},
        {"another id inside", "(it was written for"},
        {"garbage", "is damaged"},
        {"truncated", "is damaged"},
        {"empty", "is damaged"},
        // Set aside also where a rename cannot refuse to replace.
        {"garbage, where renames would replace", "is damaged"},
        {"a folder", "cannot be read (it is a folder)"},
        {"a FIFO", "cannot be read (it is a FIFO)"},
        {"a link", "cannot be read (it is a link)"},
        {"too large", "cannot be read (it is too large"},
        {"another user's", "cannot be read (it belongs to another user"},
    };
    // The journal the kill leaves, read once to list the steps it names.
    if (KilledCutShort()) {
        QStringList dirs, names;
        JournalSteps(m_cutShort->killedJournal, &dirs, &names);
        // By place in the journal: a staged or set-aside name is new at
        // every run.
        for (int i = 0; i < dirs.size(); ++i)
            members.append({QString("folder %1 (%2)").arg(i).arg(dirs[i]), "is not a folder of the image"});
        for (int i = 0; i < names.size(); ++i)
            members.append({QString("file %1 (%2)").arg(i).arg(QString(names[i]).replace(QRegularExpression("\\.restoring-[0-9a-z]+"), ".restoring-*")),
                            "is a link"});
    }
    for (const auto& member : qAsConst(members))
        for (const char* route : {"recover all", "recover one", "restore", "backup"})
            QTest::addRow("%s, %s", qPrintable(member.first), route) << member.first << QString(route) << member.second;
}

void TestRestoreJournal::journalThatDoesNotFitIsRefused()
{
    QFETCH(QString, member);
    QFETCH(QString, route);
    QFETCH(QString, reason);
    if (member == "another user's" && ::geteuid() != 0) QSKIP("only the superuser can give a file to another user");
    QVERIFY(KilledCutShort());
    CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();
    // A second phone, whose id a journal may be filed under.
    twdev::DeviceImage other = twdev::DeviceImage::Create(f.env.devices, "other");
    QVERIFY(Attach(other));
    const auto removeOther = qScopeGuard([&] { QDir(other.Path()).removeRecursively(); });
    QDir outside(f.env.tmp.filePath("outside"));
    outside.removeRecursively();
    QVERIFY(QDir().mkpath(outside.path()));
    QFile victim(outside.filePath("victim"));
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("not the device's") > 0);
    victim.close();
    QStringList dirs, names;
    const int step = member.section(' ', 1, 1).toInt();
    const auto clear = qScopeGuard([&] {
        ClearJournals();
        // The link the row made in place of a folder, which the image's
        // next copy would not take for one.
        if (member.startsWith("folder ")) QFile::remove(f.img.Path() + "/" + dirs.value(step));
    });

    const QString journalPath = JournalFolder() + "/" + f.id + ".journal";
    QByteArray journal = f.killedJournal;
    QString id = f.id;  // the device the journal is filed under
    QList<QList<QByteArray>> lines = JournalLines(journal);
    auto set = [&](const QByteArray& key, const QByteArray& value) {
        for (QList<QByteArray>& fields : lines)
            if (fields[0] == key) fields[1] = value;
        journal = JoinJournal(lines);
    };
    // The journal itself, where the row puts another thing in its place:
    // journal then holds what it would have said.
    const QByteArray native = QFile::encodeName(journalPath);
    if (member == "image elsewhere") {
        // A copy of the image outside, which a recovery there would change.
        QVERIFY(QProcess::execute("cp", {"-a", f.img.Path(), outside.filePath("image")}) == 0);
        set("image", QFile::encodeName(outside.filePath("image")));
    } else if (member.startsWith("filed under another id") || member == "another id inside") {
        // The phone's journal under the other phone's id: its own image is
        // then the "outside" that must not change.
        id = other.UniqueDeviceId();
        if (member != "another id inside") set("device", id.toUtf8());
        QVERIFY(QFile::rename(journalPath, JournalFolder() + "/" + id + ".journal"));
    } else if (member.startsWith("garbage")) {
        journal = QByteArray(512, '\x7f');
    } else if (member == "truncated") {
        journal.chop(journal.size() / 3);
    } else if (member == "empty") {
        journal.clear();
    } else if (member == "a folder") {
        QVERIFY(QFile::remove(journalPath) && QDir().mkpath(journalPath) && WriteFileOf(journalPath + "/inside", journal));
    } else if (member == "a FIFO") {
        QVERIFY(QFile::remove(journalPath) && ::mkfifo(native.constData(), 0600) == 0);
    } else if (member == "a link") {
        // To the journal itself, outside: a recovery through it would undo
        // the restore.
        QVERIFY(QFile::rename(journalPath, outside.filePath("journal")) && QFile::link(outside.filePath("journal"), journalPath));
    } else if (member == "too large") {
        QVERIFY(::truncate(native.constData(), (qint64(256) << 20) + 1) == 0);
    } else if (member == "another user's") {
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    }
    JournalSteps(journal, &dirs, &names);
    if (member.startsWith("folder ")) {
        // The folder moved outside, a link to it in its place.
        const QString dir = f.img.Path() + "/" + dirs.value(step);
        const QString moved = outside.filePath("folder");
        QVERIFY(QDir().rename(dir, moved) && QFile::link(moved, dir));
    } else if (member.startsWith("file ")) {
        const QString name = f.img.Path() + "/" + names.value(step);
        QFile::remove(name);
        QVERIFY(QFile::link(victim.fileName(), name));
    }
    const QString journalOf = JournalFolder() + "/" + id + ".journal";
    if (member.startsWith("garbage") || member == "truncated" || member == "empty" || member == "image elsewhere"
        || member == "filed under another id")
        QVERIFY(WriteFileOf(journalOf, journal));
    const QString outsideRoot = id == f.id ? outside.path() : f.img.Path();
    const QStringList outsideBefore = ImageState(outsideRoot), outsideFiles = FilesUnder(outsideRoot);
    const QString image = id == f.id ? f.img.Path() : other.Path();
    const QStringList imageBefore = ImageState(image);

    if (member.endsWith("where renames would replace")) {
        qputenv("LD_PRELOAD", TW_SYNC_TRACE_LIB);
        qputenv("TW_NO_NOREPLACE", "1");
    }
    ToolRun r;
    if (route == "recover all") r = RunTool({"--recover"});
    if (route == "recover one") r = RunTool({"--recover", "--target", id});
    if (route == "restore") r = RunTool({"--restore", "-q", "--target", id, "--source", f.folder});
    if (route == "backup") r = RunTool({"-b", "-q", f.env.DriveRoot() + "/again", "--target", id});
    qunsetenv("LD_PRELOAD");
    qunsetenv("TW_NO_NOREPLACE");
    QVERIFY2(r.exitCode != 0 && r.exitCode != -2, qPrintable(r.err));
    QVERIFY2(r.err.contains("the restore journal of " + id) && r.err.contains(journalOf), qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(ImageState(outsideRoot), outsideBefore);
    QCOMPARE(FilesUnder(outsideRoot), outsideFiles);
    QCOMPARE(ImageState(image), imageBefore);
    // Set aside, kept: the device is not held by it.
    QVERIFY(!QFileInfo::exists(journalOf) && !QFileInfo(journalOf).isSymLink());
    const QDir::Filters any = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(JournalFolder()).entryList({id + ".journal.set-aside-*"}, any).size(), 1);
    const ToolRun backup = RunTool({"-b", "-q", f.env.DriveRoot() + "/after", "--target", id});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
}

// A machine stop after the journal says the copies go in place must find
// every copy whole: each staged copy is synced before that record. The
// tool runs with a preloaded trace of its syncs and renames.
void TestRestoreJournal::stagedCopiesAreSyncedBeforeTheyGoInPlace_data()
{
    QTest::addColumn<int>("copies");  // 0: the cut-short restore's two databases
    QTest::newRow("a few copies, each synced") << 0;
    // Past a few dozen, the file system is synced once for them all.
    QTest::newRow("many copies") << 80;
}

void TestRestoreJournal::stagedCopiesAreSyncedBeforeTheyGoInPlace()
{
    QFETCH(int, copies);
    std::unique_ptr<Env> own;
    QStringList restore;
    QString registry, trace;
    if (copies == 0) {
        QVERIFY(FreshCutShort());
        const CutShort& f = *m_cutShort;
        registry = f.env.registry;
        trace = f.env.tmp.filePath("sync.trace");
        restore = QStringList{"--restore", "-q", "--target", f.id, "--source", f.folder};
        copies = 2;
    } else {
        own = std::make_unique<Env>();
        twdev::DeviceImage img = twdev::DeviceImage::Create(own->devices, "phone");
        img.SetValue("ProductVersion", "13.1");
        for (int i = 0; i < copies; ++i)
            QVERIFY(img.AddDomainFile("HomeDomain", QStringLiteral("Library/Many/%1.txt").arg(i), QByteArray::number(i)));
        QVERIFY(img.Attach());
        const QString root = own->DriveRoot() + "/b";
        QCOMPARE(RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode, 0);
        QVERIFY(QDir(img.DomainFilePath("HomeDomain", "Library/Many")).removeRecursively());
        registry = own->registry;
        trace = own->tmp.filePath("sync.trace");
        restore = QStringList{"--restore", "-q", "--target", img.UniqueDeviceId(), "--source", root + "/" + img.UniqueDeviceId()};
    }
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(registry));
    twreg::Reload();
    QFile::remove(trace);
    qputenv("LD_PRELOAD", TW_SYNC_TRACE_LIB);
    qputenv("TW_SYNC_TRACE", QFile::encodeName(trace));
    const auto unset = qScopeGuard([] {
        qunsetenv("LD_PRELOAD");
        qunsetenv("TW_SYNC_TRACE");
    });
    const ToolRun r = RunTool(restore);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    if (m_cutShort && !own) QCOMPARE(ImageState(m_cutShort->img.Path()), m_cutShort->after);

    const QList<QByteArray> events = ReadAll(trace).split('\n');
    int placeRecord = -1;
    QStringList placed;  // each copy put in place: its staged name
    for (int i = 0; i < events.size(); ++i) {
        const QList<QByteArray> e = events[i].split(' ');
        if (e[0] == "rename" && e.size() == 4 && e[2].endsWith(".journal") && e[3] == "place" && placeRecord < 0)
            placeRecord = i;
        if (e[0] == "rename" && e.size() == 4 && e[1].contains("/.restoring-") && !e[2].contains("/.restoring-"))
            placed << QString::fromUtf8(e[1]);
    }
    QVERIFY2(placeRecord > 0, qPrintable(QString::fromUtf8(ReadAll(trace))));
    QCOMPARE(placed.size(), copies);
    for (const QString& copy : placed) {
        bool synced = false;
        for (int i = 0; i < placeRecord && !synced; ++i)
            synced = events[i] == "fsync " + copy.toUtf8() || events[i].startsWith("syncfs ");
        QVERIFY2(synced, qPrintable(copy + " was not synced before the place record"));
    }
}

namespace {

// The tool's syncs, renames and removals while it runs args, in order,
// each as its words ("fsync <path>", "syncfs <path>", "rename <from> <to>
// <journal phase or ->", "unlink <path>").
QList<QList<QByteArray>> Traced(const QString& trace, const QStringList& args, ToolRun* run)
{
    QFile::remove(trace);
    qputenv("LD_PRELOAD", TW_SYNC_TRACE_LIB);
    qputenv("TW_SYNC_TRACE", QFile::encodeName(trace));
    *run = RunTool(args);
    qunsetenv("LD_PRELOAD");
    qunsetenv("TW_SYNC_TRACE");
    QList<QList<QByteArray>> events;
    for (const QByteArray& line : ReadAll(trace).split('\n'))
        if (!line.isEmpty()) events << line.split(' ');
    return events;
}

// Whether events [from, to) sync folder: itself, or its whole file system.
bool Synced(const QList<QList<QByteArray>>& events, int from, int to, const QByteArray& folder)
{
    for (int i = from; i < to; ++i)
        if ((events[i][0] == "fsync" && events[i].value(1) == folder) || events[i][0] == "syncfs") return true;
    return false;
}

QByteArray FolderOf(const QByteArray& path)
{
    return path.left(path.lastIndexOf('/'));
}

}  // namespace

// What a later step relies on is on disk before that step: the folders in
// which a restore, or the recovery of one, renamed, set aside or removed
// files before its journal goes (after a power cut with no journal left, a
// set-aside file, which holds what the user erased, would come back for
// good); a backup's files and folders before it is renamed into place (it
// could look whole with empty files), and that rename before the tool ends.
void TestRestoreJournal::changesAreOnDiskBeforeTheyAreReliedOn_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("a restore that finishes") << "restore";
    QTest::newRow("a recovery that finishes a restore") << "finish";
    QTest::newRow("a recovery that undoes a restore") << "undo";
    QTest::newRow("a backup of a few files, each synced") << "backup";
    // Past a few dozen files, the file system is synced once.
    QTest::newRow("a backup of many files") << "many";
}

void TestRestoreJournal::changesAreOnDiskBeforeTheyAreReliedOn()
{
    QFETCH(QString, run);
    const bool restore = run == "restore" || run == "finish" || run == "undo";
    QVERIFY(run == "undo" ? KilledCutShort() : FreshCutShort());
    CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();
    // The set-aside files removed: past every copy put in place.
    if (run == "finish")
        QCOMPARE(RunToolStoppedAt(kCutShortChanges - 1, {"--restore", "-q", "--target", f.id, "--source", f.folder}).exitCode, -2);
    std::unique_ptr<Env> own;
    QString id = f.id, root = f.env.DriveRoot() + "/traced";
    if (run == "many") {
        own = std::make_unique<Env>();
        twdev::DeviceImage img = twdev::DeviceImage::Create(own->devices, "phone");
        img.SetValue("ProductVersion", "13.1");
        for (int i = 0; i < 80; ++i)
            QVERIFY(img.AddDomainFile("HomeDomain", QStringLiteral("Library/Many/%1.txt").arg(i), QByteArray::number(i)));
        QVERIFY(img.Attach());
        id = img.UniqueDeviceId();
        root = own->DriveRoot() + "/traced";
    }
    const auto removeBackup = qScopeGuard([&] { QDir(root).removeRecursively(); });
    const QStringList args = run == "restore" ? QStringList{"--restore", "-q", "--target", id, "--source", f.folder}
                           : restore          ? QStringList{"--recover"}
                                              : QStringList{"-b", "-q", root, "--target", id};
    ToolRun r;
    const QList<QList<QByteArray>> events = Traced(f.env.tmp.filePath("sync.trace"), args, &r);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList joined;
    for (const QList<QByteArray>& e : events) joined << QString::fromUtf8(e.join(' '));
    const QString shown = joined.join('\n');

    if (restore) {
        QCOMPARE(ImageState(f.img.Path()), run == "undo" ? f.before : f.after);
        const QByteArray image = QFile::encodeName(QFileInfo(f.img.Path()).canonicalFilePath()) + '/';
        const QByteArray journal = QFile::encodeName(QFileInfo(JournalFolder()).canonicalFilePath()) + '/' + f.id.toUtf8() + ".journal";
        int gone = -1;
        for (int i = 0; i < events.size() && gone < 0; ++i)
            if (events[i][0] == "unlink" && events[i].value(1) == journal) gone = i;
        QVERIFY2(gone > 0, qPrintable(shown));
        int changes = 0;
        for (int i = 0; i < gone; ++i) {
            const QList<QByteArray>& e = events[i];
            if (e[0] != "unlink" && e[0] != "rename") continue;
            for (int field = 1; field < (e[0] == "rename" ? 3 : 2); ++field) {
                if (!e.value(field).startsWith(image)) continue;
                ++changes;
                QVERIFY2(Synced(events, i + 1, gone, FolderOf(e[field])),
                         qPrintable(QString::fromUtf8(e.join(' ')) + ": its folder is not synced before the journal goes\n" + shown));
            }
        }
        QVERIFY2(changes > 0, qPrintable(shown));
        return;
    }
    const QByteArray canonicalRoot = QFile::encodeName(QFileInfo(root).canonicalFilePath());
    const QByteArray staging = canonicalRoot + "/." + id.toUtf8() + ".partial", final = canonicalRoot + '/' + id.toUtf8();
    int placed = -1;
    for (int i = 0; i < events.size() && placed < 0; ++i)
        if (events[i][0] == "rename" && events[i].value(1) == staging && events[i].value(2) == final) placed = i;
    QVERIFY2(placed > 0, qPrintable(shown));
    QStringList written{QString()};
    for (const QString& file : FilesUnder(QFile::decodeName(final))) {
        written << file;
        for (QString folder = QFileInfo(file).path(); folder != "."; folder = QFileInfo(folder).path())
            if (!written.contains(folder)) written << folder;
    }
    QVERIFY(written.size() > 5);
    for (const QString& name : qAsConst(written)) {
        const QByteArray path = name.isEmpty() ? staging : staging + '/' + QFile::encodeName(name);
        QVERIFY2(Synced(events, 0, placed, path), qPrintable(QString::fromUtf8(path) + " is not synced before the backup goes in place\n" + shown));
    }
    bool wholeFileSystem = false;
    for (int i = 0; i < placed; ++i) wholeFileSystem = wholeFileSystem || events[i][0] == "syncfs";
    QCOMPARE(wholeFileSystem, run == "many");
    QVERIFY2(Synced(events, placed + 1, events.size(), canonicalRoot), qPrintable(shown));
}

// The undo takes what it finds at a name for what the restore put there:
// on a file system that cannot rename without replacing, nothing is put in
// place, and the device stays as it was.
void TestRestoreJournal::restoreRefusedWhereRenamesWouldReplace()
{
    QVERIFY(FreshCutShort());
    const CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();
    qputenv("LD_PRELOAD", TW_SYNC_TRACE_LIB);
    qputenv("TW_NO_NOREPLACE", "1");
    const auto unset = qScopeGuard([] {
        qunsetenv("LD_PRELOAD");
        qunsetenv("TW_NO_NOREPLACE");
    });
    const ToolRun r = RunTool({"--restore", "-q", "--target", f.id, "--source", f.folder});
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains("cannot rename without replacing"), qPrintable(r.err));
    QCOMPARE(ImageState(f.img.Path()), f.before);
    QCOMPARE(JournalsLeft(), QStringList());
}

// The device's lock beside its journal is outside input as much: a lock
// that is a folder, a FIFO, a link or another user's file is named and set
// aside, and the device's restore (and the recovery of a killed one that
// comes first) goes on; nothing the link leads to changes.
void TestRestoreJournal::lockThatIsNotOursIsSetAside_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("killed");
    for (const char* member : {"a folder", "a FIFO", "a link", "another user's"}) {
        QTest::addRow("%s, restore", member) << QString(member) << false;
        QTest::addRow("%s, restore after a kill", member) << QString(member) << true;
    }
}

void TestRestoreJournal::lockThatIsNotOursIsSetAside()
{
    QFETCH(QString, member);
    QFETCH(bool, killed);
    if (member == "another user's" && ::geteuid() != 0) QSKIP("only the superuser can give a file to another user");
    QVERIFY(killed ? KilledCutShort() : FreshCutShort());
    const CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();
    const QString lock = JournalFolder() + "/" + f.id + ".lock";
    // What a row puts in the lock's place goes with the row, whatever the
    // tool made of it.
    const auto clear = qScopeGuard([&lock] {
        ClearJournals();
        RemoveEntry(lock);
    });
    QVERIFY(QDir().mkpath(JournalFolder()));
    RemoveEntry(lock);
    const QString target = f.env.tmp.filePath("lock-target");
    QVERIFY(WriteFileOf(target, "not the tool's"));
    const auto removeTarget = qScopeGuard([&] { QFile::remove(target); });
    if (member == "a folder") QVERIFY(QDir().mkpath(lock + "/inside"));
    if (member == "a FIFO") QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0);
    if (member == "a link") QVERIFY(QFile::link(target, lock));
    if (member == "another user's") {
        QVERIFY(WriteFileOf(lock, QByteArray()));
        QVERIFY(::chown(QFile::encodeName(lock).constData(), 65534, 65534) == 0);
    }

    const ToolRun r = RunTool({"--restore", "-q", "--target", f.id, "--source", f.folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(lock + " was no lock file of ours; set aside as " + f.id + ".lock.set-aside-"), qPrintable(r.err));
    QCOMPARE(ImageState(f.img.Path()), f.after);
    QCOMPARE(ReadAll(target), QByteArray("not the tool's"));
    const QFileInfo now(lock);
    QVERIFY(now.isFile() && !now.isSymLink() && now.ownerId() == ::geteuid());
    const QDir::Filters any = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(JournalFolder()).entryList({f.id + ".lock.set-aside-*"}, any).size(), 1);
    QCOMPARE(JournalsLeft(), QStringList());
}

// The journal folder is the tool's own. One that lost its private mode (a
// home copied with "cp -r" has it 0755) is made private again, and the
// device's backup and restore go on; one that is a link (the folder, or
// the tool's folder above it, as a dotfile manager links it), or another
// user's, is refused, named with what to do, and nothing is written where
// it leads; no earlier restore is spoken of. A link on the way to it (the
// home, the user's data location) is the user's setup: backup and restore
// go on.
void TestRestoreJournal::journalFolderIsMadePrivateOrRefused_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("reason");  // empty: made private, or used as it is
    QTest::newRow("mode 0755") << "0755" << "";
    QTest::newRow("mode 0777") << "0777" << "";
    QTest::newRow("a link to a private folder") << "link" << "is a link (to ";
    QTest::newRow("the tool's folder above it a link") << "tool link" << "is a link (to ";
    QTest::newRow("another user's") << "other" << "belongs to another user";
    QTest::newRow("the home reached through a link") << "home link" << "";
    QTest::newRow("the data location a link") << "data link" << "";
}

void TestRestoreJournal::journalFolderIsMadePrivateOrRefused()
{
    QFETCH(QString, member);
    QFETCH(QString, reason);
    if (member == "other" && ::geteuid() != 0) QSKIP("only the superuser can give a folder to another user");
    QVERIFY(FreshCutShort());
    const CutShort& f = *m_cutShort;
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(f.env.registry));
    twreg::Reload();
    ClearJournals();
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QString folder = JournalFolder();
    const QString tool = QFileInfo(folder).path();
    const QByteArray native = QFile::encodeName(folder);
    const QString elsewhere = f.env.tmp.filePath("elsewhere");
    const QString links = f.env.tmp.filePath("links");
    const auto restoreFolder = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", data);
        for (const QString& linked : {folder, tool})
            if (QFileInfo(linked).isSymLink()) QFile::remove(linked);
        QDir().mkpath(folder);
        ::chown(native.constData(), ::geteuid(), ::getegid());
        ::chmod(native.constData(), 0700);
        QDir(elsewhere).removeRecursively();
        QDir(links).removeRecursively();
    });
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(links));
    const QString linked = member == "link" ? folder : tool;
    if (member == "link" || member == "tool link") {
        QVERIFY(QDir().mkpath(elsewhere) && ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QDir(linked).removeRecursively() && QFile::link(elsewhere, linked));
    } else if (member == "home link") {
        // The data location below a home reached through a link.
        const QString local = QFileInfo(QString::fromLocal8Bit(data)).path();
        QVERIFY(local.endsWith("/.local") && QFile::link(QFileInfo(local).path(), links + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(links + "/home/.local/share"));
    } else if (member == "data link") {
        QVERIFY(QDir().mkpath(links + "/home/.local") && QFile::link(QString::fromLocal8Bit(data), links + "/home/.local/share"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(links + "/home/.local/share"));
    } else if (member == "other") {
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    } else {
        QVERIFY(::chmod(native.constData(), mode_t(member.toInt(nullptr, 8))) == 0);
    }

    const ToolRun backup = RunTool({"-b", "-q", f.env.DriveRoot() + "/again", "--target", f.id});
    const ToolRun restore = RunTool({"--restore", "-q", "--target", f.id, "--source", f.folder});
    const ToolRun recover = RunTool({"--recover", "-q"});
    if (reason.isEmpty()) {
        QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
        QVERIFY2(recover.exitCode == 0, qPrintable(recover.err));
        QCOMPARE(ImageState(f.img.Path()), f.after);
        struct stat st {};
        QVERIFY(::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        return;
    }
    const QString named = member == "other" ? folder : linked;
    for (const ToolRun& r : {backup, restore, recover}) {
        QCOMPARE(r.exitCode, 6);
        QVERIFY2(r.err.contains(named + ' ') && r.err.contains(reason) && !r.err.contains("earlier restore"),
                 qPrintable(r.err));
        if (member.endsWith("link")) QVERIFY2(r.err.contains("put a folder in place of the link"), qPrintable(r.err));
    }
    QCOMPARE(ImageState(f.img.Path()), f.before);
    if (member.endsWith("link")) QCOMPARE(FilesUnder(elsewhere), QStringList());
}

QTEST_GUILESS_MAIN(TestRestoreJournal)
#include "tst_restorejournal.moc"
