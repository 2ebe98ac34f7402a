// Our core-foundation library through the entry points the program binds.
#include "PlatformBinding.h"

#include <QtTest>

#include <cstring>

// Qt Test runs the private slots in declaration order, with initTestCase first and cleanupTestCase
// last. All slots share the single binding cf, so every slot depends on the Load done in
// initTestCase.
class TestCoreFoundation : public QObject {
    Q_OBJECT
    PlatformBinding cf;
    // Baseline of the library's live-object counter, taken after Load. cleanupTestCase compares
    // against it, so any slot that creates an object without releasing it shows up there.
    long m_liveAtStart = 0;

    // Capacity 0 means no size limit. The CFType callbacks retain keys and values and compare keys
    // by content. The caller owns the returned dictionary.
    CFMutableDictionaryRef NewDict()
    {
        return cf.CFDictionaryCreateMutable(*cf.kCFAllocatorDefault, 0, cf.kCFTypeDictionaryKeyCallBacks, cf.kCFTypeDictionaryValueCallBacks);
    }
    // The value is read through a pointer to the local parameter during the call. The caller owns
    // the returned number.
    CFNumberRef Num64(int64_t v) { return cf.CFNumberCreate(*cf.kCFAllocatorDefault, kCFNumberSInt64Type, &v); }

private slots:
    void initTestCase()
    {
        // Aborts the whole run on failure, since every other slot calls through the bound members.
        QVERIFY(cf.Load());
        m_liveAtStart = cf.TwCFLiveObjectCount();
    }

    // utf16Length counts UTF-16 units, not bytes. "照片" is 6 UTF-8 bytes but 2 units, and "a😀b" is
    // 6 bytes but 4 units, because the emoji is a surrogate pair.
    void strings_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<int>("utf16Length");
        QTest::newRow("ascii") << QByteArray("DCIM") << 4;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("latin") << QByteArray("Käsekuchen für Jürgen") << 21;
        QTest::newRow("cjk") << QByteArray("照片") << 2;
        QTest::newRow("surrogate pair") << QByteArray("a😀b") << 4;
    }
    void strings()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(int, utf16Length);
        CFStringRef s = cf.Str(utf8.constData());
        QVERIFY(s);
        QCOMPARE(cf.CFGetTypeID(s), cf.CFStringGetTypeID());
        QCOMPARE(cf.CFStringGetLength(s), CFIndex(utf16Length));
        // The program's buffer: length * 3 + 1 bytes always suffices.
        QByteArray buf(utf16Length * 3 + 1, 'x');
        // The buffer is pre-filled with 'x', so a missing terminator would leave trailing x's and
        // make the next comparison fail.
        QVERIFY(cf.CFStringGetCString(s, buf.data(), buf.size(), kCFStringEncodingUTF8));
        QCOMPARE(QByteArray(buf.constData()), utf8);
        // The string is required to hand out its UTF-8 text directly, not only through a copying
        // conversion.
        QCOMPARE(QByteArray(cf.CFStringGetCStringPtr(s, kCFStringEncodingUTF8)), utf8);
        // One byte short of the terminator fails instead of cutting.
        if (!utf8.isEmpty()) {
            // The buffer size is exactly the byte length, so there is no room for the terminator.
            // The empty row is skipped because it would need a zero-sized buffer.
            QByteArray small(utf8.size(), 'x');
            QVERIFY(!cf.CFStringGetCString(s, small.data(), small.size(), kCFStringEncodingUTF8));
        }
        // Equal by content, also to a constant string of the same text.
        CFStringRef t = cf.CFStringCreateWithBytes(*cf.kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.constData()),
                                                   utf8.size(), kCFStringEncodingUTF8, false);
        QVERIFY(cf.CFEqual(s, t));
        // The constant string is not released, because constant strings outlive releases, as
        // invalidText checks.
        QVERIFY(cf.CFEqual(s, cf.Const(utf8.constData())));
        cf.CFRelease(t);
        cf.CFRelease(s);
    }

    void invalidText()
    {
        // Str passes the creation result straight through, so a null here means the library
        // refused the bytes as UTF-8.
        QVERIFY(!cf.Str("\xC3\x28"));                          // broken sequence
        QVERIFY(!cf.Str("\xED\xA0\x80"));                      // a lone surrogate
        // The same high byte is valid in ISO Latin-1, and Text re-encodes it to UTF-8. Under ASCII
        // it is above 0x7F, so creation is expected to fail.
        CFStringRef latin = cf.CFStringCreateWithCString(*cf.kCFAllocatorDefault, "caf\xE9", kCFStringEncodingISOLatin1);
        QCOMPARE(cf.Text(latin), std::string("café"));
        cf.CFRelease(latin);
        QVERIFY(!cf.CFStringCreateWithCString(*cf.kCFAllocatorDefault, "caf\xE9", kCFStringEncodingASCII));
        // Constant strings are one object per text and survive releases.
        CFStringRef c = cf.Const("com.apple.afc");
        QCOMPARE(cf.Const("com.apple.afc"), c);
        // Releasing a constant string has no effect: c is still readable afterwards.
        cf.CFRelease(c);
        QCOMPARE(cf.Text(c), std::string("com.apple.afc"));
    }

    // value is used only by the float row. asInt64 supplies the integer rows and is also the
    // expected 64-bit result for every row, so 1.5 is expected to truncate to 1. valueText is the
    // expected text in the description: integers carry a sign, and the float is printed with 20
    // decimals.
    void numbers_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("asInt64");
        QTest::addColumn<QString>("valueText");
        QTest::newRow("sint64 big") << int(kCFNumberSInt64Type) << 0.0 << qint64(64000000000LL) << "+64000000000";
        QTest::newRow("sint32 negative") << int(kCFNumberSInt32Type) << 0.0 << qint64(-7) << "-7";
        QTest::newRow("float32") << int(kCFNumberFloat32Type) << 1.5 << qint64(1) << "+1.50000000000000000000";
    }
    void numbers()
    {
        QFETCH(int, type);
        QFETCH(double, value);
        QFETCH(qint64, asInt64);
        QFETCH(QString, valueText);
        CFNumberRef n;
        // CFNumberCreate reads the value at the pointer in the width of the declared type, so each
        // branch stores the value in a variable of exactly that size.
        if (type == kCFNumberFloat32Type) {
            float f = float(value);
            n = cf.CFNumberCreate(*cf.kCFAllocatorDefault, type, &f);
        } else if (type == kCFNumberSInt32Type) {
            int32_t i = int32_t(asInt64);
            n = cf.CFNumberCreate(*cf.kCFAllocatorDefault, type, &i);
        } else {
            int64_t i = asInt64;
            n = cf.CFNumberCreate(*cf.kCFAllocatorDefault, type, &i);
        }
        QCOMPARE(cf.CFGetTypeID(n), cf.CFNumberGetTypeID());
        int64_t out = 0;
        // Always read back as signed 64-bit, whatever type was stored; a 32-bit -7 must widen to
        // -7.
        cf.CFNumberGetValue(n, kCFNumberSInt64Type, &out);
        QCOMPARE(qint64(out), asInt64);
        // The description carries the value between "{value = " and ", type = ".
        CFStringRef d = cf.CFCopyDescription(n);
        QString text = QString::fromStdString(cf.Text(d));
        int v = text.indexOf("{value =");
        int t = text.indexOf(", type = ");
        // v > 0 requires some text, such as the object prefix, before "{value =".
        QVERIFY2(v > 0 && t > v, qPrintable(text));
        // The offset 9 skips the 8 characters of "{value =" plus the following space. In
        // "...{value = -7, type = ..." the slice runs from the sign up to the comma and gives
        // "-7".
        QCOMPARE(text.mid(v + 9, t - v - 9), valueText);
        cf.CFRelease(d);
        cf.CFRelease(n);
    }

    // The keys are neither alphabetical nor case-uniform and include a non-ASCII one, so the order
    // check below can only pass if insertion order is kept rather than a sorted one.
    void dictionaries()
    {
        CFMutableDictionaryRef d = NewDict();
        const char* keys[] = {"zeta", "alpha", "Mid", "émile"};
        for (int i = 0; i < 4; ++i) {
            CFStringRef k = cf.Str(keys[i]);
            CFNumberRef v = Num64(i);
            cf.CFDictionaryAddValue(d, k, v);
            cf.CFRelease(k);  // the dictionary keeps its own references
            cf.CFRelease(v);
        }
        // Adding an existing key changes nothing.
        CFNumberRef other = Num64(99);
        // The constant "alpha" equals the earlier key by content, so CFDictionaryAddValue keeps
        // the existing value 1 and does not replace it.
        cf.CFDictionaryAddValue(d, cf.Const("alpha"), other);
        cf.CFRelease(other);
        QCOMPARE(cf.CFDictionaryGetCount(d), CFIndex(4));
        // Lookup by content with a different string object.
        CFStringRef probe = cf.Str("alpha");
        // "alpha" was inserted second, at index 1, so its value is 1.
        QCOMPARE(cf.Int(cf.CFDictionaryGetValue(d, probe)), int64_t(1));
        cf.CFRelease(probe);
        // A key that is not present yields null, not kCFNull.
        QVERIFY(!cf.CFDictionaryGetValue(d, cf.Const("missing")));
        // Entries come back in insertion order.
        const void* ks[4];
        const void* vs[4];
        cf.CFDictionaryGetKeysAndValues(d, ks, vs);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(cf.Text(ks[i]), std::string(keys[i]));
            QCOMPARE(cf.Int(vs[i]), int64_t(i));
        }
        // The copy holds its own references, so its values stay valid after d is released two
        // lines later.
        CFDictionaryRef copy = cf.CFDictionaryCreateCopy(*cf.kCFAllocatorDefault, d);
        QVERIFY(cf.CFEqual(copy, d));
        cf.CFRelease(d);
        // "émile" was inserted fourth, so its value is 3; looking it up with a constant string
        // shows that non-ASCII keys match by content.
        QCOMPARE(cf.Int(cf.CFDictionaryGetValue(copy, cf.Const("émile"))), int64_t(3));
        cf.CFRelease(copy);

        // Null callbacks: keys compared by pointer, values not retained.
        CFMutableDictionaryRef raw = cf.CFDictionaryCreateMutable(*cf.kCFAllocatorDefault, 0, nullptr, nullptr);
        // Static storage gives one fixed address, used as both key and value.
        static const char a[] = "a";
        cf.CFDictionaryAddValue(raw, a, a);
        QCOMPARE(cf.CFDictionaryGetValue(raw, a), static_cast<const void*>(a));
        // "b" is a different pointer, so it misses even though it is never compared by content.
        QVERIFY(!cf.CFDictionaryGetValue(raw, "b"));
        cf.CFRelease(raw);
    }

    void arrays()
    {
        CFMutableArrayRef a = cf.CFArrayCreateMutable(*cf.kCFAllocatorDefault, 0, cf.kCFTypeArrayCallBacks);
        for (int i = 0; i < 3; ++i) {
            CFNumberRef n = Num64(i);
            cf.CFArrayAppendValue(a, n);
            cf.CFRelease(n);
        }
        CFNumberRef ten = Num64(10);
        cf.CFArrayInsertValueAtIndex(a, 1, ten);  // 0 10 1 2
        cf.CFArraySetValueAtIndex(a, 3, ten);     // 0 10 1 10
        cf.CFRelease(ten);
        cf.CFArrayRemoveValueAtIndex(a, 0);       // 10 1 10
        QCOMPARE(cf.CFArrayGetCount(a), CFIndex(3));
        // Zero-filled, so a slot that CFArrayGetValues fails to write reads as null and Int gives
        // 0.
        const void* vals[3] = {};
        // The range is {location, length}: it copies all three remaining values.
        cf.CFArrayGetValues(a, CFRange{0, 3}, vals);
        QCOMPARE(cf.Int(vals[0]), int64_t(10));
        QCOMPARE(cf.Int(vals[1]), int64_t(1));
        QCOMPARE(cf.Int(vals[2]), int64_t(10));
        // Index 3 is one past the end, and the test expects null there instead of a failure.
        QVERIFY(!cf.CFArrayGetValueAtIndex(a, 3));
        // The constant strings are not released; the fixed array retains them through its
        // callbacks.
        const void* items[] = {cf.Const("x"), cf.Const("y")};
        CFArrayRef fixed = cf.CFArrayCreate(*cf.kCFAllocatorDefault, items, 2, cf.kCFTypeArrayCallBacks);
        QCOMPARE(cf.CFGetTypeID(fixed), cf.CFArrayGetTypeID());
        // The arrays differ in length and contents, so they must compare unequal.
        QVERIFY(!cf.CFEqual(fixed, a));
        cf.CFRelease(fixed);
        cf.CFRelease(a);
    }

    void dataObjects()
    {
        // The NUL at index 3 and the explicit length 7 check that the data's length comes from the
        // size passed in, not from a terminator.
        QByteArray bytes("abc\0def", 7);
        QByteArray* heap = new QByteArray(bytes);
        CFDataRef d = cf.CFDataCreateWithBytesNoCopy(*cf.kCFAllocatorDefault, reinterpret_cast<const UInt8*>(heap->constData()),
                                                     heap->size(), *cf.kCFAllocatorDefault);
        delete heap;  // the caller keeps its buffer; the data object must not depend on it
        QCOMPARE(cf.CFDataGetLength(d), CFIndex(7));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cf.CFDataGetBytePtr(d)), 7), bytes);
        cf.CFRelease(d);
    }

    // The tree covers XML-special and non-ASCII text, a negative integer, an integer above 32
    // bits, a real, binary data with NUL and 0xff bytes, and an array holding an empty dictionary.
    void propertyListRoundTrip()
    {
        CFMutableDictionaryRef root = NewDict();
        CFStringRef text = cf.Str("a < b & c > d — Grüße");
        cf.CFDictionaryAddValue(root, cf.Const("Text"), text);
        cf.CFRelease(text);
        CFNumberRef neg = Num64(-5), big = Num64(9000000000LL);
        cf.CFDictionaryAddValue(root, cf.Const("Negative"), neg);
        cf.CFDictionaryAddValue(root, cf.Const("Big"), big);
        double pi = 3.25;
        CFNumberRef real = cf.CFNumberCreate(*cf.kCFAllocatorDefault, kCFNumberFloat64Type, &pi);
        cf.CFDictionaryAddValue(root, cf.Const("Real"), real);
        const char raw[] = {'\0', '\x01', '\xff', 'z'};
        // The null deallocator leaves raw owned by this function. raw stays in scope until after
        // root, which holds data, is released.
        CFDataRef data = cf.CFDataCreateWithBytesNoCopy(*cf.kCFAllocatorDefault, reinterpret_cast<const UInt8*>(raw), 4, nullptr);
        cf.CFDictionaryAddValue(root, cf.Const("Data"), data);
        CFMutableArrayRef list = cf.CFArrayCreateMutable(*cf.kCFAllocatorDefault, 0, cf.kCFTypeArrayCallBacks);
        cf.CFArrayAppendValue(list, cf.Const("one"));
        CFMutableDictionaryRef empty = NewDict();
        cf.CFArrayAppendValue(list, empty);
        cf.CFDictionaryAddValue(root, cf.Const("List"), list);
        // Releases only the test's own references; root and list keep theirs. text was released
        // earlier, and constant strings are never released.
        for (CFTypeRef v : {CFTypeRef(neg), CFTypeRef(big), CFTypeRef(real), CFTypeRef(data), CFTypeRef(list), CFTypeRef(empty)}) cf.CFRelease(v);

        CFDataRef xml = cf.CFPropertyListCreateXMLData(*cf.kCFAllocatorDefault, root);
        QVERIFY(xml);
        // Uses the explicit length, since the XML data is not required to end in a NUL.
        QByteArray text8(reinterpret_cast<const char*>(cf.CFDataGetBytePtr(xml)), int(cf.CFDataGetLength(xml)));
        QVERIFY(text8.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        QVERIFY(text8.contains("<plist version=\"1.0\">"));
        QVERIFY(text8.contains("<integer>-5</integer>"));
        // &, < and > must be escaped, while the dash and umlauts are written as raw UTF-8.
        QVERIFY(text8.contains("<string>a &lt; b &amp; c &gt; d — Grüße</string>"));
        // An empty dictionary is written in self-closing form.
        QVERIFY(text8.contains("<dict/>"));
        // "Text" was added first and "List" last, so their keys must appear in that order.
        QVERIFY(text8.indexOf("<key>Text</key>") < text8.indexOf("<key>List</key>"));  // insertion order

        CFStringRef error = nullptr;
        CFPropertyListRef back = cf.CFPropertyListCreateFromXMLData(*cf.kCFAllocatorDefault, xml, kCFPropertyListImmutable, &error);
        QVERIFY(back);
        QVERIFY(!error);
        // Deep equality, so the real, the data bytes and the nested containers must all come back
        // unchanged.
        QVERIFY(cf.CFEqual(back, root));
        cf.CFRelease(back);
        cf.CFRelease(xml);
        cf.CFRelease(root);
    }

    // The valid row combines a DOCTYPE, a comment, a boolean, a date, base64 data split by
    // whitespace, and character and entity references. The invalid rows cover structural, value
    // and size failures.
    void propertyListInput_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("valid");
        QTest::newRow("apple document") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<!-- c -->\n<dict>\n\t<key>On</key>\n"
            "\t<true/>\n\t<key>When</key>\n\t<date>2015-03-07T14:05:09Z</date>\n\t<key>Blob</key>\n\t<data>\n\tYWJj\n\t</data>\n"
            "\t<key>Esc</key><string>&#x263A;&amp;</string>\n</dict>\n</plist>\n") << true;
        QTest::newRow("unclosed") << QByteArray("<plist><dict><key>a</key><string>x</string></plist>") << false;
        QTest::newRow("key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>") << false;
        QTest::newRow("bad integer") << QByteArray("<plist><integer>12x</integer></plist>") << false;
        QTest::newRow("not xml") << QByteArray("hello") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // This document is well formed, yet the test requires it to be refused with an error, so
        // nesting depth must be bounded.
        QTest::newRow("nested 200000 deep") << "<plist>" + QByteArray("<array>").repeated(200000)
                                                   + QByteArray("</array>").repeated(200000) + "</plist>"
                                            << false;
    }
    void propertyListInput()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, valid);
        // The null deallocator leaves the bytes owned by xml, which outlives data in this slot.
        CFDataRef data = cf.CFDataCreateWithBytesNoCopy(*cf.kCFAllocatorDefault, reinterpret_cast<const UInt8*>(xml.constData()),
                                                        xml.size(), nullptr);
        CFStringRef error = nullptr;
        CFPropertyListRef v = cf.CFPropertyListCreateFromXMLData(*cf.kCFAllocatorDefault, data, kCFPropertyListImmutable, &error);
        // Result and error are exclusive: success leaves error null, and failure yields an error
        // string that the caller must release.
        QCOMPARE(v != nullptr, valid);
        QCOMPARE(error == nullptr, valid);
        if (valid) {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(v);
            // The four entries are On, When, Blob and Esc.
            QCOMPARE(cf.CFDictionaryGetCount(d), CFIndex(4));
            // The hex character reference and &amp; must both be decoded into UTF-8 text.
            QCOMPARE(cf.Text(cf.CFDictionaryGetValue(d, cf.Const("Esc"))), std::string("☺&"));
            CFDataRef blob = static_cast<CFDataRef>(cf.CFDictionaryGetValue(d, cf.Const("Blob")));
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(cf.CFDataGetBytePtr(blob)), int(cf.CFDataGetLength(blob))), QByteArray("abc"));
            // The date survives a write and read as the same instant.
            CFDataRef again = cf.CFPropertyListCreateXMLData(*cf.kCFAllocatorDefault, v);
            QVERIFY(QByteArray(reinterpret_cast<const char*>(cf.CFDataGetBytePtr(again)), int(cf.CFDataGetLength(again)))
                        .contains("<date>2015-03-07T14:05:09Z</date>"));
            cf.CFRelease(again);
            cf.CFRelease(v);
        } else {
            cf.CFRelease(error);
        }
        cf.CFRelease(data);
    }

    // Nested descriptions keep one entry per line, numbers in the form the
    // asset-metrics breakdown reads.
    void containerDescription()
    {
        CFMutableDictionaryRef d = NewDict();
        CFNumberRef a = Num64(123), b = Num64(4096);
        cf.CFDictionaryAddValue(d, cf.Const("Photo_PhysicalSize"), a);
        cf.CFDictionaryAddValue(d, cf.Const("Photo_Count"), b);
        CFStringRef desc = cf.CFCopyDescription(d);
        const QStringList lines = QString::fromStdString(cf.Text(desc)).split('\n', Qt::SkipEmptyParts);
        qint64 sum = 0;
        for (const QString& line : lines) {
            if (!line.contains("_PhysicalSize")) continue;
            int v = line.indexOf("{value =");
            int t = line.indexOf(", type = ");
            // The offset 10 skips "{value =", the space and the leading "+" that integers carry.
            // For example, "+123" gives "123". toLongLong returns 0 for text it cannot parse,
            // which would change the sum.
            sum += line.mid(v + 10, t - v - 10).toLongLong();
        }
        QCOMPARE(sum, qint64(123));
        // Two entries, one per line, plus at least one line around them.
        QVERIFY(lines.size() >= 3);
        cf.CFRelease(desc);
        cf.CFRelease(a);
        cf.CFRelease(b);
        cf.CFRelease(d);
    }

    void typesAndSingletons()
    {
        // Dereferencing the bound data symbols gives the singleton objects, which must be
        // non-null.
        QVERIFY(*cf.kCFNull);
        QVERIFY(*cf.kCFAllocatorDefault);
        QVERIFY(cf.CFGetTypeID(*cf.kCFNull) != cf.CFStringGetTypeID());
        QVERIFY(cf.CFEqual(*cf.kCFNull, *cf.kCFNull));
        const CFTypeID ids[] = {cf.CFStringGetTypeID(), cf.CFNumberGetTypeID(), cf.CFArrayGetTypeID(), cf.CFDictionaryGetTypeID()};
        // Checks every pair among the four type IDs for distinctness.
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) QVERIFY(ids[i] != ids[j]);
        QCOMPARE(cf.CFStringGetSystemEncoding(), CFStringEncoding(kCFStringEncodingUTF8));
        CFStringRef s = cf.Str("x");
        // CFRetain returns its argument, and the two releases balance the Str creation and this
        // retain.
        QCOMPARE(cf.CFRetain(s), CFTypeRef(s));
        cf.CFRelease(s);
        cf.CFRelease(s);
    }

    // Runs after all the other slots. A slot that fails a check returns before its own releases,
    // so a failure elsewhere can also make this count differ.
    void cleanupTestCase()
    {
        // Every object made above was released: nothing leaked.
        QCOMPARE(cf.TwCFLiveObjectCount(), m_liveAtStart);
    }
};

// Generates a main that creates a QCoreApplication only, with no GUI, and runs every slot of the
// class.
QTEST_GUILESS_MAIN(TestCoreFoundation)
#include "tst_corefoundation.moc"
