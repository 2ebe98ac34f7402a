// The file-operation threads on simulated devices: exact copies of app
// containers and folders, removals in the right order, failures reported to
// the caller, and PC paths that never leave their export root.
#include "tests/support/Waits.h"
#include "WorkerTestEnv.h"

#include "device/AppService.h"
#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"
#include "workers/FileOperThreads.h"
#include "app/SafePath.h"
#include "device/LocalFile.h"
#include "workers/ExportFile.h"

#include <QApplication>
#include <QProcess>
#include <QStorageInfo>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Set for a run of this program that stands for one killed while it built
// a folder export: it builds one for the path given, says where its files
// go, and ends at once, as a killed program does (nothing of it is undone).
const char kKilledExport[] = "TW_KILLED_EXPORT";

int BuildExportAndDie(const QString& desired)
{
    auto* building = new amd::ExportFolderBuild;
    if (!building->Create(desired))
        ::_exit(1);
    QFile file(building->WorkPath() + "/half.bin");
    if (!file.open(QIODevice::WriteOnly) || file.write("half") != 4)
        ::_exit(1);
    file.close();
    std::printf("%s\n", QFile::encodeName(building->WorkPath()).constData());
    std::fflush(stdout);
    ::_exit(0);
}

}  // namespace

using namespace amd;

namespace {

const QString kNotes = "com.example.notes";

QMap<QString, QByteArray> ContainerTree()
{
    return {
        {"Documents/", "dir"},
        {"Documents/a.txt", "hello"},
        {QString::fromUtf8("Documents/Ünïcødé 日本語.txt"), "utf8 name"},
        {"Documents/empty.dat", ""},
        {"Library/", "dir"},
        {"Library/Caches/", "dir"},
        {"Library/Caches/deep/", "dir"},
        {"Library/Caches/deep/er/", "dir"},
        {"Library/Caches/deep/er/x.bin", QByteArray(10000, '\x7f')},
        {"tmp/", "dir"},
    };
}

void AddTree(twdev::DeviceImage& img, const QString& bundleId, const QString& base,
             const QMap<QString, QByteArray>& tree)
{
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = base + "/" + it.key();
        const bool ok = it.key().endsWith('/')
                            ? (bundleId.isEmpty() ? img.AddFolder(path) : img.AddContainerFolder(bundleId, path))
                            : (bundleId.isEmpty() ? img.AddFile(path, it.value())
                                                  : img.AddContainerFile(bundleId, path, it.value()));
        QVERIFY2(ok, qPrintable(path));
    }
}

// The bundle id as the device's app list gives it (the window takes it
// from a scan record).
CFStringRef BundleId(const QString& id)
{
    return ConstString(id.toUtf8().constData());
}

} // namespace

class TestWorkersFileOper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void appCopyReproducesContainer();
    void appCopyHostileNames();
    void folderCopyReproducesFolder();
    void folderExportedAgain_data();
    void folderExportedAgain();
    void oneFileExportRunAgain();
    void detachMidCopyLeavesNothing();
    void stalledDeviceEndsWalkAtFirstFile();
    void halfAnsweringDeviceEndsWalkAtItsBound();
    void fileLargerThanDiskFailsAtOnce();
    void windowCallsDuringCopyDoNotWait();
    void folderDeleteRemovesContentsThenFolder();
    void refusedRemovalIsFailure();
    void undecodableNameIsFailure();
    void fullDiskStopsAtFirstFile_data();
    void fullDiskStopsAtFirstFile();
    void batchGoesPastAFileWithoutRoom();
    void placedFolderHasUsersMode();
    void leftoverStagedFolderGoesAtNextStart();
    void recordedFolderNoLongerOursStays_data();
    void recordedFolderNoLongerOursStays();
    void listInAnotherUsersFolderIsIgnored();
    void singleFileJobs();
    void keptThreadRunsEveryJob();
    void batchRunsItsJobsInOneRun();
    void stopLeavesBatchUndone();
    void appBatchOpensEachJobsContainer();
    void serviceThatCannotOpen();

private:
    twdev::DeviceImage m_img;
    int m_index = -1;
    QTemporaryDir* m_out = nullptr;
};

void TestWorkersFileOper::initTestCase()
{
    QVERIFY(wt::Env::Get().ok());
}

void TestWorkersFileOper::init()
{
    auto& env = wt::Env::Get();
    m_img = env.NewImage("fileoper");
    twdev::App app;
    app.bundleId = kNotes;
    app.displayName = "Notes";
    QVERIFY(m_img.AddApp(app));
    AddTree(m_img, kNotes, "", ContainerTree());
    m_index = env.Attach(m_img);
    QVERIFY(m_index >= 0);
    m_out = new QTemporaryDir();
    QVERIFY(m_out->isValid());
}

void TestWorkersFileOper::cleanup()
{
    wt::Env::Get().DetachAll();
    delete m_out;
    m_out = nullptr;
}

void TestWorkersFileOper::appCopyReproducesContainer()
{
    const QString root = m_out->filePath("UserApp/Notes");
    CAppCopyThread copy;
    copy.SetBundleId(BundleId(kNotes));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(root);
    char folder[] = "/";
    copy.SetDeviceFolder(folder);
    folder[0] = 'X'; // the thread keeps its own copy of the bytes
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QCOMPARE(wt::Tree(root), ContainerTree());

    // A sub-folder of the container goes to root + that folder.
    const QString root2 = m_out->filePath("part");
    copy.SetLocalRoot(root2);
    copy.SetDeviceFolder("/Library/Caches");
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QCOMPARE(wt::Tree(root2), (QMap<QString, QByteArray>{{"Library/", "dir"},
                                                          {"Library/Caches/", "dir"},
                                                          {"Library/Caches/deep/", "dir"},
                                                          {"Library/Caches/deep/er/", "dir"},
                                                          {"Library/Caches/deep/er/x.bin", QByteArray(10000, '\x7f')}}));
}

// An app named "../evil" and container names that are not plain: the export,
// built the way the window builds it, stays inside its root.
void TestWorkersFileOper::appCopyHostileNames()
{
    QVERIFY(m_img.AddContainerFile(kNotes, "/Documents/..\\..\\evil.txt", "e"));
    QVERIFY(m_img.AddContainerFile(kNotes, "/Documents/line\nbreak", "n"));
    const QString exportRoot = m_out->filePath("export");
    const QString appRoot = CheckedJoin(exportRoot, SafePathComponent("../evil"));
    QVERIFY(!appRoot.isEmpty());
    CAppCopyThread copy;
    copy.SetBundleId(BundleId(kNotes));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(appRoot);
    copy.SetDeviceFolder("/");
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"export"});
    const auto tree = wt::Tree(exportRoot);
    QCOMPARE(tree.value("_evil/Documents/_.._evil.txt"), QByteArray("e"));
    QCOMPARE(tree.value("_evil/Documents/line_break"), QByteArray("n"));
}

void TestWorkersFileOper::folderCopyReproducesFolder()
{
    const QString book = QString::fromUtf8("/Books/Purchases/Bök – 日本.epub");
    AddTree(m_img, QString(), book, ContainerTree());
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    const QString root = m_out->filePath("Tarnwick/DiskManager");
    CFolderCopyThread copy;
    copy.SetLocalRoot(root);
    const QByteArray folder = book.toUtf8();
    copy.SetDeviceFolder(folder.constData(), false);
    copy.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QCOMPARE(wt::Tree(root + book), ContainerTree());
    // Copy mode leaves the device as it was.
    QCOMPARE(wt::Tree(m_img.HostPath(book)), ContainerTree());

    // An empty device folder gives an empty PC folder, and stays.
    QVERIFY(m_img.AddFolder("/Books/Purchases/empty.epub"));
    copy.SetDeviceFolder("/Books/Purchases/empty.epub", false);
    copy.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QVERIFY(QFileInfo(root + "/Books/Purchases/empty.epub").isDir());
    QVERIFY(QFileInfo(m_img.HostPath("/Books/Purchases/empty.epub")).isDir());
}

// A folder exported again never goes into an earlier export's tree: where
// an earlier export (by its name or a numbered one) holds exactly the
// phone's folder, nothing new is written; where none does (a file changed,
// here to other bytes of the same size), the whole folder lands in the next
// "name_n" (a book, and an app's container).
void TestWorkersFileOper::folderExportedAgain_data()
{
    QTest::addColumn<bool>("app");
    QTest::newRow("a book") << false;
    QTest::newRow("an app's container") << true;
}

void TestWorkersFileOper::folderExportedAgain()
{
    QFETCH(bool, app);
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    const QString parent = app ? m_out->filePath("UserApp") : m_out->filePath("r/Books/Purchases");
    const QString name = app ? "Notes" : "b.epub";
    const QString numbered = app ? "Notes_1" : "b_1.epub";
    const QString file = app ? "Documents/a.txt" : "page.html";
    if (!app)
        AddTree(m_img, QString(), "/Books/Purchases/b.epub", ContainerTree());
    CFolderCopyThread book;
    CAppCopyThread container;
    CFileOperThreadBase& copy = app ? static_cast<CFileOperThreadBase&>(container) : book;
    // The phone's file before each run, and the folders there after it.
    const struct {
        const char* text;
        QStringList folders;
    } runs[] = {
        {"hello", {name}},
        {"hello", {name}},
        {"hellO", {name, numbered}},
        {"hellO", {name, numbered}},
        {"hello", {name, numbered}},
    };
    for (const auto& run : runs) {
        QVERIFY(app ? m_img.AddContainerFile(kNotes, "/" + file, run.text)
                    : m_img.AddFile("/Books/Purchases/b.epub/" + file, run.text));
        if (app) {
            container.SetBundleId(BundleId(kNotes));
            container.SetDeviceIndex(m_index);
            container.SetLocalRoot(parent + "/Notes");
            container.SetDeviceFolder("/");
        } else {
            book.SetLocalRoot(m_out->filePath("r"));
            book.SetDeviceFolder("/Books/Purchases/b.epub", false);
            book.SetAfcService(&afc);
        }
        QVERIFY(wt::RunAndWait(copy));
        QCOMPARE(copy.Result(), int(kOperOk));
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), run.folders);
    }
    QMap<QString, QByteArray> first = ContainerTree();
    QMap<QString, QByteArray> second = ContainerTree();
    first.insert(file, "hello");
    second.insert(file, "hellO");
    QCOMPARE(wt::Tree(parent + "/" + name), first);
    QCOMPARE(wt::Tree(parent + "/" + numbered), second);
}

// One-file exports run again into one folder, each run with its own set of
// names as the window's loop keeps it: two files asking for one name get
// "_1" within a run; a later run keeps what is already there and gives a
// changed file (here of the same size) the next free name.
void TestWorkersFileOper::oneFileExportRunAgain()
{
    QVERIFY(m_img.AddFile("/Downloads/a/x.txt", "one"));
    QVERIFY(m_img.AddFile("/Downloads/b/x.txt", "two"));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    CUseDataOperThread use;
    auto runOnce = [&] {
        ExportNames names;
        for (const char* device : {"/Downloads/a/x.txt", "/Downloads/b/x.txt"}) {
            use.SetAfcService(&afc);
            use.SetDevicePath(device);
            use.SetLocalPath(m_out->filePath("x.txt"));
            use.SetExportNames(&names);
            use.SetDeleteMode(false);
            QVERIFY(wt::RunAndWait(use));
            QCOMPARE(use.Result(), int(kOperOk));
        }
    };
    const QMap<QString, QByteArray> once{{"x.txt", "one"}, {"x_1.txt", "two"}};
    runOnce();
    QCOMPARE(wt::Tree(m_out->path()), once);
    runOnce();
    QCOMPARE(wt::Tree(m_out->path()), once);
    QVERIFY(m_img.AddFile("/Downloads/a/x.txt", "uno"));
    runOnce();
    QCOMPARE(wt::Tree(m_out->path()), (QMap<QString, QByteArray>{{"x.txt", "one"}, {"x_1.txt", "two"}, {"x_2.txt", "uno"}}));
}

// A detach while a large file is on its way: nothing under the real name,
// no temporary file, and the job reports its failure.
void TestWorkersFileOper::detachMidCopyLeavesNothing()
{
    QVERIFY(m_img.AddSparseFile("/Downloads/big.bin", 64LL << 20));
    m_img.SetReadDelay(40);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(m_index), 0);
    CUseDataOperThread use;
    use.SetAfcService(afc);
    use.SetDevicePath("/Downloads/big.bin");
    use.SetLocalPath(m_out->filePath("big.bin"));
    use.SetDeleteMode(false);
    use.start(QThread::InheritPriority);
    auto entries = [&] {
        return QDir(m_out->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    QVERIFY(wt::Env::WaitFor([&] {
        const QFileInfoList list = entries();
        return !list.isEmpty() && list.first().size() >= (2 << 20);
    }));
    QVERIFY(entries().first().fileName().startsWith(".tarnwick-"));
    QVERIFY(wt::Env::Get().Detach(m_img));
    QVERIFY(wt::Env::WaitFor([&] { return use.IsDone(); }));
    QVERIFY(use.wait(twtest::kEventMs));
    QVERIFY(use.Result() != kOperOk);
    QCOMPARE(entries().size(), 0);
}

// A device file larger than the room left on the PC's disk (sparse on the
// device) is refused before a byte is written, instead of being copied
// until the disk is full.
// A device that stops answering costs a folder copy a few bounds, not one
// per file: a few calls given up running end the walk, and nothing of the
// copy is left. Once the device answers again, the next run copies the
// folder whole.
void TestWorkersFileOper::stalledDeviceEndsWalkAtFirstFile()
{
    const QString book = QStringLiteral("/Books/Purchases/Stalled.epub");
    const QMap<QString, QByteArray> files{{"a.bin", QByteArray(3000, 'a')},
                                          {"b.bin", QByteArray(4000, 'b')},
                                          {"c.bin", QByteArray(5000, 'c')},
                                          {"sub/d.bin", QByteArray(6000, 'd')}};
    for (auto it = files.begin(); it != files.end(); ++it)
        QVERIFY(m_img.AddFile(book + "/" + it.key(), it.value()));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    const QString root = m_out->filePath("Tarnwick/DiskManager");
    CFolderCopyThread copy;
    copy.SetLocalRoot(root);
    const QByteArray folder = book.toUtf8();

    m_img.SetStallReads(true);
    copy.SetDeviceFolder(folder.constData(), false);
    copy.SetAfcService(&afc);
    const bool ended = wt::RunAndWait(copy);
    m_img.SetStallReads(false);
    QVERIFY(ended);
    QVERIFY(copy.DeviceStoppedAnswering());
    // A few running: fewer than the folder's files, one per file at most.
    QVERIFY2(afc.GivenUpCalls() >= 1u && afc.GivenUpCalls() <= 3u, qPrintable(QString::number(afc.GivenUpCalls())));
    QVERIFY(copy.Result() != int(kOperOk));
    QVERIFY(!QFileInfo::exists(root + book));
    QDirIterator left(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));

    copy.SetDeviceFolder(folder.constData(), false);
    copy.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    QVERIFY(!copy.DeviceStoppedAnswering());
    QMap<QString, QByteArray> expected{{"sub/", "dir"}};
    for (auto it = files.begin(); it != files.end(); ++it)
        expected.insert(it.key(), it.value());
    QCOMPARE(wt::Tree(root + book), expected);
}

// A device that answers every other read: no run of calls given up ever
// grows past one, since a read that answers comes between, but the walk
// still ends once it has given up six calls in all, not one per file of a
// long folder.
void TestWorkersFileOper::halfAnsweringDeviceEndsWalkAtItsBound()
{
    const int kGivenUpInAll = 6;
    const int kFiles = 4 * kGivenUpInAll;  // a walk that went on would give up one per two files at least
    const QString book = QStringLiteral("/Books/Purchases/Halting.epub");
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(m_img.AddFile(book + QStringLiteral("/f%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                              QByteArray(1000 + i, char('a' + i % 26))));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    const QString root = m_out->filePath("Tarnwick/DiskManager");
    CFolderCopyThread copy;
    copy.SetLocalRoot(root);
    const QByteArray folder = book.toUtf8();
    m_img.SetSetting(QStringLiteral("StallEveryOtherRead"), true);
    struct Restore {
        twdev::DeviceImage& image;
        ~Restore() { image.SetSetting(QStringLiteral("StallEveryOtherRead"), false); }
    } restore{m_img};
    copy.SetDeviceFolder(folder.constData(), false);
    copy.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(copy));
    QVERIFY(copy.DeviceStoppedAnswering());
    QCOMPARE(afc.GivenUpCalls(), unsigned(kGivenUpInAll));
    QVERIFY(copy.Result() != int(kOperOk));
    QVERIFY(!QFileInfo::exists(root + book));
    QDirIterator left(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
}

void TestWorkersFileOper::fileLargerThanDiskFailsAtOnce()
{
    const qint64 room = QStorageInfo(m_out->path()).bytesAvailable();
    QVERIFY(room > 0);
    QVERIFY(m_img.AddSparseFile("/Downloads/huge.bin", room * 2 + (1LL << 30)));
    m_img.SetReadDelay(100); // were it copied, the disk would not fill within the test
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    CUseDataOperThread use;
    use.SetAfcService(&afc);
    use.SetDevicePath("/Downloads/huge.bin");
    use.SetLocalPath(m_out->filePath("huge.bin"));
    use.SetDeleteMode(false);
    QVERIFY(wt::RunAndWait(use));
    QVERIFY(use.Result() != kOperOk);
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The window's calls on the shared file service while another thread copies
// a large file through it wait for at most one block of that copy: call
// after call returns while the copy still runs.
void TestWorkersFileOper::windowCallsDuringCopyDoNotWait()
{
    QVERIFY(m_img.AddSparseFile("/Downloads/big.bin", 64LL << 20));
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "photo"));
    m_img.SetReadDelay(15);
    auto afc = std::make_shared<AfcService>();
    QCOMPARE(afc->Init(m_index), 0);
    CUseDataOperThread use;
    struct Join {
        CUseDataOperThread& thread;
        ~Join() { thread.wait(); }
    } join{use};
    use.SetAfcService(afc);
    use.SetDevicePath("/Downloads/big.bin");
    use.SetLocalPath(m_out->filePath("big.bin"));
    use.SetDeleteMode(false);
    use.start(QThread::InheritPriority);
    QVERIFY(wt::Env::WaitFor([&] { return !QDir(m_out->path()).entryList(QDir::Files | QDir::Hidden).isEmpty(); }));
    const QString preview = m_out->filePath("preview");
    int overlapped = 0;
    while (!use.IsDone()) {
        CFMutableDictionaryRef info = afc->FileInfo("/DCIM/100APPLE/IMG_0001.JPG");
        QVERIFY(info);
        CFSafeRelease(info);
        const bool infoDuringCopy = !use.IsDone();
        // A preview copy in between gets through as well.
        QCOMPARE(afc->CopyToLocal(QString("/DCIM/100APPLE/IMG_0001.JPG"), preview), 0);
        overlapped += infoDuringCopy && !use.IsDone() ? 1 : 0;
    }
    QVERIFY2(overlapped >= 3, qPrintable(QString::number(overlapped))); // the calls really met the copy
    QVERIFY(use.wait(twtest::kEventMs));
    QCOMPARE(use.Result(), int(kOperOk));
    QCOMPARE(QFileInfo(m_out->filePath("big.bin")).size(), 64LL << 20);
}

void TestWorkersFileOper::folderDeleteRemovesContentsThenFolder()
{
    AddTree(m_img, QString(), "/Books/Purchases/gone.epub", ContainerTree());
    QVERIFY(m_img.AddFile("/Books/Purchases/keep.epub/k", "k"));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    const QString root = m_out->filePath("never");
    CFolderCopyThread del;
    del.SetLocalRoot(root);
    del.SetDeviceFolder("/Books/Purchases/gone.epub", true);
    del.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(del));
    QCOMPARE(del.Result(), int(kOperOk));
    // The device removes only empty folders: the folder being gone shows that
    // every level was emptied before it was removed.
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Books/Purchases/gone.epub")));
    QVERIFY(QFileInfo::exists(m_img.HostPath("/Books/Purchases/keep.epub/k")));
    // Nothing was made on the PC.
    QVERIFY(!QFileInfo::exists(root));
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
}

// A device name that is not valid UTF-8 cannot be copied or removed by
// name: the folder's copy or removal counts it as failed, never as done,
// and names it; a copy that missed it is not put in place as if whole.
void TestWorkersFileOper::undecodableNameIsFailure()
{
    QVERIFY(m_img.AddFile("/Books/Purchases/odd.epub/good.txt", "g"));
    const QByteArray bad = QFile::encodeName(m_img.HostPath("/Books/Purchases/odd.epub")) + "/caf\xe9.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    for (const bool deleteMode : {false, true}) {
        CFolderCopyThread job;
        job.SetLocalRoot(m_out->filePath("odd"));
        job.SetDeviceFolder("/Books/Purchases/odd.epub", deleteMode);
        job.SetAfcService(&afc);
        QVERIFY(wt::RunAndWait(job));
        QVERIFY(!job.Succeeded());
        QVERIFY(job.FailureCount() >= 1);
        // Removed, the folder itself stays too: it is not empty.
        QStringList failed{QString::fromUtf8("/Books/Purchases/odd.epub/caf\xe9.txt")};
        if (deleteMode)
            failed << "/Books/Purchases/odd.epub";
        QCOMPARE(job.FailedItems(), failed);
        QCOMPARE(::access(bad.constData(), F_OK), 0);
    }
    // Nothing of the copy stays, not even its hidden folder.
    QCOMPARE(wt::Tree(m_out->filePath("odd/Books/Purchases")), (QMap<QString, QByteArray>{}));
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Books/Purchases/odd.epub/good.txt")));
    ::unlink(bad.constData());
}

namespace {
// Every disk has free bytes left, and takes a file's bytes as they are.
struct FakeDisk : amd::IPcDisks {
    explicit FakeDisk(long long free) : m_free(free) { amd::SetPcDisks(this); }
    ~FakeDisk() override { amd::SetPcDisks(nullptr); }
    long long FreeBytes(const QByteArray&, const struct statvfs*) override { return m_free; }
    long long Fragment(const QByteArray&, const struct statvfs*) override { return 1; }
    const long long m_free;
};
} // namespace

// A disk with less room than a file: a folder's copy stops at that file
// (the folder cannot be whole; it does not try every later one), says there
// was not enough room for it, and leaves nothing; a one-file copy says the
// same.
void TestWorkersFileOper::fullDiskStopsAtFirstFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder copy") << true;
    QTest::newRow("one file") << false;
}

void TestWorkersFileOper::fullDiskStopsAtFirstFile()
{
    QFETCH(bool, folder);
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_img.AddFile(QString("/Books/Purchases/big.epub/part%1.bin").arg(i), QByteArray(3000, 'x')));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);
    FakeDisk disk(2000);
    std::unique_ptr<CFileOperThreadBase> job;
    if (folder) {
        auto* copy = new CFolderCopyThread;
        job.reset(copy);
        copy->SetLocalRoot(m_out->filePath("full"));
        copy->SetDeviceFolder("/Books/Purchases/big.epub", false);
        copy->SetAfcService(&afc);
    } else {
        auto* use = new CUseDataOperThread;
        job.reset(use);
        use->SetAfcService(&afc);
        use->SetDevicePath("/Books/Purchases/big.epub/part0.bin");
        use->SetLocalPath(m_out->filePath("part0.bin"));
        use->SetDeleteMode(false);
    }
    QVERIFY(wt::RunAndWait(*job));
    QVERIFY(!job->Succeeded());
    QVERIFY(job->DiskFull());
    QCOMPARE(job->Result(), int(kOperNoRoom));
    // A folder that cannot be whole is left out whole: each of its files
    // is named, and what it needs is all of their bytes.
    const int left = folder ? 5 : 1;
    QCOMPARE(job->FailureCount(), left);
    QCOMPARE(job->PcFailedItems().size(), left);
    for (const QString& item : job->PcFailedItems())
        QVERIFY2(item.endsWith("(not enough room)"), qPrintable(item));
    QCOMPARE(job->NoRoomBytes(), qint64(left) * 3000);
    // No file, no part of one, no folder of the export: only the levels above it.
    const auto tree = wt::Tree(m_out->path());
    for (auto it = tree.begin(); it != tree.end(); ++it)
        QVERIFY2(it.value() == "dir" && !it.key().contains(".tarnwick") && !it.key().contains("big"),
                 qPrintable(it.key()));
}

// A batch of one-file exports on a disk with room for some of them: a file
// without room is left out (nothing of it stays) and named with why, and
// the next, which fits, is still written.
void TestWorkersFileOper::batchGoesPastAFileWithoutRoom()
{
    QVERIFY(m_img.AddFile("/Downloads/big.bin", QByteArray(3000, 'b')));
    QVERIFY(m_img.AddFile("/Downloads/small.bin", QByteArray(1000, 's')));
    CSystemCleanUpOperThread clean;
    clean.SetDeviceIndex(m_index);
    for (const char* name : {"big.bin", "small.bin"}) {
        clean.SetDevicePath(QStringLiteral("/Downloads/") + name);
        clean.SetLocalPath(m_out->filePath(name));
        clean.SetDeleteMode(false);
        clean.AddToBatch();
    }
    FakeDisk disk(2000);
    clean.StartRun();
    QVERIFY(clean.WaitRun(twtest::kEventMs));
    QVERIFY(clean.IsDone());
    QVERIFY(clean.DiskFull());
    QCOMPARE(clean.JobResult(0), int(kOperNoRoom));
    QCOMPARE(clean.JobResult(1), int(kOperOk));
    QCOMPARE(clean.PcFailedItems(), QStringList{"/Downloads/big.bin (not enough room)"});
    QCOMPARE(wt::Tree(m_out->path()), (QMap<QString, QByteArray>{{"small.bin", QByteArray(1000, 's')}}));
}

// An exported folder, built in a private hidden folder, is placed with the
// mode a new folder of the user's gets, like the folders beside it.
void TestWorkersFileOper::placedFolderHasUsersMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QString root = m_out->filePath("UserApp/Notes");
    CAppCopyThread copy;
    copy.SetBundleId(BundleId(kNotes));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(root);
    copy.SetDeviceFolder("/");
    QVERIFY(wt::RunAndWait(copy));
    QCOMPARE(copy.Result(), int(kOperOk));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(root).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0777 & ~mask);
    QCOMPARE(::stat(QFile::encodeName(root + "/Documents").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0777 & ~mask);
}

// A folder export that a killed program left half built is removed at the
// next start; a hidden folder of that form the program did not make stays.
void TestWorkersFileOper::leftoverStagedFolderGoesAtNextStart()
{
    const QString place = m_out->filePath("export");
    QVERIFY(QDir().mkpath(place));
    // Built and never placed or discarded by a program that is killed.
    QProcess killed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kKilledExport, place + "/Notes");
    killed.setProcessEnvironment(env);
    killed.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(killed.waitForFinished(twtest::kEventMs));
    const QString work = QFile::decodeName(killed.readAllStandardOutput().trimmed());
    QVERIFY(QFileInfo(work).fileName().startsWith(".tarnwick-"));
    QFile file(work + "/half.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("half");
    file.close();
    const QString notOurs = place + "/.tarnwick-AbCdEf";
    QVERIFY(QDir().mkpath(notOurs));

    // A removal ended early (the program closing) leaves the folder noted:
    // the start after that removes it.
    const std::atomic<bool> stopped{true};
    QVERIFY(!RemoveLeftoverExportFolders(&stopped));
    QVERIFY(QFileInfo::exists(work + "/half.bin"));
    QVERIFY(RemoveLeftoverExportFolders());
    QVERIFY(!QFileInfo::exists(work));
    QVERIFY(QFileInfo(notOurs).isDir());
    // Once is enough: a second start finds nothing noted.
    QVERIFY(RemoveLeftoverExportFolders());
    // What a finished export placed is never a leftover.
    ExportFolderBuild done;
    QVERIFY(done.Create(place + "/Done"));
    QVERIFY(!done.Place().isEmpty());
    QVERIFY(RemoveLeftoverExportFolders());
    QVERIFY(QFileInfo(place + "/Done").isDir());
}

// A recorded folder whose place now holds something else by the next start
// is not the program's to remove: a link there (its target's contents are
// the user's) and another user's folder stay whole.
void TestWorkersFileOper::recordedFolderNoLongerOursStays_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("now a link to a folder") << "link";
    QTest::newRow("now another user's folder") << "owner";
}

void TestWorkersFileOper::recordedFolderNoLongerOursStays()
{
    QFETCH(QString, change);
    if (change == "owner" && ::geteuid() != 0)
        QSKIP("only root can hand a folder to another user");
    const QString place = m_out->filePath("changed-" + change);
    QVERIFY(QDir().mkpath(place));
    auto* killed = new ExportFolderBuild;  // never placed: as when the process is killed
    QVERIFY(killed->Create(place + "/Notes"));
    const QString work = killed->WorkPath();
    QVERIFY(QDir(work).removeRecursively());
    const QString keep = m_out->filePath("keep-" + change);
    QVERIFY(QDir().mkpath(keep));
    QFile precious(keep + "/precious.txt");
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.write("the user's");
    precious.close();
    QString kept = precious.fileName();
    if (change == "link") {
        QVERIFY(QFile::link(keep, work));
    } else {
        QVERIFY(QDir().rename(keep, work));
        QCOMPARE(::chown(QFile::encodeName(work).constData(), ::geteuid() + 1, ::getegid()), 0);
        kept = work + "/precious.txt";
    }
    QVERIFY(RemoveLeftoverExportFolders());
    const bool stayed = QFile::exists(kept);
    if (change == "owner")
        ::chown(QFile::encodeName(work).constData(), ::geteuid(), ::getegid());
    QVERIFY2(stayed, qPrintable(kept));
    QVERIFY(QFileInfo(work).exists() || QFileInfo(work).isSymLink());
}

// The list of staged folders is read only from a folder of this user's: a
// list that another user put in place (the list's folder is theirs) names
// nothing to remove, also a real staged folder of ours.
void TestWorkersFileOper::listInAnotherUsersFolderIsIgnored()
{
    if (::geteuid() != 0)
        QSKIP("only root can hand a folder to another user");
    const QString data = m_out->filePath("other-data");
    const QString listFolder = data + "/Tarnwick";
    QVERIFY(QDir().mkpath(listFolder));
    const QString staged = m_out->filePath("planted/.tarnwick-PlAnTd");
    QVERIFY(QDir().mkpath(staged));
    QFile kept(staged + "/kept.txt");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("the user's");
    kept.close();
    QFile list(listFolder + "/staged-exports");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QFile::encodeName(staged).toHex() + '\n');
    list.close();
    QCOMPARE(::chown(QFile::encodeName(listFolder).constData(), ::geteuid() + 1, ::getegid()), 0);
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const bool ran = RemoveLeftoverExportFolders();
    qputenv("XDG_DATA_HOME", before);
    ::chown(QFile::encodeName(listFolder).constData(), ::geteuid(), ::getegid());
    QVERIFY(ran);
    QVERIFY2(QFile::exists(kept.fileName()), "a list in another user's folder was followed");
    QVERIFY(list.exists());
}

void TestWorkersFileOper::refusedRemovalIsFailure()
{
    AddTree(m_img, QString(), "/Books/Purchases/stuck.epub", ContainerTree());
    QVERIFY(m_img.AddFile("/Downloads/locked.tmp", "x"));
    m_img.SetFailRemove({"/Books/Purchases/stuck.epub/Library/Caches/deep/er/x.bin", "/Downloads/locked.tmp"});
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);

    CFolderCopyThread del;
    del.SetLocalRoot(m_out->path());
    del.SetDeviceFolder("/Books/Purchases/stuck.epub", true);
    del.SetAfcService(&afc);
    QVERIFY(wt::RunAndWait(del));
    QVERIFY(del.Result() != kOperOk);
    QVERIFY(del.FailureCount() >= 1);
    QVERIFY(!del.Succeeded());
    // The rest went; the refused file and the folders above it stayed.
    QVERIFY(QFileInfo::exists(m_img.HostPath("/Books/Purchases/stuck.epub/Library/Caches/deep/er/x.bin")));
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Books/Purchases/stuck.epub/Documents")));

    CSystemCleanUpOperThread clean;
    clean.SetDeviceIndex(m_index);
    clean.SetDevicePath("/Downloads/locked.tmp");
    clean.SetDeleteMode(true);
    QVERIFY(!clean.IsDone());
    QVERIFY(wt::RunAndWait(clean));
    QVERIFY(clean.Result() != kOperOk);
    QVERIFY(QFileInfo::exists(m_img.HostPath("/Downloads/locked.tmp")));

    CUseDataOperThread use;
    use.SetAfcService(&afc);
    use.SetDevicePath("/Downloads/locked.tmp");
    use.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(use));
    QVERIFY(use.Result() != kOperOk);

    // The same jobs succeed once the device lets go.
    m_img.SetFailRemove({});
    use.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(use));
    QCOMPARE(use.Result(), int(kOperOk));
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Downloads/locked.tmp")));
    // A path that is not there any more is a failure too.
    clean.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(clean));
    QVERIFY(clean.Result() != kOperOk);
}

void TestWorkersFileOper::singleFileJobs()
{
    QVERIFY(m_img.AddFile(QString::fromUtf8("/Downloads/Ünï.tmp"), "payload"));
    QVERIFY(m_img.AddFile("/Downloads/empty.tmp", ""));
    AfcService afc;
    QCOMPARE(afc.Init(m_index), 0);

    CSystemCleanUpOperThread clean;
    clean.SetDeviceIndex(m_index);
    clean.SetDevicePath(QString::fromUtf8("/Downloads/Ünï.tmp"));
    clean.SetLocalPath(m_out->filePath(QString::fromUtf8("Ünï.tmp")));
    clean.SetDeleteMode(false);
    QVERIFY(wt::RunAndWait(clean));
    QCOMPARE(clean.Result(), int(kOperOk));
    QFile f(m_out->filePath(QString::fromUtf8("Ünï.tmp")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("payload"));

    // An empty device file arrives as an empty PC file: a good copy.
    CUseDataOperThread use;
    use.SetAfcService(&afc);
    use.SetDevicePath("/Downloads/empty.tmp");
    use.SetLocalPath(m_out->filePath("empty.tmp"));
    use.SetDeleteMode(false);
    QVERIFY(wt::RunAndWait(use));
    QCOMPARE(use.Result(), int(kOperOk));
    QVERIFY(QFileInfo(m_out->filePath("empty.tmp")).isFile());
    // A PC folder that does not exist: failure, device untouched.
    use.SetDevicePath(QString::fromUtf8("/Downloads/Ünï.tmp"));
    use.SetLocalPath(m_out->filePath("no/such/folder/x"));
    use.SetDeleteMode(false);
    QVERIFY(wt::RunAndWait(use));
    QVERIFY(use.Result() != kOperOk);
    QVERIFY(QFileInfo::exists(m_img.HostPath(QString::fromUtf8("/Downloads/Ünï.tmp"))));

    // A file in an app's container, exported then removed.
    CAppCleanerOperThread app;
    app.SetDeviceIndex(m_index);
    app.SetBundleId(BundleId(kNotes));
    app.SetDevicePath("/Library/Caches/deep/er/x.bin");
    app.SetLocalPath(m_out->filePath("x.bin"));
    app.SetDeleteMode(false);
    QVERIFY(wt::RunAndWait(app));
    QCOMPARE(app.Result(), int(kOperOk));
    QCOMPARE(QFileInfo(m_out->filePath("x.bin")).size(), qint64(10000));
    app.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(app));
    QCOMPARE(app.Result(), int(kOperOk));
    QVERIFY(!QFileInfo::exists(m_img.ContainerPath(kNotes, "/Library/Caches/deep/er/x.bin")));
    // Removal creates nothing on the PC.
    QCOMPARE(QDir(m_out->path()).entryList(QDir::Files).size(), 3);
}

namespace {
// Notes the thread each run of a System Cleaner job runs on.
class NotedCleanUp : public CSystemCleanUpOperThread {
public:
    std::mutex lock;
    std::vector<std::thread::id> threads;

protected:
    void run() override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            threads.push_back(std::this_thread::get_id());
        }
        CSystemCleanUpOperThread::run();
    }
};
} // namespace

// Item after item, as the window's loop runs them: each job is a run of its
// own with its own service and outcome, all on the one thread the object
// keeps (not the caller's); a failed job in between changes nothing for the
// next, and start() still runs a job on the QThread itself.
void TestWorkersFileOper::keptThreadRunsEveryJob()
{
    const QStringList names = {"k0.tmp", "k1.tmp", "missing.tmp", "k3.tmp"};
    for (const QString& name : names)
        if (name != "missing.tmp")
            QVERIFY(m_img.AddFile("/Downloads/" + name, name.toUtf8().repeated(100)));
    auto clean = std::make_unique<NotedCleanUp>();
    clean->SetDeviceIndex(m_index);
    for (const QString& name : names) {
        clean->SetDevicePath("/Downloads/" + name);
        clean->SetLocalPath(m_out->filePath(name));
        clean->SetDeleteMode(false);
        QVERIFY(!clean->IsDone());
        clean->StartRun();
        QVERIFY(clean->WaitRun(twtest::kEventMs));
        QVERIFY(clean->IsDone());
        QVERIFY(clean->IsIdle());
        QCOMPARE(clean->Succeeded(), name != "missing.tmp");
        QCOMPARE(QFileInfo::exists(m_out->filePath(name)), name != "missing.tmp");
    }
    QCOMPARE(int(clean->threads.size()), names.size());
    for (const std::thread::id& id : clean->threads) {
        QVERIFY(id == clean->threads.front());
        QVERIFY(id != std::this_thread::get_id());
    }
    QFile copy(m_out->filePath("k3.tmp"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("k3.tmp").repeated(100));

    // The QThread's own run, and a kept run again after it.
    clean->SetDevicePath("/Downloads/k0.tmp");
    clean->SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(*clean));
    QVERIFY(clean->Succeeded());
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Downloads/k0.tmp")));
    clean->SetDevicePath("/Downloads/k1.tmp");
    clean->SetDeleteMode(true);
    clean->StartRun();
    QVERIFY(clean->WaitRun(twtest::kEventMs));
    QVERIFY(clean->Succeeded());
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Downloads/k1.tmp")));
    QVERIFY(clean->threads.back() == clean->threads.front());
    // Going with its kept thread idle ends that thread.
    clean.reset();
}

// Jobs kept as a batch are carried out in order by one run, each with its
// own outcome: a failed one neither hides the others' nor stops them.
void TestWorkersFileOper::batchRunsItsJobsInOneRun()
{
    for (const QString& name : QStringList{"b0.tmp", "b1.tmp", "b3.tmp", "gone.tmp"})
        QVERIFY(m_img.AddFile("/Downloads/" + name, name.toUtf8().repeated(50)));
    struct Step {
        QString device;
        bool remove;
        bool ok;
    };
    const QList<Step> steps = {{"b0.tmp", false, true},
                               {"b1.tmp", false, true},
                               {"missing.tmp", false, false},
                               {"gone.tmp", true, true},
                               {"b3.tmp", false, true}};
    auto clean = std::make_unique<NotedCleanUp>();
    clean->SetDeviceIndex(m_index);
    for (const Step& step : steps) {
        clean->SetDevicePath("/Downloads/" + step.device);
        clean->SetLocalPath(step.remove ? QString() : m_out->filePath(step.device));
        clean->SetDeleteMode(step.remove);
        clean->AddToBatch();
    }
    QCOMPARE(clean->BatchSize(), steps.size());
    clean->StartRun();
    QVERIFY(clean->WaitRun(twtest::kEventMs));
    QVERIFY(clean->IsDone());
    QCOMPARE(int(clean->threads.size()), 1);
    QCOMPARE(clean->FailureCount(), 1);
    QVERIFY(clean->Result() != kOperOk);
    for (int i = 0; i < steps.size(); ++i) {
        QCOMPARE(clean->JobResult(i) == kOperOk, steps[i].ok);
        if (!steps[i].remove)
            QCOMPARE(QFileInfo::exists(m_out->filePath(steps[i].device)), steps[i].ok);
    }
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Downloads/gone.tmp")));
    QFile copy(m_out->filePath("b3.tmp"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("b3.tmp").repeated(50));

    // Cleared, the next run is the job as set, alone.
    clean->ClearBatch();
    QCOMPARE(clean->JobResult(0), int(kOperNotRun));
    clean->SetDevicePath("/Downloads/b0.tmp");
    clean->SetDeleteMode(true);
    clean->StartRun();
    QVERIFY(clean->WaitRun(twtest::kEventMs));
    QVERIFY(clean->Succeeded());
    QCOMPARE(clean->JobResult(0), int(kOperOk));
    QCOMPARE(clean->JobResult(1), int(kOperNotRun));
    QVERIFY(!QFileInfo::exists(m_img.HostPath("/Downloads/b0.tmp")));
    QVERIFY(QFileInfo::exists(m_img.HostPath("/Downloads/b1.tmp")));
}

// A stop asked before a batch's run leaves every job of it undone, each
// told as stopped, and nothing on either side touched.
void TestWorkersFileOper::stopLeavesBatchUndone()
{
    for (const QString& name : QStringList{"s0.tmp", "s1.tmp"})
        QVERIFY(m_img.AddFile("/Downloads/" + name, "keep"));
    CSystemCleanUpOperThread clean;
    clean.SetDeviceIndex(m_index);
    clean.SetDevicePath("/Downloads/s0.tmp");
    clean.SetLocalPath(m_out->filePath("s0.tmp"));
    clean.SetDeleteMode(false);
    clean.AddToBatch();
    clean.SetDevicePath("/Downloads/s1.tmp");
    clean.SetDeleteMode(true);
    clean.AddToBatch();
    clean.SetStop(true);
    clean.StartRun();
    QVERIFY(clean.WaitRun(twtest::kEventMs));
    QCOMPARE(clean.Result(), int(kOperStopped));
    QCOMPARE(clean.FailureCount(), 2);
    QCOMPARE(clean.JobResult(0), int(kOperStopped));
    QCOMPARE(clean.JobResult(1), int(kOperStopped));
    QVERIFY(!QFileInfo::exists(m_out->filePath("s0.tmp")));
    QVERIFY(QFileInfo::exists(m_img.HostPath("/Downloads/s1.tmp")));
}

// A batch of App Cleaner jobs of two apps reaches each file in its own
// app's container, however the jobs alternate.
void TestWorkersFileOper::appBatchOpensEachJobsContainer()
{
    const QString other = "com.example.other";
    twdev::App app;
    app.bundleId = other;
    app.displayName = "Other";
    QVERIFY(m_img.AddApp(app));
    QVERIFY(m_img.AddContainerFolder(other, "/Documents/"));
    QVERIFY(m_img.AddContainerFile(other, "/Documents/a.txt", "other app"));
    QVERIFY(m_img.AddContainerFile(other, "/Documents/only.txt", "only here"));
    struct Step {
        QString bundle;
        QString device;
        QString local;
        QByteArray bytes;  // empty: the job fails
    };
    const QList<Step> steps = {{kNotes, "/Documents/a.txt", "n1.txt", "hello"},
                               {other, "/Documents/a.txt", "o1.txt", "other app"},
                               {other, "/Documents/only.txt", "o2.txt", "only here"},
                               {kNotes, "/Documents/only.txt", "n2.txt", ""},
                               {kNotes, "/Library/Caches/deep/er/x.bin", "n3.bin", QByteArray(10000, '\x7f')}};
    CAppCleanerOperThread job;
    job.SetDeviceIndex(m_index);
    for (const Step& step : steps) {
        job.SetBundleId(BundleId(step.bundle));
        job.SetDevicePath(step.device);
        job.SetLocalPath(m_out->filePath(step.local));
        job.SetDeleteMode(false);
        job.AddToBatch();
    }
    job.StartRun();
    QVERIFY(job.WaitRun(twtest::kEventMs));
    QCOMPARE(job.FailureCount(), 1);
    for (int i = 0; i < steps.size(); ++i) {
        QCOMPARE(job.JobResult(i) == kOperOk, !steps[i].bytes.isEmpty());
        QFile copy(m_out->filePath(steps[i].local));
        QCOMPARE(copy.open(QIODevice::ReadOnly), !steps[i].bytes.isEmpty());
        if (copy.isOpen())
            QCOMPARE(copy.readAll(), steps[i].bytes);
    }
}

// Done is set also when the service cannot be opened, and the result says
// it failed.
void TestWorkersFileOper::serviceThatCannotOpen()
{
    CSystemCleanUpOperThread clean;
    clean.SetDeviceIndex(m_index + 50);
    clean.SetDevicePath("/Downloads/a");
    clean.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(clean));
    QVERIFY(clean.IsDone());
    QVERIFY(clean.Result() != kOperOk);

    CAppCleanerOperThread app;
    app.SetDeviceIndex(m_index);
    app.SetBundleId(BundleId("com.example.missing"));
    app.SetDevicePath("/Documents/a.txt");
    app.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(app));
    QVERIFY(app.Result() != kOperOk);

    CAppCopyThread copy;
    copy.SetBundleId(BundleId("com.example.missing"));
    copy.SetDeviceIndex(m_index);
    copy.SetLocalRoot(m_out->filePath("x"));
    copy.SetDeviceFolder("/");
    QVERIFY(wt::RunAndWait(copy));
    QVERIFY(copy.Result() != kOperOk);
    QVERIFY(!QFileInfo::exists(m_out->filePath("x")));

    CUseDataOperThread use; // no service given
    use.SetDevicePath("/Downloads/a");
    use.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(use));
    QVERIFY(use.Result() != kOperOk);

    // A locked device refuses the session.
    m_img.SetLocked(true);
    clean.SetDeviceIndex(m_index);
    clean.SetDeleteMode(true);
    QVERIFY(wt::RunAndWait(clean));
    QVERIFY(clean.Result() != kOperOk);
    m_img.SetLocked(false);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kKilledExport))
        return BuildExportAndDie(qEnvironmentVariable(kKilledExport));
    QApplication app(argc, argv);
    TestWorkersFileOper test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_workers_fileoper.moc"
