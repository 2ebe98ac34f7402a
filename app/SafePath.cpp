/*
 * Turns names from outside into one path component each, checks lexical joins against a root,
 * makes export folders a level at a time without following links, and picks numbered file names
 * that overwrite nothing. SafePathComponent runs a name through ReplaceUnsafe, Visible and
 * LimitLength in that order, then the fallback the same way. MakeFoldersAt does the making for
 * both MakeFolders and MakeExportFolder and reports the level at fault with a system error code.
 * MakeExportFolder checks by writing with FolderWriteProblem before and after it. UniqueFilePath
 * walks NumberedPath upward from 0, and a shared taken set keeps one run's names apart.
 */
#include "app/SafePath.h"

#include "platform/common/DisplayName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace amd {

namespace {

// The limit in UTF-8 bytes, shared by LimitLength and NumberedPath so a numbered name stays as
// short as the name it came from.
const int kMaxNameBytes = 255;

QString ReplaceUnsafe(const QString& name)
{
    QString out;
    out.reserve(name.size());
    // Each UTF-16 unit is looked at alone; surrogate halves are not Other_Control, so pairs pass
    // through whole.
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
    // "..AC" becomes "AC", while "..." becomes empty and so counts as special, which sends the
    // caller to the fallback.
    while (start < name.size() && (name.at(start) == QLatin1Char('.') || name.at(start).isSpace()))
        ++start;
    return name.mid(start);
}

bool IsSpecial(const QString& s)
{
    // An empty result, "." or ".." would name the folder itself or its parent, not a file in it.
    return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..");
}

// The longest start of s (never half a surrogate pair) whose UTF-8 form has
// at most maxBytes bytes, found in one pass: names from a device can be
// millions of characters long.
QString CutToBytes(const QString& s, int maxBytes)
{
    // Taken from Qt's own encoder, so the count agrees with what toUtf8 makes of a lone half.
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
        // For s "aé" and maxBytes 2, "a" takes 1 byte, "é" would bring the total to 3, and the
        // loop stops, giving "a".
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
    // dot > 0 leaves a name that starts with its only dot without an extension; an extension over
    // 32 bytes is dropped and cut like the rest of the name.
    QString ext = dot > 0 ? name.mid(dot) : QString();
    if (ext.toUtf8().size() > 32)
        ext.clear();
    const QString base = ext.isEmpty() ? name : name.left(dot);
    // A 300-byte base with ".vcf" keeps 251 bytes of base plus the 4 of ".vcf", exactly 255.
    return CutToBytes(base, kMaxNameBytes - ext.toUtf8().size()) + ext;
}

} // namespace

QString SafePathComponent(const QString& name, const QString& fallback)
{
    // The length is cut last, so it counts the bytes of the final name; the cut keeps a start of
    // the name, so it never brings back a leading dot.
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
    // A NUL would cut the C string the system sees, so such a path is never inside.
    if (root.isEmpty() || path.isEmpty() || root.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    // A root of ".." says nothing certain lexically, so nothing is inside it.
    if (r == QLatin1String(".."))
        return false;
    if (p == r)
        return true;
    // "/" needs its own case, since r + "/" would be "//".
    if (r == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    // For root ".", "a/b" is inside, while "/a", ".." and "../a" are not.
    if (r == QLatin1String("."))
        return !p.startsWith(QLatin1Char('/')) && p != QLatin1String("..")
               && !p.startsWith(QLatin1String("../"));
    // The added slash keeps "/data" from taking "/database".
    return p.startsWith(r + QLatin1Char('/'));
}

QString CheckedJoin(const QString& root, const QString& relative)
{
    if (root.isEmpty() || relative.contains(QChar(0)))
        return QString();
    // An absolute relative part such as "/a/b" gives root//a/b, which cleans to root/a/b; a part
    // that climbs with ".." cleans to a path outside, refused below.
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!IsInsideRoot(root, joined))
        return QString();
    return joined;
}

namespace {

// MakeFolders, telling the level that failed and the error when it does.
QString MakeFoldersAt(const QString& root, const QString& relative, QString* failedAt, int* error,
                      bool makeRoot = true)
{
    *error = 0;
    *failedAt = root;
    if (root.isEmpty()) {
        *error = ENOENT;
        return QString();
    }
    struct stat there {};
    // With makeRoot false, root must already be a folder; stat follows links here, as root is the
    // user's choice.
    if (!makeRoot && ::stat(QFile::encodeName(root).constData(), &there) != 0) {
        *error = errno;
        return QString();
    }
    if (!makeRoot && !S_ISDIR(there.st_mode)) {
        *error = ENOTDIR;
        return QString();
    }
    if (makeRoot && !QDir().mkpath(root)) {
        // The level at fault: the nearest one that is there.
        QString level = QDir::cleanPath(root);
        struct stat st {};
        // Climbs to the nearest level that exists, stopping at "/" or at a relative name with no
        // slash left.
        while (::stat(QFile::encodeName(level).constData(), &st) != 0 && level.contains(QLatin1Char('/'))
               && level != QLatin1String("/"))
            level = QFileInfo(level).path();
        *failedAt = level;
        *error = !S_ISDIR(st.st_mode) ? ENOTDIR : EACCES;
        return QString();
    }
    QString folder = QDir::cleanPath(root);
    // Empty parts from "a//b" or a leading "/" make no level; ".." is refused with EINVAL rather
    // than cleaned away, so nothing climbs above root.
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            *error = EINVAL;
            return QString();
        }
        // Avoids "//" when root is "/".
        folder += (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        *failedAt = folder;
        const QByteArray native = QFile::encodeName(folder);
        // An existing entry is accepted here only to be checked next: lstat sees a link or file
        // itself, not what it leads to.
        if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST) {
            *error = errno;
            return QString();
        }
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            *error = errno;
            return QString();
        }
        if (!S_ISDIR(st.st_mode)) {
            // A link is never followed, and is told as what it is.
            *error = S_ISLNK(st.st_mode) ? kLinkNotFollowed : ENOTDIR;
            return QString();
        }
    }
    return folder;
}

QString SystemReason(int error)
{
    // kLinkNotFollowed is ELOOP, whose system text would not tell the reason.
    if (error == kLinkNotFollowed)
        return LinkNotFollowedText();
    return QString::fromLocal8Bit(std::strerror(error));
}

QString CannotWrite(const QString& folder, const QString& reason)
{
    return QCoreApplication::translate("Export", "Cannot write to the folder %1: %2")
        .arg(QDir::toNativeSeparators(folder), reason);
}

} // namespace

QString LinkNotFollowedText()
{
    return QCoreApplication::translate("Export",
                                       "it is a symbolic link, and links inside the export folder are not followed");
}

QString MakeFolders(const QString& root, const QString& relative, int* error, QString* failedAt, bool makeRoot)
{
    QString level;
    int why = 0;
    const QString folder = MakeFoldersAt(root, relative, &level, &why, makeRoot);
    if (error)
        *error = folder.isEmpty() ? (why ? why : EACCES) : 0;
    if (failedAt)
        *failedAt = folder.isEmpty() ? level : QString();
    return folder;
}

QString FolderWriteProblem(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (native.isEmpty())
        return SystemReason(ENOENT);
    if (::stat(native.constData(), &st) != 0)
        return SystemReason(errno);
    if (!S_ISDIR(st.st_mode))
        return SystemReason(ENOTDIR);
    // mkstemp fills the six X's in place, so probe then holds the name of the file made, which is
    // unlinked at once.
    QByteArray probe = native + (native.endsWith('/') ? "" : "/") + ".tarnwick-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return SystemReason(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return QString();
}

QString MakeExportFolder(const QString& root, const QString& relative, QString* problem)
{
    problem->clear();
    if (root.isEmpty()) {
        *problem = QCoreApplication::translate("Export", "No export folder is set.");
        return QString();
    }
    // The chosen folder first: what cannot be written there is its fault,
    // not that of the folders below it.
    struct stat st {};
    // A root that is not there yet is left for MakeFoldersAt to make.
    if (::stat(QFile::encodeName(root).constData(), &st) == 0) {
        const QString reason = FolderWriteProblem(root);
        if (!reason.isEmpty()) {
            *problem = CannotWrite(root, reason);
            return QString();
        }
    }
    QString failedAt;
    int error = 0;
    const QString folder = MakeFoldersAt(root, relative, &failedAt, &error);
    if (folder.isEmpty()) {
        // For EACCES the failing level is tried by writing, to give the system's own reason;
        // otherwise the code gives it.
        const QString written = error == EACCES ? FolderWriteProblem(failedAt) : QString();
        *problem = CannotWrite(failedAt, written.isEmpty() ? SystemReason(error ? error : EACCES) : written);
        return QString();
    }
    // A level of ours that was there already may be closed to writing.
    const QString reason = FolderWriteProblem(folder);
    if (!reason.isEmpty()) {
        *problem = CannotWrite(folder, reason);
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
    QString base = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString number = QLatin1Char('_') + QString::number(n);
    // A name at the length limit has no room for its number: the name
    // gives way (never the number, which tells the files apart), cut on a
    // character's boundary; an extension is kept as SafePathComponent
    // keeps one.
    const int numberBytes = number.size();  // ASCII
    // For a 251-byte base with ".vcf" and n 12, "_12" makes 258 bytes, so the base is cut to 248.
    if (base.toUtf8().size() + numberBytes + ext.toUtf8().size() > kMaxNameBytes) {
        const int extBytes = ext.toUtf8().size();
        if (extBytes <= 32 && numberBytes + extBytes < kMaxNameBytes) {
            base = CutToBytes(base, kMaxNameBytes - numberBytes - extBytes);
        } else {
            // No room for the extension: the whole name is cut and the number goes at its end.
            base = CutToBytes(name, kMaxNameBytes - numberBytes);
            ext.clear();
        }
    }
    // A bare name has path ".", so "a.txt" numbered 1 gives "./a_1.txt".
    return fi.path() + QLatin1Char('/') + base + number + ext;
}

QString UniqueFilePath(const QString& path, QSet<QString>* taken)
{
    auto isFree = [taken](const QString& candidate) {
        // Cleaned paths, so "x//a" and "x/a" count as the same name.
        if (taken && taken->contains(QDir::cleanPath(candidate)))
            return false;
        const QFileInfo fi(candidate);
        // A dangling link does not "exist" but writing through it would
        // create its target somewhere else: treat it as taken.
        return !fi.exists() && !fi.isSymLink();
    };
    QString chosen;
    // Unbounded: it ends at the first free candidate.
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
    return QString::fromStdString(twname::ForDisplay(name.toStdString()));
}

} // namespace amd
