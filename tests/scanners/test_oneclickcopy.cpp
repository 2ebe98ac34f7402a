// The One-Click Copy copier on a simulated device: each chosen kind lands
// in its folder under the destination and ends with its finish signal,
// nothing is overwritten and nothing is written outside, and an unreadable
// media library ends its kinds cleanly.
#include "tests/support/Waits.h"
#include "ScannerFixtures.h"

#include "workers/ScanOneClickCopyThread.h"
#include "app/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace amd;
using st::MediaItem;

namespace {

// Bit flags that Run maps onto the copier's per-kind switches. kAll is 1|2|4|8|16 = 31.
enum Kind { kCamera = 1, kLibrary = 2, kStream = 4, kMusic = 8, kVideo = 16, kAll = 31 };

// Runs the copier as the window does and collects its finish signals.
QStringList Run(CScanOneClickCopyThread& copier, const QString& destination, std::shared_ptr<AfcService> afc,
                int kinds)
{
    // The finish lambdas capture `order` by reference. They are queued to this thread and only run
    // in sendPostedEvents below, before `order` is returned.
    QStringList order;
    QObject ctx;
    QObject::connect(&copier, &CScanOneClickCopyThread::signalCameraRollFinish, &ctx, [&] { order << "camera"; });
    QObject::connect(&copier, &CScanOneClickCopyThread::signalPhotoLibraryFinish, &ctx, [&] { order << "library"; });
    QObject::connect(&copier, &CScanOneClickCopyThread::signalPhotoStreamFinish, &ctx, [&] { order << "stream"; });
    QObject::connect(&copier, &CScanOneClickCopyThread::signalMusicFinish, &ctx, [&] { order << "music"; });
    QObject::connect(&copier, &CScanOneClickCopyThread::signalVideoFinish, &ctx, [&] { order << "video"; });
    copier.SetDestination(destination);
    copier.SetAfcService(std::move(afc));
    // Each masked int turns into a bool: 10 & kCamera is 0 and so false, 10 & kLibrary is 2 and so
    // true.
    copier.m_bCameraRoll = kinds & kCamera;
    copier.m_bPhotoLibrary = kinds & kLibrary;
    copier.m_bMusic = kinds & kMusic;
    copier.m_bPhotoStream = kinds & kStream;
    copier.m_bVideos = kinds & kVideo;
    copier.start(QThread::InheritPriority);
    if (!copier.wait(twtest::kEventMs))
        return {"timeout"};
    // Delivers the finish signals the thread posted before it ended. Without this `order` would
    // still be empty when it is returned.
    QCoreApplication::sendPostedEvents();
    return order;
}

} // namespace

class TestOneClickCopy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { wt::Env::Get().DetachAll(); }

    void copiesChosenKinds_data();
    void copiesChosenKinds();
    void runAgainAddsOnlyWhatChanged();
    void unwritableDestinationFailsEachKind();
    void targetPathStaysInside_data();
    void targetPathStaysInside();
    void mediaLibraryUnreadable_data();
    void mediaLibraryUnreadable();
    void foreignTemporaryFolder_data();
    void foreignTemporaryFolder();
    void unreadPhotosAreFailuresNamed_data();
    void unreadPhotosAreFailuresNamed();

private:
    // One copier on the heap, never deleted, and reused by every test function. Its counters and
    // problems are read right after each Run.
    CScanOneClickCopyThread& m_copier = *new CScanOneClickCopyThread(); // kept like the window's
    // The shared device image for most tests. runAgainAddsOnlyWhatChanged edits one of its files
    // and restores it.
    twdev::DeviceImage m_img;
    // Device index from Attach, -1 until initTestCase has attached the image.
    int m_index = -1;
    std::shared_ptr<AfcService> m_afc;
    QTemporaryDir m_tmp;
    // Stands in for the system temporary folder through TMPDIR, so the copier's private work
    // folder and the foreign "Tarnwick" entries of foreignTemporaryFolder stay inside this test's
    // own directory.
    QTemporaryDir m_systemTemp;
};

void TestOneClickCopy::initTestCase()
{
    auto& env = wt::Env::Get();
    QVERIFY(env.ok());
    QVERIFY(m_tmp.isValid() && m_systemTemp.isValid());
    // The copier's media library work folder lies in the system temporary folder.
    qputenv("TMPDIR", QFile::encodeName(m_systemTemp.path()));
    QCOMPARE(CScanOneClickCopyThread::WorkFolder(), amd::PrivateTempRoot() + "/Other");
    QVERIFY2(amd::PrivateTempRoot().startsWith(m_systemTemp.path() + "/Tarnwick/run-"), qPrintable(amd::PrivateTempRoot()));

    m_img = env.NewImage("occ");
    // The two IMG_0001.JPG files in 100APPLE and 101APPLE force the _1 suffix. The backslash name,
    // the empty file, the .MOV, the .misc file, the sub folder, the lowercase 100apple and the
    // top-level file each test one rule of which camera-roll entries are copied and how they are
    // named.
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "first"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0002.MOV", "movie"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/x.misc", "misc"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/back\\slash.jpg", "bs"));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/empty.jpg", ""));
    QVERIFY(m_img.AddFolder("/DCIM/100APPLE/sub"));
    QVERIFY(m_img.AddFile("/DCIM/101APPLE/IMG_0001.JPG", "second"));
    QVERIFY(m_img.AddFile("/DCIM/100apple/no.jpg", "no"));
    QVERIFY(m_img.AddFile("/DCIM/top.jpg", "no"));
    // Only folders inside PhotoData/Sync whose names match the expected pattern are copied, so
    // s.jpg lands in the library folder and other/no.jpg does not.
    QVERIFY(m_img.AddFile("/PhotoData/Sync/100SYNCD/s.jpg", "synced"));
    QVERIFY(m_img.AddFile("/PhotoData/Sync/other/no.jpg", "no"));
    // A stray file ahead of the streams does not hide them.
    QVERIFY(m_img.AddFile("/PhotoStreamsData/0-stray", "stray"));
    QVERIFY(m_img.AddFile("/PhotoStreamsData/A/100APPLE/x.jpg", "stream"));
    QVERIFY(m_img.AddFile("/PhotoStreamsData/A/other/no.jpg", "no"));

    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F00/QWER.mp3", "song one"));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F01/QWER.mp3", "song two"));
    QVERIFY(m_img.AddFile("/iTunes_Control/Music/F01/V.mp4", "video"));
    // Item 1001 (base 1, F00) and item 1002 (kind 2, video, base 2, F01) are in the database file.
    // Item 1004 points at a file the device lacks: it is copied nowhere and counted as no failure,
    // which is why music fails twice, not three times, in unwritableDestinationFailsEachKind.
    const QList<MediaItem> items = {
        {1001, "One", 1, 1000, "QWER.mp3", 1, 501, 701, 8},
        {1002, "Clip", 2, 1000, "V.mp4", 2, 502, 702, 5},
        {1004, "Missing", 1, 1000, "GONE.mp3", 1, 501, 701, 5},
    };
    // Same file name as 1001 but at base 2, so it resolves to F01/QWER.mp3 ("song two"). It is
    // visible only to a reader that applies the log.
    const QList<MediaItem> walItems = {{1003, "Two", 1, 1000, "QWER.mp3", 2, 501, 701, 8}};
    QVERIFY(st::WriteMediaLibrary(m_img, m_tmp.path(), items, walItems));

    m_index = env.Attach(m_img);
    QVERIFY(m_index >= 0);
    m_afc = std::make_shared<AfcService>();
    // The AfcService is shared by every Run on the main image. Init returning 0 is the success
    // value the tests rely on.
    QCOMPARE(m_afc->Init(m_index), 0);
}

void TestOneClickCopy::init()
{
    // Clears the copier's work folder before each test function, so the MediaLibrary.sqlitedb
    // check in copiesChosenKinds proves that this run copied the library.
    QDir(CScanOneClickCopyThread::WorkFolder()).removeRecursively();
}

void TestOneClickCopy::copiesChosenKinds_data()
{
    QTest::addColumn<int>("kinds");
    QTest::newRow("all") << int(kAll);
    QTest::newRow("camera roll") << int(kCamera);
    QTest::newRow("photo library and stream") << int(kLibrary | kStream);
    QTest::newRow("music only") << int(kMusic);
    QTest::newRow("videos only") << int(kVideo);
    QTest::newRow("nothing") << 0;
}

void TestOneClickCopy::copiesChosenKinds()
{
    QFETCH(int, kinds);
    QTemporaryDir outer;
    // The destination and its Tarnwick parent do not exist yet. The trailing separator is kept,
    // unlike in runAgainAddsOnlyWhatChanged, so both spellings are exercised.
    const QString dest = outer.filePath("Tarnwick/OneClickCopy") + "/";

    const QStringList order = Run(m_copier, dest, m_afc, kinds);

    QStringList wantOrder;
    QMap<QString, QByteArray> want;
    // Entries ending in "/" with the value "dir" are folders in the map that wt::Tree returns; all
    // other values are file contents.
    if (kinds & kCamera) {
        wantOrder << "camera";
        want.insert("Camera Roll/", "dir");
        want.insert("Camera Roll/IMG_0001.JPG", "first");
        want.insert("Camera Roll/IMG_0001_1.JPG", "second"); // same name from 101APPLE
        want.insert("Camera Roll/back_slash.jpg", "bs");
        want.insert("Camera Roll/empty.jpg", "");
    }
    if (kinds & kLibrary) {
        wantOrder << "library";
        want.insert("Photo Libary/", "dir");
        want.insert("Photo Libary/s.jpg", "synced");
    }
    if (kinds & kStream) {
        wantOrder << "stream";
        want.insert("Photo Stream/", "dir");
        want.insert("Photo Stream/x.jpg", "stream");
    }
    if (kinds & kMusic) {
        wantOrder << "music";
        want.insert("Music/", "dir");
        want.insert("Music/QWER.mp3", "song one");
        want.insert("Music/QWER_1.mp3", "song two"); // the second row, from the log
    }
    if (kinds & kVideo) {
        wantOrder << "video";
        want.insert("Video/", "dir");
        want.insert("Video/V.mp4", "video");
    }
    QCOMPARE(order, wantOrder);
    QCOMPARE(wt::Tree(dest), want);
    // Nothing beside the destination.
    QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             kinds ? QStringList{"Tarnwick"} : QStringList{});
    QCOMPARE(m_copier.FailureCount(), 0);
    // For kAll: 14 entries minus 5 folders gives 9 copied files (camera 4, library 1, stream 1,
    // music 2, video 1).
    QCOMPARE(m_copier.CopiedCount(), want.size() - want.keys(QByteArray("dir")).size());
    // The media library is copied and read in every run.
    QVERIFY(QFileInfo(CScanOneClickCopyThread::WorkFolder() + "/MediaLibrary.sqlitedb").isFile());
}

// A file of the user's under a name the copy wants, and a dangling link,
// are left alone. A second run into the same folder leaves exactly the files
// of the first; a device file that changed since gets the next free name.
void TestOneClickCopy::runAgainAddsOnlyWhatChanged()
{
    QTemporaryDir outer;
    const QString dest = outer.path(); // without a trailing separator
    // A file the user already has under the first name the copy wants. The device's IMG_0001.JPG
    // files must therefore go to _1 and _2, and "mine" must stay as it is.
    QVERIFY(QDir().mkpath(dest + "/Camera Roll"));
    QFile mine(dest + "/Camera Roll/IMG_0001.JPG");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    const QString link = dest + "/Camera Roll/back_slash.jpg";
    // A dangling link also occupies back_slash.jpg. Writing through it would create elsewhere.jpg,
    // which the next check rules out; the device file goes to back_slash_1.jpg instead.
    QVERIFY(QFile::link(outer.filePath("elsewhere.jpg"), link));

    QCOMPARE(Run(m_copier, dest, m_afc, kCamera | kMusic), QStringList({"camera", "music"}));
    QVERIFY(!QFileInfo::exists(outer.filePath("elsewhere.jpg")));
    const auto first = wt::Tree(dest);
    QCOMPARE(first.value("Camera Roll/IMG_0001.JPG"), QByteArray("mine"));
    QCOMPARE(first.value("Camera Roll/IMG_0001_1.JPG"), QByteArray("first"));
    QCOMPARE(first.value("Camera Roll/IMG_0001_2.JPG"), QByteArray("second"));
    QCOMPARE(first.value("Camera Roll/back_slash_1.jpg"), QByteArray("bs"));
    QCOMPARE(first.value("Music/QWER_1.mp3"), QByteArray("song two"));
    // The 10 entries are Camera Roll/, IMG_0001 (mine), _1, _2, the link, back_slash_1, empty.jpg,
    // Music/, QWER.mp3 and QWER_1.mp3.
    QCOMPARE(first.size(), 10); // with the two folders and the link

    QCOMPARE(Run(m_copier, dest, m_afc, kCamera | kMusic), QStringList({"camera", "music"}));
    // An unchanged device file is recognised in whichever suffixed name it already has, so a
    // second run adds nothing.
    QCOMPARE(wt::Tree(dest), first);
    QCOMPARE(m_copier.FailureCount(), 0);

    const QString device = m_img.HostPath("/DCIM/101APPLE/IMG_0001.JPG");
    // The edited content no longer matches any copy, so it takes the next free name, _3. The
    // original content is written back before the comparison, leaving the shared image as later
    // tests expect.
    QVERIFY(m_img.AddFile("/DCIM/101APPLE/IMG_0001.JPG", "second, edited"));
    QCOMPARE(Run(m_copier, dest, m_afc, kCamera | kMusic), QStringList({"camera", "music"}));
    QVERIFY(m_img.AddFile("/DCIM/101APPLE/IMG_0001.JPG", "second"));
    auto changed = first;
    changed.insert("Camera Roll/IMG_0001_3.JPG", "second, edited");
    QCOMPARE(wt::Tree(dest), changed);
    QVERIFY(QFile::exists(device));
}

// A destination that cannot be written: every chosen kind counts each of
// its files as not copied, and nothing counts as copied.
void TestOneClickCopy::unwritableDestinationFailsEachKind()
{
    // Writing under /proc fails for every file, yet each chosen kind still sends its finish signal
    // in the same order as a successful run.
    QCOMPARE(Run(m_copier, "/proc/tarnwick-no/OneClickCopy/", m_afc, kAll),
             QStringList({"camera", "library", "stream", "music", "video"}));
    QCOMPARE(m_copier.CopiedCount(), 0);
    // The camera roll count is 4, the four files copiesChosenKinds copies (IMG_0001, IMG_0001_1,
    // back_slash, empty). The missing-file library item adds no failure to music's 2.
    QCOMPARE(m_copier.FailureCount(CScanOneClickCopyThread::kCameraRollKind), 4);
    QCOMPARE(m_copier.FailureCount(CScanOneClickCopyThread::kPhotoLibraryKind), 1);
    QCOMPARE(m_copier.FailureCount(CScanOneClickCopyThread::kPhotoStreamKind), 1);
    QCOMPARE(m_copier.FailureCount(CScanOneClickCopyThread::kMusicKind), 2);
    QCOMPARE(m_copier.FailureCount(CScanOneClickCopyThread::kVideoKind), 1);
    // Each file failing to write does not make the camera roll count as cut short.
    QVERIFY(!m_copier.WasCutShort(CScanOneClickCopyThread::kCameraRollKind));
}

// Names that could leave the folder, name it, or be empty, contain a separator or a control
// character, or be too long.
void TestOneClickCopy::targetPathStaysInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "..";
    QTest::newRow("self") << ".";
    QTest::newRow("empty") << "";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("climbing") << "../../x.jpg";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("backslash") << "..\\..\\x";
    QTest::newRow("control") << QString("a\nb");
    // 404 bytes, more than the 255-byte name limit of common file systems, so TargetPath has to
    // shorten it.
    QTest::newRow("long") << QString(400, 'n') + ".jpg";
}

void TestOneClickCopy::targetPathStaysInside()
{
    QFETCH(QString, name);
    QTemporaryDir outer;
    // A separate copier, so the shared one's destination is left alone. Like the window's, it is
    // never deleted.
    CScanOneClickCopyThread& copier = *new CScanOneClickCopyThread();
    copier.SetDestination(outer.path() + "/");
    const QString folder = copier.KindFolder("Music");
    QCOMPARE(folder, outer.path() + "/Music");
    const QString target = copier.TargetPath(folder, name);
    QVERIFY(!target.isEmpty());
    const QFileInfo fi(target);
    // The file's parent must be the kind folder itself. This rules out "..", absolute paths and
    // names containing "/" that would move the target elsewhere.
    QCOMPARE(fi.absolutePath(), folder);
    QVERIFY(fi.fileName() != "." && fi.fileName() != "..");
    QVERIFY(fi.fileName().toUtf8().size() <= 255);
}

void TestOneClickCopy::mediaLibraryUnreadable_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<bool>("failure");
    // An empty QByteArray means no library file is added at all. A missing library is no failure;
    // a corrupt one fails both music and video.
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("corrupt") << QByteArray(16384, '\x33') << true;
}

void TestOneClickCopy::mediaLibraryUnreadable()
{
    QFETCH(QByteArray, database);
    QFETCH(bool, failure);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("occ-nolib");
    QVERIFY(img.AddFile("/iTunes_Control/Music/F00/QWER.mp3", "song"));
    if (!database.isEmpty())
        QVERIFY(img.AddFile("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", database));
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    QTemporaryDir outer;
    QCOMPARE(Run(m_copier, outer.path() + "/", afc, kMusic | kVideo), QStringList({"music", "video"}));
    // No kind folder is created when nothing could be copied.
    QCOMPARE(wt::Tree(outer.path()), (QMap<QString, QByteArray>()));
    // Music and videos both were asked for and neither could be found: each
    // kind fails and says why.
    QCOMPARE(m_copier.FailureCount(), failure ? 2 : 0);
    for (const auto kind : {CScanOneClickCopyThread::kMusicKind, CScanOneClickCopyThread::kVideoKind})
        QCOMPARE(m_copier.KindProblem(kind).isEmpty(), !failure);
    QVERIFY(env.Detach(img));
}

// What a photo walk could not read fails its kind and is named: a root or
// a stream folder that is there but cannot be listed (a link), a photo
// whose name is not UTF-8. A folder counts as a folder, not as one file:
// the number of files in it is not known. A root the device does not have
// is empty.
void TestOneClickCopy::unreadPhotosAreFailuresNamed_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("kind");
    // Device paths that end up among the unread paths of the checked kind.
    QTest::addColumn<QStringList>("unread");
    QTest::addColumn<int>("files");    // unread files, counted as failures
    QTest::addColumn<int>("folders");  // unread folders
    QTest::addColumn<int>("copied");
    QTest::newRow("stream root is a link") << "root link" << int(kStream) << QStringList{"/PhotoStreamsData"} << 0 << 1
                                           << 0;
    QTest::newRow("stream folder is a link") << "stream link" << int(kStream) << QStringList{"/PhotoStreamsData/B"}
                                             << 0 << 1 << 1;
    QTest::newRow("photo name not UTF-8") << "raw name" << int(kCamera)
                                          << QStringList{QString::fromUtf8("/DCIM/100APPLE/caf\xe9.jpg")} << 1 << 0
                                          << 1;
    // An image with none of the photo roots: no kind fails, none is short, nothing is copied.
    QTest::newRow("no roots at all") << "none" << int(kCamera | kLibrary | kStream) << QStringList() << 0 << 0 << 0;
}

void TestOneClickCopy::unreadPhotosAreFailuresNamed()
{
    QFETCH(QString, damage);
    QFETCH(int, kind);
    QFETCH(QStringList, unread);
    QFETCH(int, files);
    QFETCH(int, folders);
    QFETCH(int, copied);
    auto& env = wt::Env::Get();
    twdev::DeviceImage img = env.NewImage("occ-unread");
    QByteArray raw;
    if (damage == "root link") {
        QVERIFY(img.AddFile("/Streams/A/100APPLE/s.jpg", "stream"));
        QVERIFY(img.AddLink("/PhotoStreamsData", "Streams"));
    } else if (damage == "stream link") {
        QVERIFY(img.AddFile("/PhotoStreamsData/A/100APPLE/s.jpg", "stream"));
        QVERIFY(img.AddFile("/Elsewhere/100APPLE/t.jpg", "other"));
        QVERIFY(img.AddLink("/PhotoStreamsData/B", "../Elsewhere"));
    } else if (damage == "raw name") {
        QVERIFY(img.AddFile("/DCIM/100APPLE/a.jpg", "a"));
        // A QString path cannot hold bytes that are not UTF-8, so the raw name is made with ::open
        // on the host path.
        raw = QFile::encodeName(img.HostPath("/DCIM/100APPLE")) + "/caf\xe9.jpg";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // Removes the raw file at scope exit, even when a later QVERIFY returns early. raw is empty,
    // and so nothing is removed, in the rows that did not create it.
    struct Unlink {
        QByteArray path;
        ~Unlink() { if (!path.isEmpty()) ::unlink(path.constData()); }
    } unlinkRaw{raw};
    const int index = env.Attach(img);
    QVERIFY(index >= 0);
    // Detaches the image at scope exit, whichever check fails first. Detach is declared after
    // Unlink, so it runs before it.
    struct Detach {
        twdev::DeviceImage& img;
        ~Detach() { wt::Env::Get().Detach(img); }
    } detach{img};
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(index), 0);

    QTemporaryDir outer;
    Run(m_copier, outer.path() + "/", afc, kind);
    // Only the stream rows check the stream kind. Every other row, including "no roots at all",
    // checks the camera roll.
    const auto k = kind == kStream ? CScanOneClickCopyThread::kPhotoStreamKind : CScanOneClickCopyThread::kCameraRollKind;
    QCOMPARE(m_copier.UnreadPaths(k), unread);
    // The total over all kinds, which here equals the unread files of the single damaged kind.
    QCOMPARE(m_copier.FailureCount(), files);
    QCOMPARE(m_copier.UnreadFolderCount(k), folders);
    QCOMPARE(m_copier.CopiedCount(), copied);
}

// Someone else got to <temp>/Tarnwick first: their folder (with a link to
// one of our files inside) or a link of that name. The copier works in a
// private folder of its own and writes nothing through theirs.
void TestOneClickCopy::foreignTemporaryFolder_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("link") << false;
    QTest::newRow("other user's folder") << true;
}

void TestOneClickCopy::foreignTemporaryFolder()
{
    QFETCH(bool, otherUser);
    // chown to another owner needs root, so that row is skipped for other users; the link row runs
    // for everyone.
    if (otherUser && ::geteuid() != 0)
        QSKIP("making a folder of another user needs root");
    QTemporaryDir victim;
    const QString mine = victim.filePath("MediaLibrary.sqlitedb");
    QFile file(mine);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("my own private file");
    file.close();
    // The file another user must not see or overwrite: owner read/write only.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // Because TMPDIR was set in initTestCase, this is the Tarnwick entry inside m_systemTemp, the
    // one the copier would use by default.
    const QString shared = QDir::tempPath() + "/Tarnwick";
    QDir(shared).removeRecursively();
    QFile::remove(shared);
    if (otherUser) {
        QVERIFY(QDir().mkdir(shared));
        // Other inside the foreign folder points at the victim, so a copier that reused the folder
        // would write MediaLibrary.sqlitedb over the victim's file.
        QVERIFY(QFile::link(victim.path(), shared + "/Other"));
        // Hands the folder to a different owner and makes it writable by everyone, so it is
        // neither private nor the test user's.
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    } else {
        // The whole Tarnwick name is a link to the victim's folder.
        QVERIFY(QFile::link(victim.path(), shared));
    }

    QTemporaryDir outer;
    QCOMPARE(Run(m_copier, outer.path() + "/", m_afc, kMusic), QStringList{"music"});
    QCOMPARE(m_copier.FailureCount(), 0);
    QCOMPARE(wt::Tree(outer.path() + "/Music").value("QWER.mp3"), QByteArray("song one"));
    // The victim folder still holds exactly its one file with its original content.
    QCOMPARE(wt::Tree(victim.path()), (QMap<QString, QByteArray>{{"MediaLibrary.sqlitedb", "my own private file"}}));
    const QString work = CScanOneClickCopyThread::WorkFolder();
    QVERIFY2(!work.startsWith(shared + "/"), qPrintable(work));
    // Checks both the private root and the work folder below it. lstat does not follow links, so a
    // link at either level fails S_ISDIR; each level must be owned by this user with mode 0700.
    for (const QString& level : {QFileInfo(work).path(), work}) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(level).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    // Removes the foreign folder or link, so later tests and a rerun find no Tarnwick entry there.
    QDir(shared).removeRecursively();
    QFile::remove(shared);
}

// QTEST_MAIN runs the private slots in declaration order: initTestCase first, init before each
// function, one call per _data row. runAgainAddsOnlyWhatChanged therefore relies on the image as
// initTestCase left it.
QTEST_MAIN(TestOneClickCopy)
#include "test_oneclickcopy.moc"
