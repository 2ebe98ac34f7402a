#include "backup/AttributedBody.h"

#include <QVector>

#include <cstdint>
#include <cstring>

namespace twbackup {

namespace {

// Marker bytes where a number, a shared text or an object may stand.
constexpr unsigned char kInt16 = 0x81;
constexpr unsigned char kInt32 = 0x82;
constexpr unsigned char kNew = 0x84;
constexpr unsigned char kNil = 0x85;
constexpr unsigned char kFirstReference = 0x92;  // 0x92 + n: the n-th of its table
constexpr unsigned char kLastMarker = 0x91;      // 0x81 to 0x91 are markers, never a one-byte number

constexpr char kSignature[] = "streamtyped";
constexpr int kSignatureLength = sizeof(kSignature) - 1;

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_p(reinterpret_cast<const unsigned char*>(bytes.constData())), m_end(m_p + bytes.size())
    {
    }

    bool Byte(unsigned char* out)
    {
        if (m_p >= m_end) return false;
        *out = *m_p++;
        return true;
    }
    int Left() const { return int(m_end - m_p); }

    // A number: one signed byte, or a marker and two or four bytes.
    bool Number(qint64* out)
    {
        unsigned char b = 0;
        if (!Byte(&b)) return false;
        return NumberFrom(b, out);
    }
    bool NumberFrom(unsigned char b, qint64* out)
    {
        if (b == kInt16 || b == kInt32) {
            const int width = b == kInt16 ? 2 : 4;
            if (Left() < width) return false;
            quint32 value = 0;
            for (int i = 0; i < width; ++i) value |= quint32(m_p[i]) << (8 * i);
            m_p += width;
            *out = width == 2 ? qint64(qint16(quint16(value))) : qint64(qint32(value));
            return true;
        }
        if (b >= kInt16 && b <= kLastMarker) return false;  // a marker where a number belongs
        *out = qint64(qint8(b));
        return true;
    }

    // n bytes as they stand; false when fewer are left.
    bool Bytes(qint64 n, QByteArray* out)
    {
        if (n < 0 || n > Left()) return false;
        *out = QByteArray(reinterpret_cast<const char*>(m_p), int(n));
        m_p += n;
        return true;
    }

    // A shared text (a type, a class name): new (its length and bytes),
    // none, or one met before.
    bool SharedText(QByteArray* out)
    {
        unsigned char b = 0;
        if (!Byte(&b)) return false;
        if (b == kNil) {
            out->clear();
            return true;
        }
        if (b == kNew) {
            qint64 n = 0;
            if (!Number(&n) || !Bytes(n, out)) return false;
            m_texts.append(*out);
            return true;
        }
        if (b < kFirstReference) return false;
        const int index = b - kFirstReference;
        if (index >= m_texts.size()) return false;
        *out = m_texts.at(index);
        return true;
    }

    // The class of a new object, up to the first class met before or none:
    // whether it is a string class (its own name or a superclass's).
    bool ClassChain(bool* isString)
    {
        *isString = false;
        const int first = m_objects.size();  // the classes this chain brings
        // Every class below a string class is one too (met again later by
        // its number).
        auto stringFrom = [&](int end) {
            if (*isString) return;
            *isString = true;
            for (int i = first; i < end; ++i) m_objects[i] = Kind::StringClass;
        };
        // Each class takes bytes of the blob: the walk ends with it.
        for (;;) {
            unsigned char b = 0;
            if (!Byte(&b)) return false;
            if (b == kNil) return true;
            if (b >= kFirstReference) {
                const int index = b - kFirstReference;
                if (index >= m_objects.size() || m_objects.at(index) == Kind::Object) return false;
                if (m_objects.at(index) == Kind::StringClass) stringFrom(m_objects.size());
                return true;
            }
            if (b != kNew) return false;
            QByteArray name;
            qint64 version = 0;
            if (!SharedText(&name) || name.isEmpty() || !Number(&version)) return false;
            m_objects.append(Kind::Class);
            if (name == "NSString" || name == "NSMutableString") {
                stringFrom(m_objects.size());
                m_objects.last() = Kind::StringClass;
            }
        }
    }

    // The first string of the object that starts here (its type, "@",
    // read already): the object's own bytes when it is a string, else the
    // first string of the first object it holds.
    BodyResult FirstString(int nesting, QString* text)
    {
        unsigned char b = 0;
        if (!Byte(&b)) return BodyResult::Damaged;
        // Where the text belongs stands a new object: none, or one met
        // before, holds no text of its own.
        if (b != kNew) return BodyResult::Damaged;
        m_objects.append(Kind::Object);
        bool isString = false;
        if (!ClassChain(&isString)) return BodyResult::Damaged;
        QByteArray type;
        if (!SharedText(&type)) return BodyResult::Damaged;
        if (isString) {
            qint64 n = 0;
            QByteArray bytes;
            if (type != "+" || !Number(&n) || !Bytes(n, &bytes)) return BodyResult::Damaged;
            *text = QString::fromUtf8(bytes);
            return BodyResult::Text;
        }
        // Each object holding another is one call deeper: a blob of
        // objects nested a million deep would run off the end of the stack.
        if (type != "@" || nesting + 1 >= kMaxObjectNesting) return BodyResult::Damaged;
        return FirstString(nesting + 1, text);
    }

private:
    enum class Kind : unsigned char { Object, Class, StringClass };
    const unsigned char* m_p;
    const unsigned char* const m_end;
    // What has been met so far, by number: the texts, and the objects and
    // classes (one table, in the order met). The walk stops at the first
    // string, so both stay a few entries long.
    QVector<QByteArray> m_texts;
    QVector<Kind> m_objects;
};

}  // namespace

BodyResult AttributedBodyText(const QByteArray& blob, QString* pText)
{
    if (blob.size() > kMaxAttributedBodyBytes) return BodyResult::TooLarge;
    Reader in(blob);
    unsigned char version = 0, length = 0;
    QByteArray signature;
    if (!in.Byte(&version) || !in.Byte(&length) || length != kSignatureLength || !in.Bytes(length, &signature) ||
        signature != kSignature)
        return BodyResult::NotTypedStream;
    qint64 system = 0;
    QByteArray type;
    if (version != 4 || !in.Number(&system) || !in.SharedText(&type) || type != "@") return BodyResult::Damaged;
    QString text;
    const BodyResult result = in.FirstString(0, &text);
    if (result == BodyResult::Text && pText) *pText = text;
    return result;
}

}  // namespace twbackup
