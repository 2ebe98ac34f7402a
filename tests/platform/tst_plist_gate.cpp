// The gate every property list from a phone or a backup passes: what it
// refuses never reaches libplist, what a real list holds is parsed.
#include <QtTest>
#include <QTemporaryDir>

#include <malloc.h>
#include <plist/plist.h>
#include <tinyxml.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <new>

#include "app/BackupTool.h"
#include "backup/BackupReader.h"
#include "backup/ManifestRecord.h"
#include "platform/backuptool/BackupTool.h"
#include "platform/common/PlistGate.h"
#include "platform/common/PlistParseGate.h"
#include "platform/imobiledevice/UsbDevice.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/PeakMemory.h"
#include "workers/PlistDocument.h"

using twtest::BinaryPlist;

class TestPlistGate : public QObject {
    Q_OBJECT
private slots:
    void refusedBeforeParsing_data();
    void refusedBeforeParsing();
    void boundsOfEachKind_data();
    void boundsOfEachKind();
    void declaredObjectsCostNothingPastTheBound_data();
    void declaredObjectsCostNothingPastTheBound();
    void eachReaderCostsLittle_data();
    void eachReaderCostsLittle();
    void replyConversionGrowsInProportion_data();
    void replyConversionGrowsInProportion();
};

// The heap the test's code and the gate take through operator new: what
// is held now, and the most held since the last Reset.
namespace heap {
std::atomic<size_t> g_held{0}, g_peak{0};

void* Take(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const size_t now = g_held += malloc_usable_size(p);
    size_t peak = g_peak;
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Give(void* p) noexcept
{
    if (!p) return;
    g_held -= malloc_usable_size(p);
    std::free(p);
}

// The peak from here on counts only what is taken from here on.
size_t Reset()
{
    g_peak = g_held.load();
    return g_held;
}
}  // namespace heap

void* operator new(size_t n) { return heap::Take(n); }
void* operator new[](size_t n) { return heap::Take(n); }
void operator delete(void* p) noexcept { heap::Give(p); }
void operator delete[](void* p) noexcept { heap::Give(p); }
void operator delete(void* p, size_t) noexcept { heap::Give(p); }
void operator delete[](void* p, size_t) noexcept { heap::Give(p); }

void TestPlistGate::refusedBeforeParsing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("refusal");
    const int none = int(twplist::Refusal::None), deep = int(twplist::Refusal::TooDeep),
              nul = int(twplist::Refusal::NulCharacter), large = int(twplist::Refusal::TooLarge),
              malformed = int(twplist::Refusal::Malformed);
    QTest::newRow("binary nested at the bound") << twtest::DeepBinaryPlist(twplist::kMaxDepth) << none;
    QTest::newRow("binary nested one deeper") << twtest::DeepBinaryPlist(twplist::kMaxDepth + 1) << deep;
    QTest::newRow("XML nested at the bound") << twtest::DeepXmlPlist(twplist::kMaxDepth) << none;
    QTest::newRow("XML nested one deeper") << twtest::DeepXmlPlist(twplist::kMaxDepth + 1) << deep;
    QTest::newRow("XML closing tags hidden in comments")
        << "<plist>" + QByteArray("<array><!-- </array> -->").repeated(twplist::kMaxDepth + 1) +
               QByteArray("</array>").repeated(twplist::kMaxDepth + 1) + "</plist>"
        << deep;
    QTest::newRow("UTF-16 string") << twtest::OneEntryPlist(BinaryPlist::Ascii("Name"), BinaryPlist::Utf16("Grüße"))
                                   << none;
    QTest::newRow("UTF-16 string holding NUL")
        << twtest::OneEntryPlist(BinaryPlist::Ascii("Name"), BinaryPlist::Utf16(QString("a") + QChar(0) + "b")) << nul;
    QTest::newRow("UTF-16 key holding NUL")
        << twtest::OneEntryPlist(BinaryPlist::Utf16(QString("k") + QChar(0)), BinaryPlist::Ascii("v")) << nul;
    // libplist would cut it short there: another name than the one sent.
    QTest::newRow("ASCII string holding NUL")
        << twtest::OneEntryPlist(BinaryPlist::Ascii("Name"), BinaryPlist::Ascii(QByteArray("a\0b", 3))) << nul;
    QTest::newRow("ASCII key holding NUL")
        << twtest::OneEntryPlist(BinaryPlist::Ascii(QByteArray("k\0", 2)), BinaryPlist::Ascii("v")) << nul;
    QTest::newRow("data holding NULs") << twtest::OneEntryPlist(BinaryPlist::Ascii("k"), BinaryPlist::Data(QByteArray(8, '\0')))
                                       << none;
    QTest::newRow("XML string holding NUL") << QByteArray("<plist><string>a") + '\0' + "b</string></plist>" << nul;
    QTest::newRow("XML ending in NULs") << QByteArray("<plist><string>ab</string></plist>") + QByteArray(2, '\0') << none;
    // Each level holds the next twice: 2^(levels + 1) - 1 values.
    QTest::newRow("shared references within the bound") << twtest::SharedBinaryPlist(8) << none;
    QTest::newRow("shared references past the bound") << twtest::SharedBinaryPlist(21) << large;
    // 484 bytes that held 128 MiB of data once expanded.
    QTest::newRow("shared data past the bound") << twtest::SharedDataPlist(20, 128) << large;
    QTest::newRow("a list holding itself") << twtest::SelfHoldingPlist() << malformed;
    QTest::newRow("XML with an internal subset")
        << QByteArray("<!DOCTYPE plist [<!ENTITY a \"<array>\">]><plist>&a;</plist>") << malformed;
    // A real list's declaration, document type and version pass; any other
    // attribute is refused, which no reader would then compare with the
    // others or make a node of.
    QTest::newRow("XML as a phone writes it")
        << twtest::XmlHead() + "<dict>\n\t<key>a</key>\n\t<string>b</string>\n</dict>\n</plist>\n" << none;
    QTest::newRow("XML attribute of a value") << QByteArray("<plist><dict a=\"\"/></plist>") << malformed;
    QTest::newRow("XML attribute of a closing tag") << QByteArray("<plist><dict></dict a='b'></plist>") << malformed;
    QTest::newRow("XML attributes of the list, 4") << twtest::XmlAttributesPlist(4, true) << none;
    QTest::newRow("XML attributes of the list, 5") << twtest::XmlAttributesPlist(5, true) << malformed;
    QTest::newRow("XML attributes, 64,000") << twtest::XmlAttributesPlist(64000, false) << malformed;
    QTest::newRow("XML text after a name") << QByteArray("<plist><dict junk/></plist>") << malformed;
    // Each node an XML reader makes counts, not only the values.
    QTest::newRow("XML comments past the values") << twtest::XmlRepeatedPlist("<!---->", 70000) << large;
    QTest::newRow("XML instructions past the values") << twtest::XmlRepeatedPlist("<?a?>", 70000) << large;
    // Wide arrays a phone may send, which each reader walks once.
    QTest::newRow("binary array of 65,000 integers") << twtest::WideBinaryPlist(65000, false) << none;
    QTest::newRow("binary array of 65,000 references to one string") << twtest::WideBinaryPlist(65000, true) << none;
    // libplist moves the rest of a value for each character reference: a
    // phone named with 262,000 "<" took it seconds.
    const int references = int(twplist::Refusal::References);
    QTest::newRow("XML name with a few references")
        << twtest::XmlHead() + "<dict><key>DeviceName</key><string>Tom &amp; Jerry&apos;s &lt;iPhone&gt; &#x2764;</string>"
                               "</dict></plist>"
        << none;
    QTest::newRow("XML name of 262,000 references")
        << "<plist><dict><key>DeviceName</key><string>" + QByteArray("&lt;").repeated(262000) + "</string></dict></plist>"
        << references;
    QTest::newRow("XML of 4 MiB of references in 4,096 values")
        << "<plist><array>" + QByteArray("<string>" + QByteArray("&lt;").repeated(254) + "</string>").repeated(4096)
               + "</array></plist>"
        << references;
    // The encoding's NULs are no string's: said for what they are.
    const QString wide = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>a</string></plist>";
    QTest::newRow("XML in UTF-16")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2)
        << int(twplist::Refusal::WideText);
    QTest::newRow("XML in UTF-16 without its mark")
        << QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2) << int(twplist::Refusal::WideText);
}

// What libimobiledevice and the program call (libplist's parse entry
// points, linked here as in the program) pass the gate: a refused list
// comes back null and never reaches libplist; the refusal is told.
void TestPlistGate::refusedBeforeParsing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, refusal);
    QCOMPARE(int(twplist::Check(bytes.constData(), size_t(bytes.size()))), refusal);

    const bool binary = bytes.startsWith("bplist00");
    const bool refused = refusal != int(twplist::Refusal::None);
    for (const bool own : {false, true}) {  // as libimobiledevice calls it, and as the program does
        tw_plist_gate_take_refusal();
        const uint64_t parses = tw_plist_gate_parses();
        plist_t node = reinterpret_cast<plist_t>(1);
        if (own) plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
        else if (binary) plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
        else plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &node);
        QCOMPARE(tw_plist_gate_take_refusal(), refusal);
        QCOMPARE(tw_plist_gate_parses() > parses, !refused);
        QCOMPARE(node != nullptr, !refused);
        if (node) plist_free(node);
    }
}

namespace {

// Each kind of list with the limits it must keep, as written here: a real
// list of that kind fits them, and nothing past them is let through.
struct Kind {
    const char* name;
    twplist::Bounds bounds;  // what the gate is handed for the kind
    int bytes;               // as sent or stored
    int values;              // once shared references are followed
    int expandedBytes;       // text and data, the same
    int valueBytes;          // one string, key or data value
    int references;          // character references in XML text
    qint64 referenceWork;    // each value's references times its bytes, summed
};
const Kind kKinds[] = {
    {"reply", twplist::kReply, 16 << 20, 65536, 4 << 20, 1 << 20, 65536, qint64(1) << 27},
    {"backup file", twplist::kBackupFile, 4 << 20, 32768, 2 << 20, 1 << 20, 65536, qint64(1) << 27},
    {"manifest record", twplist::kManifestRecord, 256 << 10, 4096, 1 << 20, 64 << 10, 65536, qint64(1) << 27},
};

// An XML array of `values` strings of `length` bytes, `references` of the
// first of them character references (the rest of each a plain letter).
QByteArray ReferencesPlist(int values, int length, int references)
{
    QByteArray out = "<plist><array>";
    for (int v = 0; v < values; ++v) {
        const int here = references / values + (v < references % values ? 1 : 0);
        out += "<string>" + QByteArray("&lt;").repeated(here) + QByteArray(length - 4 * here, 'a') + "</string>";
    }
    return out + "</array></plist>";
}

// An array holding one value of valueBytes n times and one of tailBytes
// once.
QByteArray DataTimes(int n, int valueBytes, int tailBytes)
{
    QList<int> refs;
    for (int i = 0; i < n; ++i) refs << 1;
    refs << 2;
    BinaryPlist p;
    p.Add(BinaryPlist::Array(refs));
    p.Add(BinaryPlist::Data(QByteArray(valueBytes, 'd')));
    p.Add(BinaryPlist::Data(QByteArray(tailBytes, 't')));
    return p.Bytes();
}

}  // namespace

// Each kind of list is measured against its own bounds: bytes as sent or
// stored, values and bytes after shared references are followed, and the
// length of one value, in binary and in XML form.
void TestPlistGate::boundsOfEachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("refusal");
    const int none = int(twplist::Refusal::None), large = int(twplist::Refusal::TooLarge),
              tooLong = int(twplist::Refusal::TooLong);
    for (int kind = 0; kind < 3; ++kind) {
        const Kind& k = kKinds[kind];
        auto row = [&](const char* what, bool inside, const QByteArray& bytes, int refusal) {
            QTest::addRow("%s: %s %s", k.name, what, inside ? "at the bound" : "one past it")
                << kind << bytes << (inside ? none : refusal);
        };
        for (const bool inside : {true, false}) {
            const int over = inside ? 0 : 1;
            // Padding in a comment: bytes of the file, not of any value.
            const QByteArray head = "<plist><string>a</string></plist><!--";
            row("bytes", inside, head + QByteArray(k.bytes - head.size() - 3 + over, ' ') + "-->", large);
            row("values", inside, twtest::RepeatedValuePlist(k.values - 1 + over, BinaryPlist::Ascii("v")), large);
            const int times = k.expandedBytes / k.valueBytes;
            row("expanded bytes", inside, DataTimes(times, k.valueBytes, over), large);
            row("binary value", inside,
                twtest::OneEntryPlist(BinaryPlist::Ascii("k"), BinaryPlist::Data(QByteArray(k.valueBytes + over, 'd'))),
                tooLong);
            row("XML value", inside, "<plist><string>" + QByteArray(k.valueBytes + over, 's') + "</string></plist>",
                tooLong);
            row("XML value in parts", inside,
                "<plist><data>" + QByteArray(k.valueBytes / 2, 'A') + "<![CDATA[" +
                    QByteArray(k.valueBytes - k.valueBytes / 2 + over, 'B') + "]]></data></plist>",
                tooLong);
        }
        for (const bool inside : {true, false}) {
            const int over = inside ? 0 : 1;
            // References: as many as the kind allows, in values of 256
            // bytes (where its bytes hold that many); and as dear as it
            // allows, in one value as long as it may be.
            if (qint64(k.references) * 4 + 4096 < k.bytes)
                row("references", inside, ReferencesPlist(k.references / 64, 256, k.references + over),
                    int(twplist::Refusal::References));
            const int length = k.valueBytes;
            row("references times their value's bytes", inside,
                ReferencesPlist(1, length, int(k.referenceWork / length) + over), int(twplist::Refusal::References));
        }
        // More than a file's record holds, far fewer than a backup file may.
        QTest::addRow("%s: 5,000 values", k.name)
            << kind << twtest::RepeatedValuePlist(4999, BinaryPlist::Ascii("v")) << (k.values < 5000 ? large : none);
    }
}

void TestPlistGate::boundsOfEachKind()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, refusal);
    QCOMPARE(int(twplist::Check(bytes.constData(), size_t(bytes.size()), kKinds[kind].bounds)), refusal);
}

// A binary list's trailer may declare far more objects than anything
// refers to: the gate measures only what is reached, and a declared count
// past the kind's values is refused before anything is kept per object.
// Whatever the list, the gate's own heap stays small.
void TestPlistGate::declaredObjectsCostNothingPastTheBound_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("refusal");
    const int none = int(twplist::Refusal::None), large = int(twplist::Refusal::TooLarge);
    // The list is 42 bytes besides its offset table of one byte an object.
    for (int kind = 0; kind < 3; ++kind) {
        const Kind& k = kKinds[kind];
        QTest::addRow("%s: declared as many as its values", k.name)
            << kind << twtest::PaddedTablePlist(quint64(k.values)) << none;
        QTest::addRow("%s: declared one more than its values", k.name)
            << kind << twtest::PaddedTablePlist(quint64(k.values) + 1) << large;
        QTest::addRow("%s: table padded to its bytes", k.name)
            << kind << twtest::PaddedTablePlist(quint64(k.bytes) - 42) << large;
    }
}

void TestPlistGate::declaredObjectsCostNothingPastTheBound()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, refusal);
    // Tens of bytes for each of a reply's values would still pass.
    constexpr size_t kMostHeap = size_t(4) << 20;
    const size_t before = heap::Reset();
    const auto got = twplist::Check(bytes.constData(), size_t(bytes.size()), kKinds[kind].bounds);
    const size_t taken = heap::g_peak - before;
    QVERIFY2(taken <= kMostHeap, qPrintable(QString("%1 bytes of heap").arg(taken)));
    QCOMPARE(int(got), refusal);
}

namespace {

// Each shape, made when its rows run.
struct Shape {
    const char* name;
    std::function<QByteArray()> make;
};
const Shape kShapes[] = {
    // Each of the XML shapes inside 4 MiB, the least byte bound of the
    // readers that take XML.
    {"300,000 attributes of a value", [] { return twtest::XmlAttributesPlist(300000, false); }},
    {"300,000 attributes of the list", [] { return twtest::XmlAttributesPlist(300000, true); }},
    {"500,000 elements", [] { return twtest::XmlRepeatedPlist("<true/>", 500000); }},
    {"500,000 comments", [] { return twtest::XmlRepeatedPlist("<!---->", 500000); }},
    {"500,000 instructions", [] { return twtest::XmlRepeatedPlist("<?a?>", 500000); }},
    {"binary array of 65,000 integers", [] { return twtest::WideBinaryPlist(65000, false); }},
    {"binary array of 65,000 references", [] { return twtest::WideBinaryPlist(65000, true); }},
    {"purchase list of 3,000 books", [] { return twtest::BooksList(3000); }},
    // Character references, which libplist unescapes by moving the rest of
    // their value for each: just under 4 MiB of them, in long values and
    // in short ones.
    {"4 MiB of references in four values",
     [] { return "<plist><array>" + QByteArray("<string>" + QByteArray("&lt;").repeated(262000) + "</string>").repeated(4)
                 + "</array></plist>"; }},
    {"4 MiB of references in 16,384 values",
     [] { return "<plist><array>" + QByteArray("<string>" + QByteArray("&lt;").repeated(58) + "</string>").repeated(16384)
                 + "</array></plist>"; }},
};

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every reader of property lists in the program and its backup tool, as
// each is called: true when it read the list.
struct Reader {
    const char* name;
    std::function<bool(const QByteArray& list, const QString& folder)> read;
};
const Reader kReaders[] = {
    // Converted to the program's values and back, as the fuzz target takes
    // it: what the program sends a phone goes through the same conversion.
    {"phone's reply",
     [](const QByteArray& list, const QString&) {
         plist_t node = nullptr;
         plist_from_memory(list.constData(), uint32_t(list.size()), &node);
         if (!node) return false;
         CFTypeRef value = twusb::ToCF(node);
         plist_free(node);
         if (!value) return false;
         plist_t back = twusb::ToPlist(value);
         CFRelease(value);
         if (back) plist_free(back);
         return back != nullptr;
     }},
    {"tool's backup file",
     [](const QByteArray& list, const QString&) {
         bool ok = false;
         twbackup::ParsePlist(list, &ok, twplist::kBackupFile);
         return ok;
     }},
    {"tool's restore list",
     [](const QByteArray& list, const QString& folder) {
         twbackup::RestoreList read;
         int code = 0;
         // Without a manifest beside it the list is read and then refused.
         return WriteFile(folder + '/' + QLatin1String(tw::kRestoreListName), list) &&
                twbackup::ReadRestoreList(folder, &read, &code);
     }},
    {"window's Info.plist",
     [](const QByteArray& list, const QString& folder) {
         if (!WriteFile(folder + "/Info.plist", list)) return false;
         CBackupReader reader;
         QString name, date, serial, version, type;
         reader.ReadInfoPlist(folder, name, date, serial, version, type);
         return reader.LastError().isEmpty();
     }},
    {"contacts' manifest record",
     [](const QByteArray& list, const QString&) {
         bool ok = false;
         twplist::Refusal refusal = twplist::Refusal::None;
         twbackup::UpdatedFileBlob(list, 4096, QByteArray(20, '\x01'), &ok, &refusal);
         return ok;
     }},
    {"books list",
     [](const QByteArray& list, const QString& folder) {
         TiXmlDocument doc;
         return WriteFile(folder + "/Books_Purchases.plist", list) &&
                amd::plist::Load(folder + "/Books_Purchases.plist", &doc, nullptr);
     }},
};
constexpr int kBooksReader = 5;
constexpr int kBooksShape = 7;

}  // namespace

// Every shape of the hostile lists above, through every reader that takes
// such a list (the phone's replies, the backup tool's, the window's, the
// contacts' and the books'): each is refused, or read, for a few tens of MB
// and well under a second of processor time. A real purchase list of some
// thousands of books is read.
void TestPlistGate::eachReaderCostsLittle_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("reader");
    for (int shape = 0; shape < int(std::size(kShapes)); ++shape)
        for (int reader = 0; reader < int(std::size(kReaders)); ++reader)
            QTest::addRow("%s, %s", kShapes[shape].name, kReaders[reader].name) << shape << reader;
}

void TestPlistGate::eachReaderCostsLittle()
{
    QFETCH(int, shape);
    QFETCH(int, reader);
    const QByteArray list = kShapes[shape].make();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    twtest::PeakMemory memory;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const bool read = kReaders[reader].read(list, folder.path());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const qint64 growth = memory.Growth();
    QVERIFY(memory.Started() || twtest::kSanitized);
    // The list's own copies (a few MB) included; the faults these shapes
    // found cost hundreds of MB to GBs.
    QVERIFY2(!memory.Started() || growth <= (64 << 20), qPrintable(QString("%1 MB").arg(growth >> 20)));
    // A healthy reader takes a few hundred ms at most; the faults took
    // from 6 s to many minutes.
    const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    QVERIFY2(seconds < (twtest::kSanitized ? 15 : 3), qPrintable(QString("%1 s").arg(seconds)));
    if (reader == kBooksReader && shape == kBooksShape) QVERIFY(read);
}

// The conversion of a phone's reply and back costs in proportion to the
// reply: ten times the values cost about ten times the processor time,
// measured in the same process against the smaller reply, so the machine's
// load does not decide. A cost that grows with the square of the values
// (a library's array grown a step at a time, moved as a whole each time)
// costs a hundred times.
void TestPlistGate::replyConversionGrowsInProportion_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("integers") << false;
    QTest::newRow("references to one string") << true;
}

void TestPlistGate::replyConversionGrowsInProportion()
{
    QFETCH(bool, shared);
    // The least of a few runs: what the conversion itself takes.
    auto cost = [](const QByteArray& list) {
        double least = 1e9;
        for (int run = 0; run < 3; ++run) {
            timespec start{}, end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            const bool read = kReaders[0].read(list, QString());
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            if (!read) return -1.0;
            least = qMin(least, double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9);
        }
        return least;
    };
    const double small = cost(twtest::WideBinaryPlist(6500, shared));
    const double large = cost(twtest::WideBinaryPlist(65000, shared));
    QVERIFY(small >= 0 && large >= 0);
    QVERIFY2(large < 30 * qMax(small, 1e-4),
             qPrintable(QString("6,500 values: %1 ms, 65,000: %2 ms").arg(small * 1e3).arg(large * 1e3)));
}

QTEST_MAIN(TestPlistGate)
#include "tst_plist_gate.moc"
