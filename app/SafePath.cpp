#include "app/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace amd {

namespace {

const int kMaxNameBytes = 255;

QString ReplaceUnsafe(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0
            || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    return out;
}

// Leading dots would hide the file (".. AC/DC.vcf"), and leading blanks
// only push the name out of sight in a listing: both go.
QString Visible(const QString& name)
{
    int start = 0;
    while (start < name.size() && (name.at(start) == QLatin1Char('.') || name.at(start).isSpace()))
        ++start;
    return name.mid(start);
}

bool IsSpecial(const QString& s)
{
    return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..");
}

// The longest start of s (never half a surrogate pair) whose UTF-8 form has
// at most maxBytes bytes, found in one pass: names from a device can be
// millions of characters long.
QString CutToBytes(const QString& s, int maxBytes)
{
    static const int kLoneSurrogateBytes = QString(QChar(0xd800)).toUtf8().size();
    int bytes = 0;
    int i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        int units = 1;
        int size = c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            units = 2;
            size = 4;
        } else if (c.isSurrogate()) {
            size = kLoneSurrogateBytes;
        }
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += units;
    }
    return s.left(i);
}

QString LimitLength(const QString& name)
{
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString ext = dot > 0 ? name.mid(dot) : QString();
    if (ext.toUtf8().size() > 32)
        ext.clear();
    const QString base = ext.isEmpty() ? name : name.left(dot);
    return CutToBytes(base, kMaxNameBytes - ext.toUtf8().size()) + ext;
}

} // namespace

QString SafePathComponent(const QString& name, const QString& fallback)
{
    QString out = LimitLength(Visible(ReplaceUnsafe(name)));
    if (!IsSpecial(out))
        return out;
    out = LimitLength(Visible(ReplaceUnsafe(fallback)));
    if (!IsSpecial(out))
        return out;
    return QStringLiteral("_");
}

bool IsInsideRoot(const QString& root, const QString& path)
{
    if (root.isEmpty() || path.isEmpty() || root.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    if (r == QLatin1String(".."))
        return false;
    if (p == r)
        return true;
    if (r == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    if (r == QLatin1String("."))
        return !p.startsWith(QLatin1Char('/')) && p != QLatin1String("..")
               && !p.startsWith(QLatin1String("../"));
    return p.startsWith(r + QLatin1Char('/'));
}

QString CheckedJoin(const QString& root, const QString& relative)
{
    if (root.isEmpty() || relative.contains(QChar(0)))
        return QString();
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!IsInsideRoot(root, joined))
        return QString();
    return joined;
}

QString MakeFolders(const QString& root, const QString& relative)
{
    if (root.isEmpty() || !QDir().mkpath(root))
        return QString();
    QString folder = QDir::cleanPath(root);
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QString();
        folder += (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST)
            return QString();
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QString();
    }
    return folder;
}

QString NumberedPath(const QString& path, quint64 n)
{
    if (n == 0)
        return path;
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    return fi.path() + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + ext;
}

QString UniqueFilePath(const QString& path, QSet<QString>* taken)
{
    auto isFree = [taken](const QString& candidate) {
        if (taken && taken->contains(QDir::cleanPath(candidate)))
            return false;
        const QFileInfo fi(candidate);
        // A dangling link does not "exist" but writing through it would
        // create its target somewhere else: treat it as taken.
        return !fi.exists() && !fi.isSymLink();
    };
    QString chosen;
    for (quint64 n = 0;; ++n) {
        chosen = NumberedPath(path, n);
        if (isFree(chosen))
            break;
    }
    if (taken)
        taken->insert(QDir::cleanPath(chosen));
    return chosen;
}

QString ShownDeviceName(const QString& name)
{
    QString shown;
    shown.reserve(name.size());
    bool gap = false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool direction = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
                               (u >= 0x2066 && u <= 0x2069);
        if (direction)
            continue;
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            gap = true;
            continue;
        }
        if (gap && !shown.isEmpty())
            shown += QLatin1Char(' ');
        gap = false;
        shown += c;
    }
    return shown;
}

} // namespace amd
