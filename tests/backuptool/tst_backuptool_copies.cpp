// Every byte of every file a backup or a restore of a device image copies is
// right, whichever way the copy goes: inside the kernel on one file system,
// through the copy's own buffer across two (a tmpfs and the disk), around
// the holes of sparse files, hashed on its way into an older backup's
// manifest, and on the several threads a restore stages its copies on.

#include "tests/backuptool/BackupFixtures.h"

#include <QScopeGuard>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace twtest;

namespace {

// Enough files that a restore stages them on all of its threads at once,
// some larger than one pass of a copy's buffer, some sparse.
constexpr int kFiles = 1500;
constexpr int kFolders = 30;
constexpr qint64 kHole = qint64(1) << 20;

QString RelativePath(int i)
{
    return QStringLiteral("Library/Copies/%1/%2.bin").arg(i % kFolders).arg(i);
}

bool IsSparse(int i)
{
    return i % 97 == 41;
}

// The bytes of file i (of a sparse one, its data between two holes): no two
// files alike, nor two pieces of one.
QByteArray Content(int i)
{
    const qint64 size = IsSparse(i) ? 65536 + i : i % 50 == 7 ? 300000 + (i * 7919) % 300000 : 1 + (i * 2654435761u) % 40000;
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint64 x = quint64(i) * 0x9E3779B97F4A7C15ull + 1;
    for (int at = 0; at < bytes.size(); ++at) {
        if (at % 8 == 0) x = x * 6364136223846793005ull + 1442695040888963407ull;
        bytes[at] = char(x >> (8 * (at % 8)));
    }
    return bytes;
}

// What file i holds on the device: its content, or for a sparse one a hole,
// the content and another hole.
QByteArray Expected(int i)
{
    return IsSparse(i) ? QByteArray(int(kHole), '\0') + Content(i) + QByteArray(int(kHole), '\0') : Content(i);
}

bool WriteFile(const QString& path, int i)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (!IsSparse(i)) return f.write(Content(i)) == Content(i).size();
    return f.seek(kHole) && f.write(Content(i)) == Content(i).size() && f.resize(Expected(i).size());
}

// A private folder on a file system other than that of `near`, removed when
// it goes; "" when this machine offers none the test may write.
struct OtherFileSystem {
    std::unique_ptr<QTemporaryDir> dir;

    explicit OtherFileSystem(const QString& near)
    {
        struct stat own;
        if (::stat(QFile::encodeName(near).constData(), &own) != 0) return;
        for (const QString& candidate : {QStringLiteral("/dev/shm"), QStringLiteral("/run/shm"), QStringLiteral("/tmp"),
                                         QStringLiteral("/var/tmp"), QCoreApplication::applicationDirPath()}) {
            struct stat st;
            if (::stat(QFile::encodeName(candidate).constData(), &st) != 0 || st.st_dev == own.st_dev) continue;
            auto made = std::make_unique<QTemporaryDir>(candidate + "/tarnwick-copies-XXXXXX");
            if (made->isValid()) {
                dir = std::move(made);
                return;
            }
        }
    }
    QString Path() const { return dir ? dir->path() : QString(); }
};

}  // namespace

class TestBackupToolCopies : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyByteOnAnyPairOfFileSystems_data();
    void everyByteOnAnyPairOfFileSystems();

private:
    // One device image on each file system, made once: its devices folder
    // and the registry that serves it.
    struct Place {
        QString root, devices, registry;
        twdev::DeviceImage img;
    };
    QTemporaryDir m_own;
    OtherFileSystem m_other{m_own.path()};
    Place m_places[2];
};

void TestBackupToolCopies::initTestCase()
{
    if (UsbDevices()) QSKIP("the copy engine of image backups and restores; over the wire the device copies");
    QVERIFY(m_own.isValid());
    if (m_other.Path().isEmpty())
        QSKIP("no second file system to copy across here (neither /dev/shm, /tmp, /var/tmp nor the build folder "
              "lies on another one than TMPDIR)");
    const QString roots[2] = {m_own.path(), m_other.Path()};
    for (int p = 0; p < 2; ++p) {
        Place& place = m_places[p];
        place.root = roots[p];
        place.devices = place.root + "/devices";
        place.registry = place.root + "/registry.ini";
        QVERIFY(!WriteTestRegistry(place.registry, place.devices).isEmpty());
        place.img = twdev::DeviceImage::Create(place.devices, "phone");
        for (int i = 0; i < kFiles; ++i) QVERIFY(WriteFile(place.img.DomainFilePath("HomeDomain", RelativePath(i)), i));
        QVERIFY(place.img.Attach());
    }
}

void TestBackupToolCopies::everyByteOnAnyPairOfFileSystems_data()
{
    QTest::addColumn<int>("image");   // the place of the device image: 0 TMPDIR's, 1 the other
    QTest::addColumn<int>("backup");  // the place of the backup
    QTest::addColumn<QString>("version");
    QTest::newRow("one file system: copies inside the kernel") << 0 << 0 << "13.1";
    QTest::newRow("backup on the other: the restore copies through its buffers") << 0 << 1 << "13.1";
    QTest::newRow("image on the other: both copy through their buffers") << 1 << 0 << "13.1";
    QTest::newRow("older layout across: the backup hashes each copy on its way") << 0 << 1 << "9.3.5";
}

// The device's files are backed up, all taken away and restored: each is
// back with every byte, and a sparse one as large as it was.
void TestBackupToolCopies::everyByteOnAnyPairOfFileSystems()
{
    QFETCH(int, image);
    QFETCH(int, backup);
    QFETCH(QString, version);
    Place& place = m_places[image];
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(place.registry));
    twreg::Reload();
    place.img.SetValue("ProductVersion", version);
    const QString id = place.img.UniqueDeviceId();
    const QString root = m_places[backup].root + "/backups";
    const auto removeBackup = qScopeGuard([&] { QDir(root).removeRecursively(); });
    const ToolRun made = RunTool({"-b", "-q", root, "--target", id});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    const QString copies = place.img.DomainFilePath("HomeDomain", "Library/Copies");
    QVERIFY(QDir(copies).removeRecursively());

    const ToolRun restored = RunTool({"--restore", "-q", "--target", id, "--source", root + "/" + id});
    QVERIFY2(restored.exitCode == 0, qPrintable(restored.err));
    QStringList wrong;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = place.img.DomainFilePath("HomeDomain", RelativePath(i));
        if (ReadAll(path) == Expected(i)) continue;
        wrong << RelativePath(i);
        QVERIFY(WriteFile(path, i));  // the next row starts from the device as it was
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QString("%1 of %2 files are not as they were: %3")
                                             .arg(wrong.size()).arg(kFiles).arg(wrong.mid(0, 5).join(", "))));
}

QTEST_GUILESS_MAIN(TestBackupToolCopies)
#include "tst_backuptool_copies.moc"
