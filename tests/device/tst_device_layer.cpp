// The device layer against simulated devices: attach and detach, the
// registry's indexes, sessions and pairing, lockdown values, the file
// service and the app list.
#include <pthread.h>

#include <atomic>
#include <thread>

#include <QtTest>

#include "tests/support/Waits.h"
#include "device/AfcService.h"
#include "device/AirTrafficHostHelper.h"
#include "device/AppService.h"
#include "device/BaseInfo.h"
#include "device/CFConvert.h"
#include "device/DeviceCallBack.h"
#include "device/DeviceHandle.h"
#include "device/PlatformLibraries.h"
#include "platform/devimage/DeviceImage.h"
#include "TestSupport.h"

using namespace amd;

namespace {

// Stands in for the main window: records the indexes its slots receive and
// whether they ran on the GUI thread.
class Receiver : public QObject {
    Q_OBJECT
public:
    // Indexes in arrival order; Attach and Detach compare sizes before and after to find the new
    // one.
    QList<int> connected, disconnected;
    bool allOnGuiThread = true;
public slots:
    void DeviceConnect(int nIndex)
    {
        // Once cleared it stays cleared, so a single slot call off the GUI thread fails the check
        // at the end of attachAndDetach.
        allOnGuiThread &= QThread::currentThread() == qApp->thread();
        connected << nIndex;
    }
    void DeviceDisconnect(int nIndex)
    {
        allOnGuiThread &= QThread::currentThread() == qApp->thread();
        disconnected << nIndex;
    }
};

// The device mutex counts as free when a try-lock succeeds; it is released at once. Cases call
// this after their steps to show no path left the lock held.
bool MutexFree()
{
    if (pthread_mutex_trylock(&g_DeviceMutex) != 0) return false;
    pthread_mutex_unlock(&g_DeviceMutex);
    return true;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A missing file reads as a marker text rather than as empty, so it cannot pass for the copy
    // in the zero-byte row of copies.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Truncates first, so shorter data fully replaces longer old contents.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray Pattern(int size)
{
    QByteArray data(size, '\0');
    // Byte i is (i * 131 + 7) mod 256: contents depend on position, so shifted or repeated blocks
    // are caught.
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return data;
}

QStringList Names(CFArrayRef array)
{
    QStringList names;
    for (CFIndex i = 0; i < CFArrayCount(array); ++i)
        names << QString::fromStdString(CFToStdString(CFArrayAt(array, i)));
    return names;
}

QString Text(CFTypeRef value)
{
    return QString::fromStdString(CFToStdString(value));
}

// Found by name in the test build of the library; -1 when the symbol is missing.
long LiveObjects()
{
    auto count = reinterpret_cast<TwCFLiveObjectCount_t>(
        twtest::PlatformSymbol("libCoreFoundation.so", "TwCFLiveObjectCount"));
    return count ? count() : -1;
}

}  // namespace

class TestDeviceLayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void attachAndDetach();
    void lockdownValues();
    void diskUsage();
    void pairing_data();
    void pairing();
    void invalidInit();
    void listingAndInfo();
    void listingWithInfo();
    void copies_data();
    void copies();
    void copyFailures();
    void nonAsciiNames();
    void appListAndUninstall();
    void stalledOrDroppedServiceIsOpenedAgain();
    void appContainer();
    void hostileImageConfined();
    void detachDuringCopyFails();
    void airTrafficHelper();

private:
    // Attaches the image and waits for its connect signal; -1 on failure.
    int Attach(twdev::DeviceImage& image);
    bool Detach(twdev::DeviceImage& image, int index);
    void Rescan();
    // The device most cases use, attached: each case stands alone.
    bool AttachMainDevice();

    QTemporaryDir m_dir;
    QString m_devices;
    // Created in initTestCase and handed to the loader thread; its two signals feed m_receiver.
    CDeviceCallBack* m_callBack = nullptr;
    Receiver m_receiver;
    std::function<void()> m_rescan;
    // Set from a lambda connected without a context object, which runs on the emitting thread, so
    // it must be atomic.
    std::atomic<bool> m_emittedOnGuiThread{false};
    int m_device = -1;  // a paired device with files, used by most cases
    // Created on first use by AttachMainDevice and kept across cases.
    twdev::DeviceImage m_image;
};

void TestDeviceLayer::Rescan()
{
    // Delivery happens on the library's thread; the slots run queued here.
    if (m_rescan) m_rescan();
}

int TestDeviceLayer::Attach(twdev::DeviceImage& image)
{
    const int before = m_receiver.connected.size();
    if (!image.Attach()) return -1;
    Rescan();
    if (!QTest::qWaitFor([&] { return m_receiver.connected.size() > before; }, twtest::kEventMs)) return -1;
    // The new device's index is the one carried by its connect signal.
    return m_receiver.connected.last();
}

bool TestDeviceLayer::Detach(twdev::DeviceImage& image, int index)
{
    const int before = m_receiver.disconnected.size();
    if (!image.Detach()) return false;
    Rescan();
    if (!QTest::qWaitFor([&] { return m_receiver.disconnected.size() > before; }, twtest::kEventMs)) return false;
    // The last disconnect must name the index the caller expected, not just any device.
    return m_receiver.disconnected.last() == index;
}

void TestDeviceLayer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_devices = m_dir.path() + "/devices";
    QVERIFY(!twtest::WriteRegistry(m_dir.path(), m_devices, QString()).isEmpty());

    m_callBack = new CDeviceCallBack;
    // The receiver lives on the GUI thread and the signals are emitted from another, so these
    // connections are queued and the slots run during the waits.
    connect(m_callBack, &CDeviceCallBack::signalDeviceConnect, &m_receiver, &Receiver::DeviceConnect);
    connect(m_callBack, &CDeviceCallBack::signalDeviceDisconnect, &m_receiver, &Receiver::DeviceDisconnect);
    // The signals leave from the library's thread, not from ours.
    connect(m_callBack, &CDeviceCallBack::signalDeviceConnect,
            [this, gui = QThread::currentThreadId()](int) {
                // Thread ids only: asking for the QThread would adopt the library's thread.
                if (QThread::currentThreadId() == gui) m_emittedOnGuiThread = true;
            });
    // The loader thread binds the three libraries and is given the callback; waiting for it to
    // finish puts the bindings in place before the checks that follow.
    auto* loader = new CInitItunesThread(nullptr);
    loader->SetDeviceCallBack(m_callBack);
    loader->start(QThread::InheritPriority);
    QVERIFY(loader->wait(twtest::kEventMs));
    delete loader;
    QVERIFY(IsCoreFoundationBound() && IsMobileDeviceBound() && IsAirTrafficBound());
    m_rescan = twtest::DeviceRescanner();
    QVERIFY(m_rescan);
}

void TestDeviceLayer::attachAndDetach()
{
    twdev::DeviceImage a = twdev::DeviceImage::Create(m_devices, "a");
    twdev::DeviceImage b = twdev::DeviceImage::Create(m_devices, "b");
    twdev::DeviceImage c = twdev::DeviceImage::Create(m_devices, "c");
    DeviceManager* registry = DeviceManager::Instance();
    const int connected = m_receiver.connected.size();
    const int disconnected = m_receiver.disconnected.size();

    // With an empty registry the first device gets 0 and the next 1.
    QCOMPARE(Attach(a), 0);
    auto entry = registry->FindEntry(0);
    QVERIFY(entry && entry->m_pBaseInfo && entry->m_pHandle && entry->m_pAirTraffic);
    QCOMPARE(entry->m_nIndex, 0);
    QCOMPARE(Attach(b), 1);

    // The first goes: its index is gone, the next device still counts on.
    QVERIFY(Detach(a, 0));
    // Both lookups for index 0 now miss.
    QVERIFY(!registry->FindEntry(0));
    QVERIFY(!registry->FindHandle(0));
    // What a holder took before the detach stays whole.
    QVERIFY(entry->m_pBaseInfo && entry->m_pHandle);
    // Drops the last reference the test holds to the departed entry.
    entry.reset();
    // Index 0 is not given again while a higher one is in use: c gets 2.
    QCOMPARE(Attach(c), 2);

    // The last goes: its index is given again.
    QVERIFY(Detach(c, 2));
    QCOMPARE(Attach(c), 2);

    QVERIFY(Detach(c, 2));
    QVERIFY(Detach(b, 1));
    QCOMPARE(registry->Count(), 0);
    // Once the registry is empty, counting restarts at 0.
    QCOMPARE(Attach(a), 0);
    QVERIFY(Detach(a, 0));
    // An index never given yields no handle.
    QVERIFY(!registry->FindHandle(12345));
    QVERIFY(m_receiver.allOnGuiThread);
    QVERIFY(!m_emittedOnGuiThread);

    // A detach of a device the registry never saw, and other codes, change nothing.
    registry->RemoveDevice(reinterpret_cast<am_device*>(uintptr_t(0x1000)));
    // A notification for an unknown reference with another message code must also be ignored.
    am_device_notification_callback_info info{reinterpret_cast<am_device*>(uintptr_t(0x1000)), 3, nullptr};
    DeviceManager::OnDeviceNotification(&info, nullptr);
    // Flushes any queued signal so a stray one would show in the counts below.
    QCoreApplication::processEvents();
    QCOMPARE(registry->Count(), 0);
    // Five disconnects (a, c, c, b, a) and five connects (a, b, c, c, a) since the case began; the
    // two made-up events added none.
    QCOMPARE(m_receiver.disconnected.size() - disconnected, 5);
    QCOMPARE(m_receiver.connected.size() - connected, 5);

}

bool TestDeviceLayer::AttachMainDevice()
{
    // Reuses the main device while it is still registered, so it is attached again only after
    // attachAndDetach removed it.
    if (m_device >= 0 && DeviceManager::Instance()->FindEntry(m_device)) return true;
    if (!m_image.IsValid()) m_image = twdev::DeviceImage::Create(m_devices, "main");
    m_device = Attach(m_image);
    return m_device >= 0;
}

// Every case but the one that counts the registry's indexes from an empty
// registry finds the main device attached, whichever cases ran before it.
void TestDeviceLayer::init()
{
    // attachAndDetach checks indexes from 0, so the main device is detached first and its index
    // forgotten.
    if (QByteArray(QTest::currentTestFunction()) == "attachAndDetach") {
        if (m_device >= 0 && DeviceManager::Instance()->FindEntry(m_device)) QVERIFY(Detach(m_image, m_device));
        m_device = -1;
        QCOMPARE(DeviceManager::Instance()->Count(), 0);
        return;
    }
    QVERIFY(AttachMainDevice());
}

void TestDeviceLayer::lockdownValues()
{
    m_image.SetValue("DeviceName", QString::fromUtf8("Zoë's iPhone"));
    m_image.SetValue("ProductVersion", "9.3.5");
    m_image.SetValue("SerialNumber", "F2LQ1234ABCD");
    m_image.SetValue("PhoneNumber", "+1 (555) 010-9999");
    m_image.SetValue("ProductType", "iPad2,5");
    m_image.SetValue("TimeZoneOffsetFromUTC", 3600);
    auto entry = DeviceManager::Instance()->FindEntry(m_device);
    QVERIFY(entry && entry->m_pBaseInfo);
    BaseInfo* info = entry->m_pBaseInfo;

    CFSafeRelease(info->DeviceName());  // the library takes in the new values first
    const long before = LiveObjects();
    twtest::StdoutCapture capture;
    // Pointer-to-member getters let one loop check every string value and release each returned
    // value.
    struct Case {
        CFTypeRef (BaseInfo::*getter)();
        QString expected;
    } cases[] = {
        {&BaseInfo::DeviceName, QString::fromUtf8("Zoë's iPhone")},
        {&BaseInfo::ProductVersion, "9.3.5"},
        {&BaseInfo::SerialNumber, "F2LQ1234ABCD"},
        {&BaseInfo::PhoneNumber, "+1 (555) 010-9999"},
        {&BaseInfo::UniqueDeviceId, m_image.UniqueDeviceId()},
    };
    for (const Case& c : cases) {
        CFTypeRef value = (info->*c.getter)();
        QCOMPARE(Text(value), c.expected);
        CFSafeRelease(value);
    }
    // ProductType iPad2,5 gives model code 6, as in the binding test's table.
    QCOMPARE(info->ModelCode(), 6);
    QCOMPARE(info->TimeZoneOffset(), int64_t(3600));
    // No asset metrics are held until the air traffic helper receives some.
    QVERIFY(!info->AssetMetrics());
    QCOMPARE(LiveObjects(), before);  // every copied value was released
    m_image.RemoveValue("PhoneNumber");
    // A removed value reads as null, not as the old number.
    QVERIFY(!info->PhoneNumber());
    // None of the reads printed anything.
    QCOMPARE(capture.Stop(), QByteArray());
    QVERIFY(MutexFree());
}

void TestDeviceLayer::diskUsage()
{
    twdev::DiskUsage usage;
    usage.totalDiskCapacity = 64LL << 30;  // beyond 32 bits
    usage.totalDataCapacity = 58LL << 30;
    usage.totalSystemCapacity = 6LL << 30;
    usage.amountDataAvailable = 20LL << 30;
    usage.totalSystemAvailable = 1LL << 30;
    usage.totalDataAvailable = 21LL << 30;
    m_image.SetDiskUsage(usage);
    BaseInfo* info = DeviceManager::Instance()->FindEntry(m_device)->m_pBaseInfo;
    // All six values come back as full 64-bit integers.
    amd::DiskUsage got = info->DiskUsage();
    QCOMPARE(got.TotalDiskCapacity, int64_t(64LL << 30));
    QCOMPARE(got.TotalDataCapacity, int64_t(58LL << 30));
    QCOMPARE(got.TotalSystemCapacity, int64_t(6LL << 30));
    QCOMPARE(got.AmountDataAvailable, int64_t(20LL << 30));
    QCOMPARE(got.TotalSystemAvailable, int64_t(1LL << 30));
    QCOMPARE(got.TotalDataAvailable, int64_t(21LL << 30));

    QVariantMap domain;
    domain["TotalDiskCapacity"] = qint64(1000);
    domain["TotalDataAvailable"] = QString("not a number");
    // Replacing the whole domain: keys left out read as 0, and a value that is not a number also
    // reads as 0.
    m_image.SetDomain("com.apple.disk_usage", domain);
    got = info->DiskUsage();
    QCOMPARE(got.TotalDiskCapacity, int64_t(1000));
    QCOMPARE(got.AmountDataAvailable, int64_t(0));
    QCOMPARE(got.TotalDataAvailable, int64_t(0));

    m_image.RemoveDomain("com.apple.disk_usage");
    got = info->DiskUsage();
    // With the domain gone every value reads as 0.
    QCOMPARE(got.TotalDiskCapacity, int64_t(0));
}

void TestDeviceLayer::pairing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("paired") << int(twdev::Pairing::Paired) << true << QByteArray();
    QTest::newRow("pairs silently") << int(twdev::Pairing::Pairable) << true << QByteArray();
    // A refusing device prints one line for each session attempt.
    QTest::newRow("refuses") << int(twdev::Pairing::Refusing) << false << QByteArray("* Invalid pair\n");
}

void TestDeviceLayer::pairing()
{
    QFETCH(int, mode);
    QFETCH(bool, answers);
    QFETCH(QByteArray, printed);
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, QString("pairing%1").arg(mode));
    image.SetPairing(static_cast<twdev::Pairing>(mode));
    const int index = Attach(image);
    // Attached after the main device, so it gets a higher index.
    QVERIFY(index > m_device);

    BaseInfo info;
    // Binding succeeds whatever the pairing mode; the pairing only decides whether sessions get an
    // answer.
    QCOMPARE(info.Init(index), 0);
    twtest::StdoutCapture capture;
    CFTypeRef name = info.DeviceName();
    QCOMPARE(name != nullptr, answers);
    CFSafeRelease(name);
    QCOMPARE(capture.Stop(), printed);
    QVERIFY(MutexFree());

    // The session protocol gives the pairing check's result.
    AfcService afc;
    twtest::StdoutCapture capture2;
    // The file service opens only when the device pairs; a refusal makes Init return 1 and prints
    // the same line once.
    QCOMPARE(afc.Init(index), answers ? 0 : 1);
    QCOMPARE(capture2.Stop(), printed);
    QVERIFY(MutexFree());
    QVERIFY(Detach(image, index));
}

void TestDeviceLayer::invalidInit()
{
    twtest::StdoutCapture capture;
    BaseInfo info;
    // 777 is not in the registry: binding fails, prints one line and leaves the object unbound.
    QCOMPARE(info.Init(777), 1);
    QCOMPARE(info.DeviceIndex(), -1);
    QVERIFY(!info.Handle());
    QVERIFY(!info.DeviceName());  // no session on an unbound object
    AfcService afc;
    QCOMPARE(afc.Init(777), 1);
    // One line for each failed Init; the name request on the unbound object printed nothing.
    QCOMPARE(capture.Stop(), QByteArray("* Invalid device init\n* Invalid device init\n"));
    QVERIFY(MutexFree());

    // An empty handle refuses every step without touching the lock.
    DeviceHandle empty(nullptr);
    QCOMPARE(empty.Connect(), -1);
    QCOMPARE(empty.Disconnect(), -1);
    QVERIFY(MutexFree());
}

void TestDeviceLayer::listingAndInfo()
{
    QVERIFY(m_image.AddFolder("/Empty"));
    QVERIFY(m_image.AddFile("/Files/b.txt", "bbb"));
    QVERIFY(m_image.AddFile("/Files/a.txt", Pattern(5000)));
    QVERIFY(m_image.AddFolder("/Files/sub"));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    const long before = LiveObjects();
    CFMutableArrayRef empty = afc.ListDirectory("/Empty");
    QVERIFY(empty);
    // An empty folder gives an empty array, not null; a missing one gives null.
    QCOMPARE(CFArrayCount(empty), CFIndex(0));
    CFSafeRelease(empty);
    QVERIFY(!afc.ListDirectory("/Missing"));

    CFMutableArrayRef files = afc.ListDirectory("/Files");
    QStringList names = Names(files);
    // Listing order is not fixed, so names are sorted before comparing.
    names.sort();
    QCOMPARE(names, QStringList({"a.txt", "b.txt", "sub"}));
    CFSafeRelease(files);

    CFMutableDictionaryRef dir = afc.FileInfo("/Files/sub");
    // Type and size come back as strings, the size in decimal.
    QCOMPARE(Text(CFDictValue(dir, "st_ifmt")), QString("S_IFDIR"));
    CFSafeRelease(dir);
    CFMutableDictionaryRef file = afc.FileInfo("/Files/a.txt");
    QCOMPARE(Text(CFDictValue(file, "st_ifmt")), QString("S_IFREG"));
    QCOMPARE(Text(CFDictValue(file, "st_size")), QString("5000"));
    CFSafeRelease(file);
    QVERIFY(!afc.FileInfo("/Files/none"));

    // Sizes beyond 32 bits come through whole.
    QVERIFY(m_image.AddSparseFile("/Files/big.mov", 5LL << 30));
    CFMutableDictionaryRef big = afc.FileInfo("/Files/big.mov");
    // 5 << 30 is 5368709120 bytes, past 32 bits.
    QCOMPARE(Text(CFDictValue(big, "st_size")).toLongLong(), 5LL << 30);
    CFSafeRelease(big);

    // What a walk reads of each entry: the same two values, without the
    // dictionary; nothing for a path that is not there.
    QVERIFY(m_image.AddLink("/Files/link", "/etc"));
    for (const char* path : {"/", "/Files/sub", "/Files/a.txt", "/Files/big.mov", "/Files/link", "/Files/none"}) {
        CFMutableDictionaryRef info = afc.FileInfo(path);
        // Both outputs start as "stale", so the checks show a missing path clears them to empty.
        std::string ifmt = "stale", size = "stale";
        // The result matches whether a dictionary exists for the path, for the root, a folder,
        // files, a link and a missing path alike.
        QCOMPARE(afc.FileTypeAndSize(path, &ifmt, &size), info != nullptr);
        QCOMPARE(QString::fromStdString(ifmt), info ? Text(CFDictValue(info, "st_ifmt")) : QString());
        QCOMPARE(QString::fromStdString(size), info ? Text(CFDictValue(info, "st_size")) : QString());
        CFSafeRelease(info);
    }
    QVERIFY(m_image.RemovePath("/Files/link"));

    QCOMPARE(afc.RemovePath("/Files/b.txt"), 0);
    QVERIFY(!QFile::exists(m_image.HostPath("/Files/b.txt")));
    QVERIFY(afc.RemovePath("/Files") != 0);  // not empty: stays
    QVERIFY(QFileInfo(m_image.HostPath("/Files/a.txt")).exists());
    // Every array and dictionary above was released.
    QCOMPARE(LiveObjects(), before);
}

void TestDeviceLayer::copies_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::newRow("10000 bytes") << 10000 << 0;
    // 4096 and 4097 sit on and just past one block, so a final partial block is covered.
    QTest::newRow("one block") << 4096 << 0;
    QTest::newRow("block and one") << 4097 << 0;
    QTest::newRow("one byte") << 1 << 0;
    QTest::newRow("empty") << 0 << 1;  // copied, but nothing was moved
}

void TestDeviceLayer::copies()
{
    QFETCH(int, size);
    QFETCH(int, result);
    const QByteArray data = Pattern(size);
    const QString name = QString("/Copies/f%1.bin").arg(size);
    QVERIFY(m_image.AddFile(name, data));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    const QString local = m_dir.path() + QString("/f%1.bin").arg(size);
    // The local file starts with longer contents, so an exact match afterwards shows the copy
    // truncates.
    QVERIFY(WriteAll(local, "old contents that are longer than some"));
    QCOMPARE(afc.CopyToLocal(name, local), result);
    QCOMPARE(ReadAll(local), data);

    // And back, over a longer device file.
    const QString back = QString("/Copies/back%1.bin").arg(size);
    QVERIFY(m_image.AddFile(back, Pattern(20000)));
    // The device file is 20000 bytes, longer than every row, so the same truncation is checked the
    // other way.
    QCOMPARE(afc.CopyToDevice(local, back), result);
    QCOMPARE(ReadAll(m_image.HostPath(back)), data);
}

void TestDeviceLayer::copyFailures()
{
    QVERIFY(m_image.AddFile("/Keep/keep.txt", "precious"));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    // A PC file that cannot be read leaves the device file as it was.
    QCOMPARE(afc.CopyToDevice(m_dir.path() + "/no-such-file", "/Keep/keep.txt"), 1);
    QCOMPARE(ReadAll(m_image.HostPath("/Keep/keep.txt")), QByteArray("precious"));
    QCOMPARE(afc.CopyToDevice(m_dir.path(), "/Keep/keep.txt"), 1);  // a folder
    QCOMPARE(ReadAll(m_image.HostPath("/Keep/keep.txt")), QByteArray("precious"));

    // A PC folder that does not exist: nothing is written anywhere.
    QCOMPARE(afc.CopyToLocal("/Keep/keep.txt", m_dir.path() + "/no-such-folder/keep.txt"), 1);
    QCOMPARE(ReadAll(m_image.HostPath("/Keep/keep.txt")), QByteArray("precious"));

    // A device file that cannot be opened leaves the PC file untouched.
    const QString local = m_dir.path() + "/untouched.txt";
    QVERIFY(WriteAll(local, "mine"));
    QCOMPARE(afc.CopyToLocal("/Keep/missing.txt", local), 1);
    QCOMPARE(ReadAll(local), QByteArray("mine"));

    // A service that never opened fails without a platform call.
    AfcService closed;
    QVERIFY(!closed.IsOpen());
    QCOMPARE(closed.CopyToDevice(local, "/Keep/keep.txt"), 1);
    // A closed service gives a zero file reference for an open and 1 for a close.
    QCOMPARE(closed.OpenFile("/Keep/keep.txt", 1), afc_file_ref(0));
    QCOMPARE(closed.CloseFile(0), 1);
    QVERIFY(closed.ReadFile("/Keep/keep.txt").empty());
    QCOMPARE(ReadAll(m_image.HostPath("/Keep/keep.txt")), QByteArray("precious"));
}

// A listing that carries each entry's type and size gives what the names
// and one information request per entry give, in the same order, also over
// more entries than one call asks for.
void TestDeviceLayer::listingWithInfo()
{
    // 150 files with three-digit zero-padded names and sizes 0 to 149, plus a folder, a 5 GiB
    // sparse file, a link and a non-ASCII name.
    for (int i = 0; i < 150; ++i)
        QVERIFY(m_image.AddFile(QStringLiteral("/Many/f%1.jpg").arg(i, 3, 10, QLatin1Char('0')), QByteArray(i, 'x')));
    QVERIFY(m_image.AddFolder("/Many/sub"));
    QVERIFY(m_image.AddSparseFile("/Many/big.mov", 5LL << 30));
    QVERIFY(m_image.AddLink("/Many/link", "/etc"));
    QVERIFY(m_image.AddFile(QString::fromUtf8("/Many/Café 🙂.txt"), "cafe"));
    QVERIFY(m_image.AddFolder("/Empty"));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    // Each folder, the root and an empty one included, is compared entry by entry against the
    // plain listing and one type-and-size request per name.
    for (const char* folder : {"/Many", "/Empty", "/"}) {
        std::vector<AfcService::ListedEntry> listed;
        QVERIFY(afc.ListDirectoryWithInfo(folder, &listed));
        CFMutableArrayRef array = afc.ListDirectory(folder);
        QVERIFY(array);
        const QStringList names = Names(array);
        CFSafeRelease(array);
        QCOMPARE(int(listed.size()), names.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            const AfcService::ListedEntry& entry = listed[i];
            QCOMPARE(QString::fromStdString(entry.name), names[int(i)]);
            QVERIFY(entry.utf8);
            // At the root the name is joined without a second slash, so "/" and "a" give "/a".
            const std::string path = (std::string(folder) == "/" ? "" : folder) + ("/" + entry.name);
            std::string ifmt, size;
            QVERIFY(afc.FileTypeAndSize(path.c_str(), &ifmt, &size));
            // Every entry carried its type and size.
            QVERIFY(entry.known);
            QCOMPARE(QString::fromStdString(entry.ifmt), QString::fromStdString(ifmt));
            QCOMPARE(QString::fromStdString(entry.size), QString::fromStdString(size));
        }
    }
    std::vector<AfcService::ListedEntry> none;
    // A missing folder returns false and adds nothing to the vector.
    QVERIFY(!afc.ListDirectoryWithInfo("/Missing", &none));
    QVERIFY(none.empty());
    // A listing asked to end does not go on.
    QVERIFY(!afc.ListDirectoryWithInfo("/Many", &none, [] { return false; }));
}

void TestDeviceLayer::nonAsciiNames()
{
    const QString name = QString::fromUtf8("Café – 東京 🙂.txt");
    const QByteArray data = Pattern(3000);
    QVERIFY(m_image.AddFile("/Music/" + name, data));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    CFMutableArrayRef list = afc.ListDirectory("/Music");
    // The name comes back as the exact UTF-8 text written.
    QCOMPARE(Names(list), QStringList({name}));
    CFSafeRelease(list);

    const QString local = m_dir.path() + "/" + QString::fromUtf8("Zoë ✓.txt");
    QCOMPARE(afc.CopyToLocal("/Music/" + name, local), 0);
    QCOMPARE(ReadAll(local), data);
    const QString back = QString::fromUtf8("/Music/Ünïcødé.txt");
    QCOMPARE(afc.CopyToDevice(local, back), 0);
    QCOMPARE(ReadAll(m_image.HostPath(back)), data);
    // The info request takes the name as UTF-8 bytes.
    CFMutableDictionaryRef info = afc.FileInfo(back.toUtf8().constData());
    QCOMPARE(Text(CFDictValue(info, "st_size")), QString("3000"));
    CFSafeRelease(info);
}

void TestDeviceLayer::appListAndUninstall()
{
    twdev::App notes;
    notes.bundleId = "com.example.notes";
    notes.displayName = "Notes Plus";
    notes.staticDiskUsage = 5LL << 30;
    notes.fileSharing = true;
    QVariantMap entitlements;
    entitlements["com.apple.developer.ubiquity-kvstore-identifier"] = "TEAM.notes";
    // The key-value store id is read from the app's entitlements.
    notes.extra["Entitlements"] = entitlements;
    QVERIFY(m_image.AddApp(notes));
    // A five-byte file in the container: the app's dynamic usage reads 5 below.
    QVERIFY(m_image.AddContainerFile(notes.bundleId, "/Documents/n.txt", "hello"));
    twdev::App system;
    system.bundleId = "com.apple.mobilesafari";
    system.user = false;  // and no display name
    QVERIFY(m_image.AddApp(system));
    // An app whose container is a link to a folder outside the device: its
    // size is not counted through the link.
    twdev::App linked;
    linked.bundleId = "com.example.linked";
    linked.displayName = "Linked";
    QVERIFY(m_image.AddApp(linked));
    const QString outside = m_dir.path() + "/outside-container";
    QVERIFY(QDir().mkpath(outside));
    QFile big(outside + "/big.bin");
    // 3 MiB outside the device that the linked app's usage must not include.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(3 << 20));
    big.close();
    const QString container = m_image.AppsDir() + "/com.example.linked/container";
    // The container folder is replaced by a link to the outside folder.
    QDir(container).removeRecursively();
    QVERIFY(QFile::link(outside, container));

    AppService* apps = new AppService;
    QCOMPARE(apps->Init(m_device), 0);
    twtest::StdoutCapture capture;
    AppRecord* head = apps->AppList();
    // One line with the count of the three apps.
    QCOMPARE(capture.Stop(), QByteArray("App list count = 3\n"));
    QMap<QString, AppRecord*> byId;
    // The list is a ring whose head is a sentinel: following m_pNext from the head's successor
    // back to the head visits each record once.
    for (AppRecord* r = head->m_pNext; r != head; r = r->m_pNext) byId[Text(r->m_pBundleId)] = r;
    // QMap keeps its keys sorted.
    QCOMPARE(byId.keys(), QStringList({"com.apple.mobilesafari", "com.example.linked", "com.example.notes"}));
    // The link is not followed, so 0 rather than 3 MiB.
    QCOMPARE(CFNumberToInt64(byId["com.example.linked"]->m_pDynamicDiskUsage), int64_t(0));
    QCOMPARE(CFNumberToInt64(byId["com.example.notes"]->m_pDynamicDiskUsage), int64_t(5));
    AppRecord* n = byId["com.example.notes"];
    QCOMPARE(Text(n->m_pDisplayName), QString("Notes Plus"));
    QCOMPARE(Text(n->m_pApplicationType), QString("User"));
    QCOMPARE(CFNumberToInt64(n->m_pStaticDiskUsage), int64_t(5LL << 30));
    QVERIFY(n->m_bFileSharing);
    QCOMPARE(Text(n->m_pUbiquityKvStore), QString("TEAM.notes"));
    // No ubiquity container entitlement was given, so the field is null.
    QVERIFY(!n->m_pUbiquityContainers);
    QCOMPARE(Text(n->m_pArtworkKey), QString("iTunesArtwork"));
    AppRecord* s = byId["com.apple.mobilesafari"];
    QVERIFY(!s->m_pDisplayName);
    QVERIFY(Text(s->m_pApplicationType) != "User");
    QVERIFY(!s->m_bFileSharing);
    FreeAppList(head);

    // The bundle ids of records stay valid after the service is gone.
    AppRecord* again = apps->AppList();
    // Taken from the first record before the list is freed and the service deleted; read again at
    // the end.
    CFStringRef keptId = again->m_pNext->m_pBundleId;
    FreeAppList(again);

    CFStringRef id = StdStringToCFString("com.example.notes");
    QCOMPARE(apps->Uninstall(id), 0);
    QVERIFY(!m_image.HasApp("com.example.notes"));
    QVERIFY(!QFileInfo::exists(m_image.ContainerPath("com.example.notes")) ||
            m_image.ContainerPath("com.example.notes").isEmpty());
    QVERIFY(apps->Uninstall(id) != 0);  // gone now
    CFSafeRelease(id);
    CFStringRef unknown = StdStringToCFString("com.example.none");
    QVERIFY(apps->Uninstall(unknown) != 0);
    CFSafeRelease(unknown);
    // A null id is refused with 1.
    QCOMPARE(apps->Uninstall(nullptr), 1);
    delete apps;
    // The kept id still reads with both the list and the service gone.
    QVERIFY(!Text(keptId).isEmpty());
    QVERIFY(MutexFree());
}

// A device that stops answering, or drops its file service, holds no call
// for good: the call fails while the device is still silent, and the next
// call gets through on a new connection.
void TestDeviceLayer::stalledOrDroppedServiceIsOpenedAgain()
{
    QVERIFY(m_image.AddFile("/Media/a.txt", "hello"));
    const std::vector<unsigned char> hello{'h', 'e', 'l', 'l', 'o'};
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);
    QVERIFY(afc.ReadFile("/Media/a.txt") == hello);
    auto infoFound = [&] {
        CFMutableDictionaryRef info = afc.FileInfo("/Media/a.txt");
        CFSafeRelease(info);
        return info != nullptr;
    };

    m_image.SetStallReads(true);
    // While reads stall the read fails and returns empty instead of waiting for good.
    QVERIFY(afc.ReadFile("/Media/a.txt").empty());
    QVERIFY(infoFound());  // reads still get no answer; the rest does
    m_image.SetStallReads(false);
    QVERIFY(afc.ReadFile("/Media/a.txt") == hello);

    m_image.SetDropAfc(true);
    // With the service dropped the request fails; once restored the next one succeeds on a new
    // connection.
    QVERIFY(!infoFound());
    m_image.SetDropAfc(false);
    QVERIFY(infoFound());
    QVERIFY(afc.ReadFile("/Media/a.txt") == hello);
    QVERIFY(MutexFree());
}

void TestDeviceLayer::appContainer()
{
    twdev::App game;
    game.bundleId = "com.example.game";
    game.displayName = "Game";
    QVERIFY(m_image.AddApp(game));
    QVERIFY(m_image.AddContainerFile(game.bundleId, "/Documents/save.dat", Pattern(100)));

    AppDirService* dir = new AppDirService;
    CFStringRef id = StdStringToCFString("com.example.game");
    // Opens the file service on the app's container, chosen by bundle id.
    QCOMPARE(dir->Open(m_device, id), 0);
    CFMutableArrayRef list = dir->ListDirectory("/Documents");
    QCOMPARE(Names(list), QStringList({"save.dat"}));
    CFSafeRelease(list);
    const QString local = m_dir.path() + "/save.dat";
    QCOMPARE(dir->CopyToLocal("/Documents/save.dat", local), 0);
    QCOMPARE(ReadAll(local), Pattern(100));
    // The container is its own root.
    QVERIFY(!dir->FileInfo("/../../fs"));
    delete static_cast<AfcService*>(dir);  // through the base, as its users do
    CFSafeRelease(id);

    AppDirService refused;
    CFStringRef none = StdStringToCFString("com.example.none");
    // An unknown bundle id is refused and leaves the service closed.
    QVERIFY(refused.Open(m_device, none) != 0);
    QVERIFY(!refused.IsOpen());
    CFSafeRelease(none);
    QVERIFY(MutexFree());
}

void TestDeviceLayer::hostileImageConfined()
{
    // What the device must never reach: a folder and a file beside the image.
    const QString outside = m_dir.path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(WriteAll(outside + "/secret.txt", "secret"));
    QVERIFY(m_image.AddLink("/Hostile/escape", outside));
    QVERIFY(m_image.AddLink("/Hostile/secret-link", outside + "/secret.txt"));
    QVERIFY(m_image.AddLink("/Hostile/up", "../.."));
    QVERIFY(m_image.AddFile("/Hostile/..name", "dots"));  // a name that starts with dots is only a name
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    CFMutableArrayRef list = afc.ListDirectory("/Hostile");
    QStringList names = Names(list);
    names.sort();
    // Links and the dotted name list like any entry.
    QCOMPARE(names, QStringList({"..name", "escape", "secret-link", "up"}));
    CFSafeRelease(list);
    CFMutableDictionaryRef link = afc.FileInfo("/Hostile/escape");
    // The link itself is described, not its target.
    QCOMPARE(Text(CFDictValue(link, "st_ifmt")), QString("S_IFLNK"));
    CFSafeRelease(link);

    // Links are never followed, and ".." never climbs out of the root.
    for (const char* path : {"/Hostile/escape", "/Hostile/up", "/..", "/Hostile/../../", "/Hostile/escape/"})
        QVERIFY2(!afc.ListDirectory(path), path);
    for (const char* path : {"/Hostile/escape/secret.txt", "/../../../etc/passwd", "../outside/secret.txt"})
        QVERIFY2(!afc.FileInfo(path), path);
    const QString local = m_dir.path() + "/stolen.txt";
    for (const char* path : {"/Hostile/secret-link", "/Hostile/escape/secret.txt", "/../outside/secret.txt"}) {
        QFile::remove(local);
        QCOMPARE(afc.CopyToLocal(QString(path), local), 1);
        // Whatever is left locally is never the outside file's contents.
        QVERIFY(ReadAll(local) != QByteArray("secret"));
    }
    QVERIFY(WriteAll(local, "planted"));
    QCOMPARE(afc.CopyToDevice(local, QString("/Hostile/escape/planted.txt")), 1);
    QCOMPARE(afc.CopyToDevice(local, QString("/../escaped.txt")), 1);
    // Nothing was written in the outside folder or beside the image root.
    QVERIFY(!QFile::exists(outside + "/planted.txt"));
    QVERIFY(!QFile::exists(m_image.Path() + "/escaped.txt"));

    // Removing a link removes the link only.
    QCOMPARE(afc.RemovePath("/Hostile/secret-link"), 0);
    QCOMPARE(afc.RemovePath("/Hostile/escape"), 0);
    // The outside file survives both removals.
    QCOMPARE(ReadAll(outside + "/secret.txt"), QByteArray("secret"));
}

void TestDeviceLayer::detachDuringCopyFails()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "unplugged");
    QVERIFY(image.AddFile("/big.bin", Pattern(256 * 1024)));
    // The copy is under way, waiting at the open, when the phone goes: the
    // open waits far longer than the test needs to see the copy begin.
    image.SetDelay("/big.bin", 2000);
    const int index = Attach(image);
    QVERIFY(index > m_device);
    AfcService afc;
    QCOMPARE(afc.Init(index), 0);

    const QString local = m_dir.path() + "/unplugged.bin";
    std::atomic<int> result{-1};
    // The copy runs on its own thread because it blocks at the open while this thread detaches;
    // the wait that follows allows up to 60 s for its hidden part file to appear in the
    // destination folder.
    std::thread copier([&] { result = afc.CopyToLocal(QString("/big.bin"), local); });
    // The copy has begun once its part file is there.
    const bool begun = QTest::qWaitFor(
        [&] { return !QDir(m_dir.path()).entryList({".tarnwick-*.part"}, QDir::Files | QDir::Hidden).isEmpty(); },
        60000);
    // The outcomes are checked only after the join: a failing check returns at once, and
    // destroying a thread that is still joinable ends the program.
    const bool detached = Detach(image, index);
    copier.join();
    QVERIFY(begun);
    QVERIFY(detached);
    // The copy fails with 1 and the destination never holds the full contents.
    QCOMPARE(result.load(), 1);
    QVERIFY(ReadAll(local) != Pattern(256 * 1024));
    // Every later call on the service fails at once.
    QVERIFY(!afc.ListDirectory("/"));
    QCOMPARE(afc.CopyToLocal(QString("/big.bin"), local), 1);
    QVERIFY(MutexFree());
}

void TestDeviceLayer::airTrafficHelper()
{
    QByteArray prefs = Pattern(104);
    QVERIFY(m_image.AddFile("/iTunes_Control/iTunes/iTunesPrefs", prefs));
    const std::vector<unsigned char> bytes(prefs.begin(), prefs.end());
    // The id is read from the device's prefs file and matches the text derived from the same 104
    // bytes, long enough not to fall back.
    CFStringRef id = HostLibraryId(m_device);
    QCOMPARE(CFToStdString(id), HostLibraryIdText(bytes));
    QVERIFY(CFToStdString(id) != kFallbackHostLibraryId);
    CFSafeRelease(id);

    auto entry = DeviceManager::Instance()->FindEntry(m_device);
    QVERIFY(entry);
    CFTypeRef udid = entry->m_pBaseInfo->UniqueDeviceId();
    auto* helper = new AirTrafficHostHelper;
    // Connects with the device's own unique id and index.
    QCOMPARE(helper->Connect(static_cast<CFStringRef>(udid), m_device), 0);
    QVERIFY(helper->Connection());
    CFSafeRelease(udid);

    // Asset metrics reach the device's status object; other commands do not.
    CFValueMap params{{"Total", Int64ToCFNumber(7)}};
    CFMutableDictionaryRef metrics = MapToCFDictionary(params);
    // The number is released once the dictionary has been built from it; the dictionary itself is
    // released after both messages.
    CFSafeRelease(params["Total"]);
    helper->HandleMessage(ConstString("Other"), metrics);
    QVERIFY(!entry->m_pBaseInfo->AssetMetrics());
    helper->HandleMessage(ConstString("AssetMetrics"), metrics);
    QVERIFY(entry->m_pBaseInfo->AssetMetrics());
    QVERIFY(entry->m_pBaseInfo->AssetMetrics() != metrics);  // its own copy
    CFSafeRelease(metrics);

    helper->StartReader();
    delete helper;  // stops and joins the reader before the connection goes
}

QTEST_MAIN(TestDeviceLayer)
#include "tst_device_layer.moc"
