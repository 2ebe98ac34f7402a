// Binding of the platform libraries, the value conversions and the pieces
// of the device layer that need no device.
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>

#include "device/AirTrafficHostHelper.h"
#include "device/BaseInfo.h"
#include "device/BaseService.h"
#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"
#include "TestSupport.h"

using namespace amd;

namespace {

// A service whose socket the test provides.
struct SocketService : BaseService {
    // Sets the base class's socket field directly, so SendPlist and ReceivePlist run over a local
    // socket pair with no device behind them; the base closes it when the object goes, as the end
    // of plistFraming relies on.
    explicit SocketService(int socket) { m_nSocket = socket; }
};

// Calls the live-object counter exported by the test build of the CoreFoundation library, looked
// up by name at run time; gives -1 when that symbol is absent. Cases read it before and after
// their work and expect the same value, so every object they create must be released by the end.
long LiveObjects()
{
    auto count = reinterpret_cast<TwCFLiveObjectCount_t>(twtest::PlatformSymbol("libCoreFoundation.so", "TwCFLiveObjectCount"));
    return count ? count() : -1;
}

}  // namespace

class TestDeviceBinding : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loadersBindEveryEntry();
    void addToPathVariable_data();
    void addToPathVariable();
    void textConversions();
    void numberAndContainerConversions();
    void uuidText();
    void modelCode_data();
    void modelCode();
    void hostLibraryId_data();
    void hostLibraryId();
    void airTrafficHelperLifecycle();
    void plistFraming();

private:
    QTemporaryDir m_dir;
};

void TestDeviceBinding::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir().mkpath(m_dir.path() + "/devices");
    // The library paths sit under the parent key only: the loaders must fall
    // back to it in the 64-bit view.
    QVERIFY(!twtest::WriteRegistry(m_dir.path(), m_dir.path() + "/devices", QString(), false).isEmpty());
}

void TestDeviceBinding::loadersBindEveryEntry()
{
    // Each loader reports 0 on success; the three flags below confirm the binding apart from the
    // return codes.
    QCOMPARE(LoadCoreFoundation(), 0);
    QCOMPARE(LoadMobileDevice(), 0);
    QCOMPARE(LoadAirTrafficHost(), 0);
    QVERIFY(IsCoreFoundationBound());
    QVERIFY(IsMobileDeviceBound());
    QVERIFY(IsAirTrafficBound());

    int bound = 0, total = 0;
// Each entry list expands its helper once per table member, adding one to total and one to bound
// when that member's pointer is non-null, so all 98 entries of the three tables must have
// resolved.
#define COUNT(table, name) ++total, bound += (table.name != nullptr);
#define CF(name) COUNT(CoreFoundationFunctions, name)
#define MD(name) COUNT(MobileDeviceFunctions, name)
#define AT(name) COUNT(AirTrafficFunctions, name)
    TW_CF_ENTRIES(CF)
    TW_MD_ENTRIES(MD)
    TW_AT_ENTRIES(AT)
#undef CF
#undef MD
#undef AT
#undef COUNT
    QCOMPARE(total, 98);
    QCOMPARE(bound, 98);
    // Data exports keep the variable's address.
    QVERIFY(DefaultAllocator() == *CoreFoundationFunctions.kCFAllocatorDefault);
    QVERIFY(NullObject() != nullptr);
}

void TestDeviceBinding::addToPathVariable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("after");
    // Rows: an empty value is refused with -1 and stays empty; a folder not yet listed is appended
    // after a colon; a folder already listed in another letter case, or as the last entry, leaves
    // the value as it was; an entry that only begins with the folder is no match, so the folder is
    // appended.
    QTest::newRow("empty") << "" << "/opt/lib/" << -1 << "";
    QTest::newRow("appended") << "/usr/bin:/bin" << "/opt/lib/" << 0 << "/usr/bin:/bin:/opt/lib/";
    QTest::newRow("listed other case") << "/usr/bin:/OPT/Lib/:/bin" << "/opt/lib/" << 0 << "/usr/bin:/OPT/Lib/:/bin";
    QTest::newRow("listed last") << "/usr/bin:/opt/lib/" << "/opt/lib/" << 0 << "/usr/bin:/opt/lib/";
    QTest::newRow("prefix is not a match") << "/opt/lib/x:/bin" << "/opt/lib/" << 0 << "/opt/lib/x:/bin:/opt/lib/";
}

void TestDeviceBinding::addToPathVariable()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(int, result);
    QFETCH(QString, after);
    // The function edits the string it is given; the check on PATH afterwards shows it never
    // touches the process environment.
    std::u16string value = path.toStdU16String();
    const QByteArray environmentBefore = qgetenv("PATH");
    QCOMPARE(AddToPathVariable(value, folder.toStdU16String()), result);
    QCOMPARE(QString::fromStdU16String(value), after);
    QCOMPARE(qgetenv("PATH"), environmentBefore);
}

void TestDeviceBinding::textConversions()
{
    const long before = LiveObjects();
    QCOMPARE(CFToStdString(nullptr), std::string());
    // A small integer cast to a reference also gives an empty string, as null does.
    QCOMPARE(CFToStdString(reinterpret_cast<CFTypeRef>(uintptr_t(0x12))), std::string());

    const std::string text = "Ünïcødé – 東京 🙂";
    CFStringRef s = StdStringToCFString(text);
    QVERIFY(s);
    QCOMPARE(CFToStdString(s), text);
    QCOMPARE(CFStringToStdString(s), text);
    // A string read as a number gives 0.
    QCOMPARE(CFNumberToInt64(s), int64_t(0));
    CFSafeRelease(s);

    // A number shows in its description form, not as a bare decimal.
    CFNumberRef n = Int64ToCFNumber(42);
    const std::string description = CFToStdString(n);
    QVERIFY2(description != "42" && description.find("42") != std::string::npos, description.c_str());
    CFSafeRelease(n);
    // Creating the string and number and reading their text left no object behind.
    QCOMPARE(LiveObjects(), before);
}

void TestDeviceBinding::numberAndContainerConversions()
{
    const long before = LiveObjects();
    CFNumberRef big = Int64ToCFNumber(int64_t(5) << 32);  // 20 GiB: sizes are 64-bit
    QCOMPARE(CFNumberToInt64(big), int64_t(5) << 32);
    QCOMPARE(CFNumberToInt64(nullptr), int64_t(0));
    QCOMPARE(CFNumberToInt64(NullObject()), int64_t(0));
    CFNumberRef f = FloatToCFNumber(2.5f);
    // 2.5 comes back as 2 when read as a 64-bit integer: the fraction is dropped.
    QCOMPARE(CFNumberToInt64(f), int64_t(2));

    CFMutableDictionaryRef empty = MapToCFDictionary(CFValueMap());
    QVERIFY(empty);
    QVERIFY(CFDictionaryToMap(empty).empty());
    // Anything that is not a dictionary, here a number or null, converts to an empty map.
    QVERIFY(CFDictionaryToMap(big).empty());
    QVERIFY(CFDictionaryToMap(nullptr).empty());

    CFValueMap map{{"b", big}, {"a", f}};
    CFMutableDictionaryRef dict = MapToCFDictionary(map);
    CFValueMap back = CFDictionaryToMap(dict);
    QCOMPARE(back.size(), size_t(2));
    // The round trip gives back the very same object pointers under the same keys.
    QVERIFY(back["a"] == f && back["b"] == big);

    // More values than the fixed buffer holds.
    CFValueList list;
    // Odd indexes hold the 20 GiB number and even ones the float; comparing whole vectors checks
    // order as well as the count of 300.
    for (int i = 0; i < 300; ++i) list.push_back(i % 2 ? static_cast<CFTypeRef>(big) : static_cast<CFTypeRef>(f));
    CFMutableArrayRef array = VectorToCFArray(list);
    QCOMPARE(CFArrayToVector(array), list);
    // A dictionary handed to the array conversion gives an empty vector.
    QVERIFY(CFArrayToVector(dict).empty());

    // Each of the five objects made here is released once; the count check after it shows the
    // containers left nothing behind.
    for (CFTypeRef v : {static_cast<CFTypeRef>(array), static_cast<CFTypeRef>(dict), static_cast<CFTypeRef>(empty),
                        static_cast<CFTypeRef>(f), static_cast<CFTypeRef>(big)})
        CFSafeRelease(v);
    QCOMPARE(LiveObjects(), before);
}

void TestDeviceBinding::uuidText()
{
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
    // Sixteen bytes print as uppercase two-digit hex in groups of 4, 2, 2, 2 and 6 bytes joined by
    // hyphens.
    QCOMPARE(UuidToText(bytes), std::string("00010203-0405-0607-0809-0A0B0C0D0E0F"));
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xF0 | i);
    // With the high nibble set in every byte, the letters A to F must come out uppercase.
    QCOMPARE(UuidToText(bytes), std::string("F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF"));
}

void TestDeviceBinding::modelCode_data()
{
    QTest::addColumn<QString>("productType");
    QTest::addColumn<int>("code");
    QTest::newRow("iPad2,5 is a mini") << "iPad2,5" << 6;
    QTest::newRow("iPad2,1") << "iPad2,1" << 2;
    QTest::newRow("iPhone5,3") << "iPhone5,3" << 13;
    QTest::newRow("iPod5,1") << "iPod5,1" << 19;
    // A product type missing from the table and an empty one both give 0.
    QTest::newRow("unknown") << "iPhone12,1" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDeviceBinding::modelCode()
{
    QFETCH(QString, productType);
    QFETCH(int, code);
    QCOMPARE(BaseInfo::ModelCodeOf(productType.toStdString()), code);
}

void TestDeviceBinding::hostLibraryId_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    // A buffer one byte short of the 104 the last row needs, and an empty one, both give the fixed
    // fallback id.
    QTest::newRow("103 bytes") << 103 << QString(kFallbackHostLibraryId);
    QTest::newRow("unreadable") << 0 << QString(kFallbackHostLibraryId);
    // Words: 20 = 0x11111111, 24 = 0x0000000F, 96 = 0x11111110, 100 = 0x0000000E.
    QTest::newRow("104 bytes") << 104 << "100000001";
}

void TestDeviceBinding::hostLibraryId()
{
    QFETCH(int, size);
    QFETCH(QString, expected);
    std::vector<unsigned char> prefs(static_cast<size_t>(size), 0);
    // Writes w low byte first at the given offset and skips any word that would run past the end,
    // so the 103-byte buffer lacks the word at 100 and the empty one gets none.
    auto put = [&prefs](size_t at, uint32_t w) {
        if (at + 4 > prefs.size()) return;
        for (int i = 0; i < 4; ++i) prefs[at + i] = static_cast<unsigned char>(w >> (8 * i));
    };
    put(20, 0x11111111u);
    put(24, 0x0000000Fu);
    put(96, 0x11111110u);
    put(100, 0x0000000Eu);
    QCOMPARE(QString::fromStdString(HostLibraryIdText(prefs)), expected);
    // The fallback id is 16 characters long.
    QCOMPARE(QString(kFallbackHostLibraryId).size(), 16);
}

void TestDeviceBinding::airTrafficHelperLifecycle()
{
    {
        AirTrafficHostHelper helper;  // never connected: destroying it does nothing more
    }
    AirTrafficHostHelper* helper = new AirTrafficHostHelper;
    // With nothing to connect to, Connect reports 1.
    QCOMPARE(helper->Connect(nullptr, 0), 1);
    helper->StartReader();  // no connection: the reader ends at once
    helper->StartReader();  // once only
    delete helper;          // joins the reader
}

void TestDeviceBinding::plistFraming()
{
    const long before = LiveObjects();
    int fds[2];
    // A connected pair of stream sockets: what one end writes the other reads, so a plist sent by
    // one service reaches the other.
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        SocketService sender(fds[0]);
        SocketService receiver(fds[1]);
        CFValueMap map{{"Command", ConstString("Ping")}};
        CFMutableDictionaryRef dict = MapToCFDictionary(map);
        QCOMPARE(sender.SendPlist(dict), 0);
        CFPropertyListRef got = receiver.ReceivePlist();
        QVERIFY(got);
        // The received object is a dictionary whose Command value reads back as sent.
        QCOMPARE(CFToStdString(CFDictionaryToMap(got)["Command"]), std::string("Ping"));
        CFSafeRelease(got);
        CFSafeRelease(dict);

        // A prefix longer than the cap is refused without reading on.
        const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xff};
        QCOMPARE(write(fds[0], huge, 4), ssize_t(4));
        QVERIFY(!receiver.ReceivePlist());
        // A body cut short by the peer gives null.
        const unsigned char shortBody[6] = {0, 0, 0, 10, '<', '?'};
        QCOMPARE(write(fds[0], shortBody, 6), ssize_t(6));
        // Closing the write side lets the receiver see end of stream after the two body bytes
        // instead of waiting for the rest of the body.
        shutdown(fds[0], SHUT_WR);
        QVERIFY(!receiver.ReceivePlist());
    }  // both services close their sockets
    // Sending, receiving and both refused receives left no object behind.
    QCOMPARE(LiveObjects(), before);
}

QTEST_GUILESS_MAIN(TestDeviceBinding)
#include "tst_device_binding.moc"
