// Sessions, a shared file service and the registry used from many threads
// at once. Also run under ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <thread>
#include <vector>

#include <QtTest>

#include "tests/support/Waits.h"
#include "device/AfcService.h"
#include "device/BaseInfo.h"
#include "device/CFConvert.h"
#include "device/DeviceHandle.h"
#include "device/DeviceManager.h"
#include "device/PlatformLibraries.h"
#include "platform/devimage/DeviceImage.h"
#include "TestSupport.h"

using namespace amd;

namespace {

// Counts attach and detach notifications; the counters are atomic because the manager calls them
// from the library's notification thread while the test thread reads them.
class CountingListener : public DeviceNotify {
public:
    std::atomic<int> attached{0}, detached{0};
    void OnDeviceAttached(int) override { ++attached; }
    void OnDeviceDetached(int) override { ++detached; }
};

// Byte i is (i * 31 + seed) mod 256, so files with different seeds differ and a misplaced or torn
// block shows up as a mismatch.
QByteArray Pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return data;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, which never equals the non-empty expected contents.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestDeviceConcurrency : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sessionsNeverOverlap();
    void sharedFileService();
    void attachDetachAndLookups();
    void cleanupTestCase();

private:
    int AttachAndWait(twdev::DeviceImage& image);

    QTemporaryDir m_dir;
    QString m_devices;
    CountingListener m_listener;
    TwSimRescanNow_t m_rescan = nullptr;
    twdev::DeviceImage m_image;
    int m_device = -1;
};

int TestDeviceConcurrency::AttachAndWait(twdev::DeviceImage& image)
{
    const int before = DeviceManager::Instance()->Count();
    image.Attach();
    m_rescan();
    // Waits until the registry grows past its earlier count; gives -1 if that does not happen
    // within the event timeout.
    if (!QTest::qWaitFor([&] { return DeviceManager::Instance()->Count() > before; }, twtest::kEventMs)) return -1;
    auto entry = DeviceManager::Instance()->FindEntry(before);  // indexes start at 0 and count on
    return entry ? entry->m_nIndex : -1;
}

void TestDeviceConcurrency::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_devices = m_dir.path() + "/devices";
    QVERIFY(!twtest::WriteRegistry(m_dir.path(), m_devices, QString()).isEmpty());
    QCOMPARE(LoadCoreFoundation(), 0);
    QCOMPARE(LoadMobileDevice(), 0);
    QCOMPARE(LoadAirTrafficHost(), 0);
    // The listener is set before subscribing so the very first attach is already counted.
    DeviceManager::Instance()->SetNotify(&m_listener);
    QCOMPARE(DeviceManager::Instance()->Subscribe(), 0);
    // Test-only export of the simulated library; each attach or detach below is followed by a call
    // to it, and the notification that results arrives on the library's thread.
    m_rescan = reinterpret_cast<TwSimRescanNow_t>(twtest::PlatformSymbol("libMobileDevice.so", "TwSimRescanNow"));
    QVERIFY(m_rescan);

    m_image = twdev::DeviceImage::Create(m_devices, "main");
    m_image.SetSessionDelay(1);  // widens every session a little
    m_device = AttachAndWait(m_image);
    // The registry starts empty, so the first device gets index 0.
    QCOMPARE(m_device, 0);
}

// The listener and the device images go with this object: no delivery may
// reach them afterwards (removing the images is a detach).
void TestDeviceConcurrency::cleanupTestCase()
{
    DeviceManager::Instance()->Unsubscribe();
    DeviceManager::Instance()->SetNotify(nullptr);
}

void TestDeviceConcurrency::sessionsNeverOverlap()
{
    auto overlaps = reinterpret_cast<TwSimSessionOverlapCount_t>(
        twtest::PlatformSymbol("libMobileDevice.so", "TwSimSessionOverlapCount"));
    auto maxOpen = reinterpret_cast<TwSimMaxOpenSessions_t>(
        twtest::PlatformSymbol("libMobileDevice.so", "TwSimMaxOpenSessions"));
    QVERIFY(overlaps && maxOpen);
    m_image.SetValue("DeviceName", "Racer");

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Eight threads of fifteen rounds each: even threads read the name through a fresh BaseInfo,
    // odd ones open the file service, so both kinds of session race each other.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (t % 2 == 0) {
                    BaseInfo info;
                    // A failed bind counts as wrong and skips the read, which would have no device
                    // to ask.
                    if (info.Init(m_device) != 0) { ++wrong; continue; }
                    CFTypeRef name = info.DeviceName();
                    if (CFToStdString(name) != "Racer") ++wrong;
                    CFSafeRelease(name);
                } else {
                    AfcService afc;  // a session to start the service
                    if (afc.Init(m_device) != 0) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    QCOMPARE(wrong.load(), 0);
    // The simulator's counters show no two sessions were ever open together and at most one at a
    // time; taking the device mutex right after shows no thread left it held.
    QCOMPARE(overlaps(), 0L);
    QCOMPARE(maxOpen(), 1L);
    QCOMPARE(pthread_mutex_trylock(&g_DeviceMutex), 0);
    pthread_mutex_unlock(&g_DeviceMutex);
}

void TestDeviceConcurrency::sharedFileService()
{
    const QByteArray a = Pattern(50000, 1), b = Pattern(30011, 2);
    QVERIFY(m_image.AddFile("/Shared/a.bin", a));
    QVERIFY(m_image.AddFile("/Shared/b.bin", b));
    for (int i = 0; i < 20; ++i) QVERIFY(m_image.AddFile(QString("/Shared/list/%1.txt").arg(i), "x"));
    AfcService afc;
    QCOMPARE(afc.Init(m_device), 0);

    std::atomic<int> wrong{0};
    // Each round copies the file out and compares it whole, lists the 20-file folder, and checks
    // the reported size, a decimal string, against the expected length; all three threads share
    // one service object.
    auto copier = [&](const char* device, const QByteArray& expected, const QString& tag) {
        for (int i = 0; i < 15; ++i) {
            const QString local = m_dir.path() + QString("/%1-%2.bin").arg(tag).arg(i);
            if (afc.CopyToLocal(QString(device), local) != 0 || ReadAll(local) != expected) ++wrong;
            CFMutableArrayRef list = afc.ListDirectory("/Shared/list");
            if (CFArrayCount(list) != 20) ++wrong;
            CFSafeRelease(list);
            CFMutableDictionaryRef info = afc.FileInfo(device);
            if (CFToStdString(CFDictValue(info, "st_size")) != std::to_string(expected.size())) ++wrong;
            CFSafeRelease(info);
        }
    };
    // Writes one 12345-byte local file, then sends it to fifteen distinct device names while both
    // copiers read.
    auto uploader = [&] {
        const QString local = m_dir.path() + "/up.bin";
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly)) { ++wrong; return; }
        f.write(Pattern(12345, 3));
        f.close();
        for (int i = 0; i < 15; ++i)
            if (afc.CopyToDevice(local, QString("/Shared/up%1.bin").arg(i)) != 0) ++wrong;
    };
    std::thread t1(copier, "/Shared/a.bin", a, QString("a"));
    std::thread t2(copier, "/Shared/b.bin", b, QString("b"));
    std::thread t3(uploader);
    t1.join();
    t2.join();
    t3.join();
    QCOMPARE(wrong.load(), 0);
    // Every upload arrived whole under its own name.
    for (int i = 0; i < 15; ++i)
        QCOMPARE(ReadAll(m_image.HostPath(QString("/Shared/up%1.bin").arg(i))), Pattern(12345, 3));
}

void TestDeviceConcurrency::attachDetachAndLookups()
{
    DeviceManager* registry = DeviceManager::Instance();
    twdev::DeviceImage other = twdev::DeviceImage::Create(m_devices, "other");
    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    twtest::StdoutCapture quiet;  // failed sessions and lookups of departed devices print

    // Readers look entries up and use what they hold while devices come and go.
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Each reader polls indexes 0 to 3; an entry it gets must carry its own index and both
        // objects, and a broken entry ends the process at once.
        readers.emplace_back([&, t] {
            int round = 0;
            while (!done.load()) {
                for (int index = 0; index < 4; ++index) {
                    std::shared_ptr<DeviceEntry> entry = registry->FindEntry(index);
                    if (entry) {
                        if (entry->m_nIndex != index || !entry->m_pBaseInfo || !entry->m_pHandle) std::abort();
                        ++seen;
                        if ((round + t) % 8 == 0) {  // a session through the entry's own object
                            CFTypeRef name = entry->m_pBaseInfo->DeviceName();
                            CFSafeRelease(name);
                        }
                    }
                    std::shared_ptr<DeviceHandle> handle = registry->FindHandle(index);
                    if (handle && !handle->Device()) std::abort();
                    // Binding to an index that may have just left fails now and then, which
                    // prints, hence the capture.
                    BaseInfo bound;
                    bound.Init(index);
                }
                ++round;
            }
        });
    }

    // Registry changes straight from another thread, with made-up references
    // that the platform refuses (every session on them fails cleanly).
    std::thread faker([&] {
        for (int i = 0; i < 200; ++i) {
            // Three distinct made-up addresses, 16 apart; each round adds one and removes it
            // again.
            auto ref = reinterpret_cast<am_device*>(uintptr_t(0x10000 + 16 * (i % 3)));
            registry->AddDevice(ref);
            registry->RemoveDevice(ref);
        }
    });

    // Real attach and detach through the library's notification thread.
    for (int i = 0; i < 15; ++i) {
        other.Attach();
        m_rescan();
        other.Detach();
        m_rescan();
    }
    faker.join();
    // Readers stop only after the faker and the attach loop are done, so their lookups overlap
    // every change.
    done = true;
    for (auto& th : readers) th.join();
    quiet.Stop();

    QVERIFY(seen.load() > 0);
    QVERIFY(registry->FindEntry(m_device));  // the main device never left
    // Only the main device remains: the made-up references and the other image were all removed.
    QCOMPARE(registry->Count(), 1);
    // Every attach of the other image was matched by a detach, so the main device is the single
    // net attach.
    QCOMPARE(m_listener.attached.load() - m_listener.detached.load(), 1);
}

QTEST_GUILESS_MAIN(TestDeviceConcurrency)
#include "tst_device_concurrency.moc"
