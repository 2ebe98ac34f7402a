// The safe-path helpers: a device-supplied name never leads a PC path out of
// its export root, and a second export of the same name never overwrites the
// first.
#include "app/SafePath.h"
#include "workers/ExportFile.h"
#include "device/LocalFile.h"
#include "platform/common/FileTimes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace amd;

class TestSafePath : public QObject {
    Q_OBJECT
private slots:
    void component_data();
    void component();
    void componentIsOneHarmlessName_data() { component_data(); }
    void componentIsOneHarmlessName();
    void longNameKeepsExtension_data();
    void longNameKeepsExtension();
    void fallbackIsMadeSafe();
    void join_data();
    void join();
    void hostileNamesStayInsideRoot();
    void uniquePath();
    void uniquePathWithTakenSet();
    void numberedNameFitsTheLimit_data();
    void numberedNameFitsTheLimit();
    void exportFolderIsCheckedBeforeAnyFile_data();
    void exportFolderIsCheckedBeforeAnyFile();
    void identicalFileIsFoundByAnyNumber_data();
    void identicalFileIsFoundByAnyNumber();
    void manyFilesOfOneName();
    void refusedNameIsToldByItsCause_data();
    void refusedNameIsToldByItsCause();
    void movedAwayFolderKeepsNothingOfOurs_data();
    void movedAwayFolderKeepsNothingOfOurs();
    void runFolderMovedAwayIsNotMadeAgain_data();
    void runFolderMovedAwayIsNotMadeAgain();
    void deviceTimeIsSignedNanoseconds_data();
    void deviceTimeIsSignedNanoseconds();
};

void TestSafePath::component_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "IMG_0001.JPG" << "IMG_0001.JPG";
    QTest::newRow("non-ascii") << QString::fromUtf8("Müsli – 日本.txt") << QString::fromUtf8("Müsli – 日本.txt");
    QTest::newRow("empty") << "" << "unnamed";
    QTest::newRow("dot") << "." << "unnamed";
    QTest::newRow("dotdot") << ".." << "unnamed";
    // A name never makes a hidden file: leading dots and blanks go.
    QTest::newRow("three dots") << "..." << "unnamed";
    QTest::newRow("app ../evil") << "../evil" << "_evil";
    QTest::newRow("backslash") << "..\\..\\evil" << "_.._evil";
    QTest::newRow("band name") << ".. AC/DC.vcf" << "AC_DC.vcf";
    QTest::newRow("blanks and dots only") << " . . " << "unnamed";
    QTest::newRow("absolute") << "/etc/passwd" << "_etc_passwd";
    QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "a_b";
    QTest::newRow("newline and tab") << "a\nb\tc" << "a_b_c";
    QTest::newRow("DEL and C1") << QString("x") + QChar(0x7f) + QChar(0x85) << "x__";
    QTest::newRow("hidden file") << ".profile" << "profile";
}

void TestSafePath::component()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SafePathComponent(name), expected);
}

void TestSafePath::componentIsOneHarmlessName()
{
    QFETCH(QString, name);
    const QString c = SafePathComponent(name);
    QVERIFY(!c.isEmpty());
    QVERIFY(c != "." && c != "..");
    QVERIFY(!c.contains('/'));
    QVERIFY(!c.contains('\\'));
    for (QChar ch : c)
        QVERIFY(ch.category() != QChar::Other_Control && ch.unicode() != 0);
}

void TestSafePath::longNameKeepsExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // two UTF-16 units, four bytes
    QTest::newRow("2-byte") << QString(300, QChar(0x00e9)) + ".mp3" << QString(125, QChar(0x00e9)) + ".mp3";
    QTest::newRow("3-byte") << QString(200, QChar(0x65e5)) << QString(85, QChar(0x65e5));
    QTest::newRow("pairs stay whole") << "a" + smile.repeated(100) + ".jpg" << "a" + smile.repeated(62) + ".jpg";
    QTest::newRow("fits") << QString(251, 'x') + ".txt" << QString(251, 'x') + ".txt";
    // Cut in one pass: a name of millions of characters is no slower to
    // shorten than to read.
    QTest::newRow("four million") << QString(4000000, 'x') + ".txt" << QString(251, 'x') + ".txt";
}

void TestSafePath::longNameKeepsExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SafePathComponent(name), expected);
}

void TestSafePath::fallbackIsMadeSafe()
{
    // The fallback is used, and made safe, for special names.
    QCOMPARE(SafePathComponent("..", "../x"), QString("_x"));
    QCOMPARE(SafePathComponent("", ".."), QString("_"));
}

void TestSafePath::join_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("simple") << "/exp" << "a.txt" << "/exp/a.txt";
    QTest::newRow("nested") << "/exp" << "Books/a.epub/x" << "/exp/Books/a.epub/x";
    QTest::newRow("leading slash") << "/exp" << "/Books/a" << "/exp/Books/a";
    QTest::newRow("root itself") << "/exp" << "" << "/exp";
    QTest::newRow("trailing slash root") << "/exp/" << "a" << "/exp/a";
    QTest::newRow("dotdot") << "/exp" << ".." << "";
    QTest::newRow("escape") << "/exp" << "../evil" << "";
    QTest::newRow("deep escape") << "/exp" << "a/../../evil" << "";
    QTest::newRow("harmless dotdot") << "/exp" << "a/../b" << "/exp/b";
    QTest::newRow("sibling prefix") << "/exp" << "../exp2/x" << "";
    QTest::newRow("nul") << "/exp" << QString("a") + QChar(0) + "/../../x" << "";
    QTest::newRow("empty root") << "" << "a" << "";
    QTest::newRow("relative root") << "out" << "a/b" << "out/a/b";
    QTest::newRow("relative root escape") << "out" << "../b" << "";
}

void TestSafePath::join()
{
    QFETCH(QString, root);
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QCOMPARE(CheckedJoin(root, relative), expected);
}

// An app named "../evil" and a file named "..": exported the way the window
// and the copy threads build their paths, nothing lands outside the root.
void TestSafePath::hostileNamesStayInsideRoot()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + "/export";
    QVERIFY(QDir().mkpath(root));
    const QStringList hostile = {"../evil", "..", ".", "", "/abs", "a/../../evil", "..\\evil"};
    for (const QString& appName : hostile) {
        const QString appRoot = CheckedJoin(root, SafePathComponent(appName));
        QVERIFY2(!appRoot.isEmpty(), qPrintable(appName));
        QVERIFY(IsInsideRoot(root, appRoot));
        QVERIFY(appRoot != QDir::cleanPath(root));
        for (const QString& fileName : hostile) {
            const QString file = CheckedJoin(appRoot, SafePathComponent(fileName));
            QVERIFY(!file.isEmpty());
            QVERIFY(QDir().mkpath(appRoot));
            QFile f(UniqueFilePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
    }
    // Only "export" exists beside nothing else in the temporary folder.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"export"});
}

void TestSafePath::uniquePath()
{
    QTemporaryDir tmp;
    const QString p = tmp.path() + "/song.mp3";
    QCOMPARE(UniqueFilePath(p), p);
    QFile(p).open(QIODevice::WriteOnly);
    QCOMPARE(UniqueFilePath(p), tmp.path() + "/song_1.mp3");
    QFile(tmp.path() + "/song_1.mp3").open(QIODevice::WriteOnly);
    QCOMPARE(UniqueFilePath(p), tmp.path() + "/song_2.mp3");
    // Names without an extension, hidden names and several dots.
    QFile(tmp.path() + "/README").open(QIODevice::WriteOnly);
    QCOMPARE(UniqueFilePath(tmp.path() + "/README"), tmp.path() + "/README_1");
    QFile(tmp.path() + "/.hidden").open(QIODevice::WriteOnly);
    QCOMPARE(UniqueFilePath(tmp.path() + "/.hidden"), tmp.path() + "/.hidden_1");
    QFile(tmp.path() + "/a.tar.gz").open(QIODevice::WriteOnly);
    QCOMPARE(UniqueFilePath(tmp.path() + "/a.tar.gz"), tmp.path() + "/a.tar_1.gz");
    // A dangling link counts as taken: writing through it would land elsewhere.
    QVERIFY(QFile::link(tmp.path() + "/nowhere/target", tmp.path() + "/link.txt"));
    QCOMPARE(UniqueFilePath(tmp.path() + "/link.txt"), tmp.path() + "/link_1.txt");
}

void TestSafePath::uniquePathWithTakenSet()
{
    QTemporaryDir tmp;
    QSet<QString> taken;
    const QString p = tmp.path() + "/a.jpg";
    QCOMPARE(UniqueFilePath(p, &taken), p);
    QCOMPARE(UniqueFilePath(p, &taken), tmp.path() + "/a_1.jpg");
    QCOMPARE(UniqueFilePath(p, &taken), tmp.path() + "/a_2.jpg");
}

// A name at the file system's limit of 255 bytes gets its numbers too:
// each numbered name fits, is cut on a character's boundary (never
// through a character of several bytes or a surrogate pair), keeps the
// number and a short extension, and is placed beside the first. A file of
// the same bytes already there is found first; a name the file system
// still refuses is told apart from a folder at fault.
void TestSafePath::numberedNameFitsTheLimit_data()
{
    QTest::addColumn<QString>("name");
    auto fill = [](const QString& unit, const QString& ext) {
        QString base;
        while ((base + unit + ext).toUtf8().size() <= 255)
            base += unit;
        while ((base + ext).toUtf8().size() < 255)
            base += QLatin1Char('x');
        return base + ext;
    };
    QTest::newRow("ASCII") << fill("a", ".vcf");
    QTest::newRow("CJK, three bytes each") << fill(QString::fromUtf8("\xE6\xBC\xA2"), ".html");
    QTest::newRow("Arabic, two bytes each") << fill(QString::fromUtf8("\xD8\xB3"), ".vcf");
    QTest::newRow("surrogate pairs") << fill(QString::fromUtf8("\xF0\x9F\x98\x80"), ".JPG");
    QTest::newRow("no extension") << fill(QString::fromUtf8("\xD8\xB3"), "");
    QTest::newRow("an extension too long to keep") << "a." + QString(253, QLatin1Char('e'));
}

void TestSafePath::numberedNameFitsTheLimit()
{
    QFETCH(QString, name);
    QCOMPARE(name.toUtf8().size(), 255);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(name);
    QSet<QString> names;
    for (quint64 n : {1, 9, 10, 1234567}) {
        const QString numbered = QFileInfo(NumberedPath(path, n)).fileName();
        QVERIFY2(numbered.toUtf8().size() <= 255, qPrintable(numbered));
        // Whole characters only: it reads back as it was written.
        QCOMPARE(QString::fromUtf8(numbered.toUtf8()), numbered);
        QVERIFY(!numbered.isEmpty() && !numbered.front().isLowSurrogate());
        QVERIFY2(numbered.contains("_" + QString::number(n)), qPrintable(numbered));
        const int dot = name.lastIndexOf('.');
        if (dot > 0 && name.size() - dot <= 5)
            QVERIFY2(numbered.endsWith(name.mid(dot)), qPrintable(numbered));
        names.insert(numbered);
    }
    QCOMPARE(names.size(), 4);
    // Placed again and again: alike, the first is kept; changed, beside it.
    QCOMPARE(ExportBytes("one", path, nullptr).path, path);
    const ExportOutcome again = ExportBytes("one", path, nullptr);
    QVERIFY(again.rc == 0 && again.bKept && again.path == path);
    const ExportOutcome other = ExportBytes("two", path, nullptr);
    QCOMPARE(other.rc, 0);
    QCOMPARE(QFileInfo(other.path).fileName(), QFileInfo(NumberedPath(path, 1)).fileName());
    // Two in one run, into an empty folder.
    QTemporaryDir empty;
    ExportNames run;
    QCOMPARE(ExportBytes("a", empty.filePath(name), &run).rc, 0);
    QCOMPARE(ExportBytes("a", empty.filePath(name), &run).rc, 0);
    QCOMPARE(QDir(empty.path()).entryList(QDir::Files).size(), 2);
    // A name the file system refuses: the name and why, not its folder.
    const ExportOutcome refused = ExportBytes("x", tmp.filePath(name + "more"), nullptr);
    QVERIFY(refused.rc != 0);
    QCOMPARE(refused.nNameError, ENAMETOOLONG);
    QVERIFY(refused.strPcFolder.isEmpty() && !refused.bDiskFull);
    QCOMPARE(PcNameProblemText(refused.path, refused.nNameError),
             QStringLiteral("The name %1 is too long for the PC's file system.").arg(name + "more"));
}

// The folder of an export is made and tried with a file before the first
// file goes there; what is at fault is named with the system's reason. The
// cases hold for root too (a file where a folder should be; a folder made
// immutable, which root cannot write either).
void TestSafePath::exportFolderIsCheckedBeforeAnyFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("blamed");  // below the test's folder; empty: none
    QTest::addColumn<QString>("reason");
    QTest::newRow("writable") << "" << "" << "";
    QTest::newRow("chosen folder is a file") << "chosen file" << "chosen" << "Not a directory";
    QTest::newRow("chosen folder below a file") << "parent file" << "parent" << "Not a directory";
    QTest::newRow("level of ours is a file") << "level file" << "chosen/Tarnwick" << "Not a directory";
    QTest::newRow("level of ours is a link")
        << "level link" << "chosen/Tarnwick" << "it is a symbolic link, and links inside the export folder are not followed";
    QTest::newRow("chosen folder takes no file") << "closed" << "chosen" << "";
    QTest::newRow("last level takes no file") << "last closed" << "chosen/Tarnwick/Photo" << "";
}

void TestSafePath::exportFolderIsCheckedBeforeAnyFile()
{
    QFETCH(QString, damage);
    QFETCH(QString, blamed);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    QString chosen = tmp.filePath("chosen");
    const QString elsewhere = tmp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // A folder that no one can write: closed by its mode for a user, made
    // immutable for root; skipped where neither holds.
    QString closed;
    struct Reopen {
        QString path;
        ~Reopen()
        {
            if (path.isEmpty())
                return;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
            ::chmod(QFile::encodeName(path).constData(), 0700);
        }
    } reopen;
    auto close = [&](const QString& folder) {
        reopen.path = folder;
        if (::geteuid() != 0)
            return ::chmod(QFile::encodeName(folder).constData(), 0500) == 0;
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    QFile file;
    if (damage == "chosen file" || damage == "parent file") {
        file.setFileName(tmp.filePath(damage == "chosen file" ? "chosen" : "parent"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (damage == "parent file")
            chosen = tmp.filePath("parent/chosen");
    } else if (damage == "level file") {
        QVERIFY(QDir().mkpath(chosen));
        file.setFileName(chosen + "/Tarnwick");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    } else if (damage == "level link") {
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(QFile::link(elsewhere, chosen + "/Tarnwick"));
    } else if (damage == "closed") {
        QVERIFY(QDir().mkpath(chosen));
        closed = chosen;
    } else if (damage == "last closed") {
        QVERIFY(QDir().mkpath(chosen + "/Tarnwick/Photo"));
        closed = chosen + "/Tarnwick/Photo";
    }
    if (!closed.isEmpty() && !close(closed))
        QSKIP("no folder can be closed to writing here");

    QString problem = "stale";
    const QString made = MakeExportFolder(chosen, "Tarnwick/Photo", &problem);
    if (blamed.isEmpty()) {
        QCOMPARE(made, chosen + "/Tarnwick/Photo");
        QCOMPARE(problem, QString());
        QCOMPARE(FolderWriteProblem(made), QString());
    } else {
        QCOMPARE(made, QString());
        const QString prefix = "Cannot write to the folder " + tmp.filePath(blamed) + ": ";
        QVERIFY2(problem.startsWith(prefix) && problem.size() > prefix.size(), qPrintable(problem));
        if (!reason.isEmpty())
            QCOMPARE(problem.mid(prefix.size()), reason);
        // A link is the user's to choose for the chosen folder, never ours.
        if (damage != "level link")
            QVERIFY(!FolderWriteProblem(tmp.filePath(blamed)).isEmpty());
    }
    // Trying leaves nothing behind, and nothing is made through a link.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (QFileInfo(chosen).isDir() && !QFileInfo(chosen).isSymLink())
        QCOMPARE(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 damage.isEmpty() || damage == "last closed" || damage.startsWith("level") ? QStringList{"Tarnwick"}
                                                                                            : QStringList());
    if (damage.isEmpty() || damage == "last closed")
        QCOMPARE(QDir(chosen + "/Tarnwick").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"Photo"});
}

namespace {
QString LongName(const QString& ext)
{
    QString base;
    while ((base + QStringLiteral("n") + ext).toUtf8().size() <= 255)
        base += QStringLiteral("n");
    return base + ext;
}
} // namespace

// A file of the same bytes in place already, under the name or any
// numbered name of it (past a name that is free, as when "IMG_1.JPG" was
// deleted since), is kept and nothing is written; other bytes of the same
// size are no match; a name that only looks numbered is not of the series.
void TestSafePath::identicalFileIsFoundByAnyNumber_data()
{
    QTest::addColumn<QString>("desired");
    QTest::addColumn<QStringList>("there");   // name=content
    QTest::addColumn<QString>("placed");      // the name it ends at
    QTest::addColumn<bool>("kept");
    const QString longName = LongName(".JPG");
    const QString longNumbered = QFileInfo(NumberedPath("/x/" + longName, 2)).fileName();
    QTest::newRow("identical under its name") << "IMG.JPG" << QStringList{"IMG.JPG=same"} << "IMG.JPG" << true;
    QTest::newRow("identical past a free name") << "IMG.JPG" << QStringList{"IMG.JPG=othe", "IMG_2.JPG=same"}
                                               << "IMG_2.JPG" << true;
    QTest::newRow("identical far past a gap") << "IMG.JPG" << QStringList{"IMG_17.JPG=same"} << "IMG_17.JPG" << true;
    QTest::newRow("identical at the length limit, past a gap")
        << longName << QStringList{longName + "=othe", longNumbered + "=same"} << longNumbered << true;
    QTest::newRow("same size, other bytes") << "IMG.JPG" << QStringList{"IMG.JPG=othe", "IMG_2.JPG=sam_"}
                                            << "IMG_1.JPG" << false;
    QTest::newRow("a name that only looks numbered") << "IMG.JPG" << QStringList{"IMG_0001.JPG=same", "IMG_01.JPG=same"}
                                                     << "IMG.JPG" << false;
    QTest::newRow("another name's series") << "IMG.JPG" << QStringList{"IMG_2_1.JPG=same", "IMG.PNG=same"}
                                           << "IMG.JPG" << false;
}

void TestSafePath::identicalFileIsFoundByAnyNumber()
{
    QFETCH(QString, desired);
    QFETCH(QStringList, there);
    QFETCH(QString, placed);
    QFETCH(bool, kept);
    QTemporaryDir tmp;
    for (const QString& entry : there) {
        QFile file(tmp.filePath(entry.section('=', 0, 0)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry.section('=', 1).toUtf8());
    }
    const ExportOutcome outcome = ExportBytes("same", tmp.filePath(desired), nullptr);
    QCOMPARE(outcome.rc, 0);
    QCOMPARE(outcome.bKept, kept);
    QCOMPARE(QFileInfo(outcome.path).fileName(), placed);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), there.size() + (kept ? 0 : 1));
}

// Thousands of files of one name in one run (contacts without a name) each
// get the next number, and a second run of the same files writes nothing
// new; each run remembers where a name's numbers stand.
void TestSafePath::manyFilesOfOneName()
{
    constexpr int kFiles = 3000;
    QTemporaryDir tmp;
    const QString desired = tmp.filePath("Unkown.vcf");
    for (int run = 0; run < 2; ++run) {
        ExportNames names;
        for (int i = 0; i < kFiles; ++i) {
            const ExportOutcome outcome = ExportBytes(QByteArray::number(i), desired, &names);
            QCOMPARE(outcome.rc, 0);
            QCOMPARE(outcome.bKept, run == 1);
            QCOMPARE(outcome.path, NumberedPath(desired, quint64(i)));
        }
    }
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), kFiles);
}

// A name the PC's file system refuses is told as the name it refuses, with
// the system's reason, also when it says so with EPERM; a folder that
// refuses every name (EPERM too) is told as the folder; a path past the
// system's limit, of a name it would take, as a path too long. Nothing is
// left behind.
namespace {
// Refuses with error every name with a colon, or every name, while it lives.
struct RefusingDisk : amd::IPcDisks {
    RefusingDisk(int error, bool all) : m_error(error), m_all(all) { amd::SetPcDisks(this); }
    ~RefusingDisk() override { amd::SetPcDisks(nullptr); }
    int RefusesName(const char* name) override { return m_all || std::strchr(name, ':') ? m_error : 0; }
    const int m_error;
    const bool m_all;
};
} // namespace

void TestSafePath::refusedNameIsToldByItsCause_data()
{
    QTest::addColumn<QString>("refusal");  // "" (none), "colon", "all"
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("deep");         // in a folder of 3,870 bytes (one of 3,838 and ours below it)
    QTest::addColumn<QString>("message");   // {path}: the file's path, {folder}: its folder
    QTest::newRow("a character refused with EPERM")
        << "colon" << int(EPERM) << "a:b.txt" << false
        << "The PC's file system does not take the name a:b.txt: Operation not permitted.";
    QTest::newRow("a character refused with EINVAL")
        << "colon" << int(EINVAL) << "a:b.txt" << false << "The PC's file system does not take the name a:b.txt: Invalid argument.";
    QTest::newRow("a folder that refuses every name with EPERM")
        << "all" << int(EPERM) << "ab.txt" << false << "The folder {folder} could not be written: permission denied.";
    QTest::newRow("a path too long, of a name at the limit")
        << "" << 0 << LongName(".vcf") << true << "The path {path} is too long for the PC's file system.";
}

void TestSafePath::refusedNameIsToldByItsCause()
{
    QFETCH(QString, refusal);
    QFETCH(int, error);
    QFETCH(QString, name);
    QFETCH(bool, deep);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    QString folder = tmp.path();
    while (deep && QFile::encodeName(folder).size() < 3870 - 201)
        folder += "/" + QString(200, QLatin1Char('d'));
    if (deep)
        folder += "/" + QString(3870 - 1 - QFile::encodeName(folder).size(), QLatin1Char('e'));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(deep, QFile::encodeName(folder).size() == 3870);
    ExportOutcome outcome, plain;
    {
        std::optional<RefusingDisk> disk;
        if (!refusal.isEmpty())
            disk.emplace(error, refusal == "all");
        outcome = ExportBytes("x", folder + "/" + name, nullptr);
        // The folder takes other names.
        plain = ExportBytes("y", folder + "/plain.txt", nullptr);
    }
    QVERIFY(outcome.rc != 0);
    QVERIFY(!outcome.bDiskFull);
    const QString path = folder + "/" + name;
    const QString told = outcome.nNameError ? PcNameProblemText(outcome.path, outcome.nNameError)
                                            : PcFolderProblemText(outcome.strPcFolder, outcome.nPcError);
    QCOMPARE(told, QString(message).replace("{path}", path).replace("{folder}", folder));
    QCOMPARE(plain.rc == 0, refusal != "all");
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             refusal == "all" ? QStringList() : QStringList{"plain.txt"});
}

// An export folder the user moves away while a file is written into it,
// or while a folder export is built in it: the file or folder is not put
// there, the folder is named as gone, and the moved folder keeps nothing
// of ours (no hidden part file or folder), as does the place it left.
void TestSafePath::movedAwayFolderKeepsNothingOfOurs_data()
{
    QTest::addColumn<bool>("folderExport");
    QTest::newRow("a file on its way") << false;
    QTest::newRow("a folder export being built") << true;
}

void TestSafePath::movedAwayFolderKeepsNothingOfOurs()
{
    QFETCH(bool, folderExport);
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("Export");
    const QString moved = tmp.filePath("Moved");
    QVERIFY(QDir().mkpath(folder));
    QFile mine(folder + "/mine.txt");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.close();
    if (folderExport) {
        ExportFolderBuild build;
        QVERIFY(build.Create(folder + "/Book.epub"));
        QFile page(build.WorkPath() + "/page.html");
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("page");
        page.close();
        QVERIFY(QDir().rename(folder, moved));
        QCOMPARE(build.Place(), QString());
        QCOMPARE(errno, ENOENT);
    } else {
        const ExportOutcome outcome = PlaceExportFile(folder + "/a.txt", 8, nullptr, [&](const AfcService::ByteSink& sink) {
            if (!sink(reinterpret_cast<const unsigned char*>("half"), 4))
                return int(AfcService::kStreamEndedBySink);
            // The user moves the folder away between two blocks.
            if (QFileInfo(folder).isDir() && !QDir().rename(folder, moved))
                return 1;
            return sink(reinterpret_cast<const unsigned char*>("rest"), 4) ? 0 : int(AfcService::kStreamEndedBySink);
        });
        QVERIFY(outcome.rc != 0);
        QCOMPARE(outcome.strPcFolder, folder);
        QCOMPARE(outcome.nPcError, ENOENT);
        QCOMPARE(PcFolderProblemText(outcome.strPcFolder, outcome.nPcError),
                 QStringLiteral("The folder %1 could not be written: it no longer exists.").arg(folder));
    }
    QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"mine.txt"});
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Moved"});
}

// A run's folder, or a kind's folder in it, that the user moves away or
// removes while the run goes on is never made again at its old path: the
// run learns it went. A folder reached through the user's own link, and a
// folder that simply stays, go on as before.
void TestSafePath::runFolderMovedAwayIsNotMadeAgain_data()
{
    QTest::addColumn<QString>("change");
    for (const char* change : {"nothing", "the root moved away", "the root removed", "the kind's folder moved away",
                               "the kind's folder made a file", "the root reached through a link"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TestSafePath::runFolderMovedAwayIsNotMadeAgain()
{
    QFETCH(QString, change);
    QTemporaryDir tmp;
    const QString real = tmp.filePath("Documents/Tarnwick/OneClickCopy");
    QVERIFY(QDir().mkpath(real));
    QString root = real;
    if (change == "the root reached through a link") {
        root = tmp.filePath("linked");
        QVERIFY(QFile::link(tmp.filePath("Documents"), root));
        root += "/Tarnwick/OneClickCopy";
    }
    RunFolders folders;
    QVERIFY(folders.SetRoot(root));
    int error = 0;
    QString failedAt;
    bool gone = false;
    QCOMPARE(folders.Make("Camera Roll", &error, &failedAt, &gone), root + "/Camera Roll");
    const QString moved = tmp.filePath("Moved");
    QString wentAt;
    if (change == "the root moved away") {
        QVERIFY(QDir().rename(real, moved));
        wentAt = root;
    } else if (change == "the root removed") {
        QVERIFY(QDir(real).removeRecursively());
        wentAt = root;
    } else if (change == "the kind's folder moved away") {
        QVERIFY(QDir().rename(real + "/Camera Roll", moved));
        wentAt = root + "/Camera Roll";
    } else if (change == "the kind's folder made a file") {
        QVERIFY(QDir(real + "/Camera Roll").removeRecursively());
        QFile file(real + "/Camera Roll");
        QVERIFY(file.open(QIODevice::WriteOnly));
        wentAt = root + "/Camera Roll";
    }
    // Once for a kind it had, once for a new kind.
    for (const char* kind : {"Camera Roll", "Music"}) {
        const QString made = folders.Make(kind, &error, &failedAt, &gone);
        if (wentAt.isEmpty()) {
            QCOMPARE(made, root + "/" + kind);
            QVERIFY(!gone);
            QVERIFY(QFileInfo(made).isDir());
            continue;
        }
        if (wentAt != root && QLatin1String(kind) == QLatin1String("Music")) {
            // The root stays: a kind not made yet is made in it.
            QCOMPARE(made, root + "/Music");
            continue;
        }
        QCOMPARE(made, QString());
        QVERIFY(gone);
        QCOMPARE(failedAt, wentAt);
        QCOMPARE(PcFolderProblemText(failedAt, error),
                 QStringLiteral("The folder %1 could not be written: it no longer exists.").arg(wentAt));
    }
    // Nothing was made again where the folder was.
    if (change == "the root moved away" || change == "the root removed")
        QVERIFY(!QFileInfo::exists(real));
    if (change == "the kind's folder moved away")
        QVERIFY(!QFileInfo::exists(real + "/Camera Roll"));
    if (change == "the kind's folder made a file")
        QVERIFY(QFileInfo(real + "/Camera Roll").isFile());
}

// A phone's file service gives a file's time as signed nanoseconds since
// 1970: every time a phone can hold is read to the nanosecond, before 1970
// too; anything else is no time.
void TestSafePath::deviceTimeIsSignedNanoseconds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("nanoseconds");
    // 1965-01-01 00:00:00 UTC, and half a second before 1970.
    QTest::newRow("1965") << QByteArray("-157766400000000000") << true << qint64(-157766400) << qint64(0);
    QTest::newRow("half a second before 1970") << QByteArray("-500000000") << true << qint64(-1) << qint64(500000000);
    QTest::newRow("1970-01-01 00:00:00") << QByteArray("0") << true << qint64(0) << qint64(0);
    QTest::newRow("1970-01-01 00:00:01") << QByteArray("1000000000") << true << qint64(1) << qint64(0);
    QTest::newRow("1970-01-01 12:00") << QByteArray("43200000000000") << true << qint64(43200) << qint64(0);
    QTest::newRow("2016, with nanoseconds") << QByteArray("1456822800123456789") << true << qint64(1456822800)
                                            << qint64(123456789);
    // 2040-02-29 12:00 UTC: past 32 bits of seconds.
    QTest::newRow("2040") << QByteArray("2214129600000000000") << true << qint64(2214129600) << qint64(0);
    QTest::newRow("the last nanosecond 64 bits hold") << QByteArray("9223372036854775807") << true
                                                      << qint64(9223372036) << qint64(854775807);
    QTest::newRow("the first nanosecond 64 bits hold") << QByteArray("-9223372036854775808") << true
                                                       << qint64(-9223372037) << qint64(145224192);
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "99999999999999999999999", "", "-", "+5",
                            "--1", "1.5", "12a", " 12", "1e9"})
        QTest::newRow(qPrintable(QStringLiteral("refused: \"%1\"").arg(QLatin1String(bad))))
            << QByteArray(bad) << false << qint64(0) << qint64(0);
}

void TestSafePath::deviceTimeIsSignedNanoseconds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(qint64, seconds);
    QFETCH(qint64, nanoseconds);
    struct timespec t {};
    QCOMPARE(twfs::ParseDeviceTime(text.constData(), &t), read);
    if (!read)
        return;
    QCOMPARE(qint64(t.tv_sec), seconds);
    QCOMPARE(qint64(t.tv_nsec), nanoseconds);
}

QTEST_GUILESS_MAIN(TestSafePath)
#include "test_safepath.moc"
