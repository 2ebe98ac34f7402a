// Threads of the simulated mobile-device library: attach/detach
// notifications from its own thread following the image folders, and
// concurrent use of AFC connections while sessions come and go.
#include "tests/support/Waits.h"
#include "PlatformBinding.h"

#include "platform/devimage/DeviceImage.h"

#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One notification as the callback saw it; the thread id lets the test check which thread
// delivered it.
struct Event {
    am_device* device;
    unsigned msg;
    QString image;
    std::thread::id thread;
};

// Shared between the library's thread, which appends, and the test thread, which reads, so every
// access to events goes through lock. p must be set before subscribing, because the callback
// dereferences it.
struct Recorder {
    PlatformBinding* p = nullptr;
    std::mutex lock;
    std::vector<Event> events;
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    }
    // Swapping with an empty vector under the lock hands back only the events since the previous
    // Take and leaves the recorder empty.
    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
};

// Runs on the library's thread. The image name is looked up before the lock is taken, so the lock
// covers only the push.
void OnNotification(am_device_notification_callback_info* info, void* arg)
{
    auto* r = static_cast<Recorder*>(arg);
    Event e{info->dev, info->msg, QFileInfo(QString(r->p->TwSimDeviceImagePath(info->dev))).fileName(), std::this_thread::get_id()};
    std::lock_guard<std::mutex> g(r->lock);
    r->events.push_back(e);
}

// Unsubscribes when the test leaves its scope, also on a failed check, so
// the library never calls into a recorder that is gone.
struct Subscription {
    PlatformBinding& p;
    am_device_notification* sub = nullptr;
    ~Subscription()
    {
        // A null sub is skipped, which lets a test unsubscribe by hand and clear sub so it is not
        // unsubscribed twice.
        if (sub) p.AMDeviceNotificationUnsubscribe(sub);
    }
};

}  // namespace

class TestMobileDeviceThreads : public QObject {
    Q_OBJECT
    PlatformBinding p;
    QTemporaryDir m_tmp;
    QString m_devices;

    // Any msg other than kAMDeviceConnected is written as "detach".
    static QStringList Describe(const std::vector<Event>& events)
    {
        QStringList out;
        for (const Event& e : events) out << QString("%1 %2").arg(e.msg == kAMDeviceConnected ? "attach" : "detach", e.image);
        return out;
    }

private slots:
    // The registry file naming the devices folder is exported and reloaded before p.Load(), so
    // every image created under m_devices later belongs to that registry.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_devices = m_tmp.filePath("devices");
        qputenv("TARNWICK_REGISTRY", twdev::WriteRegistryFile(m_tmp.filePath("registry.ini"), m_devices).toUtf8());
        twreg::Reload();
        QVERIFY(p.Load());
    }

    void notificationsFollowImages()
    {
        Recorder rec;
        rec.p = &p;
        Subscription sub{p};
        QCOMPARE(p.AMDeviceNotificationSubscribe(OnNotification, 0, 1, &rec, &sub.sub), 0);
        p.TwSimRescanNow();
        // No image exists yet, so the first rescan reports nothing.
        QVERIFY(rec.Take().empty());

        twdev::DeviceImage a = twdev::DeviceImage::Create(m_devices, "a");
        twdev::DeviceImage b = twdev::DeviceImage::Create(m_devices, "b");
        p.TwSimRescanNow();
        QVERIFY(rec.Take().empty());  // images that are not marked attached are not devices

        a.Attach();
        b.Attach();
        p.TwSimRescanNow();
        std::vector<Event> ev = rec.Take();
        QCOMPARE(Describe(ev), QStringList({"attach a", "attach b"}));
        for (const Event& e : ev) QVERIFY(e.thread != std::this_thread::get_id());  // the library's thread
        // The record for a is kept to check that its detach reports the same pointer and that a
        // later reattach does not.
        am_device* devA = ev[0].device;
        QVERIFY(devA != ev[1].device);

        // A second subscriber hears of the devices already attached.
        Recorder late;
        late.p = &p;
        {
            Subscription sub2{p};
            QCOMPARE(p.AMDeviceNotificationSubscribe(OnNotification, 0, 1, &late, &sub2.sub), 0);
            p.TwSimRescanNow();
            QCOMPARE(Describe(late.Take()), QStringList({"attach a", "attach b"}));
        }

        // Each Take right after TwSimRescanNow expects the rescan's notifications to be delivered
        // by the time it returns.
        a.Detach();
        p.TwSimRescanNow();
        ev = rec.Take();
        QCOMPARE(Describe(ev), QStringList({"detach a"}));
        QCOMPARE(ev[0].device, devA);

        a.Attach();
        b.Remove();
        p.TwSimRescanNow();
        ev = rec.Take();
        // In one rescan the detach of b comes before the attach of a.
        QCOMPARE(Describe(ev), QStringList({"detach b", "attach a"}));
        QVERIFY(ev[1].device != devA);  // a new record for the new appearance
        QVERIFY(late.Take().empty());   // unsubscribed

        // Without any rescan request the poll thread notices by itself.
        a.Detach();
        // Polls until the library's own thread has reported something, for at most
        // twtest::kEventMs.
        QTRY_VERIFY_WITH_TIMEOUT(rec.Count() > 0, twtest::kEventMs);
        QCOMPARE(Describe(rec.Take()), QStringList({"detach a"}));

        QCOMPARE(p.AMDeviceNotificationUnsubscribe(sub.sub), 0);
        // Cleared so the Subscription destructor does not unsubscribe a second time.
        sub.sub = nullptr;
        a.Attach();
        p.TwSimRescanNow();
        QVERIFY(rec.Take().empty());
        // Removes the image and rescans so a is gone before the next test creates its own image.
        a.Remove();
        p.TwSimRescanNow();
    }

    // Several threads list, stat and read on one connection and on their own
    // connections while others open sessions (serialised, as the program
    // does) and images come and go.
    void concurrentUse()
    {
        twdev::DeviceImage img = twdev::DeviceImage::Create(m_devices, "busy");
        // Twenty files with distinct sizes and contents; for example i = 3 gives 5003 bytes of
        // 'd'.
        for (int i = 0; i < 20; ++i) img.AddFile(QString("/DCIM/100APPLE/IMG_%1.JPG").arg(i), QByteArray(5000 + i, char('a' + i)));
        img.Attach();
        Recorder rec;
        rec.p = &p;
        Subscription sub{p};
        QCOMPARE(p.AMDeviceNotificationSubscribe(OnNotification, 0, 1, &rec, &sub.sub), 0);
        p.TwSimRescanNow();
        std::vector<Event> ev = rec.Take();
        // Only "busy" is attached, so exactly one attach arrives.
        QCOMPARE(ev.size(), size_t(1));
        am_device* d = ev[0].device;

        std::mutex sessionLock;  // the program's global device lock
        // Connect, pairing check, session, service start, stop and disconnect all happen under
        // sessionLock. Any nonzero step yields nullptr, and the AFC connection is opened on the
        // returned socket only after the device is disconnected.
        auto openAfc = [&](int* sock) -> afc_connection* {
            std::lock_guard<std::mutex> g(sessionLock);
            if (p.AMDeviceConnect(d)) return nullptr;
            // The || stops at the first failure, so StartSession is not called when
            // ValidatePairing fails, and rc becomes 1 either way.
            int rc = p.AMDeviceValidatePairing(d) || p.AMDeviceStartSession(d);
            if (!rc) {
                rc = p.AMDeviceStartService(d, p.Const("com.apple.afc"), sock, nullptr);
                p.AMDeviceStopSession(d);
            }
            p.AMDeviceDisconnect(d);
            afc_connection* c = nullptr;
            return rc == 0 && p.AFCConnectionOpen(*sock, 0, &c) == 0 ? c : nullptr;
        };
        // Baseline for the simulator's count of overlapping sessions, compared once all threads
        // are done.
        const long overlapsBefore = p.TwSimSessionOverlapCount();
        int sharedSock = -1;
        afc_connection* shared = openAfc(&sharedSock);
        QVERIFY(shared);

        std::atomic<int> failures{0};
        // A walk succeeds only if the listing opens and exactly 20 files are read through. Names
        // starting with '.' are stat'ed but neither read nor counted.
        auto walk = [&](afc_connection* c) {
            afc_directory* dir = nullptr;
            if (p.AFCDirectoryOpen(c, "/DCIM/100APPLE", &dir)) {
                ++failures;
                return;
            }
            char* name = nullptr;
            int files = 0;
            while (p.AFCDirectoryRead(c, dir, &name) == 0 && name) {
                std::string path = std::string("/DCIM/100APPLE/") + name;
                afc_dictionary* info = nullptr;
                if (p.AFCFileInfoOpen(c, path.c_str(), &info) == 0) {
                    char *k, *v;
                    // Key/value pairs are read to the end and discarded.
                    while (p.AFCKeyValueRead(info, &k, &v) == 0 && k) {
                    }
                    p.AFCKeyValueClose(info);
                }
                afc_file_ref ref = 0;
                if (name[0] != '.' && p.AFCFileRefOpen(c, path.c_str(), kAFCFileModeRead, &ref) == 0) {
                    char buf[4096];
                    unsigned int n = sizeof buf;
                    while (p.AFCFileRefRead(c, ref, buf, &n) == 0 && n) n = sizeof buf;
                    p.AFCFileRefClose(c, ref);
                    ++files;
                }
            }
            p.AFCDirectoryClose(c, dir);
            if (files != 20) ++failures;
        };
        std::vector<std::thread> threads;
        // Threads 1 and 3 walk the shared connection five times each. Threads 0 and 2 open, walk
        // and close a fresh connection each round, taking sessionLock ten times between them.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    if (t % 2) {
                        walk(shared);
                    } else {
                        int sock = -1;
                        afc_connection* own = openAfc(&sock);
                        // A failed open counts as a failure and moves on to the next round.
                        if (!own) {
                            ++failures;
                            continue;
                        }
                        walk(own);
                        p.AFCConnectionClose(own);
                        close(sock);
                    }
                }
            });
        }
        // Meanwhile five other images are each attached, rescanned and removed. This makes the
        // library attach and detach devices while AFC traffic runs on d.
        std::thread churn([&] {
            for (int i = 0; i < 5; ++i) {
                twdev::DeviceImage other = twdev::DeviceImage::Create(m_devices, QString("churn%1").arg(i));
                other.Attach();
                p.TwSimRescanNow();
                other.Remove();
            }
        });
        for (auto& t : threads) t.join();
        churn.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(p.TwSimSessionOverlapCount(), overlapsBefore);  // the lock kept sessions apart
        p.AFCConnectionClose(shared);
        close(sharedSock);
        // Removes the busy image and rescans so its detach is processed while the subscription is
        // still alive.
        img.Remove();
        p.TwSimRescanNow();
    }
};

QTEST_GUILESS_MAIN(TestMobileDeviceThreads)
#include "tst_mobiledevice_threads.moc"
