// The mobile-device library on libimobiledevice, called through the
// program's binding, against the test device server: every entry is
// exported, values keep their types, the session rules and the failure
// switches hold on the wire, a record of an unplugged phone fails every
// call, and tw-usb-check tells the user what is missing.
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "device/PlatformLibraries.h"
#include "platform/common/DisplayName.h"
#include "platform/api/PhoneState.h"
#include "platform/common/PlistGate.h"
#include "platform/common/PlistParseGate.h"
#include "platform/devimage/DeviceImage.h"
#include "tests/device/TestSupport.h"
#include "tests/support/Waits.h"

namespace {

struct Event {
    am_device* device;
    unsigned int msg;
    bool onCallerThread;
};

std::mutex g_lock;
QList<Event> g_events;
Qt::HANDLE g_testThread = nullptr;

void OnNotification(am_device_notification_callback_info* info, void*)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_events.append({info->dev, info->msg, QThread::currentThreadId() == g_testThread});
}

int EventCount()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_events.size();
}

Event LastEvent()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_events.last();
}

template <typename T>
T Extra(const char* name)
{
    return reinterpret_cast<T>(twtest::PlatformSymbol("libCoreFoundation.so", name));
}

QString Text(CFTypeRef value)
{
    if (!value || CF_CALL(0ul, CFGetTypeID, value) != CoreFoundationFunctions.CFStringGetTypeID())
        return QStringLiteral("<not text>");
    char buffer[512] = {};
    CF_CALL(false, CFStringGetCString, static_cast<CFStringRef>(value), buffer, CFIndex(sizeof buffer),
            kCFStringEncodingUTF8);
    return QString::fromUtf8(buffer);
}

const MobileDeviceTable& MD()
{
    return MobileDeviceFunctions;
}

// The sockets the process has open, as the kernel lists them.
int OpenSockets()
{
    int sockets = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        sockets += QFile::symLinkTarget(fds.filePath(fd)).contains(QLatin1String("socket:["));
    return sockets;
}

}  // namespace

class TestUsbLibrary : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exportsEveryEntry();
    void valuesKeepTheirTypes();
    void sessionRules();
    void switches_data();
    void switches();
    void unpluggedRecordFailsEveryCall();
    void servicesEndWhileCallsConnect();
    void trustedWithoutReplug_data();
    void trustedWithoutReplug();
    // One hostile reply per function.
    void hostileLockdownValueIsRefusedUnparsed();
    void hostileAppListIsRefusedUnparsed();
    void hostileContainerAnswerIsRefusedUnparsed();
    void deepReplyUnderAddressLimit();
    void nulInAReplyIsRefused();
    void checkTool();
    void checkToolShowsLongNamesCut_data();
    void checkToolShowsLongNamesCut();
    void checkToolEndsWithinTheBound_data();
    void checkToolEndsWithinTheBound();
    void phoneStateTexts_data();
    void phoneStateTexts();

private:
    // Attaches image and returns the record the library reported, or null.
    am_device* Attach(twdev::DeviceImage& image);
    bool Detach(twdev::DeviceImage& image);
    // Connect, validate (pairing when asked) and start a session.
    int Open(am_device* device);
    void Close(am_device* device);
    QString RunCheck(int* exitCode, const QByteArray& muxAddress = QByteArray());
    // A phone with one app whose reply named by deep (a lockdown key,
    // "installation_proxy" or "house_arrest") is nested deep, attached.
    am_device* AttachHostile(twdev::DeviceImage& image, const QString& deep);

    QTemporaryDir m_dir;
    QString m_devices;
    am_device_notification* m_subscription = nullptr;
};

void TestUsbLibrary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    g_testThread = QThread::currentThreadId();
    m_devices = m_dir.path() + "/devices";
    QVERIFY(!twtest::WriteRegistry(m_dir.path(), m_devices, QString()).isEmpty());
    QCOMPARE(amd::LoadCoreFoundation(), 0);
    QCOMPARE(amd::LoadMobileDevice(), 0);
    QVERIFY(amd::IsMobileDeviceBound());
    QCOMPARE(MD().AMDeviceNotificationSubscribe(OnNotification, 0, 1, nullptr, &m_subscription), 0);
}

am_device* TestUsbLibrary::Attach(twdev::DeviceImage& image)
{
    const int before = EventCount();
    if (!image.Attach() || !twtest::TestDeviceServer::Get().Rescan()) return nullptr;
    if (!QTest::qWaitFor([&] { return EventCount() > before; }, twtest::kEventMs)) return nullptr;
    Event e = LastEvent();
    return e.msg == kAMDeviceConnected && !e.onCallerThread ? e.device : nullptr;
}

bool TestUsbLibrary::Detach(twdev::DeviceImage& image)
{
    const int before = EventCount();
    if (!image.Detach() || !twtest::TestDeviceServer::Get().Rescan()) return false;
    return QTest::qWaitFor([&] { return EventCount() > before; }, twtest::kEventMs) &&
           LastEvent().msg == kAMDeviceDisconnected;
}

int TestUsbLibrary::Open(am_device* device)
{
    int rc = MD().AMDeviceConnect(device);
    if (rc) return rc;
    if (MD().AMDeviceValidatePairing(device) != 0) {
        rc = MD().AMDevicePair(device);
        if (rc) {
            MD().AMDeviceDisconnect(device);
            return rc;
        }
    }
    rc = MD().AMDeviceStartSession(device);
    if (rc) MD().AMDeviceDisconnect(device);
    return rc;
}

void TestUsbLibrary::Close(am_device* device)
{
    MD().AMDeviceStopSession(device);
    MD().AMDeviceDisconnect(device);
}

void TestUsbLibrary::exportsEveryEntry()
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QString::fromStdString(twreg::ExecutableDir()) +
                                                              "../lib/libMobileDeviceUsb.so"));
    void* lib = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lib, dlerror());
#define TW_EXPECT_EXPORT(name) QVERIFY2(dlsym(lib, #name), #name);
    TW_MD_ENTRIES(TW_EXPECT_EXPORT)
#undef TW_EXPECT_EXPORT
    // Our internals stay inside.
    QVERIFY(!dlsym(lib, "_ZN5twusb8AsDeviceEP9am_device"));
    QVERIFY(!dlsym(lib, "_ZN5twusb4ToCFEPv"));
    dlclose(lib);
}

void TestUsbLibrary::valuesKeepTheirTypes()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "values");
    image.SetValue("DeviceName", QString::fromUtf8("Zoë's iPhone 東京"));
    image.SetValue("TimeZoneOffsetFromUTC", 3600.5);
    image.SetValue("Negative", qint64(-42));
    image.SetValue("Huge", qint64(5) << 40);
    image.SetValue("Flag", true);
    image.SetValue("Blob", QByteArray("\x00\x01\xfe", 3));
    image.SetValue("When", QDateTime(QDate(2019, 6, 4), QTime(9, 30), Qt::UTC));
    image.SetValue("Nested", QVariantMap{{"List", QVariantList{1, "two", QVariantMap{{"Deep", false}}}}});
    am_device* device = Attach(image);
    QVERIFY(device);
    QCOMPARE(Open(device), 0);

    auto numberOf = [](CFTypeRef v, CFNumberType type, void* out) {
        return v && CF_CALL(0ul, CFGetTypeID, v) == CoreFoundationFunctions.CFNumberGetTypeID() &&
               CF_CALL(false, CFNumberGetValue, static_cast<CFNumberRef>(v), type, out);
    };
    auto value = [&](const char* key) { return MD().AMDeviceCopyValue(device, nullptr, amd::ConstString(key)); };
    const long before = Extra<TwCFLiveObjectCount_t>("TwCFLiveObjectCount")();

    CFTypeRef name = value("DeviceName");
    QCOMPARE(Text(name), QString::fromUtf8("Zoë's iPhone 東京"));
    CFTypeRef real = value("TimeZoneOffsetFromUTC");
    double d = 0;
    QVERIFY(numberOf(real, kCFNumberFloat64Type, &d));
    QCOMPARE(d, 3600.5);
    int64_t i = 0;
    CFTypeRef negative = value("Negative");
    QVERIFY(numberOf(negative, kCFNumberSInt64Type, &i));
    QCOMPARE(i, int64_t(-42));
    CFTypeRef huge = value("Huge");
    QVERIFY(numberOf(huge, kCFNumberSInt64Type, &i));
    QCOMPARE(i, int64_t(5) << 40);
    CFTypeRef flag = value("Flag");
    QCOMPARE(CF_CALL(0ul, CFGetTypeID, flag), Extra<CFBooleanGetTypeID_t>("CFBooleanGetTypeID")());
    QVERIFY(Extra<CFBooleanGetValue_t>("CFBooleanGetValue")(static_cast<CFBooleanRef>(flag)));
    CFTypeRef blob = value("Blob");
    QCOMPARE(CF_CALL(0ul, CFGetTypeID, blob), Extra<CFDataGetTypeID_t>("CFDataGetTypeID")());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(CF_CALL(nullptr, CFDataGetBytePtr, static_cast<CFDataRef>(blob))),
                        int(CF_CALL(0, CFDataGetLength, static_cast<CFDataRef>(blob)))),
             QByteArray("\x00\x01\xfe", 3));
    CFTypeRef when = value("When");
    QCOMPARE(CF_CALL(0ul, CFGetTypeID, when), Extra<CFDateGetTypeID_t>("CFDateGetTypeID")());
    const double expected = QDateTime(QDate(2019, 6, 4), QTime(9, 30), Qt::UTC).toSecsSinceEpoch() - 978307200.0;
    QCOMPARE(Extra<CFDateGetAbsoluteTime_t>("CFDateGetAbsoluteTime")(static_cast<CFDateRef>(when)), expected);
    CFTypeRef nested = value("Nested");
    auto list = static_cast<CFArrayRef>(amd::CFDictValue(static_cast<CFDictionaryRef>(nested), "List"));
    QCOMPARE(amd::CFArrayCount(list), CFIndex(3));
    QCOMPARE(Text(amd::CFArrayAt(list, 1)), QString("two"));
    QVERIFY(amd::CFDictValue(static_cast<CFDictionaryRef>(amd::CFArrayAt(list, 2)), "Deep"));
    // A whole domain, and what the phone does not have.
    CFTypeRef usage = MD().AMDeviceCopyValue(device, amd::ConstString("com.apple.disk_usage"), nullptr);
    QVERIFY(numberOf(amd::CFDictValue(static_cast<CFDictionaryRef>(usage), "TotalDiskCapacity"), kCFNumberSInt64Type, &i));
    QVERIFY(i > 0);
    QVERIFY(!value("NoSuchKey"));
    QVERIFY(!MD().AMDeviceCopyValue(device, amd::ConstString("com.example.none"), nullptr));

    // Each value belonged to us alone: releasing them frees everything made.
    for (CFTypeRef v : {name, real, negative, huge, flag, blob, when, nested, usage}) amd::CFSafeRelease(v);
    QCOMPARE(Extra<TwCFLiveObjectCount_t>("TwCFLiveObjectCount")(), before);
    Close(device);
    QVERIFY(Detach(image));
}

void TestUsbLibrary::sessionRules()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "rules");
    am_device* device = Attach(image);
    QVERIFY(device);
    int socket = 0;
    // Values and services need a session, as on the simulator.
    QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString("com.apple.afc"), &socket, nullptr), kAMDNotConnectedError);
    QCOMPARE(MD().AMDeviceConnect(device), 0);
    QVERIFY(!MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("DeviceName")));
    QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString("com.apple.afc"), &socket, nullptr),
             kAMDSessionInactiveError);
    QCOMPARE(MD().AMDeviceValidatePairing(device), 0);
    QCOMPARE(MD().AMDeviceStartSession(device), 0);
    QCOMPARE(MD().AMDeviceStartSession(device), kAMDSessionActiveError);
    for (const char* prohibited : {"com.apple.afc2", "com.apple.mobile.notification_proxy"})
        QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString(prohibited), &socket, nullptr),
                 kAMDServiceProhibitedError);
    QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString("com.apple.afc"), &socket, nullptr), 0);
    afc_connection* afc = nullptr;
    QCOMPARE(MD().AFCConnectionOpen(socket, 0, &afc), 0);
    QCOMPARE(MD().AMDeviceStopSession(device), 0);
    QCOMPARE(MD().AMDeviceStopSession(device), kAMDSessionInactiveError);
    QCOMPARE(MD().AMDeviceDisconnect(device), 0);
    // The file service lives on without a session until it is closed.
    afc_directory* dir = nullptr;
    QCOMPARE(MD().AFCDirectoryOpen(afc, "/", &dir), 0);
    QCOMPARE(MD().AFCDirectoryClose(afc, dir), 0);
    QCOMPARE(MD().AFCConnectionClose(afc), 0);
    QCOMPARE(MD().AFCDirectoryOpen(afc, "/", &dir), kAFCNotConnected);
    ::close(socket);
    QVERIFY(Detach(image));
}

void TestUsbLibrary::switches_data()
{
    QTest::addColumn<int>("pairing");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<int>("validate");
    QTest::addColumn<int>("pair");
    QTest::addColumn<int>("session");
    QTest::newRow("paired") << int(twdev::Pairing::Paired) << false << 0 << 0 << 0;
    QTest::newRow("pairable") << int(twdev::Pairing::Pairable) << false << int(kAMDInvalidPairRecordError) << 0 << 0;
    QTest::newRow("refusing") << int(twdev::Pairing::Refusing) << false << int(kAMDInvalidPairRecordError)
                              << int(kAMDPairingDialogResponsePendingError) << int(kAMDInvalidPairRecordError);
    QTest::newRow("locked") << int(twdev::Pairing::Paired) << true << 0 << 0 << int(kAMDPasswordProtectedError);
    QTest::newRow("don't trust") << int(twdev::Pairing::Denied) << false << int(kAMDInvalidPairRecordError)
                                 << int(kAMDUserDeniedPairingError) << int(kAMDInvalidPairRecordError);
}

void TestUsbLibrary::switches()
{
    QFETCH(int, pairing);
    QFETCH(bool, locked);
    QFETCH(int, validate);
    QFETCH(int, pair);
    QFETCH(int, session);
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, QString("switch%1%2").arg(pairing).arg(locked));
    image.SetPairing(static_cast<twdev::Pairing>(pairing));
    image.SetLocked(locked);
    am_device* device = Attach(image);
    QVERIFY(device);
    QCOMPARE(MD().AMDeviceConnect(device), 0);
    QCOMPARE(MD().AMDeviceValidatePairing(device), validate);
    if (validate != 0) {
        QCOMPARE(MD().AMDeviceIsPaired(device), 0);
        QCOMPARE(MD().AMDevicePair(device), pair);
        QCOMPARE(MD().AMDeviceIsPaired(device), pair == 0 ? 1 : 0);
    }
    QCOMPARE(MD().AMDeviceStartSession(device), session);
    if (session == 0) QCOMPARE(MD().AMDeviceStopSession(device), 0);
    QCOMPARE(MD().AMDeviceDisconnect(device), 0);
    QVERIFY(Detach(image));
}

void TestUsbLibrary::unpluggedRecordFailsEveryCall()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "unplug");
    QVERIFY(image.AddFile("/a.txt", "abc"));
    twdev::App app;
    app.bundleId = "com.example.app";
    QVERIFY(image.AddApp(app));
    am_device* device = Attach(image);
    QVERIFY(device);
    QCOMPARE(Open(device), 0);
    int afcSocket = 0, proxySocket = 0;
    QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString("com.apple.afc"), &afcSocket, nullptr), 0);
    QCOMPARE(MD().AMDeviceStartService(device, amd::ConstString("com.apple.mobile.installation_proxy"), &proxySocket,
                                       nullptr), 0);
    afc_connection* afc = nullptr;
    QCOMPARE(MD().AFCConnectionOpen(afcSocket, 0, &afc), 0);
    afc_file_ref ref = 0;
    QCOMPARE(MD().AFCFileRefOpen(afc, "/a.txt", kAFCFileModeRead, &ref), 0);

    QVERIFY(Detach(image));
    QCOMPARE(LastEvent().device, device);
    char buffer[8];
    unsigned int length = sizeof buffer;
    QCOMPARE(MD().AFCFileRefRead(afc, ref, buffer, &length), kAFCNotConnected);
    QCOMPARE(length, 0u);
    afc_dictionary* info = nullptr;
    QCOMPARE(MD().AFCFileInfoOpen(afc, "/a.txt", &info), kAFCNotConnected);
    QVERIFY(!MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("DeviceName")));
    QVERIFY(MD().AMDeviceUninstallApplication(proxySocket, amd::ConstString("com.example.app"), nullptr, nullptr,
                                              nullptr) != 0);
    QVERIFY(image.HasApp("com.example.app"));
    QCOMPARE(MD().AMDeviceStopSession(device), kAMDDeviceDisconnectedError);
    QCOMPARE(MD().AMDeviceDisconnect(device), kAMDDeviceDisconnectedError);
    QCOMPARE(MD().AMDeviceConnect(device), kAMDDeviceDisconnectedError);
    QCOMPARE(MD().AFCConnectionClose(afc), 0);
    ::close(afcSocket);
    ::close(proxySocket);

    // Plugged in again, the phone is a new record; the old one stays gone.
    am_device* again = Attach(image);
    QVERIFY(again && again != device);
    QCOMPARE(MD().AMDeviceConnect(device), kAMDDeviceDisconnectedError);
    QCOMPARE(Open(again), 0);
    Close(again);
    QVERIFY(Detach(image));
}

// The library tells the socket each call made by the sockets that are new
// since just before; the watch that shuts a service down once the program
// closed its end closes sockets of its own meanwhile, on its own thread.
// Services started and given up on one thread while another connects over
// and over: every call succeeds, the thread checker has nothing to report,
// and every socket of the services is gone again at the end.
void TestUsbLibrary::servicesEndWhileCallsConnect()
{
    twdev::DeviceImage served = twdev::DeviceImage::Create(m_devices, "served");
    twdev::DeviceImage connected = twdev::DeviceImage::Create(m_devices, "connected");
    am_device* serving = Attach(served);
    QVERIFY(serving);
    am_device* connecting = Attach(connected);
    QVERIFY(connecting);
    const int socketsBefore = OpenSockets();
    QCOMPARE(Open(serving), 0);

    constexpr int kServices = 30;
    std::atomic<bool> servicesDone{false};
    std::atomic<int> serviceFailures{0};
    std::thread services([&] {
        for (int i = 0; i < kServices; ++i) {
            int socket = -1;
            if (MD().AMDeviceStartService(serving, amd::ConstString("com.apple.afc"), &socket, nullptr) != 0) {
                ++serviceFailures;
                continue;
            }
            ::close(socket);  // the watch closes its own copy after this
        }
        servicesDone = true;
    });
    int connects = 0, connectFailures = 0;
    // At least as many connects as services, and on until they are done.
    while (connects < kServices || !servicesDone) {
        ++connects;
        if (MD().AMDeviceConnect(connecting) != 0) {
            ++connectFailures;
            continue;
        }
        connectFailures += MD().AMDeviceDisconnect(connecting) != 0;
    }
    services.join();
    QCOMPARE(serviceFailures.load(), 0);
    QCOMPARE(connectFailures, 0);
    Close(serving);
    // A service given up goes at the next start of one: only the last one's
    // two sockets (our end of its pair, its connection) are left.
    QVERIFY2(QTest::qWaitFor([&] { return OpenSockets() <= socketsBefore + 2; }, twtest::kEventMs),
             qPrintable(QStringLiteral("%1 sockets open, %2 before").arg(OpenSockets()).arg(socketsBefore)));
    QVERIFY(Detach(served));
    QVERIFY(Detach(connected));
}

void TestUsbLibrary::trustedWithoutReplug_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("locked");
    // The user taps "Trust": the host pairs itself, or (as usbmuxd does
    // on a real machine) usbmuxd pairs and holds the record.
    QTest::newRow("host pairs") << int(twdev::Pairing::Pairable) << false;
    QTest::newRow("usbmuxd paired") << int(twdev::Pairing::Paired) << false;
    // Locked with its passcode, the phone asks for it before "Trust": the
    // user unlocks it and then taps "Trust".
    QTest::newRow("locked, then usbmuxd paired") << int(twdev::Pairing::Paired) << true;
}

// A phone plugged in for the first time waits for "Trust"; once the user
// taps it, usbmuxd reports the phone paired, and the program hears of it
// as a new appearance it can reach, without a re-plug.
void TestUsbLibrary::trustedWithoutReplug()
{
    QFETCH(int, answer);
    QFETCH(bool, locked);
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, QString("firstplug%1%2").arg(answer).arg(locked));
    image.SetValue("DeviceName", "New Phone");
    image.SetPairing(twdev::Pairing::Refusing);
    image.SetLocked(locked);
    am_device* device = Attach(image);
    QVERIFY(device);
    QCOMPARE(Open(device), int(locked ? kAMDPasswordProtectedError : kAMDPairingDialogResponsePendingError));
    image.SetLocked(false);
    const int before = EventCount();
    image.SetPairing(static_cast<twdev::Pairing>(answer));
    QVERIFY(twtest::TestDeviceServer::Get().Rescan());
    QVERIFY(QTest::qWaitFor([&] { return EventCount() >= before + 2; }, twtest::kEventMs));
    am_device* trusted = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        QCOMPARE(g_events[before].device, device);
        QCOMPARE(g_events[before].msg, unsigned(kAMDeviceDisconnected));
        QCOMPARE(g_events[before + 1].msg, unsigned(kAMDeviceConnected));
        trusted = g_events[before + 1].device;
    }
    QVERIFY(trusted && trusted != device);
    QCOMPARE(Open(trusted), 0);  // over SSL, with the certificates of the pair record
    CFTypeRef name = MD().AMDeviceCopyValue(trusted, nullptr, amd::ConstString("DeviceName"));
    QCOMPARE(Text(name), QString("New Phone"));
    amd::CFSafeRelease(name);
    Close(trusted);
    QVERIFY(Detach(image));
}

// Standard error while it lives: the library names there what it refused.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        if (m_file.open()) ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { Restore(); }
    QString Text()
    {
        Restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void Restore()
    {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A phone whose one reply (deep) nests one level deeper than any real one.
am_device* TestUsbLibrary::AttachHostile(twdev::DeviceImage& image, const QString& deep)
{
    image = twdev::DeviceImage::Create(m_devices, "hostile-" + deep);
    image.SetValue("ProductVersion", "12.4.1");
    image.SetSetting("DeepReplies", QStringList{deep});
    // Under the reply's dictionary: one container deeper than the bound.
    image.SetSetting("DeepLevels", twplist::kMaxDepth);
    twdev::App app;
    app.bundleId = "com.example.app";
    if (!image.AddApp(app)) return nullptr;
    return Attach(image);
}

namespace {

QString RefusedLine(const QString& what)
{
    return "Tarnwick: refused the phone's reply for " + what + ": " +
           QString::fromUtf8(twplist::RefusalText(twplist::Refusal::TooDeep));
}

}  // namespace

// Each hostile reply (a lockdown value, the app list, an app's container)
// is refused before libplist sees it: the call fails, one line names what
// was refused, and the session goes on.
void TestUsbLibrary::hostileLockdownValueIsRefusedUnparsed()
{
    twdev::DeviceImage image;
    am_device* device = AttachHostile(image, "DeviceName");
    QVERIFY(device);
    QCOMPARE(Open(device), 0);
    StderrCapture log;
    // The call's one reply never reaches libplist (whose parses on this
    // thread the program's gate counts).
    const uint64_t parses = tw_plist_gate_parses();
    CFTypeRef name = MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("DeviceName"));
    QCOMPARE(tw_plist_gate_parses(), parses);
    QVERIFY(!name);
    CFTypeRef version = MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("ProductVersion"));
    QCOMPARE(Text(version), QString("12.4.1"));
    amd::CFSafeRelease(version);
    Close(device);
    QCOMPARE(log.Text().split('\n', Qt::SkipEmptyParts), QStringList{RefusedLine("the value DeviceName")});
    QVERIFY(Detach(image));
}

void TestUsbLibrary::hostileAppListIsRefusedUnparsed()
{
    twdev::DeviceImage image;
    am_device* device = AttachHostile(image, "installation_proxy");
    QVERIFY(device);
    QCOMPARE(Open(device), 0);
    StderrCapture log;
    CFDictionaryRef apps = nullptr;
    QVERIFY(MD().AMDeviceLookupApplications(device, nullptr, &apps) != 0);
    QVERIFY(!apps);
    CFTypeRef version = MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("ProductVersion"));
    QCOMPARE(Text(version), QString("12.4.1"));
    amd::CFSafeRelease(version);
    Close(device);
    QCOMPARE(log.Text().split('\n', Qt::SkipEmptyParts), QStringList{RefusedLine("the app list")});
    QVERIFY(Detach(image));
}

void TestUsbLibrary::hostileContainerAnswerIsRefusedUnparsed()
{
    twdev::DeviceImage image;
    am_device* device = AttachHostile(image, "house_arrest");
    QVERIFY(device);
    QCOMPARE(Open(device), 0);
    StderrCapture log;
    int socket = -1;
    QVERIFY(MD().AMDeviceStartHouseArrestService(device, amd::ConstString("com.example.app"), nullptr, &socket,
                                                 nullptr) != 0);
    CFTypeRef version = MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("ProductVersion"));
    QCOMPARE(Text(version), QString("12.4.1"));
    amd::CFSafeRelease(version);
    Close(device);
    QCOMPARE(log.Text().split('\n', Qt::SkipEmptyParts), QStringList{RefusedLine("the container of com.example.app")});
    QVERIFY(Detach(image));
}

// Where the address space is limited (as shared hosts do), a reply nested
// a hundred thousand deep costs the check tool nothing but the name.
void TestUsbLibrary::deepReplyUnderAddressLimit()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not fit the limit");
#endif
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "hostile");
    image.SetValue("ProductVersion", "12.4.1");
    image.SetSetting("DeepReplies", QStringList{"DeviceName"});
    QVERIFY(Attach(image));
    QProcess check;
    check.start("/bin/sh", {"-c", "ulimit -v 3000000 && exec \"$0\"",
                            QString::fromStdString(twreg::ExecutableDir()) + "tw-usb-check"});
    QVERIFY(check.waitForFinished(-1));  // the function's own limit bounds it
    const QString said = QString::fromUtf8(check.readAllStandardOutput());
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QVERIFY2(check.exitCode() == 0 && said.contains("connected and trusted"), qPrintable(said));
    QVERIFY(Detach(image));
}

// A phone's value as a UTF-16 string holding U+0000 (on which libplist
// asserts when the string is read) is refused as unreadable.
void TestUsbLibrary::nulInAReplyIsRefused()
{
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "hostile");
    image.SetValue("ProductVersion", "12.4.1");
    image.SetSetting("NulReplies", QStringList{"DeviceName"});
    am_device* device = Attach(image);
    QVERIFY(device);
    QCOMPARE(Open(device), 0);
    StderrCapture log;
    CFTypeRef name = MD().AMDeviceCopyValue(device, nullptr, amd::ConstString("DeviceName"));
    QVERIFY(!name);
    Close(device);
    QCOMPARE(log.Text().trimmed(), "Tarnwick: refused the phone's reply for the value DeviceName: " +
                                       QString::fromUtf8(twplist::RefusalText(twplist::Refusal::NulCharacter)));
    QVERIFY(Detach(image));
}

QString TestUsbLibrary::RunCheck(int* exitCode, const QByteArray& muxAddress)
{
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!muxAddress.isEmpty()) env.insert("USBMUXD_SOCKET_ADDRESS", QString::fromUtf8(muxAddress));
    check.setProcessEnvironment(env);
    check.start(QString::fromStdString(twreg::ExecutableDir()) + "tw-usb-check", QStringList());
    // However long it takes: the test's own time limit ends a tool that hangs.
    if (!check.waitForFinished(-1)) return QString();
    *exitCode = check.exitStatus() == QProcess::NormalExit ? check.exitCode() : -1;
    return QString::fromUtf8(check.readAllStandardOutput());
}

void TestUsbLibrary::checkTool()
{
    int code = -1;
    QString said = RunCheck(&code, "UNIX:" + QFile::encodeName(m_dir.path()) + "/no-usbmuxd-here");
    QCOMPARE(code, 2);
    QVERIFY2(said.contains("usbmuxd does not answer") && said.contains("plug the phone in"), qPrintable(said));
    // Never sends the user to install what is installed.
    const bool installed = QFileInfo(QStringLiteral("/usr/sbin/usbmuxd")).isExecutable();
    QVERIFY2(said.contains("install the Debian package") != installed, qPrintable(said));

    // No phone: whatever an earlier case left plugged in goes first.
    for (const QString& name : QDir(m_devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        twdev::DeviceImage(m_devices + "/" + name).Detach();
    QVERIFY(twtest::TestDeviceServer::Get().Rescan());
    said = RunCheck(&code);
    QCOMPARE(code, 3);
    QVERIFY2(said.contains("No iPhone is connected"), qPrintable(said));

    struct Case {
        const char* name;
        twdev::Pairing pairing;
        bool locked;
        bool dropInHandshake;
        int exitCode;
        const char* says;
    } cases[] = {
        {"trusted", twdev::Pairing::Paired, false, false, 0, "\"Checked Phone\" (iOS 12.4.1): connected and trusted"},
        {"untrusted", twdev::Pairing::Refusing, false, false, 4, "tap \"Trust\""},
        {"locked", twdev::Pairing::Paired, true, false, 4, "is locked with its passcode"},
        // The phone drops the connection as the session's SSL starts: the
        // check says so and ends as it should (a pipe signal must not end it).
        {"dropped", twdev::Pairing::Paired, false, true, 4, "closed the connection while it was being read"},
    };
    for (const Case& c : cases) {
        twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, c.name);
        image.SetValue("DeviceName", "Checked Phone");
        image.SetValue("ProductVersion", "12.4.1");
        image.SetPairing(c.pairing);
        image.SetLocked(c.locked);
        image.SetSetting("DropInHandshake", c.dropInHandshake);
        QVERIFY(Attach(image));
        said = RunCheck(&code);
        QVERIFY2(code == c.exitCode && said.contains(c.says), qPrintable(QString(c.name) + ": " + said));
        QVERIFY(Detach(image));
    }
}

// A phone's name is printed as one line, cut to what a line shows, by the
// rule the window uses: a name that is not text (past a reply's bounds, or
// not UTF-8) is unknown, and one that shows nothing at all is replaced by
// the phone's id.
void TestUsbLibrary::checkToolShowsLongNamesCut_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("raw");         // sent as bytes, not as text
    QTest::addColumn<QByteArray>("shown");  // "" for the phone's id
    const QByteArray fits(255, 'n');
    // "é" is two bytes: after "a" the cut falls inside one, which goes whole.
    const QByteArray wide = "a" + QByteArray("\xC3\xA9").repeated(200);
    QTest::newRow("as long as is shown") << fits << false << fits;
    QTest::newRow("one byte longer") << fits + 'n' << false << QByteArray(252, 'n') + "\xE2\x80\xA6";
    QTest::newRow("two-byte characters") << wide << false << wide.left(251) + "\xE2\x80\xA6";
    // Printed to a terminal: what would move the cursor, break the line or
    // turn the text around goes.
    QTest::newRow("control characters") << QByteArray("Red\r\nPhone\xE2\x80\xAE  x\t") << false
                                        << QByteArray("Red Phone x");
    QTest::newRow("past a reply's bounds") << QByteArray((1 << 20) + 1, 'n') << false << QByteArray("Unknown");
    QTest::newRow("not UTF-8") << QByteArray("Red\xFF\xFEPhone") << true << QByteArray("Unknown");
    // Zero-width space, joiner and non-joiner, word joiner, byte order mark,
    // soft hyphen, variation selector, Hangul filler, ideographic space.
    QTest::newRow("only invisible characters")
        << QByteArray("\xE2\x80\x8B\xE2\x80\x8D\xE2\x80\x8C\xE2\x81\xA0\xEF\xBB\xBF\xC2\xAD\xEF\xB8\x8F"
                      "\xE3\x85\xA4\xE3\x80\x80")
        << false << QByteArray();
    // A joiner between two people is one family, and stays.
    const QByteArray family("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");
    QTest::newRow("joined pictographs") << family << false << family;
}

void TestUsbLibrary::checkToolShowsLongNamesCut()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, raw);
    QFETCH(QByteArray, shown);
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "named");
    // The name last: settings past a reply's bounds are not read back (nor
    // written over) by a later setter.
    image.SetValue("ProductVersion", "12.4.1");
    if (raw) image.SetSetting("RawStringReplies", QVariantMap{{"DeviceName", name}});
    else image.SetValue("DeviceName", QString::fromUtf8(name));
    QVERIFY(Attach(image));
    int code = -1;
    const QString said = RunCheck(&code);
    const QString expected = shown.isEmpty() ? image.UniqueDeviceId() : QString::fromUtf8(shown);
    QVERIFY2(code == 0 && said.contains("Found \"" + expected + "\" (iOS 12.4.1)"), qPrintable(said.left(600)));
    QVERIFY(Detach(image));
    // The window names the phone by the same rule, from the text the library
    // hands it (none for what is not UTF-8).
    if (name.size() <= (1 << 20)) {
        const std::string text = raw ? std::string() : name.toStdString();
        QCOMPARE(QString::fromStdString(twname::PhoneName(text, image.UniqueDeviceId().toStdString())), expected);
    }
}

// A phone that holds an answer, or leaves under a read, is never called
// ready: the check ends within its bound, non-zero, in words that tell
// silence, refusal and an unplug apart.
void TestUsbLibrary::checkToolEndsWithinTheBound_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<bool>("unplug");  // once the phone holds its answer
    QTest::addColumn<QString>("says");
    const QString silent = QString::fromStdString(twphone::SilentText("The iPhone"));
    const QString silence = silent.mid(silent.indexOf(" does not answer"));
    for (const char* request : {"ValidatePair", "StartSession", "DeviceName", "ProductVersion"})
        QTest::addRow("held: %s", request) << QStringList{request} << false << silence;
    for (const char* request : {"StartSession", "DeviceName"})
        QTest::addRow("unplugged while held: %s", request)
            << QStringList{request} << true << QString(" was unplugged while it was being read");
}

void TestUsbLibrary::checkToolEndsWithinTheBound()
{
    QFETCH(QStringList, held);
    QFETCH(bool, unplug);
    QFETCH(QString, says);
    twdev::DeviceImage image = twdev::DeviceImage::Create(m_devices, "holding-" + held.join('-') + (unplug ? "-unplug" : ""));
    image.SetValue("DeviceName", "Held Phone");
    image.SetValue("ProductVersion", "12.4.1");
    image.SetSetting("HoldAnswers", held);
    QVERIFY(Attach(image));
    bool attached = true;
    auto unplugAtEnd = qScopeGuard([&] {
        if (attached) Detach(image);
    });
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A short bound for the silent phones; the unplug comes within the
    // usual one.
    if (!unplug) env.insert("TARNWICK_ANSWER_BOUND_MS", "1500");
    check.setProcessEnvironment(env);
    check.start(QString::fromStdString(twreg::ExecutableDir()) + "tw-usb-check", QStringList());
    QVERIFY(check.waitForStarted());
    if (unplug) {
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(image.Path() + "/held"); }, twtest::kEventMs));
        attached = false;
        QVERIFY(Detach(image));
    }
    // The phone holds for as long as the test runs: a check that waited on
    // libimobiledevice's own timeouts (30 s and more each) would run past this.
    const bool ended = check.waitForFinished(20000);
    if (!ended) check.kill(), check.waitForFinished(-1);
    const QString said = QString::fromUtf8(check.readAllStandardOutput());
    QVERIFY2(ended, qPrintable(said));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QVERIFY2(check.exitCode() == 4, qPrintable(said));
    QVERIFY2(said.contains("The iPhone " + image.UniqueDeviceId() + says), qPrintable(said));
    QVERIFY2(!said.contains("connected and trusted") && !said.contains("refused"), qPrintable(said));
}

// What the user is told for each answer of a phone that cannot be used
// yet: a re-plug only where one helps, and a refusal or a broken-off
// connection is never called silence.
void TestUsbLibrary::phoneStateTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("replug");

    QTest::newRow("waits for Trust") << int(kAMDPairingDialogResponsePendingError) << "tap \"Trust\"" << false;
    QTest::newRow("locked") << int(kAMDPasswordProtectedError) << "is locked with its passcode" << false;
    QTest::newRow("told not to trust") << int(kAMDUserDeniedPairingError) << "not to trust this computer" << true;
    QTest::newRow("unplugged") << int(kAMDDeviceDisconnectedError) << "was unplugged" << true;
    QTest::newRow("connection broke off") << int(kAMDReadError) << "closed the connection while it was being read"
                                          << false;
    QTest::newRow("session refused") << int(kAMDUndefinedError) << "refused the session (lockdown error 7)" << false;
    QTest::newRow("pair record refused") << int(kAMDInvalidPairRecordError) << "refused the session" << false;
}

void TestUsbLibrary::phoneStateTexts()
{
    QFETCH(int, code);
    QFETCH(QString, says);
    QFETCH(bool, replug);
    const QString text = QString::fromStdString(twphone::StateText(code, "The iPhone", "7"));
    QVERIFY2(text.startsWith("The iPhone ") && text.contains(says), qPrintable(text));
    QVERIFY2(text.contains("lug it in again") == replug, qPrintable(text));
    QVERIFY2(!text.contains("does not answer") && !text.contains("stopped answering"), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestUsbLibrary)
#include "tst_usb_library.moc"
