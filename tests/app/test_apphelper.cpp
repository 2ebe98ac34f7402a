#include "tests/support/Waits.h"
#include "app/AppHelper.h"
#include "app/BackupTool.h"
#include "app/KeyReleaseFilter.h"
#include "app/Picture.h"
#include "app/Prompt.h"
#include "app/SingleInstance.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBomb.h"

#include <QtTest>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QImageWriter>
#include <QScrollBar>
#include <QTableWidget>
#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QScopeGuard>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <atomic>
#include <thread>
#include <time.h>
#include <tuple>
#include <vector>

// Inputs are at most as large as a picture file may be.
constexpr int kPictureBytes = 32 << 20;

// One picture of pictureShapesCostLittle: made when its row runs (several
// are as large as a picture may be), and whether it must be refused.
struct Shape {
    QByteArray name;
    std::function<QByteArray()> make;
    bool refused;
};

// As many copies of part as fill what is left of a picture's bytes.
int Filling(const QByteArray& around, int part) { return (kPictureBytes - around.size() - 64) / part; }

const std::vector<Shape>& Shapes()
{
    using namespace twtest;
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> rows;
        auto add = [&rows](const QString& name, std::function<QByteArray()> make, bool refused) {
            rows.push_back({name.toUtf8(), std::move(make), refused});
        };
        for (auto t : {std::make_tuple(990, 1 << 20, true), std::make_tuple(200, 256 << 10, true),
                       std::make_tuple(40, 16 << 10, false)})
            add(QString("TIFF, %1 tags of %2 KiB over the same bytes").arg(std::get<0>(t)).arg(std::get<1>(t) >> 10),
                [t] { return TiffWithTags(std::get<0>(t), std::get<1>(t)); }, std::get<2>(t));
        add("TIFF, its directory the next of itself", [] { return TiffChained(); }, true);
        // The decoder takes the first of a tag given twice.
        add("TIFF of 8192x4096, its height given again as 1", [] {
            QByteArray tiff;
            QBuffer buffer(&tiff);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "tiff");
            writer.setCompression(1);
            QImage grey(8192, 4096, QImage::Format_Grayscale8);
            grey.fill(0);
            return writer.write(grey) ? TiffWithTagAgain(tiff, 257, 1) : QByteArray();
        }, true);
        add("TIFF, 500000 strips", [] { return TiffStrips(500000); }, false);
        for (int scans : {20000, 200})
            for (bool progressive : {true, false})
                add(QString("%1 JPEG, %2 scans more").arg(progressive ? "progressive" : "sequential").arg(scans),
                    [=] { return JpegWithScans(Jpeg(QSize(1024, 768), progressive), scans, progressive); }, true);
        const struct {
            const char* name;
            int marker;
            QByteArray prefix;
        } kinds[] = {{"comments", 0xFE, QByteArray()},
                     {"EXIF", 0xE1, QByteArray("Exif\0\0", 6)},
                     {"profile", 0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14)}};
        for (const auto& k : kinds) {
            const int marker = k.marker;
            const QByteArray prefix = k.prefix;
            add(QString("JPEG, 30 MiB of %1").arg(k.name),
                [=] { return JpegWithSegments(Jpeg(QSize(1024, 768), false), marker, prefix, 30 << 20); }, true);
            add(QString("JPEG, 20000 segments of %1").arg(k.name),
                [=] { return JpegWithSegments(Jpeg(QSize(1024, 768), false), marker, prefix, 20000 * 8, prefix.size() + 8); },
                true);
            add(QString("JPEG, 4 MiB of %1").arg(k.name),
                [=] { return JpegWithSegments(Jpeg(QSize(1024, 768), false), marker, prefix, 4 << 20); }, false);
        }
        add("JPEG, 16 million restart markers between its segments", [] {
            const QByteArray jpeg = Jpeg(QSize(16, 16), false);
            return JpegWithMarkers(jpeg, Filling(jpeg, 2));
        }, false);
        add("PNG, its transparency again and again", [] {
            const QByteArray png = PalettedPng(), chunk = PngChunk("tRNS", QByteArray(1, '\x80'));
            return PngWithChunks(png, chunk, Filling(png, chunk.size()));
        }, true);
        add("PNG, its transparency twice", [] {
            return PngWithChunks(PalettedPng(), PngChunk("tRNS", QByteArray(1, '\x80')), 2);
        }, true);
        add("PNG, its palette twice", [] {
            return PngWithChunks(PalettedPng(), PngChunk("PLTE", QByteArray(3, '\0')), 1);
        }, true);
        add("PNG, 2.7 million empty data chunks", [] {
            const QByteArray png = PalettedPng();
            return PngWithChunks(png, PngChunk("IDAT", QByteArray()), Filling(png, 12));
        }, true);
        add("PNG, 60000 empty data chunks", [] {
            return PngWithChunks(PalettedPng(), PngChunk("IDAT", QByteArray()), 60000);
        }, false);
        add("PNG, 2.7 million text chunks", [] {
            const QByteArray png = PalettedPng();
            return PngWithChunks(png, PngChunk("tEXt", QByteArray()), Filling(png, 12));
        }, true);
        add("PNG, its pixels in chunks of a byte",
            [] { return PngInPieces(Written(QSize(1000, 1000), QImage::Format_Grayscale8, "png"), 1); }, true);
        const struct {
            const char* name;
            QByteArray run;
            bool fourBit;
        } runs[] = {{"runs of one pixel", QByteArray("\x01\x05", 2), false},
                    {"line ends", QByteArray("\0\0", 2), false},
                    {"moves by nothing", QByteArray("\0\x02\0\0", 4), false},
                    {"runs of three pixels as they are", QByteArray("\0\x03\x01\x02\x03\0", 6), false},
                    {"4-bit runs of one pixel", QByteArray("\x01\x05", 2), true}};
        for (const auto& r : runs) {
            const QByteArray run = r.run;
            const bool fourBit = r.fourBit;
            add(QString("BMP of 1024x1024, 32 MiB of %1").arg(r.name), [=] {
                const QByteArray around = BmpRuns(QSize(1024, 1024), QByteArray(), fourBit);
                return BmpRuns(QSize(1024, 1024), run.repeated(Filling(around, run.size())), fourBit);
            }, true);
        }
        add("BMP of 1024x768, in runs as a writer codes it", [] { return BmpCoded(QSize(1024, 768)); }, false);
        add("WebP, 800000 frames", [] { return WebpFrames(Filling(WebpFrames(0), WebpFrames(1).size() - WebpFrames(0).size())); }, true);
        add("WebP, 4 million unknown chunks", [] { return WebpFrames(1, Filling(WebpFrames(1), 8)); }, true);
        add("WebP, 1000 frames", [] { return WebpFrames(1000); }, false);
        add("GIF, a million frames", [] { return GifFrames(Filling(GifFrames(0), 15)); }, false);
        add("GIF, 6 million comments before its frame", [] { return GifFrames(1, Filling(GifFrames(1), 5)); }, false);
        add("GIF, a 1x1 frame at 20000,20000 of a 1x1 screen",
            [] { return Gif(QSize(1, 1), 20000, 20000, QSize(1, 1)); }, true);
        add("GIF, a 1x1 frame at 2000,1000 of a 1x1 screen", [] { return Gif(QSize(1, 1), 2000, 1000, QSize(1, 1)); },
            false);
        add("ICO, 65535 entries", [] { return IcoEntries(65535); }, true);
        add("HEIC", [] { return Heic(); }, true);
        // As phones' cameras and editors write them: 12 megapixels in one
        // scan with its EXIF, profile and XMP; progressive, with colour
        // halved and whole; grey; lossy WebP; 48 megapixels.
        add("JPEG, 4032x3024 with EXIF, profile and XMP", [] {
            const QByteArray camera = Jpeg(QSize(4032, 3024), false);
            return JpegWithSegments(JpegWithSegments(JpegWithSegments(camera, 0xE1, "Exif", 60000), 0xE2,
                                                     "ICC_PROFILE", 3 * 60000),
                                    0xE1, "http://ns.adobe.com/xap/1.0/", 500000);
        }, false);
        add("progressive JPEG, 1024x768", [] { return Jpeg(QSize(1024, 768), true); }, false);
        for (bool fullColour : {false, true})
            add(QString("progressive JPEG, 4032x3024, %1").arg(fullColour ? "4:4:4" : "4:2:0"),
                [=] { return CameraJpeg(QSize(4032, 3024), true, fullColour); }, false);
        add("JPEG, 8064x6048", [] { return CameraJpeg(QSize(8064, 6048), false, false); }, false);
        add("grey PNG, 4032x3024", [] { return Written(QSize(4032, 3024), QImage::Format_Grayscale8, "png"); }, false);
        // Decoded only whole, these would take hundreds of MB.
        add("progressive JPEG, 8064x6048", [] { return CameraJpeg(QSize(8064, 6048), true, false); }, true);
        add("PNG of 16-bit colour, 4032x3024", [] { return Written(QSize(4032, 3024), QImage::Format_RGBA64, "png"); },
            true);
        add("PNG, 8064x6048", [] { return Written(QSize(8064, 6048), QImage::Format_RGB32, "png"); }, false);
        add("WebP, 4032x3024", [] { return Written(QSize(4032, 3024), QImage::Format_RGB32, "webp"); }, false);
        return rows;
    }();
    return shapes;
}

// A parent that records the key releases that travel up to it.
class RecordingFrame : public QFrame {
public:
    int releases = 0;
protected:
    void keyReleaseEvent(QKeyEvent* e) override { ++releases; e->accept(); }
};

class TestAppHelper : public QObject {
    Q_OBJECT
private slots:
    // The single-instance lock lies in one place per user, whatever the
    // environment says (a runtime folder or none, another HOME or cache
    // folder): the cache folder of the account's home, which must be the
    // user's own and closed to others' writes; a home or cache folder
    // reached through a link is the user's setup. Where the place is not
    // private there is no lock (the program starts unguarded), and nothing
    // is made in it.
    void instanceLockOnlyInPrivateFolder_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("a private home") << "private" << true;
        QTest::newRow("a home open to reading (0755)") << "readable" << true;
        QTest::newRow("a home reached through a link") << "link" << true;
        QTest::newRow("a cache folder reached through a link") << "cache link" << true;
        QTest::newRow("a home open to others' writes") << "open" << false;
        QTest::newRow("a home open to the group's writes") << "group" << false;
        QTest::newRow("a cache folder open to others' writes") << "open cache" << false;
        QTest::newRow("a link in place of the lock's folder") << "guard link" << false;
        QTest::newRow("another user's home") << "owner" << false;
    }
    void instanceLockOnlyInPrivateFolder()
    {
        QFETCH(QString, home);
        QFETCH(bool, guarded);
        if (home == "owner" && ::geteuid() != 0)
            QSKIP("only root can hand a folder to another user");
        QTemporaryDir tmp;
        const QString account = tmp.filePath("account");
        const QString real = tmp.filePath("real");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QDir().mkpath(tmp.filePath("elsewhere")));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0700) == 0);
        if (home == "link") {
            QVERIFY(QFile::link(real, account));
        } else {
            QVERIFY(QDir().mkpath(account));
            const mode_t mode = home == "open" ? 0777 : home == "group" ? 0770 : home == "readable" ? 0755 : 0700;
            QVERIFY(::chmod(QFile::encodeName(account).constData(), mode) == 0);
            if (home == "owner")
                QCOMPARE(::chown(QFile::encodeName(account).constData(), ::geteuid() + 1, ::getegid()), 0);
        }
        if (home == "cache link")
            QVERIFY(QFile::link(real, account + "/.cache"));
        if (home == "open cache") {
            QVERIFY(QDir().mkpath(account + "/.cache"));
            QVERIFY(::chmod(QFile::encodeName(account + "/.cache").constData(), 0777) == 0);
        }
        if (home == "guard link") {
            QVERIFY(QDir().mkpath(account + "/.cache"));
            QVERIFY(QFile::link(real, account + "/.cache/Tarnwick"));
        }
        // The environment names other places each time: none of them counts.
        QString lock;
        const char* const variables[] = {"TARNWICK_ACCOUNT_HOME", "HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
        QByteArray old[4];
        for (int i = 0; i < 4; ++i)
            old[i] = qgetenv(variables[i]);
        qputenv("TARNWICK_ACCOUNT_HOME", QFile::encodeName(account));
        for (const char* elsewhere : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            qputenv(elsewhere, QFile::encodeName(tmp.filePath("elsewhere")));
        lock = tw::InstanceLockPath();
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
        const QString again = tw::InstanceLockPath();
        for (int i = 0; i < 4; ++i)
            qputenv(variables[i], old[i]);
        QCOMPARE(again, lock);
        QCOMPARE(QDir(tmp.filePath("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        if (!guarded) {
            QCOMPARE(lock, QString());
            QVERIFY(!QFileInfo::exists(real + "/Tarnwick") && !QFileInfo::exists(real + "/.cache"));
            QVERIFY(!QFileInfo::exists(real + "/instance.lock"));
            return;
        }
        QCOMPARE(lock, account + "/.cache/Tarnwick/instance.lock");
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(account + "/.cache/Tarnwick").constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    // A start that finds the program ending waits for it, and the start's
    // own window (its splash screen) is painted meanwhile: what the wait
    // hands its caller runs between its looks, until the holder has gone.
    void endingInstanceIsWaitedForWithEventsTurning()
    {
        QTemporaryDir tmp;
        const QString account = tmp.filePath("account");
        QVERIFY(QDir().mkpath(account));
        QVERIFY(::chmod(QFile::encodeName(account).constData(), 0700) == 0);
        const QByteArray oldAccount = qgetenv("TARNWICK_ACCOUNT_HOME");
        qputenv("TARNWICK_ACCOUNT_HOME", QFile::encodeName(account));
        const QString path = tw::InstanceLockPath();
        qputenv("TARNWICK_ACCOUNT_HOME", oldAccount);
        QCOMPARE(path, account + "/.cache/Tarnwick/instance.lock");
        // The instance that is ending.
        int holder = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(::write(holder, "4242 ending\n", 12), ssize_t(12));

        int turns = 0;
        qputenv("TARNWICK_ACCOUNT_HOME", QFile::encodeName(account));
        tw::SingleInstanceGuard guard;
        // Far longer than five looks take on any machine; a wait that runs
        // nothing between its looks ends there, within the minute.
        const tw::SingleInstanceGuard::Outcome outcome = guard.Acquire(20000, [&] {
            if (++turns == 5) {
                ::close(holder);
                holder = -1;
            }
        });
        qputenv("TARNWICK_ACCOUNT_HOME", oldAccount);
        if (holder >= 0)
            ::close(holder);
        QCOMPARE(turns, 5);
        QCOMPARE(outcome, tw::SingleInstanceGuard::Outcome::Acquired);
    }

    // A second start asks the running instance to come forward through a
    // socket in the guard's private folder. Only a socket of the user's own
    // is asked (a link or another user's socket in its place is not), and
    // the running one brings its window forward, minimised or not.
    void comeForwardOnlyThroughOwnSocket_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("the running instance's socket") << "";
        QTest::newRow("a link to it in its place") << "link";
        QTest::newRow("another user's socket") << "owner";
        QTest::newRow("a file in its place") << "file";
    }
    void comeForwardOnlyThroughOwnSocket()
    {
        QFETCH(QString, planted);
        if (planted == "owner" && ::geteuid() != 0)
            QSKIP("only root can hand a socket to another user");
        QTemporaryDir tmp;
        const QString real = tmp.filePath("listening.sock");
        const QString asked = planted.isEmpty() ? real : tmp.filePath("instance.sock");
        tw::CComeForwardListener listener;
        QVERIFY(listener.Listen(real));
        QWidget window;
        window.showMinimized();
        int calls = 0;
        QObject::connect(&listener, &tw::CComeForwardListener::comeForward, &window, [&] {
            ++calls;
            tw::BringForward(&window);
        });
        if (planted == "link") {
            QVERIFY(QFile::link(real, asked));
        } else if (planted == "file") {
            QFile file(asked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (planted == "owner") {
            QCOMPARE(::lchown(QFile::encodeName(real).constData(), ::geteuid() + 1, ::getegid()), 0);
        }
        const QString target = planted == "owner" ? real : asked;
        const bool handed = tw::AskRunningInstanceForward(target);
        QCOMPARE(handed, planted.isEmpty());
        if (!handed) {
            // Nothing reached the listener: a request of the user's own, made
            // after, is the first it hears.
            if (planted == "owner")
                QCOMPARE(::lchown(QFile::encodeName(real).constData(), ::geteuid(), ::getegid()), 0);
            QVERIFY(tw::AskRunningInstanceForward(real));
        }
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, twtest::kEventMs));
        QCOMPARE(calls, 1);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Gone with the instance's end: a later start finds nobody to ask.
        listener.Stop();
        QVERIFY(!QFileInfo::exists(real));
        QVERIFY(!tw::AskRunningInstanceForward(real));
    }

    // A second start asks only an instance of the user's own: a socket of
    // the user's in the guard's folder on which a process of another
    // account listens (it took the socket over, or was handed it) is not
    // the running instance, and is told nothing.
    void askOnlyTheUsersOwnInstance()
    {
        if (::geteuid() != 0)
            QSKIP("only root can listen as another user");
        QTemporaryDir tmp;
        const QString path = tmp.filePath("instance.sock");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        // Made by the user (the file is the user's own), listened on by
        // another account: the credentials a peer sees are the listener's.
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::chmod(native.constData(), 0600), 0);
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 8) != 0)
                ::_exit(2);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(3);
            // Until the test is done with it.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        struct stat st {};
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QCOMPARE(st.st_uid, ::geteuid());
        const bool asked = tw::AskRunningInstanceForward(path);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fd);
        QVERIFY2(!asked, "a process of another account was taken for the running instance");
    }

    // A process of another account that reaches the socket (past the
    // private folder that keeps it out) is turned away by its credentials.
    void comeForwardTurnsAwayOtherUsers()
    {
        if (::geteuid() != 0)
            QSKIP("only root can connect as another user");
        QTemporaryDir tmp;
        const QString path = tmp.filePath("instance.sock");
        tw::CComeForwardListener listener;
        QVERIFY(listener.Listen(path));
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        int calls = 0;
        QObject::connect(&listener, &tw::CComeForwardListener::comeForward, &listener, [&] { ++calls; });
        const int folder = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        const QByteArray through = "/proc/self/fd/" + QByteArray::number(folder) + "/instance.sock";
        const pid_t child = ::fork();
        if (child == 0) {
            // Another account, reaching the socket through the folder held open.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            ::prctl(PR_SET_DUMPABLE, 1);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, through.constData(), size_t(through.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::_exit(connected ? 0 : 1);
        }
        ::close(folder);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the other account did not reach the socket");
        // The user's own request after it is the first heard.
        QVERIFY(tw::AskRunningInstanceForward(path));
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, twtest::kEventMs));
        QCOMPARE(calls, 1);
    }

    void instanceAndBasics()
    {
        CAppHelper* h = CAppHelper::Instance();
        QCOMPARE(CAppHelper::Instance(), h);
        QCOMPARE(h->SkinPath(""), QString(":/Skin/"));
        QCOMPARE(h->SkinPath("SrollVBG.png"), QString(":/Skin/SrollVBG.png"));
        QVERIFY(!h->IsBusy());
        // The shared font is one object that every call changes.
        QFont& a = h->SharedFont(true, 9);
        QFont& b = h->SharedFont(false, 12);
        QCOMPARE(&a, &b);
        QCOMPARE(b.family(), QString("Tahoma"));
        // 12 pt as the layout was drawn for it, whatever the desktop's DPI.
        QCOMPARE(b.pixelSize(), 16);
        QCOMPARE(h->SharedTextPalette(1, 2, 3).color(QPalette::Inactive, QPalette::WindowText), QColor(1, 2, 3));
    }

    void scaleImageToFit_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("rule 2 wide") << QSize(220, 80) << QSize(110, 40);
        QTest::newRow("rule 1 tall") << QSize(55, 160) << QSize(27, 80);
        QTest::newRow("rule 3 big tall") << QSize(600, 800) << QSize(60, 80);
        QTest::newRow("rule 4 big wide") << QSize(800, 400) << QSize(110, 55);
        QTest::newRow("within box") << QSize(40, 30) << QSize(40, 30);
        QTest::newRow("thin line keeps 1px") << QSize(2000, 1) << QSize(110, 1);
    }
    void scaleImageToFit()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("img.png");
        QImage img(source, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(path));
        QCOMPARE(CAppHelper::Instance()->ScaleImageToFit(path, 110, 80).size(), expected);
    }

    // A picture from a phone whose header declares far more than any phone
    // takes is refused before a pixel is decoded, wherever it is shown.
    void pictureBombsAreRefused_data()
    {
        QTest::addColumn<QSize>("declared");
        QTest::newRow("80 megapixels") << QSize(10000, 8000);
        QTest::newRow("wider than any camera") << QSize(20000, 16);
    }
    void pictureBombsAreRefused()
    {
        QFETCH(QSize, declared);
        const QByteArray bomb = twtest::ForgedJpeg(declared);
        QVERIFY(!bomb.isEmpty());
        QTemporaryDir dir;
        QFile f(dir.filePath("bomb.jpg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bomb);
        f.close();
        CAppHelper* h = CAppHelper::Instance();
        QVERIFY(h->ScaleImageToFit(f.fileName(), 110, 80).isNull());
        const QImage letterbox = h->FitImageLetterbox(bomb.constData(), bomb.size());
        QCOMPARE(letterbox.size(), QSize(500, 273));
        QCOMPARE(letterbox.pixelColor(250, 100), QColor(0, 0, 0));
        QVERIFY(tw::DecodePicture(f.fileName(), QSize(240, 180)).isNull());
        QVERIFY(tw::PictureIcon(f.fileName(), QSize(110, 80)).isNull());
    }

    // Every picture of the seed corpus (each format phones send, and hostile
    // ones of every format the image plugins read: canvases larger than
    // their frames, inflating chunks, deep pixels, sub-images, declared
    // sizes far beyond the bytes) on every path that reads a picture: each
    // is refused, or decoded no larger than it is shown and than a picture
    // may take.
    void picturesWithinBounds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        const QHash<QString, QString> outcomes = {
            {"gif-small.gif", "64x48"},
            {"png-small.png", "64x48"},
            {"bmp-small.bmp", "64x48"},
            {"webp-small.webp", "64x48"},
            {"tiff-small.tif", "64x48"},
            {"jpeg-baseline-8192x8192.jpg", "256x256"},
            {"png-8bit-8192x2048.png", "256x64"},
            {"png-ztxt-bomb.png", "16x16"},
            {"png-itxt-bomb.png", "16x16"},
            {"png-iccp-bomb.png", "16x16"},
            {"png-edge-16bit-1600x1600.png", "256x256"},
            {"gif-edge-screen-2800x2800.gif", "256x256"},
            {"webp-edge-vp8l-2000x2000.webp", "256x256"},
            // Many parts, each family within what writers make.
            {"png-idat-pieces.png", "64x48"},
            {"png-text-1000.png", "16x16"},
            {"bmp-rle8-coded-600x400.bmp", "256x170"},
            {"webp-frames-1000.webp", "1x1"},
            {"gif-frames-20000.gif", "1x1"},
            {"gif-comments-60000.gif", "1x1"},
            {"tiff-strips-20000.tif", "16x16"},
            {"jpeg-restarts-alone.jpg", "16x16"},
            // A phone camera's 12 megapixels.
            {"png-grey-4032x3024.png", "256x192"},
            {"jpeg-progressive-4032x3024.jpg", "256x192"},
            {"jpeg-progressive-444-4032x3024.jpg", "256x192"},
            // Decoded whole a byte a pixel, but scaled only through a copy
            // of 32 bits a pixel.
            {"png-grey-8192x4096.png", "refused shown"},
            {"png-paletted-8192x4096.png", "refused shown"},
            // Within the bounds but cut short: whatever the decoder makes of them.
            {"bmp-edge-2800x2800.bmp", "bounded"},
            {"tiff-edge-1600x1600.tif", "bounded"},
            {"webp-vp8l-found-2000x1996.webp", "bounded"},
        };
        const QDir corpus(QStringLiteral(TW_PICTURE_CORPUS));
        const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
        QVERIFY(files.size() > 30);
        for (const QString& file : files)
            QTest::newRow(qPrintable(file)) << corpus.filePath(file) << outcomes.value(file, "refused");
    }
    void picturesWithinBounds()
    {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QSize box(256, 256);
        QString error;
        const QImage fromBytes = tw::DecodePictureBytes(
            bytes, [box](const QSize& size) { return size.scaled(box, Qt::KeepAspectRatio).boundedTo(size); }, &error);
        if (outcome.startsWith("refused")) {
            QVERIFY(fromBytes.isNull());
            QVERIFY2(error.startsWith("The picture is refused: "), qPrintable(error));
        } else if (outcome == "bounded") {
            QVERIFY(fromBytes.isNull() || (fromBytes.width() <= 256 && fromBytes.height() <= 256));
        } else {
            QCOMPARE(QString("%1x%2").arg(fromBytes.width()).arg(fromBytes.height()), outcome);
        }
        // The same from the file, from bytes by box, as thumbnail, preview
        // and icon; and at its own size only within what a picture may take.
        QCOMPARE(tw::DecodePicture(path, box).size(), fromBytes.size());
        QCOMPARE(tw::DecodePictureData(bytes, box).size(), fromBytes.size());
        QCOMPARE(tw::PictureIcon(path, box).isNull(), fromBytes.isNull());
        const QImage thumbnail = CAppHelper::Instance()->ScaleImageToFit(path, 110, 80);
        QCOMPARE(thumbnail.isNull(), fromBytes.isNull());
        QVERIFY(thumbnail.isNull() || (thumbnail.width() <= 110 && thumbnail.height() <= 80));
        const QImage preview = CAppHelper::Instance()->FitImageLetterbox(bytes.constData(), bytes.size());
        QVERIFY(preview.width() <= 500 && preview.height() <= 273);
        if (fromBytes.isNull()) QCOMPARE(preview.size(), QSize(500, 273));
        const QImage whole = tw::DecodePictureData(bytes, QSize());
        QVERIFY(whole.isNull() || whole.sizeInBytes() <= (96 << 20));
        if (outcome == "refused") QVERIFY(whole.isNull());
    }

    // A camera stores a portrait as a landscape and says how it is to be
    // turned (EXIF Orientation, 1 to 8, in either byte order): every way a
    // picture is shown (decoded by box, icon, thumbnail, preview) shows it
    // upright, fitted as it is seen.
    void picturesSeenUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        for (int orientation = 1; orientation <= 8; ++orientation)
            for (bool big : {false, true})
                QTest::addRow("Orientation %d, %s", orientation, big ? "MM" : "II") << orientation << big;
    }
    void picturesSeenUpright()
    {
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);
        // Seen upright: 96 x 64, a quarter of a colour each.
        const QRgb corners[4] = {qRgb(230, 20, 20), qRgb(20, 200, 20), qRgb(20, 20, 230), qRgb(240, 240, 240)};
        QImage upright(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) upright.setPixel(x, y, corners[(y >= 32 ? 2 : 0) + (x >= 48 ? 1 : 0)]);
        const QByteArray bytes = twtest::OrientedJpeg(upright, orientation, bigEndian);
        QVERIFY(!bytes.isEmpty());
        QTemporaryDir tmp;
        const QString path = tmp.filePath("photo.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        auto close = [](QRgb a, QRgb b) {
            return qAbs(qRed(a) - qRed(b)) < 60 && qAbs(qGreen(a) - qGreen(b)) < 60 && qAbs(qBlue(a) - qBlue(b)) < 60;
        };
        auto upright_ = [&](const QImage& image, const QSize& size, const char* how) {
            QVERIFY2(image.size() == size, qPrintable(QString("%1: %2x%3").arg(how).arg(image.width()).arg(image.height())));
            for (int q = 0; q < 4; ++q) {
                const QPoint at((q % 2 ? 3 : 1) * size.width() / 4, (q / 2 ? 3 : 1) * size.height() / 4);
                QVERIFY2(close(image.pixel(at), corners[q]),
                         qPrintable(QString("%1: quarter %2 shows %3").arg(how).arg(q).arg(image.pixel(at), 0, 16)));
            }
        };
        upright_(tw::DecodePictureData(bytes, QSize()), QSize(96, 64), "whole");
        upright_(tw::DecodePicture(path, QSize(48, 48)), QSize(48, 32), "by box");
        upright_(CAppHelper::Instance()->ScaleImageToFit(path, 48, 40), QSize(48, 32), "thumbnail");
        const QIcon icon = tw::PictureIcon(path, QSize(60, 60));
        upright_(icon.pixmap(QSize(60, 60)).toImage().convertToFormat(QImage::Format_RGB32), QSize(60, 40), "icon");
    }

    // Pictures made of parts that each pass every check, but together hold
    // more than any phone writes (tags, scans, metadata segments, chunks,
    // runs, frames, directories, entries, a frame far off its screen, each
    // family the decoders have), and real ones as phones write them, up to
    // a camera's 48 megapixels: each is refused, or decoded to what is shown
    // for a few tens of MB however it is shown, and none floods the log.
    void pictureShapesCostLittle_data()
    {
        QTest::addColumn<int>("shape");
        const std::vector<Shape>& shapes = Shapes();
        for (size_t i = 0; i < shapes.size(); ++i) QTest::newRow(shapes[i].name.constData()) << int(i);
    }
    void pictureShapesCostLittle()
    {
        QFETCH(int, shape);
        const Shape& s = Shapes().at(size_t(shape));
        const QByteArray bytes = s.make();
        QVERIFY(!bytes.isEmpty());
        QVERIFY2(bytes.size() <= kPictureBytes, qPrintable(QString::number(bytes.size())));
        static int messages = 0;
        messages = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++messages; });
        twtest::PeakMemory memory;
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        QString error;
        const QImage shown = tw::DecodePictureBytes(
            bytes, [](const QSize& size) { return size.scaled(QSize(256, 256), Qt::KeepAspectRatio).boundedTo(size); },
            &error);
        const QImage whole = tw::DecodePictureData(bytes, QSize());
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const qint64 growth = memory.Growth();
        qInstallMessageHandler(previous);
        QVERIFY(memory.Started() || twtest::kSanitized);
        // A phone camera's progressive picture of full colour alone takes 74 MB.
        QVERIFY2(!memory.Started() || growth <= (96 << 20), qPrintable(QString("%1 MB").arg(growth >> 20)));
        // Each decode may say why it refused, and a decoder may warn of a
        // damaged picture once or twice; never once for each part.
        QVERIFY2(messages <= 8, qPrintable(QString("%1 messages").arg(messages)));
        // Far above the half second the slowest takes.
        const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
        QVERIFY2(seconds < 10, qPrintable(QString("%1 s").arg(seconds)));
        QCOMPARE(shown.isNull(), s.refused);
        if (s.refused) {
            QVERIFY(whole.isNull());
            QVERIFY2(error.startsWith("The picture is refused: "), qPrintable(error));
        } else {
            QVERIFY2(shown.width() <= 256 && shown.height() <= 256, qPrintable(error));
        }
    }

    // Each format a phone sends, as a real encoder writes it, is decoded to
    // the size it is shown at; its vCard type is named where it has one.
    void picturesOfEachFormat_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpeg") << QByteArray("jpeg") << false << "JPEG";
        QTest::newRow("progressive jpeg") << QByteArray("jpeg") << true << "JPEG";
        QTest::newRow("png") << QByteArray("png") << false << "PNG";
        QTest::newRow("bmp") << QByteArray("bmp") << false << "BMP";
        QTest::newRow("tiff") << QByteArray("tiff") << false << "TIFF";
        QTest::newRow("webp") << QByteArray("webp") << false << "WEBP";
    }
    void picturesOfEachFormat()
    {
        QFETCH(QByteArray, format);
        QFETCH(bool, progressive);
        QFETCH(QString, type);
        QImage large(2000, 1000, QImage::Format_RGB32);
        large.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImageWriter writer(&buffer, format);
        writer.setProgressiveScanWrite(progressive);
        QVERIFY2(writer.write(large), qPrintable(writer.errorString()));
        const QImage shown = tw::DecodePictureData(bytes, QSize(256, 256));
        QCOMPARE(shown.size(), QSize(256, 128));
        const QColor centre = shown.pixelColor(128, 64);
        QVERIFY(centre.blue() > 200 && centre.red() < 50 && centre.green() < 50);
        QCOMPARE(tw::PictureType(bytes), type);
    }

    // Within the bounds, a picture is decoded no larger than it is shown,
    // and an icon made on a worker thread paints on the GUI thread.
    void picturesDecodeToWhatIsShown()
    {
        QImage large(3000, 1500, QImage::Format_RGB32);
        large.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && large.save(&buffer, "PNG"));
        QCOMPARE(tw::DecodePictureData(png, QSize(256, 256)).size(), QSize(256, 128));
        QCOMPARE(tw::DecodePictureData(png, QSize()).size(), QSize(3000, 1500));
        QCOMPARE(tw::PictureType(png), QString("PNG"));
        QCOMPARE(tw::PictureType(twtest::ForgedJpeg(QSize(8, 8))), QString("JPEG"));
        QCOMPARE(tw::PictureType("not a picture"), QString());
        QCOMPARE(tw::PictureType(twtest::Heic()), QString("HEIC"));
        QTemporaryDir dir;
        const QString path = dir.filePath("icon.png");
        QVERIFY(large.save(path));
        QIcon icon;
        std::thread worker([&] { icon = tw::PictureIcon(path, QSize(110, 80)); });
        worker.join();
        QVERIFY(!icon.isNull());
        const QPixmap shown = icon.pixmap(QSize(110, 80));
        QCOMPARE(shown.size(), QSize(110, 55));
        QCOMPARE(shown.toImage().pixelColor(50, 20), QColor(Qt::blue));
    }

    void unreadableImages()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("not.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no picture");
        f.close();
        CAppHelper* h = CAppHelper::Instance();
        QVERIFY(h->ScaleImageToFit(f.fileName(), 110, 80).isNull());
        QVERIFY(h->ScaleImageToFit(dir.filePath("missing.jpg"), 110, 80).isNull());
        // A FIFO (in a backup, say) is no picture, and never waited on: the
        // preview's worker would wait for a writer for ever.
        const QString fifo = dir.filePath("fifo.jpg");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::atomic<bool> done{false};
        std::thread preview([&] {
            QVERIFY(h->ScaleImageToFit(fifo, 110, 80).isNull());
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 10000);
        // Let a waiting open go, so that the thread ends either way.
        while (!done) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            QTest::qWait(10);
        }
        preview.join();
        QVERIFY2(ended, "the picture's reader waited on a FIFO");
        const QImage black = h->FitImageLetterbox("nope", 4);
        QCOMPARE(black.size(), QSize(500, 273));
        QCOMPARE(black.pixelColor(250, 100), QColor(0, 0, 0));
    }

    void threeSlicePaintsEnds()
    {
        // Source: 3 red, 4 green, 3 blue columns; target 30 wide.
        QImage src(10, 5, QImage::Format_ARGB32);
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 5; ++y)
                src.setPixelColor(x, y, x < 3 ? Qt::red : x < 7 ? Qt::green : Qt::blue);
        QPixmap target(30, 5);
        target.fill(Qt::white);
        CAppHelper::Instance()->DrawThreeSlice(&target, QPixmap::fromImage(src), 3, 3);
        const QImage out = target.toImage();
        QCOMPARE(out.pixelColor(1, 2), QColor(Qt::red));
        QCOMPARE(out.pixelColor(15, 2), QColor(Qt::green));
        QCOMPARE(out.pixelColor(28, 2), QColor(Qt::blue));
    }

    void styleTable()
    {
        QTableWidget table(2, 2);
        CAppHelper::Instance()->StyleTableWidget(&table);
        QVERIFY(!table.verticalHeader()->isVisible());
        QCOMPARE(table.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table.editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(table.horizontalHeader()->styleSheet().contains("HeaderViewDown.png"));
        QVERIFY(table.verticalScrollBar()->styleSheet().startsWith("QScrollBar:vertical{"));
        QCOMPARE(table.horizontalHeader()->font().family(), QString("Tahoma"));
    }

    void keyReleasesStopAtPlainWidgets()
    {
        tw::InstallKeyReleaseFilter(QCoreApplication::instance());
        RecordingFrame parent;
        auto* label = new QLabel("x", &parent);
        auto* table = new QTableWidget(&parent);
        auto* button = new QPushButton("b", &parent);
        QSignalSpy clicks(button, &QPushButton::clicked);
        parent.show();
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(table)}) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
            QApplication::sendEvent(w, &release);
        }
        QCOMPARE(parent.releases, 0);
        // Buttons keep the toolkit's handling: Space still clicks.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicks.count(), 1);
    }

    void killOnlyOwnBackupToolChildren()
    {
        QTemporaryDir dir;
        const QString tool = dir.filePath(tw::kBackupToolName);
        const QString lookalike = dir.filePath(QString(tw::kBackupToolName) + "X");
        QVERIFY(QFile::copy("/bin/sleep", tool));
        QVERIFY(QFile::copy("/bin/sleep", lookalike));
        QFile::setPermissions(tool, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        QFile::setPermissions(lookalike, QFileDevice::ExeOwner | QFileDevice::ReadOwner);

        CAppHelper* h = CAppHelper::Instance();
        QProcess other;
        other.start(lookalike, {"30"});
        QVERIFY(other.waitForStarted());
        QVERIFY2(h->KillBackupProcess(true), "a name that only begins with the tool's name is not the tool");

        QProcess first, second;
        first.start(tool, {"30"});
        second.start(tool, {"30"});
        QVERIFY(first.waitForStarted() && second.waitForStarted());
        QVERIFY(!h->KillBackupProcess(false));  // found, nothing ended
        QCOMPARE(tw::FindOwnBackupToolChildren().size(), size_t(2));

        QVERIFY(!h->KillBackupProcess(true));  // found: the first one is ended
        QTRY_COMPARE_WITH_TIMEOUT(int(first.state() == QProcess::NotRunning) + int(second.state() == QProcess::NotRunning), 1, twtest::kEventMs);
        QVERIFY(!h->KillBackupProcess(true));
        QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning, twtest::kEventMs);
        QVERIFY(h->KillBackupProcess(false));
        QCOMPARE(other.state(), QProcess::Running);
        other.kill();
        other.waitForFinished();
    }

    void copyLibrariesFromFolder()
    {
        QTemporaryDir src;
        QDir(src.path()).mkdir("sub.so");
        for (const char* name : {"libCoreFoundation.so", "PTHREADVC2.DLL", "notes.txt"}) {
            QFile f(src.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name);
        }
        CAppHelper* h = CAppHelper::Instance();
        QCOMPARE(h->CopyDllsFromFolder(src.filePath("missing")), -1);
        QTemporaryDir empty;
        QCOMPARE(h->CopyDllsFromFolder(empty.path()), -1);
        const QString target = QCoreApplication::applicationDirPath() + "/libCoreFoundation.so";
        QFile::remove(target);
        QCOMPARE(h->CopyDllsFromFolder(src.path()), 0);
        QVERIFY(QFile::exists(target));
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/notes.txt"));
        QFile::remove(target);
    }

    // The toolkit's boxes show a device name that looks like markup as the
    // characters it is, and still answer Ok and Cancel.
    void defaultPromptShowsPlainText()
    {
        amd::CDefaultPrompt prompt;
        const QString text = QStringLiteral("Uninstall <b>App</b> &amp; its data?");
        for (const QMessageBox::StandardButton press : {QMessageBox::Ok, QMessageBox::Cancel}) {
            Qt::TextFormat format = Qt::AutoText;
            QString shown;
            QObject scope;
            QTimer::singleShot(0, &scope, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                format = box->textFormat();
                shown = box->text();
                box->button(press)->click();
            });
            QCOMPARE(prompt.Confirm(nullptr, QStringLiteral("Tarnwick"), text), press == QMessageBox::Ok);
            QCOMPARE(format, Qt::PlainText);
            QCOMPARE(shown, text);
        }
    }

    // A box stands above the window it is about: parented to that window
    // (whichever of its widgets asked), raised as it shows, and raised again
    // when the window is raised or shown while the box is up; without a
    // window manager nothing else keeps it there.
    void defaultPromptStaysAboveItsWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a warning") << "warn";
        QTest::newRow("a confirmation") << "confirm";
        QTest::newRow("a question that holds while its reason does") << "ask";
    }
    void defaultPromptStaysAboveItsWindow()
    {
        QFETCH(QString, kind);
        QWidget window;
        auto* inner = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        struct Raises : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::ZOrderChange)
                    ++count;
                return false;
            }
        } raises;
        QWidget* parent = nullptr;
        int asShown = -1, afterRaise = -1, afterShow = -1;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            parent = box->parentWidget();
            box->installEventFilter(&raises);
            // After the box's own first turn of events.
            QTimer::singleShot(0, &scope, [&, box] {
                asShown = raises.count;
                window.raise();
                afterRaise = raises.count;
                window.hide();
                window.show();
                afterShow = raises.count;
                box->button(QMessageBox::Ok)->click();
            });
        });
        amd::CDefaultPrompt prompt;
        if (kind == "warn")
            prompt.Warn(inner, "Tarnwick", "Said");
        else if (kind == "confirm")
            QVERIFY(prompt.Confirm(inner, "Tarnwick", "Asked?"));
        else
            QCOMPARE(prompt.AskWhile(inner, "Tarnwick", [] { return QStringLiteral("Running. Close?"); }),
                     amd::IPrompt::Answer::Ok);
        QCOMPARE(parent, &window);
        QVERIFY2(asShown >= 1, "not raised as it showed");
        QVERIFY2(afterRaise > asShown, "left below its window when that was raised");
        QVERIFY2(afterShow > afterRaise, "left below its window when that was shown again");
    }

    // A question whose reason can end follows it while it is up: its text
    // changes with the reason, and once the reason has ended the box goes,
    // answered Gone; until then the user's answer stands. One whose reason
    // ended before it was asked is not shown at all.
    void questionFollowsItsReason_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("answer");
        QTest::newRow("the reason ends") << "ends" << int(amd::IPrompt::Answer::Gone);
        QTest::newRow("the user stays") << "cancel" << int(amd::IPrompt::Answer::Cancel);
        QTest::newRow("the user closes") << "ok" << int(amd::IPrompt::Answer::Ok);
        QTest::newRow("the reason ended before") << "before" << int(amd::IPrompt::Answer::Gone);
    }
    void questionFollowsItsReason()
    {
        QFETCH(QString, then);
        QFETCH(int, answer);
        // The box looks at its reason every fraction of a second: half a
        // minute is far beyond any machine's delay, and a box that never
        // looks again, or stays once its reason has ended, fails within the
        // minute: the test closes a box left up, so that the question
        // returns and its answer is told.
        constexpr int kLooksWithinMs = 30000;
        QString reason = then == "before" ? QString() : QStringLiteral("A backup is running. Close?");
        bool boxShown = false;
        QString first, followed;
        bool gone = false;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxShown = true;
            QPointer<QMessageBox> watched(box);
            auto leftUp = qScopeGuard([&] {
                if (watched && watched->isVisible())
                    watched->done(QMessageBox::Cancel);
            });
            first = box->text();
            reason = QStringLiteral("A copy is running. Close?");
            // Whether it followed is told below, by the text it shows.
            (void)QTest::qWaitFor([&] { return !watched || watched->text() == reason; }, kLooksWithinMs);
            followed = watched ? watched->text() : QString();
            if (followed != reason)
                return;
            if (then == "ends") {
                reason.clear();
                gone = QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, kLooksWithinMs);
            } else {
                box->button(then == "ok" ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            }
        });
        amd::CDefaultPrompt prompt;
        const amd::IPrompt::Answer given = prompt.AskWhile(nullptr, "Tarnwick", [&] { return reason; });
        QCOMPARE(int(given), answer);
        QCOMPARE(boxShown, then != "before");
        if (!boxShown)
            return;
        QCOMPARE(first, QStringLiteral("A backup is running. Close?"));
        QCOMPARE(followed, QStringLiteral("A copy is running. Close?"));
        QCOMPARE(gone, then == "ends");
    }

    // A box that nobody answers, ended with every loop as the program
    // ends (a termination signal quits while it is up), agrees to nothing:
    // a removal it asks about is not begun.
    void unansweredBoxAgreesToNothing()
    {
        QObject scope;
        QTimer::singleShot(0, &scope, [] { QCoreApplication::exit(0); });
        amd::CDefaultPrompt prompt;
        QVERIFY(!prompt.Confirm(nullptr, "Tarnwick", "Are you sure you want to remove this file?"));
    }

    // A message that names a path or a name longer than a box can be wide
    // (a folder of thousands of bytes, a name at the file system's limit)
    // shows them cut in their middle, start and end kept, and the box stays
    // on the screen; a message of ordinary words is shown as it is.
    void defaultPromptStaysOnScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QString folder = QStringLiteral("/home/rowan");
        while (folder.toUtf8().size() < 3838 - 20)
            folder += QStringLiteral("/") + QString(18, QLatin1Char('d'));
        const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".vcf");
        QTest::newRow("a path of 3838 bytes") << QStringLiteral("The path %1/%2 is too long for the PC's file system.")
                                                     .arg(folder, name)
                                              << true;
        QTest::newRow("a name of 255 bytes") << QStringLiteral("Not written to the PC:\n/Documents/%1 (not enough room)")
                                                    .arg(name)
                                             << true;
        QTest::newRow("ordinary words") << QStringLiteral("1 file(s) could not be exported.\nMissing:\n/DCIM/100APPLE/IMG_0001.JPG")
                                        << false;
    }

    void defaultPromptStaysOnScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        amd::CDefaultPrompt prompt;
        QString shown;
        QRect frame;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            frame = box->frameGeometry();
            box->button(QMessageBox::Ok)->click();
        });
        prompt.Warn(nullptr, QStringLiteral("Tarnwick"), text);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(frame.width() <= screen.width(), qPrintable(QStringLiteral("%1 wide").arg(frame.width())));
        if (!cut) {
            QCOMPARE(shown, text);
            return;
        }
        QVERIFY(shown.size() < text.size());
        QVERIFY(shown.contains(QChar(0x2026)));
        // Each line keeps its start and its end.
        const QStringList lines = text.split(QLatin1Char('\n')), shownLines = shown.split(QLatin1Char('\n'));
        QCOMPARE(shownLines.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(shownLines[i].startsWith(lines[i].left(4)));
            QVERIFY(shownLines[i].endsWith(lines[i].right(4)));
        }
    }
};

QTEST_MAIN(TestAppHelper)
#include "test_apphelper.moc"
