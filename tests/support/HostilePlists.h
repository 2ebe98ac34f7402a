// Small property lists of a hostile phone, built byte by byte: nested
// deep, expanding through shared references, a UTF-16 string or key
// holding U+0000, a list that holds itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace twtest {

// A binary property list from its objects (4-byte offsets and references).
class BinaryPlist {
public:
    int Add(const QByteArray& object)
    {
        m_objects << object;
        return m_objects.size() - 1;
    }
    static QByteArray BigEndian(quint64 v, int bytes)
    {
        QByteArray b(bytes, '\0');
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[i] = char(v & 0xFF);
        return b;
    }
    // A marker with its length: in the low nibble, or as a following integer.
    static QByteArray Marker(int kind, quint64 length)
    {
        if (length < 15) return QByteArray(1, char((kind << 4) | int(length)));
        return QByteArray(1, char((kind << 4) | 0xF)) + char(0x12) + BigEndian(length, 4);
    }
    static QByteArray Array(const QList<int>& refs)
    {
        QByteArray o = Marker(0xA, quint64(refs.size()));
        for (int r : refs) o += BigEndian(quint64(r), 4);
        return o;
    }
    static QByteArray Dict(const QList<int>& keys, const QList<int>& values)
    {
        QByteArray o = Marker(0xD, quint64(keys.size()));
        for (int r : keys) o += BigEndian(quint64(r), 4);
        for (int r : values) o += BigEndian(quint64(r), 4);
        return o;
    }
    static QByteArray Ascii(const QByteArray& text) { return Marker(0x5, quint64(text.size())) + text; }
    static QByteArray Data(const QByteArray& bytes) { return Marker(0x4, quint64(bytes.size())) + bytes; }
    static QByteArray Utf16(const QString& text)
    {
        QByteArray o = Marker(0x6, quint64(text.size()));
        for (QChar c : text) o += BigEndian(c.unicode(), 2);
        return o;
    }
    QByteArray Bytes(int top = 0) const
    {
        QByteArray out("bplist00");
        QList<quint64> offsets;
        for (const QByteArray& o : m_objects) {
            offsets << quint64(out.size());
            out += o;
        }
        const quint64 table = quint64(out.size());
        for (quint64 o : offsets) out += BigEndian(o, 4);
        out += QByteArray(6, '\0') + char(4) + char(4) + BigEndian(quint64(m_objects.size()), 8) +
               BigEndian(quint64(top), 8) + BigEndian(table, 8);
        return out;
    }

private:
    QList<QByteArray> m_objects;
};

// Where a list's own objects start: at the top, or (with a key) under
// that key of a dictionary.
inline int StartUnder(BinaryPlist& p, const QByteArray& key)
{
    if (key.isEmpty()) return 0;
    p.Add(BinaryPlist::Dict({1}, {2}));
    p.Add(BinaryPlist::Ascii(key));
    return 2;
}

// Arrays nested levels deep (levels containers on the way down, one more
// with a key).
inline QByteArray DeepBinaryPlist(int levels, const QByteArray& key = QByteArray())
{
    BinaryPlist p;
    const int first = StartUnder(p, key);
    for (int i = 0; i < levels; ++i)
        p.Add(i + 1 < levels ? BinaryPlist::Array({first + i + 1}) : BinaryPlist::Array({}));
    return p.Bytes();
}

inline QByteArray DeepXmlPlist(int levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + QByteArray("<array>").repeated(levels) +
           QByteArray("</array>").repeated(levels) + "</plist>\n";
}

// Arrays that each hold the next one twice, levels deep: a few hundred
// bytes that expand to 2^(levels + 1) values.
inline QByteArray SharedBinaryPlist(int levels, const QByteArray& key = QByteArray())
{
    BinaryPlist p;
    const int first = StartUnder(p, key);
    for (int i = 0; i < levels; ++i) p.Add(BinaryPlist::Array({first + i + 1, first + i + 1}));
    p.Add(BinaryPlist::Ascii("leaf"));
    return p.Bytes();
}

// The same, down to one data value of leafBytes: a few hundred bytes
// that expand to 2^levels copies of it.
inline QByteArray SharedDataPlist(int levels, int leafBytes)
{
    BinaryPlist p;
    for (int i = 0; i < levels; ++i) p.Add(BinaryPlist::Array({i + 1, i + 1}));
    p.Add(BinaryPlist::Data(QByteArray(leafBytes, 'd')));
    return p.Bytes();
}

// An array that holds one value refs times: refs + 1 values, and refs
// times the value's bytes, from 4 bytes a reference.
inline QByteArray RepeatedValuePlist(int refs, const QByteArray& value)
{
    QList<int> one;
    one.reserve(refs);
    for (int i = 0; i < refs; ++i) one << 1;
    BinaryPlist p;
    p.Add(BinaryPlist::Array(one));
    p.Add(value);
    return p.Bytes();
}

// A dictionary whose one key and value are given as objects.
inline QByteArray OneEntryPlist(const QByteArray& key, const QByteArray& value)
{
    BinaryPlist p;
    p.Add(BinaryPlist::Dict({1}, {2}));
    p.Add(key);
    p.Add(value);
    return p.Bytes();
}

// One string, under a trailer that declares `declared` objects: the offset
// table (one byte an entry) names the string again and again, and nothing
// refers to all but the first.
inline QByteArray PaddedTablePlist(quint64 declared)
{
    QByteArray out("bplist00");
    out += BinaryPlist::Ascii("v");
    const quint64 table = quint64(out.size());
    out += QByteArray(int(declared), char(8));
    out += QByteArray(6, '\0') + char(1) + char(1) + BinaryPlist::BigEndian(declared, 8) + BinaryPlist::BigEndian(0, 8) +
           BinaryPlist::BigEndian(table, 8);
    return out;
}

// An array that holds itself.
inline QByteArray SelfHoldingPlist()
{
    BinaryPlist p;
    p.Add(BinaryPlist::Array({0}));
    return p.Bytes();
}

// What a real XML list starts with.
inline QByteArray XmlHead()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
}

// An element holding count attributes of distinct names: the dictionary
// of an XML list, or (onPlist) its <plist> itself.
inline QByteArray XmlAttributesPlist(int count, bool onPlist)
{
    QByteArray attributes;
    for (int i = 0; i < count; ++i) attributes += " a" + QByteArray::number(i) + "=\"\"";
    return onPlist ? "<plist" + attributes + "><dict/></plist>\n" : XmlHead() + "<dict" + attributes + "/></plist>\n";
}

// An XML array of count copies of one piece of markup (an element, a
// comment, an instruction).
inline QByteArray XmlRepeatedPlist(const QByteArray& unit, int count)
{
    return XmlHead() + "<array>" + unit.repeated(count) + "</array></plist>\n";
}

// A binary array of count items: each an integer of its own, or (shared)
// each a reference to one string.
inline QByteArray WideBinaryPlist(int count, bool shared)
{
    BinaryPlist p;
    QList<int> refs;
    refs.reserve(count);
    for (int i = 0; i < count; ++i) refs << (shared ? 1 : i + 1);
    p.Add(BinaryPlist::Array(refs));
    if (shared) p.Add(BinaryPlist::Ascii("shared"));
    else
        for (int i = 0; i < count; ++i) p.Add(QByteArray(1, char(0x12)) + BinaryPlist::BigEndian(quint64(i), 4));
    return p.Bytes();
}

// A phone's purchase list of books: some 25 elements and 850 bytes a book.
inline QByteArray BooksList(int books)
{
    QByteArray out = XmlHead() + "<dict>\n\t<key>Books</key>\n\t<array>\n";
    for (int i = 0; i < books; ++i) {
        out += "\t\t<dict>\n";
        auto pair = [&](const char* key, const QByteArray& value) {
            out += "\t\t\t<key>" + QByteArray(key) + "</key>\n\t\t\t<string>" + value + "</string>\n";
        };
        pair("Artist", "Some Author Name");
        pair("Name", "A Book Title Number " + QByteArray::number(i));
        pair("Genre", "Fiction");
        pair("Path", QByteArray::number(i, 16).rightJustified(16, '0') + ".epub");
        pair("Persistent ID", QByteArray::number(qint64(i) * 7919, 16).rightJustified(16, '0'));
        pair("Package Hash", QByteArray::number(i, 16).rightJustified(32, '0'));
        pair("Kind", "ebook");
        pair("Item ID", QByteArray::number(1000000 + i));
        pair("Sort Name", "book title " + QByteArray::number(i));
        pair("Publication Date", "2019-01-01T00:00:00Z");
        pair("Page Progression Direction", "default");
        out += "\t\t\t<key>Inserted-By-iBooks</key>\n\t\t\t<true/>\n\t\t</dict>\n";
    }
    return out + "\t</array>\n</dict>\n</plist>\n";
}

}  // namespace twtest
