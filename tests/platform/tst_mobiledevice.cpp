// The simulated mobile-device library through the program's binding:
// sessions and pairing, lockdown values, AFC (order, information,
// read/write, removal, confinement), house arrest, app lookup, package
// staging and uninstall, detached devices, AirTraffic.
#include "PlatformBinding.h"

#include "platform/devimage/DeviceImage.h"

#include <QtTest>

#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

// Shared between the notification callback and the test methods. Each side takes lock before
// touching list.
struct Events {
    std::mutex lock;
    std::vector<std::pair<am_device*, unsigned>> list;
};

// Registered in initTestCase with &m_events as arg. It appends (device, message) pairs in arrival
// order, so later entries are newer.
void OnNotification(am_device_notification_callback_info* info, void* arg)
{
    auto* e = static_cast<Events*>(arg);
    std::lock_guard<std::mutex> g(e->lock);
    e->list.emplace_back(info->dev, info->msg);
}

}  // namespace

// One notification subscription lasts for the whole run. The "phone" image built in initTestCase
// and its record m_dev are shared by the slots, which run in declaration order, so changes such as
// the removals and writes stay visible to later tests.
class TestMobileDevice : public QObject {
    Q_OBJECT
    PlatformBinding p;
    QTemporaryDir m_tmp;
    // The folder the registry file points at. Every image created here lives in it.
    QString m_devices;
    Events m_events;
    // Set by the subscribe call. cleanupTestCase unsubscribes only when it was set.
    am_device_notification* m_sub = nullptr;
    twdev::DeviceImage m_img;
    am_device* m_dev = nullptr;

    // The device record of an attached image (after a scan).
    am_device* DeviceOf(const twdev::DeviceImage& img)
    {
        // A rescan runs first so the attach has been reported. The list is then searched newest
        // first for a connected event whose image path equals img's canonical path, so a
        // re-attached image yields its latest record. Returns null when none matches.
        p.TwSimRescanNow();
        const QString want = QFileInfo(img.Path()).canonicalFilePath();
        std::lock_guard<std::mutex> g(m_events.lock);
        for (auto it = m_events.list.rbegin(); it != m_events.list.rend(); ++it)
            if (it->second == kAMDeviceConnected && QString(p.TwSimDeviceImagePath(it->first)) == want) return it->first;
        return nullptr;
    }

    // Attach's result is not checked here. Callers find out through DeviceOf returning null.
    twdev::DeviceImage Attached(const QString& name)
    {
        twdev::DeviceImage img = twdev::DeviceImage::Create(m_devices, name);
        img.Attach();
        return img;
    }

    // Connect, validate pairing, then start a session, in that order. If any later step fails the
    // device is disconnected again, so no connection is left open, and the first nonzero code is
    // returned.
    int Begin(am_device* d)
    {
        int rc = p.AMDeviceConnect(d);
        if (rc) return rc;
        if ((rc = p.AMDeviceValidatePairing(d)) == 0 && (rc = p.AMDeviceStartSession(d)) == 0) return 0;
        p.AMDeviceDisconnect(d);
        return rc;
    }
    // Undoes Begin in reverse order. Return codes are ignored.
    void End(am_device* d)
    {
        p.AMDeviceStopSession(d);
        p.AMDeviceDisconnect(d);
    }

    // The socket is set to -1 first so CloseAfc skips it when no service started. The service is
    // started inside a session, which is ended before the connection opens; the socket keeps
    // working without the session. With a bundle id the connection is rooted in that app's
    // container.
    afc_connection* OpenAfc(am_device* d, int* socket, const char* bundleId = nullptr)
    {
        *socket = -1;
        if (Begin(d)) return nullptr;
        int rc = bundleId ? p.AMDeviceStartHouseArrestService(d, p.Const(bundleId), nullptr, socket, nullptr)
                          : p.AMDeviceStartService(d, p.Const("com.apple.afc"), socket, nullptr);
        End(d);
        afc_connection* c = nullptr;
        if (rc == 0 && p.AFCConnectionOpen(*socket, 0, &c) != 0) c = nullptr;
        return c;
    }
    // Either part may be absent: a null connection or a -1 socket is skipped.
    // openConnectionSeesChanges relies on this after closing the socket itself.
    void CloseAfc(afc_connection* c, int socket)
    {
        if (c) p.AFCConnectionClose(c);
        if (socket >= 0) close(socket);
    }

    // Names come in the order the device returns them, including "." and "..". Reading stops at
    // the first failed read or a null name. rcOut receives only the result of opening the folder.
    QStringList List(afc_connection* c, const char* path, int* rcOut = nullptr)
    {
        afc_directory* dir = nullptr;
        int rc = p.AFCDirectoryOpen(c, path, &dir);
        if (rcOut) *rcOut = rc;
        QStringList names;
        if (rc) return names;
        char* name = nullptr;
        while (p.AFCDirectoryRead(c, dir, &name) == 0 && name) names << QString::fromUtf8(name);
        p.AFCDirectoryClose(c, dir);
        return names;
    }

    // Collects pairs until a read fails or returns a null key or value. On an open failure the map
    // is empty and rcOut holds the code.
    QMap<QString, QString> Info(afc_connection* c, const char* path, int* rcOut = nullptr)
    {
        afc_dictionary* info = nullptr;
        int rc = p.AFCFileInfoOpen(c, path, &info);
        if (rcOut) *rcOut = rc;
        QMap<QString, QString> out;
        if (rc) return out;
        char *k = nullptr, *v = nullptr;
        while (p.AFCKeyValueRead(info, &k, &v) == 0 && k && v) out[k] = v;
        p.AFCKeyValueClose(info);
        return out;
    }

    // n is in and out: it is set to the buffer size before each call and holds the bytes read
    // afterwards. The loop ends on an error or a zero-length read, which is how end of file shows.
    QByteArray Read(afc_connection* c, const char* path, int* rcOut = nullptr)
    {
        afc_file_ref ref = 0;
        int rc = p.AFCFileRefOpen(c, path, kAFCFileModeRead, &ref);
        if (rcOut) *rcOut = rc;
        QByteArray out;
        if (rc) return out;
        char buf[4096];
        for (;;) {
            unsigned int n = sizeof buf;
            if (p.AFCFileRefRead(c, ref, buf, &n) != 0 || n == 0) break;
            out.append(buf, int(n));
        }
        p.AFCFileRefClose(c, ref);
        return out;
    }

    // Opens in write mode, which readWrite shows truncates an existing file. Returns the open's
    // code if it failed, otherwise the write's.
    int Write(afc_connection* c, const char* path, const QByteArray& data)
    {
        afc_file_ref ref = 0;
        int rc = p.AFCFileRefOpen(c, path, kAFCFileModeWrite, &ref);
        if (rc) return rc;
        rc = p.AFCFileRefWrite(c, ref, data.constData(), unsigned(data.size()));
        p.AFCFileRefClose(c, ref);
        return rc;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_devices = m_tmp.filePath("devices");
        // The environment variable is set before Reload and Load so that both see the registry
        // file pointing at m_devices.
        qputenv("TARNWICK_REGISTRY", twdev::WriteRegistryFile(m_tmp.filePath("registry.ini"), m_devices).toUtf8());
        twreg::Reload();
        QVERIFY(p.Load());
        QCOMPARE(p.AMDeviceNotificationSubscribe(OnNotification, 0, 1, &m_events, &m_sub), 0);

        // A folder beside the devices folder, outside every image root. The confinement and
        // removal tests check that it keeps only secret.txt with this content.
        QDir().mkpath(m_tmp.filePath("outside"));
        QFile secret(m_tmp.filePath("outside/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("top secret");
        secret.close();

        m_img = twdev::DeviceImage::Create(m_devices, "phone");
        // The /DCIM names are chosen so listingOrder can check their order. Folders, files and a
        // link are mixed among them.
        QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg"));
        QVERIFY(m_img.AddFolder("/DCIM/101APPLE"));
        QVERIFY(m_img.AddFile("/DCIM/b.txt", "bee"));
        QVERIFY(m_img.AddFile("/DCIM/A.txt", "ay!"));
        QVERIFY(m_img.AddFolder("/DCIM/c"));
        // A relative link that climbs two levels from /DCIM, above the image root.
        QVERIFY(m_img.AddLink("/DCIM/up", "../.."));
        // 5LL << 30 is 5368709120 bytes, the size fileInfo expects.
        QVERIFY(m_img.AddSparseFile("/Big/huge.bin", 5LL << 30));
        QVERIFY(m_img.AddFile("/Downloads/full/x.tmp", "x"));
        QVERIFY(m_img.AddFolder("/Downloads/empty"));
        QVERIFY(m_img.AddFile("/Downloads/stuck.tmp", "s"));
        QVERIFY(m_img.AddFolder("/Empty"));
        // Absolute links to host paths outside the image. /doomed-link is removed by the removal
        // test, which must leave its target in place.
        QVERIFY(m_img.AddLink("/escape", m_tmp.filePath("outside")));
        QVERIFY(m_img.AddLink("/secret-link", m_tmp.filePath("outside/secret.txt")));
        QVERIFY(m_img.AddLink("/doomed-link", m_tmp.filePath("outside")));
        QVERIFY(!m_img.AddFile("/../escaped.txt", "no"));
        // Removing stuck.tmp is set to fail, which removal expects as kAFCPermissionDenied.
        m_img.AddFailRemove("/Downloads/stuck.tmp");
        // These values are read back by key in sessionRules.
        twdev::DiskUsage u;
        u.totalDiskCapacity = 64000000000LL;
        u.totalDataCapacity = 58000000000LL;
        u.totalSystemCapacity = 6000000000LL;
        u.amountDataAvailable = 1;
        u.totalSystemAvailable = 2;
        u.totalDataAvailable = 30000000000LL;
        m_img.SetDiskUsage(u);
        twdev::App one;
        one.bundleId = "com.example.one";
        one.displayName = "One";
        one.staticDiskUsage = 1000;
        QVERIFY(m_img.AddApp(one));
        // The container file "12345" is 5 bytes, which lookup later reports as DynamicDiskUsage 5.
        QVERIFY(m_img.AddContainerFile("com.example.one", "/Documents/doc.txt", "12345"));
        // Copied from one, so it has the same static usage, then given its own id and name.
        twdev::App two = one;
        two.bundleId = "com.example.two";
        two.displayName = "Two";
        QVERIFY(m_img.AddApp(two));
        twdev::App calc;
        calc.bundleId = "com.apple.calculator";
        calc.displayName = "Calculator";
        // user = false is reported as ApplicationType "System" in lookup.
        calc.user = false;
        QVERIFY(m_img.AddApp(calc));
        // Uninstalling the calculator is set to fail, so it stays installed.
        m_img.SetFailUninstall({"com.apple.calculator"});
        // Attached only after all the content is in place, then found through its connected event.
        QVERIFY(m_img.Attach());
        m_dev = DeviceOf(m_img);
        QVERIFY(m_dev);
    }

    void sessionRules()
    {
        am_device* d = m_dev;
        // With no connection, and then with no session, CopyValue returns null.
        QVERIFY(!p.AMDeviceCopyValue(d, nullptr, p.Const("DeviceName")));  // not connected
        QCOMPARE(p.AMDeviceConnect(d), 0);
        QVERIFY(!p.AMDeviceCopyValue(d, nullptr, p.Const("DeviceName")));  // no session
        int sock = -1;
        // Starting a service needs a session, so connect alone gives kAMDSessionInactiveError.
        QCOMPARE(p.AMDeviceStartService(d, p.Const("com.apple.afc"), &sock, nullptr), int(kAMDSessionInactiveError));
        QCOMPARE(p.AMDeviceValidatePairing(d), 0);
        QCOMPARE(p.AMDeviceStartSession(d), 0);
        // A second StartSession while one is active is refused, not nested.
        QCOMPARE(p.AMDeviceStartSession(d), int(kAMDSessionActiveError));

        CFTypeRef name = p.AMDeviceCopyValue(d, nullptr, p.Const("DeviceName"));
        QCOMPARE(p.Text(name), std::string("Test iPhone"));
        // CopyValue results follow the Copy rule, so the caller releases each one.
        p.CFRelease(name);
        QVERIFY(!p.AMDeviceCopyValue(d, nullptr, p.Const("NoSuchKey")));
        // A domain with a null key returns that domain's whole dictionary.
        CFTypeRef usage = p.AMDeviceCopyValue(d, p.Const("com.apple.disk_usage"), nullptr);
        QVERIFY(usage && p.CFGetTypeID(usage) == p.CFDictionaryGetTypeID());
        auto du = static_cast<CFDictionaryRef>(usage);
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("TotalDiskCapacity"))), int64_t(64000000000LL));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("TotalDataCapacity"))), int64_t(58000000000LL));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("TotalSystemCapacity"))), int64_t(6000000000LL));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("AmountDataAvailable"))), int64_t(1));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("TotalSystemAvailable"))), int64_t(2));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(du, p.Const("TotalDataAvailable"))), int64_t(30000000000LL));
        p.CFRelease(usage);
        CFTypeRef battery = p.AMDeviceCopyValue(d, p.Const("com.apple.mobile.battery"), p.Const("BatteryCurrentCapacity"));
        // 87 is not set by this test; it comes from the image's default battery values.
        QCOMPARE(p.Int(battery), int64_t(87));
        p.CFRelease(battery);
        QVERIFY(!p.AMDeviceCopyValue(d, p.Const("com.example.nodomain"), nullptr));

        // Each step must be undone only once: a second stop or disconnect fails, and once
        // disconnected CopyValue is null again.
        QCOMPARE(p.AMDeviceStopSession(d), 0);
        QCOMPARE(p.AMDeviceStopSession(d), int(kAMDSessionInactiveError));
        QCOMPARE(p.AMDeviceDisconnect(d), 0);
        QVERIFY(p.AMDeviceDisconnect(d) != 0);
        QVERIFY(!p.AMDeviceCopyValue(d, nullptr, p.Const("DeviceName")));
    }

    // Each row gives, for one pairing mode, whether validation passes at first, whether pairing
    // succeeds, and whether the device counts as paired afterwards.
    void pairing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("validates");
        QTest::addColumn<bool>("pairs");
        QTest::addColumn<bool>("pairedAfter");
        QTest::newRow("paired") << int(twdev::Pairing::Paired) << true << true << true;
        QTest::newRow("pairable") << int(twdev::Pairing::Pairable) << false << true << true;
        QTest::newRow("refusing") << int(twdev::Pairing::Refusing) << false << false << false;
    }
    void pairing()
    {
        QFETCH(int, mode);
        QFETCH(bool, validates);
        QFETCH(bool, pairs);
        QFETCH(bool, pairedAfter);
        // A separate image per row, named after the data tag, so rows never share a record. It is
        // removed at the end.
        twdev::DeviceImage img = twdev::DeviceImage::Create(m_devices, QString("pair-%1").arg(QTest::currentDataTag()));
        img.SetPairing(twdev::Pairing(mode));
        img.Attach();
        am_device* d = DeviceOf(img);
        QVERIFY(d);
        QCOMPARE(p.AMDeviceConnect(d), 0);
        QCOMPARE(p.AMDeviceValidatePairing(d) == 0, validates);
        // Even while connected, a session cannot start until pairing validates.
        if (!validates) QCOMPARE(p.AMDeviceStartSession(d), int(kAMDInvalidPairRecordError));
        // For "pairable", validation fails, pairing succeeds, and from then on validation and
        // sessions succeed. For "refusing", all three stay failed.
        QCOMPARE(p.AMDevicePair(d) == 0, pairs);
        QCOMPARE(p.AMDeviceIsPaired(d) != 0, pairedAfter);
        QCOMPARE(p.AMDeviceValidatePairing(d) == 0, pairedAfter);
        int rc = p.AMDeviceStartSession(d);
        QCOMPARE(rc == 0, pairedAfter);
        if (rc == 0) p.AMDeviceStopSession(d);
        QCOMPARE(p.AMDeviceDisconnect(d), 0);
        img.Remove();
    }

    void lockedDevice()
    {
        // The lock is applied to the attached image without re-attaching. StartSession refuses it
        // even after pairing validates.
        m_img.SetLocked(true);
        QCOMPARE(p.AMDeviceConnect(m_dev), 0);
        QCOMPARE(p.AMDeviceValidatePairing(m_dev), 0);
        QCOMPARE(p.AMDeviceStartSession(m_dev), int(kAMDPasswordProtectedError));
        p.AMDeviceDisconnect(m_dev);
        // Unlocking also takes effect at once, so the next Begin succeeds.
        m_img.SetLocked(false);
        QCOMPARE(Begin(m_dev), 0);
        End(m_dev);
    }

    // A second device session while one is open is counted, on the same
    // device or another; sessions one after the other are not.
    void sessionOverlapCounted()
    {
        // The count is compared with its starting value because earlier tests may already have
        // raised it.
        const long before = p.TwSimSessionOverlapCount();
        QCOMPARE(Begin(m_dev), 0);
        End(m_dev);
        QCOMPARE(Begin(m_dev), 0);
        End(m_dev);
        QCOMPARE(p.TwSimSessionOverlapCount(), before);
        QCOMPARE(p.AMDeviceConnect(m_dev), 0);
        // A second Connect while the first is still held counts once, with no session started. The
        // two disconnects below release both connects.
        QCOMPARE(p.AMDeviceConnect(m_dev), 0);
        QCOMPARE(p.TwSimSessionOverlapCount(), before + 1);
        p.AMDeviceDisconnect(m_dev);
        p.AMDeviceDisconnect(m_dev);
    }

    void listingOrder()
    {
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        // "." and ".." come first, then the entries in this fixed order.
        QCOMPARE(List(c, "/DCIM"), QStringList({".", "..", "100APPLE", "101APPLE", "A.txt", "b.txt", "c", "up"}));
        QCOMPARE(List(c, "/Empty"), QStringList({".", ".."}));
        // "/nothing" does not exist, but ".." cancels it and the trailing slash is dropped,
        // leaving /DCIM/c, which is empty.
        QCOMPARE(List(c, "/nothing/../DCIM/c/"), QStringList({".", ".."}));
        int rc = 0;
        QVERIFY(List(c, "/Missing", &rc).isEmpty());
        // A missing folder returns kAFCObjectNotFound and an empty list.
        QCOMPARE(rc, int(kAFCObjectNotFound));
        CloseAfc(c, sock);
    }

    // Each entry of a listing read with its information: what a request
    // for that entry's information gives, and none for "." and "..".
    QMap<QString, QMap<QString, QString>> ListWithInfo(afc_connection* c, const char* path, int* rcOut)
    {
        // Unlike List, rcOut is required. After a normal end it holds the final read's code, which
        // listingWithInfo expects to be 0.
        QMap<QString, QMap<QString, QString>> out;
        afc_directory* dir = nullptr;
        *rcOut = p.AFCDirectoryOpen(c, path, &dir);
        if (*rcOut) return out;
        for (;;) {
            char* name = nullptr;
            afc_dictionary* info = nullptr;
            *rcOut = p.AFCDirectoryReadWithInfo(c, dir, &name, &info);
            if (*rcOut || !name) break;
            // The entry is created even when info is null, so "." and ".." appear with empty maps.
            QMap<QString, QString>& pairs = out[QString::fromUtf8(name)];
            char *k = nullptr, *v = nullptr;
            while (info && p.AFCKeyValueRead(info, &k, &v) == 0 && k && v) pairs[k] = v;
            if (info) p.AFCKeyValueClose(info);
        }
        p.AFCDirectoryClose(c, dir);
        return out;
    }

    void listingWithInfo()
    {
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        for (const char* folder : {"/", "/DCIM", "/Big"}) {
            int rc = -1;
            const QMap<QString, QMap<QString, QString>> listed = ListWithInfo(c, folder, &rc);
            QCOMPARE(rc, 0);
            // QMap iterates keys in sorted QString order, so this equality holds only if the
            // device lists entries in that same order.
            QCOMPARE(QStringList(listed.keys()), List(c, folder));
            for (auto it = listed.begin(); it != listed.end(); ++it) {
                if (it.key() == "." || it.key() == "..") {
                    QVERIFY(it.value().isEmpty());
                    continue;
                }
                // At the root the folder part is left empty so the child path does not start with
                // "//".
                const QString path = (QString(folder) == "/" ? "" : QString(folder)) + "/" + it.key();
                QCOMPARE(it.value(), Info(c, path.toUtf8().constData()));
                // Every entry's information, whether given with the listing or asked for alone,
                // includes its file type.
                QVERIFY(it.value().contains("st_ifmt"));
            }
        }
        CloseAfc(c, sock);
    }

    void listingWithInfoOfDetachedDevice()
    {
        twdev::DeviceImage img = Attached("leaving-listing");
        img.AddFile("/f.txt", "f");
        img.AddFile("/g.txt", "g");
        am_device* d = DeviceOf(img);
        QVERIFY(d);
        int sock;
        afc_connection* c = OpenAfc(d, &sock);
        QVERIFY(c);
        afc_directory* dir = nullptr;
        // The folder is opened while the image is still attached. The read afterwards checks that
        // an open handle does not outlive the device.
        QCOMPARE(p.AFCDirectoryOpen(c, "/", &dir), 0);
        QVERIFY(img.Detach());
        p.TwSimRescanNow();
        char* name = nullptr;
        afc_dictionary* info = nullptr;
        QCOMPARE(p.AFCDirectoryReadWithInfo(c, dir, &name, &info), int(kAFCNotConnected));
        // On failure no information dictionary is handed back, so there is nothing to close.
        QVERIFY(!info);
        p.AFCDirectoryClose(c, dir);
        CloseAfc(c, sock);
        img.Remove();
        // A rescan reports the removal before the next test scans again.
        p.TwSimRescanNow();
    }

    // An empty ifmt means the request must fail. An empty size means the size is not checked.
    void fileInfo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ifmt");
        QTest::addColumn<QString>("size");
        QTest::newRow("root") << "/" << "S_IFDIR" << "";
        QTest::newRow("folder") << "/DCIM" << "S_IFDIR" << "";
        QTest::newRow("file") << "/DCIM/A.txt" << "S_IFREG" << "3";
        QTest::newRow("5 GiB sparse") << "/Big/huge.bin" << "S_IFREG" << "5368709120";
        // The link is reported as a link itself (S_IFLNK), not as the host folder it points to.
        QTest::newRow("link to a host folder") << "/escape" << "S_IFLNK" << "";
        QTest::newRow("missing") << "/DCIM/none" << "" << "";
    }
    void fileInfo()
    {
        QFETCH(QString, path);
        QFETCH(QString, ifmt);
        QFETCH(QString, size);
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        int rc = -1;
        QMap<QString, QString> info = Info(c, path.toUtf8().constData(), &rc);
        // Success is expected exactly when a file type is given.
        QCOMPARE(rc == 0, !ifmt.isEmpty());
        QCOMPARE(info.value("st_ifmt"), ifmt);
        if (!size.isEmpty()) QCOMPARE(info.value("st_size"), size);
        // Folders too report st_size and st_mtime whenever the request succeeds.
        if (rc == 0) QVERIFY(info.contains("st_size") && info.contains("st_mtime"));
        CloseAfc(c, sock);
    }

    void readWrite()
    {
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        QByteArray data;
        // 10000 bytes cycling 'a' to 'z' need three reads of the 4096-byte buffer (4096 + 4096 +
        // 1808), so the chunk loop is exercised.
        for (int i = 0; i < 10000; ++i) data.append(char('a' + i % 26));
        QCOMPARE(Write(c, "/DCIM/new.bin", data), 0);
        QCOMPARE(Read(c, "/DCIM/new.bin"), data);
        // The written bytes land in the image's host file.
        QFile host(m_img.HostPath("/DCIM/new.bin"));
        QVERIFY(host.open(QIODevice::ReadOnly));
        QCOMPARE(host.readAll(), data);
        // Mode 2 on an existing longer file truncates it.
        QCOMPARE(Write(c, "/DCIM/new.bin", "x"), 0);
        // The 10000-byte file shrinks to the one byte written.
        QCOMPARE(Info(c, "/DCIM/new.bin").value("st_size"), QString("1"));
        // Empty file: opens, reads 0 bytes.
        QCOMPARE(Write(c, "/DCIM/empty.bin", QByteArray()), 0);
        int rc = -1;
        QCOMPARE(Read(c, "/DCIM/empty.bin", &rc), QByteArray());
        QCOMPARE(rc, 0);
        // No folder to write into, a folder opened as a file, a missing file.
        QVERIFY(Write(c, "/NoSuchFolder/f.bin", "x") != 0);
        afc_file_ref ref = 0;
        QVERIFY(p.AFCFileRefOpen(c, "/DCIM", kAFCFileModeRead, &ref) != 0);
        QVERIFY(p.AFCFileRefOpen(c, "/DCIM/none", kAFCFileModeRead, &ref) != 0);
        // Folders made with their parents.
        QCOMPARE(p.AFCDirectoryCreate(c, "/Made/deep/er"), 0);
        QVERIFY(QFileInfo(m_img.HostPath("/Made/deep/er")).isDir());
        CloseAfc(c, sock);
    }

    // Each row gives the result code and whether the path still exists on the host afterwards.
    void removal_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("remains");
        // The rows run against the shared image, so removing /DCIM/b.txt and /doomed-link also
        // holds for later tests.
        QTest::newRow("non-empty folder") << "/Downloads/full" << int(kAFCDirectoryNotEmpty) << true;
        QTest::newRow("empty folder") << "/Downloads/empty" << 0 << false;
        QTest::newRow("file") << "/DCIM/b.txt" << 0 << false;
        QTest::newRow("failure switch") << "/Downloads/stuck.tmp" << int(kAFCPermissionDenied) << true;
        QTest::newRow("missing") << "/Downloads/none" << int(kAFCObjectNotFound) << false;
        QTest::newRow("root") << "/" << int(kAFCPermissionDenied) << true;
        QTest::newRow("link only") << "/doomed-link" << 0 << false;
    }
    void removal()
    {
        QFETCH(QString, path);
        QFETCH(int, result);
        QFETCH(bool, remains);
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        QCOMPARE(p.AFCRemovePath(c, path.toUtf8().constData()), result);
        // exists() follows links, so isSymLink is added to catch a link left behind, even one
        // whose target were gone.
        QCOMPARE(QFileInfo(m_img.HostPath(path)).exists() || QFileInfo(m_img.HostPath(path)).isSymLink(), remains);
        // A removed link never takes its target with it.
        QVERIFY(QFileInfo(m_tmp.filePath("outside/secret.txt")).isFile());
        CloseAfc(c, sock);
    }

    // Each row must fail: the path either climbs above the root by "..", or passes through or onto
    // a link leading outside it.
    void confinement_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::newRow("info above root") << "info" << "/../../etc/passwd";
        QTest::newRow("list above root") << "list" << "/DCIM/../../";
        // A relative path with no leading slash must be confined too.
        QTest::newRow("read above root") << "read" << "../../../../etc/passwd";
        QTest::newRow("list through link") << "list" << "/escape";
        QTest::newRow("info through link") << "info" << "/escape/secret.txt";
        QTest::newRow("read through link") << "read" << "/escape/secret.txt";
        QTest::newRow("read a file link") << "read" << "/secret-link";
        QTest::newRow("write through link") << "write" << "/escape/new.txt";
        QTest::newRow("write onto a file link") << "write" << "/secret-link";
        QTest::newRow("mkdir through link") << "mkdir" << "/escape/sub";
        // The rename would move /DCIM/A.txt into the outside folder through /escape.
        QTest::newRow("rename into link") << "rename" << "/escape/A.txt";
        QTest::newRow("remove through link") << "remove" << "/escape/secret.txt";
        QTest::newRow("relative link") << "list" << "/DCIM/up";
    }
    void confinement()
    {
        QFETCH(QString, op);
        QFETCH(QString, path);
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        const QByteArray p8 = path.toUtf8();
        // rc stays 0 if op names no branch below, which fails the check.
        int rc = 0;
        if (op == "info") Info(c, p8.constData(), &rc);
        else if (op == "list") List(c, p8.constData(), &rc);
        else if (op == "read") Read(c, p8.constData(), &rc);
        else if (op == "write") rc = Write(c, p8.constData(), "overwritten");
        else if (op == "mkdir") rc = p.AFCDirectoryCreate(c, p8.constData());
        else if (op == "rename") rc = p.AFCRenamePath(c, "/DCIM/A.txt", p8.constData());
        else if (op == "remove") rc = p.AFCRemovePath(c, p8.constData());
        QVERIFY2(rc != 0, qPrintable(op + " " + path + " was allowed"));
        // Nothing outside the root changed.
        QCOMPARE(QDir(m_tmp.filePath("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"secret.txt"}));
        QFile secret(m_tmp.filePath("outside/secret.txt"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        QCOMPARE(secret.readAll(), QByteArray("top secret"));
        CloseAfc(c, sock);
    }

    // A connection keeps its root and the folder it listed last between
    // calls; a folder on that path moved, deleted or swapped for a link,
    // by anyone, is seen at the next call as a fresh resolution would.
    void keptFoldersFollowChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("listed");  // the folder listed before the change
        QTest::newRow("folder swapped for a link") << "swap" << "/Kept/Inner";
        QTest::newRow("parent swapped for a link") << "swap-parent" << "/Kept/Inner";
        QTest::newRow("swapped by another connection") << "swap-afc" << "/Kept/Inner";
        QTest::newRow("folder made anew") << "recreate" << "/Kept/Inner";
    }
    void keptFoldersFollowChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, listed);
        // Each row starts clean: both folders are removed, then /Kept/Inner/old.txt is created.
        m_img.RemovePath("/Kept");
        m_img.RemovePath("/Moved");
        QVERIFY(m_img.AddFile("/Kept/Inner/old.txt", "old"));
        int sock, otherSock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        afc_connection* other = OpenAfc(m_dev, &otherSock);
        QVERIFY(c && other);
        // Listing /Kept/Inner and reading old.txt's information make c hold that folder before the
        // change.
        QVERIFY(List(c, listed.toUtf8().constData()).contains("old.txt"));
        QCOMPARE(Info(c, "/Kept/Inner/old.txt").value("st_size"), QString("3"));

        const QString outside = m_tmp.filePath("outside");
        if (change == "swap") {
            // swap moves Inner to /Moved and puts a link to the outside folder in its place.
            // swap-parent moves all of /Kept and rebuilds it with that link.
            QVERIFY(QDir().rename(m_img.HostPath("/Kept/Inner"), m_img.HostPath("/Moved")));
            QVERIFY(m_img.AddLink("/Kept/Inner", outside));
        } else if (change == "swap-parent") {
            QVERIFY(QDir().rename(m_img.HostPath("/Kept"), m_img.HostPath("/Moved")));
            QVERIFY(m_img.AddFolder("/Kept"));
            QVERIFY(m_img.AddLink("/Kept/Inner", outside));
        } else if (change == "swap-afc") {
            // The same swap, made by a second open connection instead of on the host.
            QCOMPARE(p.AFCRenamePath(other, "/Kept/Inner", "/Moved"), 0);
            QCOMPARE(p.AFCLinkPath(other, kAFCSymLink, outside.toUtf8().constData(), "/Kept/Inner"), 0);
        } else {
            // recreate deletes Inner and makes a new folder of the same name holding only new.txt.
            QVERIFY(m_img.RemovePath("/Kept/Inner"));
            QVERIFY(m_img.AddFile("/Kept/Inner/new.txt", "brand new"));
        }

        int rc = 0;
        // In every case old.txt is no longer at its old path. Through a link it would be looked
        // for in the outside folder, which lacks it.
        Info(c, "/Kept/Inner/old.txt", &rc);
        QCOMPARE(rc, int(kAFCObjectNotFound));
        // secret.txt exists only in the outside folder, so any success here would mean the new
        // link was followed.
        Info(c, "/Kept/Inner/secret.txt", &rc);
        QVERIFY2(rc != 0, "a link was followed");
        Read(c, "/Kept/Inner/secret.txt", &rc);
        QVERIFY2(rc != 0, "a link was followed");
        if (change == "recreate") {
            // "brand new" is 9 bytes.
            QCOMPARE(Info(c, "/Kept/Inner/new.txt", &rc).value("st_size"), QString("9"));
        } else {
            // The folder is still reachable where it went.
            const char* moved = change == "swap-parent" ? "/Moved/Inner/old.txt" : "/Moved/old.txt";
            QCOMPARE(Info(c, moved, &rc).value("st_size"), QString("3"));
            QCOMPARE(rc, 0);
        }
        CloseAfc(other, otherSock);
        CloseAfc(c, sock);
        // The outside folder must still hold only secret.txt.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"secret.txt"}));
        m_img.RemovePath("/Kept");
        m_img.RemovePath("/Moved");
    }

    // Settings written while a connection is open apply to its next call,
    // and a connection whose socket was closed fails.
    void openConnectionSeesChanges()
    {
        // These run on the shared image and are removed at the end of the test.
        QVERIFY(m_img.AddFile("/Later/a.txt", "a"));
        QVERIFY(m_img.AddFile("/Later/b.txt", "b"));
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        // 4 entries: ".", "..", a.txt and b.txt.
        QCOMPARE(List(c, "/Later").size(), 4);
        // Set after the connection opened, yet it applies to the next call.
        m_img.AddFailRemove("/Later/a.txt");
        QCOMPARE(p.AFCRemovePath(c, "/Later/a.txt"), int(kAFCPermissionDenied));
        // SetFailRemove replaces the whole list. Keeping stuck.tmp drops only a.txt, so the rule
        // the removal test set earlier still holds.
        m_img.SetFailRemove({"/Downloads/stuck.tmp"});
        QCOMPARE(p.AFCRemovePath(c, "/Later/a.txt"), 0);
        // With its socket closed the connection fails every call with kAFCNotConnected, and b.txt
        // stays on the host.
        close(sock);
        int rc = 0;
        Info(c, "/Later/b.txt", &rc);
        QCOMPARE(rc, int(kAFCNotConnected));
        QCOMPARE(p.AFCRemovePath(c, "/Later/b.txt"), int(kAFCNotConnected));
        QVERIFY(QFileInfo::exists(m_img.HostPath("/Later/b.txt")));
        // -1 because the socket is already closed; only the connection is freed.
        CloseAfc(c, -1);
        m_img.RemovePath("/Later");
    }

    // A package goes whole to /PublicStaging under its own name; only a
    // regular file with a name is taken.
    void packageStaging()
    {
        // 200000 bytes, with the first byte changed so the content is not uniform. The copy must
        // match every byte.
        QFile package(m_tmp.filePath("Game.ipa"));
        QVERIFY(package.open(QIODevice::WriteOnly));
        QByteArray data(200000, 'p');
        data[0] = 'P';
        package.write(data);
        package.close();
        int sock;
        afc_connection* c = OpenAfc(m_dev, &sock);
        QVERIFY(c);
        // Staging goes over the AFC connection, not a session. The path string is released after
        // each call.
        auto stage = [&](const QString& path) {
            CFStringRef s = p.Str(path.toUtf8().constData());
            int rc = p.AMDeviceTransferApplication(c, s, nullptr, nullptr, nullptr);
            p.CFRelease(s);
            return rc;
        };
        QCOMPARE(stage(package.fileName()), 0);
        // The package is read back whole under its own file name in /PublicStaging.
        QCOMPARE(Read(c, "/PublicStaging/Game.ipa"), data);
        // A folder and a missing file are both refused as unsupported. A path ending in "/" has no
        // file name and is refused as an invalid argument.
        QCOMPARE(stage(m_tmp.path()), int(kAMDUnsupportedError));
        QCOMPARE(stage(m_tmp.filePath("missing.ipa")), int(kAMDUnsupportedError));
        QCOMPARE(stage(m_tmp.path() + "/"), int(kAMDInvalidArgumentError));
        CloseAfc(c, sock);
    }

    void appLookupAndUninstall()
    {
        QCOMPARE(Begin(m_dev), 0);
        const void* names[] = {p.Const("CFBundleIdentifier"), p.Const("ApplicationType"), p.Const("CFBundleDisplayName"),
                               p.Const("StaticDiskUsage"), p.Const("DynamicDiskUsage")};
        // The ReturnAttributes option lists the five attributes to report. Only these come back,
        // which is why "Path" is absent below.
        CFArrayRef attrs = p.CFArrayCreate(*p.kCFAllocatorDefault, names, 5, p.kCFTypeArrayCallBacks);
        const void* keys[] = {p.Const("ReturnAttributes")};
        const void* values[] = {attrs};
        CFDictionaryRef options = p.CFDictionaryCreate(*p.kCFAllocatorDefault, keys, values, 1, p.kCFTypeDictionaryKeyCallBacks,
                                                       p.kCFTypeDictionaryValueCallBacks);
        CFDictionaryRef apps = nullptr;
        QCOMPARE(p.AMDeviceLookupApplications(m_dev, options, &apps), 0);
        // Three apps: the two user apps and the calculator.
        QCOMPARE(p.CFDictionaryGetCount(apps), CFIndex(3));
        auto one = static_cast<CFDictionaryRef>(p.CFDictionaryGetValue(apps, p.Const("com.example.one")));
        QVERIFY(one);
        QCOMPARE(p.Text(p.CFDictionaryGetValue(one, p.Const("ApplicationType"))), std::string("User"));
        QCOMPARE(p.Text(p.CFDictionaryGetValue(one, p.Const("CFBundleDisplayName"))), std::string("One"));
        QCOMPARE(p.Text(p.CFDictionaryGetValue(one, p.Const("CFBundleIdentifier"))), std::string("com.example.one"));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(one, p.Const("StaticDiskUsage"))), int64_t(1000));
        QCOMPARE(p.Int(p.CFDictionaryGetValue(one, p.Const("DynamicDiskUsage"))), int64_t(5));  // the container's file
        QVERIFY(!p.CFDictionaryGetValue(one, p.Const("Path")));  // not asked for
        auto calc = static_cast<CFDictionaryRef>(p.CFDictionaryGetValue(apps, p.Const("com.apple.calculator")));
        QCOMPARE(p.Text(p.CFDictionaryGetValue(calc, p.Const("ApplicationType"))), std::string("System"));
        p.CFRelease(apps);

        // Both services are started inside the session, which then ends before the uninstall
        // calls.
        int proxy = -1, afcSock = -1;
        QCOMPARE(p.AMDeviceStartService(m_dev, p.Const("com.apple.mobile.installation_proxy"), &proxy, nullptr), 0);
        QCOMPARE(p.AMDeviceStartService(m_dev, p.Const("com.apple.afc"), &afcSock, nullptr), 0);
        End(m_dev);

        // Uninstall runs on the proxy socket, outside any session.
        QCOMPARE(p.AMDeviceUninstallApplication(proxy, p.Const("com.example.two"), nullptr, nullptr, nullptr), 0);
        QVERIFY(!QFileInfo::exists(m_img.AppsDir() + "/com.example.two"));
        QCOMPARE(p.AMDeviceUninstallApplication(proxy, p.Const("com.example.two"), nullptr, nullptr, nullptr),
                 int(kAMDApplicationNotFoundError));
        // The failure set in initTestCase keeps the calculator installed.
        QVERIFY(p.AMDeviceUninstallApplication(proxy, p.Const("com.apple.calculator"), nullptr, nullptr, nullptr) != 0);
        QVERIFY(m_img.HasApp("com.apple.calculator"));
        // A ".." bundle id must fail rather than reach outside the apps folder.
        QVERIFY(p.AMDeviceUninstallApplication(proxy, p.Const(".."), nullptr, nullptr, nullptr) != 0);
        // Sent on the AFC socket rather than the installation proxy, the request fails and the app
        // stays.
        QVERIFY(p.AMDeviceUninstallApplication(afcSock, p.Const("com.example.one"), nullptr, nullptr, nullptr) != 0);
        QVERIFY(m_img.HasApp("com.example.one"));
        close(proxy);
        close(afcSock);

        QCOMPARE(Begin(m_dev), 0);
        QCOMPARE(p.AMDeviceLookupApplications(m_dev, options, &apps), 0);
        // Only two apps remain after com.example.two was removed.
        QCOMPARE(p.CFDictionaryGetCount(apps), CFIndex(2));
        p.CFRelease(apps);
        End(m_dev);
        // The dictionary holds its own reference to attrs through the CF type callbacks, so
        // releasing options first is fine.
        p.CFRelease(options);
        p.CFRelease(attrs);
    }

    void houseArrest()
    {
        int sock;
        // With a bundle id the connection's root is the app's container, so /Documents is the
        // container's folder.
        afc_connection* c = OpenAfc(m_dev, &sock, "com.example.one");
        QVERIFY(c);
        QVERIFY(List(c, "/Documents").contains("doc.txt"));
        QCOMPARE(Read(c, "/Documents/doc.txt"), QByteArray("12345"));
        QCOMPARE(Write(c, "/Documents/new.txt", "hi"), 0);
        QVERIFY(QFileInfo(m_img.ContainerPath("com.example.one", "/Documents/new.txt")).isFile());
        int rc = 0;
        // Climbing from the container toward the image's fs folder must fail.
        List(c, "/../../../fs", &rc);
        QVERIFY(rc != 0);
        CloseAfc(c, sock);

        QCOMPARE(Begin(m_dev), 0);
        int s2 = -1;
        // An unknown bundle id reports not found. A bundle id containing ".." is refused too.
        QCOMPARE(p.AMDeviceStartHouseArrestService(m_dev, p.Const("com.example.none"), nullptr, &s2, nullptr),
                 int(kAMDApplicationNotFoundError));
        QVERIFY(p.AMDeviceStartHouseArrestService(m_dev, p.Const("../phone"), nullptr, &s2, nullptr) != 0);
        End(m_dev);
        // After End the device is disconnected, so house arrest fails with kAMDNotConnectedError.
        QCOMPARE(p.AMDeviceStartHouseArrestService(m_dev, p.Const("com.example.one"), nullptr, &s2, nullptr),
                 int(kAMDNotConnectedError));
    }

    // A detached device fails every call; its record stays usable as a
    // pointer, and a re-attached image is a new device.
    void detachedDevice()
    {
        twdev::DeviceImage img = Attached("leaving");
        img.AddFile("/f.txt", "f");
        am_device* d = DeviceOf(img);
        QVERIFY(d);
        int sock;
        afc_connection* c = OpenAfc(d, &sock);
        QVERIFY(c);
        // The new image holds only f.txt besides "." and "..".
        QCOMPARE(List(c, "/"), QStringList({".", "..", "f.txt"}));
        QVERIFY(img.Detach());
        p.TwSimRescanNow();
        {
            std::lock_guard<std::mutex> g(m_events.lock);
            // After the rescan the newest event is this record's disconnect.
            QCOMPARE(m_events.list.back(), std::make_pair(d, unsigned(kAMDeviceDisconnected)));
        }
        // The old record stays valid as a pointer, but every call on it reports the device
        // disconnected. AFC calls on its open connection report kAFCNotConnected, and a write
        // leaves no file.
        QCOMPARE(p.AMDeviceConnect(d), int(kAMDDeviceDisconnectedError));
        int rc = 0;
        List(c, "/", &rc);
        QCOMPARE(rc, int(kAFCNotConnected));
        QVERIFY(Write(c, "/g.txt", "g") != 0);
        QVERIFY(!QFileInfo::exists(img.HostPath("/g.txt")));
        CloseAfc(c, sock);

        QVERIFY(img.Attach());
        // Re-attaching produces a new record, while the old one stays disconnected yet still
        // reports its image path.
        am_device* again = DeviceOf(img);
        QVERIFY(again && again != d);
        QCOMPARE(p.AMDeviceConnect(d), int(kAMDDeviceDisconnectedError));
        QCOMPARE(Begin(again), 0);
        End(again);
        QCOMPARE(QString(p.TwSimDeviceImagePath(d)), QFileInfo(img.Path()).canonicalFilePath());
        img.Remove();
        p.TwSimRescanNow();
        // Once the image is removed and rescanned, the new record is disconnected too.
        QCOMPARE(p.AMDeviceConnect(again), int(kAMDDeviceDisconnectedError));
    }

    void airTraffic()
    {
        CFStringRef lib = p.Str("0123456789ABCDEF");
        // The connection is created with the shared image's unique id.
        CFStringRef udid = p.Str(m_img.UniqueDeviceId().toUtf8().constData());
        ATHostConnectionRef conn = p.ATHostConnectionCreateWithLibrary(lib, udid, 0);
        QVERIFY(conn);
        // A fresh connection has no message to read, so this returns null.
        QVERIFY(!p.ATHostConnectionReadMessage(conn));
        QCOMPARE(p.ATHostConnectionDestroy(conn), 0);
        // Without a unique id no connection is created.
        QVERIFY(!p.ATHostConnectionCreateWithLibrary(lib, nullptr, 0));
        p.CFRelease(lib);
        p.CFRelease(udid);
    }

    void cleanupTestCase()
    {
        // Unsubscribes only if initTestCase got as far as subscribing.
        if (m_sub) QCOMPARE(p.AMDeviceNotificationUnsubscribe(m_sub), 0);
    }
};

QTEST_GUILESS_MAIN(TestMobileDevice)
#include "tst_mobiledevice.moc"
