// AppleMobileBackup: the platform's command-line backup tool. It backs a
// device up into a folder and restores an (edited) backup folder to it:
// a simulated device image directly (this file), or a real device over its
// backup service (WireBackup.cpp), as the registry's mobile-device library
// chooses. The backup layout is described in docs/backup-tool.md.
//
//   AppleMobileBackup -b [-q] <root> --target <id>
//   AppleMobileBackup --backup --root <root> --target <id>
//   AppleMobileBackup --restore [-q] --target <id> --source <backup folder>
//
// Everything read from an image or a backup folder is outside input: file
// names never steer a write outside the backup folder or the device image,
// and symbolic links are never followed.

#include "platform/backuptool/BackupTool.h"

#include "app/BackupTool.h"
#include "platform/backuptool/FileCopy.h"
#include "platform/backuptool/RestoreJournal.h"
#include "platform/backuptool/WorkQueue.h"
#include "platform/common/PlistGate.h"
#include "platform/common/RemoveTree.h"
#include "platform/common/ResolvedFolder.h"
#include "platform/common/SqliteGuard.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QSet>
#include <QVarLengthArray>
#include <QXmlStreamReader>
#include <QThread>
#include <QUuid>

#include <plist/plist.h>
#include <sqlite3.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace twbackup {

const char kLockedError[] = "ERROR:Could not connect to device because it's locked";
const char kBackupErrorPrefix[] = "ERROR:Backup error: ";

void Print(const Options& o, const QString& line)
{
    if (o.quiet) return;
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void Warn(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

int Fail(const Failure& f)
{
    Warn(f.text);
    return f.code;
}

bool IsSymLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRealDir(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString BackupName(const QString& domain, const QString& relativePath)
{
    return RawBackupName(domain, relativePath.toUtf8());
}

QString RawBackupName(const QString& domain, const QByteArray& relativePath)
{
    return QString::fromLatin1(QCryptographicHash::hash(domain.toUtf8() + '-' + relativePath, QCryptographicHash::Sha1).toHex());
}

IoResult ReadBackupFile(const QString& folder, const char* rel, qint64 maxBytes, QByteArray* data)
{
    data->clear();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return IoResult::Errno(errno, true);
    const IoResult read = ReadBelow(fd, rel, maxBytes, data);
    ::close(fd);
    return read;
}

namespace {

const char kCameraRollDomain[] = "CameraRollDomain";

bool IsSqliteHead(const QByteArray& head)
{
    return head == QByteArray("SQLite format 3\0", 16);
}

// Copies a device file into the backup with its modification time, so
// that a restore knows an unchanged file by its size and time. A database
// with a write-ahead log beside it (hasLog) gets the log folded into the
// copy, the device's own files left untouched. *stamp receives the device file's stamp, *size the
// copy's size, *sha1 (when given) the copy's SHA-1.
// from is the device file's native path (relative to fromDir, or
// AT_FDCWD): its name is kept as the device has it, whatever its encoding.
IoResult CopyIntoBackup(int fromDir, const QByteArray& from, bool hasLog, const QString& to, FileStamp* stamp,
                        qint64* size, QByteArray* sha1)
{
    QByteArray head;
    CopyOptions options;
    options.keepTime = true;
    if (hasLog) options.head = &head;
    options.sha1 = sha1;
    const IoResult copied = CopyFileAt(fromDir, from.constData(), AT_FDCWD, QFile::encodeName(to).constData(), options, stamp);
    if (!copied.ok()) return copied;
    *size = stamp->size;
    const QByteArray wal = from + "-wal";
    struct stat walStat;
    if (!hasLog || !IsSqliteHead(head) || ::fstatat(fromDir, wal.constData(), &walStat, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(walStat.st_mode))
        return {};
    const IoResult log = CopyFileAt(fromDir, wal.constData(), AT_FDCWD, QFile::encodeName(to + "-wal").constData(), CopyOptions());
    if (!log.ok()) return log;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(to).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) ok = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    QFile::remove(to + "-wal");
    QFile::remove(to + "-shm");
    if (!ok) return IoResult::Failed("its log cannot be folded in: " + why);
    *size = StampOf(to).size;
    if (sha1) {
        QFile f(to);
        QCryptographicHash h(QCryptographicHash::Sha1);
        if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return IoResult::Failed("its copy cannot be read: " + f.errorString());
        *sha1 = h.result();
    }
    return SetModified(to, stamp->mtime) ? IoResult() : IoResult::Errno(errno);
}

// Why a copy or read failed, for a message: the source's failure names
// what could not be read (subject), the target's is its cause alone ("No
// space left on device").
QString Why(const IoResult& result, const QString& subject)
{
    return result.source ? subject + ": " + result.Reason() : result.Reason();
}

// The backup's copy of a file, looked for at its two places (flat, or in
// its two-character sub-folder; the likely one first) below the backup
// folder, nothing on the way followed: 0 for a regular file (*place: 0 or
// 1, *st what it is), ENOENT when at neither, otherwise why what is there
// is no copy (ELOOP: a link, or behind one; IoResult::kNotRegular; an
// errno), *place where.
int FindCopy(int folderFd, const QByteArray& likely, const QByteArray& other, int* place, struct stat* st)
{
    for (*place = 0; *place < 2; ++*place) {
        const QByteArray& at = *place ? other : likely;
        if (at.isEmpty()) continue;
        if (!StatBelow(folderFd, at.constData(), st)) {
            if (errno == ENOENT) continue;
            return errno;
        }
        return S_ISLNK(st->st_mode) ? ELOOP : S_ISREG(st->st_mode) ? 0 : IoResult::kNotRegular;
    }
    return ENOENT;
}

// Why the backup's copy at `at` is none, for a message.
QString NoCopy(int error, const QByteArray& at)
{
    return Why(IoResult::Errno(error, true), "the backup's " + QString::fromUtf8(at));
}

bool IsFileId(const QByteArray& id)
{
    if (id.size() != 40) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A domain is one harmless path component.
bool IsSafeDomain(const QString& d)
{
    if (d.isEmpty() || d == "." || d == ".." || d.contains('/') || d.contains('\\')) return false;
    for (QChar c : d)
        if (c.unicode() < 0x20) return false;
    return true;
}

// The components of a relative path from a backup (where each starts in it,
// and its length), or false when one of them would step outside (".."), or
// holds a control character. Names are bytes, as on the device.
using Components = QVarLengthArray<QPair<int, int>, 32>;
bool SafeComponents(const QByteArray& relativePath, Components* out)
{
    out->clear();
    const char* data = relativePath.constData();
    for (int start = 0; start <= relativePath.size();) {
        int end = relativePath.indexOf('/', start);
        if (end < 0) end = relativePath.size();
        const int length = end - start;
        const char* c = data + start;
        if (length == 2 && c[0] == '.' && c[1] == '.') return false;
        if (length > 0 && !(length == 1 && c[0] == '.')) {
            for (int i = 0; i < length; ++i)
                if (uchar(c[i]) < 0x20) return false;
            out->append({start, length});
        }
        start = end + 1;
    }
    return !out->isEmpty();
}

// Why a manifest record names no file the restore may write, for its
// refusal: its file id, its domain or its path (fileId may be empty, when
// the record has none to check).
QString RefusedRecordReason(const QString& domain, const QByteArray& relativePath, const QByteArray& fileId)
{
    if (!fileId.isEmpty() && !IsFileId(fileId)) return QStringLiteral("its file id is not 40 hexadecimal digits");
    if (!IsSafeDomain(domain)) return QStringLiteral("its domain is not one plain name");
    for (const QByteArray& part : relativePath.split('/')) {
        if (part == "..") return QStringLiteral("its path steps out of its domain with \"..\"");
        for (char c : part)
            if (uchar(c) < 0x20) return QStringLiteral("its path holds a control character");
    }
    Components parts;
    if (!SafeComponents(relativePath, &parts)) return QStringLiteral("its path names no file");
    return QStringLiteral("it would lie outside the device's folders");
}

// Why a file the restore would write is refused on the device's side.
const char kLinkOnTheWay[] = "a folder on its way on the device is a link or no folder";
const char kNoFileInPlace[] = "on the device it is a link or a folder, not a file";

// A file as a restore list must name it: a plain domain and a relative path
// of plain components (none empty, "." or "..", no leading "/").
bool IsCanonicalPath(const QString& domain, const QByteArray& relativePath)
{
    if (!IsSafeDomain(domain) || relativePath.isEmpty()) return false;
    for (const QByteArray& part : relativePath.split('/'))
        if (part.isEmpty() || part == "." || part == ".." || part.contains('\0')) return false;
    return true;
}

// A file's name in the tool's messages (names that are not UTF-8 shown as
// well as they can be).
QString Label(const QString& domain, const QByteArray& relativePath)
{
    return domain + "-" + QString::fromUtf8(relativePath);
}

struct Entry {
    QString domain;
    QByteArray relativePath;  // as the device names it: bytes, not necessarily UTF-8
    QByteArray hostPath;      // the file in the device image (native)
    bool hasLog = false;      // a write-ahead log ("-wal") lies beside it
};

// Every regular file below dir (links are neither followed nor taken),
// skipping the "-wal"/"-shm" files of databases, which are folded in.
void CollectFiles(const QString& domain, const QByteArray& dir, const QByteArray& prefix, QList<Entry>* out)
{
    struct stat top;
    if (::lstat(dir.constData(), &top) != 0 || !S_ISDIR(top.st_mode)) return;
    // Folders still to read: (host path, relative path with its "/").
    QList<QPair<QByteArray, QByteArray>> pending{{dir, prefix}};
    while (!pending.isEmpty()) {
        const QPair<QByteArray, QByteArray> folder = pending.takeLast();
        DIR* d = ::opendir(folder.first.constData());
        if (!d) continue;
        QList<QByteArray> files;
        QSet<QByteArray> names;
        while (dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            const QByteArray name(e->d_name);
            if (type == DT_DIR) pending.append({folder.first + '/' + name, folder.second + name + '/'});
            else if (type == DT_REG) files << name;
        }
        ::closedir(d);
        for (const QByteArray& name : qAsConst(files)) names.insert(name);
        for (const QByteArray& name : qAsConst(files)) {
            if ((name.endsWith("-wal") || name.endsWith("-shm")) && names.contains(name.left(name.size() - 4))) continue;
            Entry entry{domain, folder.second + name, folder.first + '/' + name};
            entry.hasLog = names.contains(name + "-wal");
            out->append(entry);
        }
    }
}

QList<Entry> CollectEntries(const twdev::DeviceImage& image)
{
    QList<Entry> entries;
    const QString domains = image.DomainsDir();
    if (IsRealDir(domains)) {
        const QStringList names = QDir(domains).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString& domain : names) {
            if (!IsSafeDomain(domain)) continue;
            CollectFiles(domain, QFile::encodeName(domains + "/" + domain), QByteArray(), &entries);
        }
    }
    if (IsRealDir(image.FsRoot()))
        CollectFiles(kCameraRollDomain, QFile::encodeName(image.FsRoot() + "/DCIM"), QByteArrayLiteral("Media/DCIM/"), &entries);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.domain != b.domain ? a.domain < b.domain : a.relativePath < b.relativePath;
    });
    return entries;
}

bool FindDevice(const QString& id, twdev::DeviceImage* found)
{
    const QString devices = QString::fromStdString(twreg::ReadString(twreg::kSimulatorKey, twreg::kDevicesDirValue));
    if (devices.isEmpty()) return false;
    const QStringList names = QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.startsWith('.')) continue;
        twdev::DeviceImage image(devices + "/" + name);
        if (!image.IsValid() || !image.IsAttached()) continue;
        if (image.UniqueDeviceId() == id) {
            *found = image;
            return true;
        }
    }
    return false;
}

// ---- Manifest.mbdb

void PutString(QByteArray* out, const QByteArray& s)
{
    const int n = std::min(s.size(), 0xFFFE);
    out->append(char((n >> 8) & 0xFF));
    out->append(char(n & 0xFF));
    out->append(s.constData(), n);
}

void PutAbsent(QByteArray* out)
{
    out->append(char(0xFF));
    out->append(char(0xFF));
}

void PutNumber(QByteArray* out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out->append(char((value >> (8 * i)) & 0xFF));
}

struct Written {
    Entry entry;
    QString fileId;
    FileStamp source;  // the device file when it was copied
    qint64 size = 0;   // the copy's size
    QByteArray sha1;   // the copy's SHA-1 (Manifest.mbdb only)
};

QDateTime Modified(const FileStamp& stamp)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.mtime.tv_sec) * 1000 + stamp.mtime.tv_nsec / 1000000, Qt::UTC);
}

bool WriteMbdb(const QString& folder, const QList<Written>& files)
{
    QByteArray out("mbdb\x05\x00", 6);
    quint64 inode = 1000;
    for (const Written& w : files) {
        const quint32 mtime = static_cast<quint32>(std::max<qint64>(0, w.source.mtime.tv_sec));
        PutString(&out, w.entry.domain.toUtf8());
        PutString(&out, w.entry.relativePath);
        PutAbsent(&out);                             // link target
        PutString(&out, w.sha1);                     // data hash
        PutAbsent(&out);                             // encryption key
        PutNumber(&out, 0x81A4, 2);                  // mode: regular file, 0644
        PutNumber(&out, inode++, 8);
        PutNumber(&out, 501, 4);                     // user
        PutNumber(&out, 501, 4);                     // group
        PutNumber(&out, mtime, 4);
        PutNumber(&out, mtime, 4);                   // accessed
        PutNumber(&out, mtime, 4);                   // changed
        PutNumber(&out, static_cast<quint64>(w.size), 8);
        PutNumber(&out, 4, 1);                       // protection class
        PutNumber(&out, 0, 1);                       // no properties
    }
    QSaveFile f(folder + "/Manifest.mbdb");
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(out);
    return f.commit();
}

// ---- Manifest.db

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool WriteManifestDb(const QString& folder, const QList<Written>& files)
{
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(folder + "/Manifest.db");
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = Exec(db, "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                       "CREATE INDEX FilesDomainIdx ON Files(domain);"
                       "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
                       "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);"
                       "BEGIN;");
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO Files (fileID, domain, relativePath, flags, file) VALUES (?,?,?,1,?)",
                                  -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < files.size(); ++i) {
        const Written& w = files[i];
        const QByteArray id = w.fileId.toUtf8(), domain = w.entry.domain.toUtf8(), rel = w.entry.relativePath;
        QVariantMap meta;
        meta["Size"] = w.size;
        meta["LastModified"] = Modified(w.source);
        const QByteArray plist = twdev::ToPlist(meta);
        sqlite3_bind_text(st, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, domain.constData(), domain.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, rel.constData(), rel.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 4, plist.constData(), plist.size(), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && Exec(db, "COMMIT;");
    sqlite3_close(db);
    return ok;
}

bool WritePlist(const QString& path, const QVariantMap& values)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(twdev::ToPlist(values));
    return f.commit();
}

// The manifest's and status files of an image's backup; Info.plist is the
// host's own, written from what the device says of itself.
// The backup's date is when it started: a file changed while it ran is
// newer than the backup and is known as such.
bool WriteManifestAndStatusPlists(const QString& folder, const QVariantMap& lockdown, bool newLayout,
                                  const QDateTime& started)
{
    const QDateTime now = started;
    QVariantMap manifestLockdown;
    for (const char* key : {"BuildVersion", "DeviceName", "ProductType", "ProductVersion", "SerialNumber", "UniqueDeviceID"})
        manifestLockdown[key] = lockdown.value(key).toString();
    QVariantMap manifest;
    manifest["Date"] = now;
    manifest["IsEncrypted"] = false;
    manifest["Lockdown"] = manifestLockdown;
    manifest["SystemDomainsVersion"] = newLayout ? QStringLiteral("24.0") : QStringLiteral("20.0");
    manifest["Version"] = newLayout ? QStringLiteral("10.0") : QStringLiteral("9.1");
    manifest["WasPasscodeSet"] = false;

    QVariantMap status;
    status["BackupState"] = QStringLiteral("new");
    status["Date"] = now;
    status["IsFullBackup"] = true;
    status["SnapshotState"] = QStringLiteral("finished");
    status["UUID"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    status["Version"] = newLayout ? QStringLiteral("3.3") : QStringLiteral("2.4");

    return WritePlist(folder + "/Manifest.plist", manifest) && WritePlist(folder + "/Status.plist", status);
}

// ---- reading a backup's manifest (restore)

QByteArray ReadMbdbString(const QByteArray& data, qint64* pos, bool* ok)
{
    if (*pos + 2 > data.size()) {
        *ok = false;
        return QByteArray();
    }
    const int len = (uchar(data[int(*pos)]) << 8) | uchar(data[int(*pos + 1)]);
    *pos += 2;
    if (len == 0xFFFF || len == 0) return QByteArray();
    if (*pos + len > data.size()) {
        *ok = false;
        return QByteArray();
    }
    const QByteArray s = data.mid(int(*pos), len);
    *pos += len;
    return s;
}

struct ManifestEntry {
    QByteArray fileId;
    QString domain;
    QByteArray relativePath;  // bytes, as the device names the file
    qint64 size = -1;         // as the manifest gives it; -1 when it gives none
};

// The relative paths a manifest lists, by domain.
using ListedPaths = QHash<QString, QSet<QByteArray>>;

// A manifest names a handful of domains for thousands of files: each is
// decoded once.
class DomainNames {
public:
    QString Of(const QByteArray& bytes)
    {
        auto it = m_names.constFind(bytes);
        if (it == m_names.constEnd()) it = m_names.insert(bytes, QString::fromUtf8(bytes));
        return *it;
    }

private:
    QHash<QByteArray, QString> m_names;
};

// A Manifest.mbdb is some hundred bytes a file: far past any phone's.
constexpr qint64 kMaxMbdbBytes = qint64(1) << 30;

// out: a QList of entries, or anything else with its append.
template <typename Out>
bool ReadMbdb(const QString& folder, Out* out)
{
    QByteArray data;
    if (!ReadBackupFile(folder, "Manifest.mbdb", kMaxMbdbBytes, &data).ok() || data.size() > kMaxMbdbBytes) return false;
    if (!data.startsWith(QByteArray("mbdb\x05\x00", 6))) return false;
    qint64 pos = 6;
    DomainNames domains;
    while (pos < data.size()) {
        bool ok = true;
        const QString domain = domains.Of(ReadMbdbString(data, &pos, &ok));
        const QByteArray rel = ReadMbdbString(data, &pos, &ok);
        ReadMbdbString(data, &pos, &ok);
        ReadMbdbString(data, &pos, &ok);
        ReadMbdbString(data, &pos, &ok);
        if (!ok || pos + 40 > data.size()) return false;
        const int mode = (uchar(data[int(pos)]) << 8) | uchar(data[int(pos + 1)]);
        qint64 size = 0;
        for (int i = 30; i < 38; ++i) size = (size << 8) | uchar(data[int(pos + i)]);
        pos += 39;
        const int properties = uchar(data[int(pos)]);
        pos += 1;
        for (int i = 0; i < properties * 2 && ok; ++i) ReadMbdbString(data, &pos, &ok);
        if (!ok) return false;
        if ((mode & 0xF000) == 0x8000) out->append({RawBackupName(domain, rel).toLatin1(), domain, rel, size});
    }
    return true;
}

// withSizes: also the size each file's record gives (read from its
// archived record, which takes time).
// The manifest is the phone's (or a backup's) and read with the guards of
// every outside database: "Files" must be a real table (a view could list
// for ever), and a step that runs past the limit fails the read.
template <typename Out>
bool ReadManifestDb(const QString& path, Out* out, bool withSizes = false)
{
    const twdb::Connection manifest(QFile::encodeName(path).constData(), {SQLITE_OPEN_READONLY});
    if (!manifest.IsOpen() || !manifest.IsTable({"Files"})) return false;
    sqlite3* db = manifest.Handle();
    // The whole table is read once: mapped, its pages cost no call each.
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    // out may end the read with a throw (a restore that stops): the
    // statement finalizes itself.
    twdb::Statement files(manifest, "SELECT fileID, domain, relativePath, flags, file FROM Files");
    sqlite3_stmt* const st = files.Handle();
    const bool ok = files.IsPrepared();
    int rc = SQLITE_DONE;
    DomainNames domains;
    while (ok && (rc = files.Step()) == SQLITE_ROW) {
        if (sqlite3_column_int(st, 3) != 1) continue;
        auto bytes = [st](int c) {
            return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
        };
        qint64 size = -1;
        if (withSizes) {
            // The file's record: a keyed archive whose file object carries
            // "Size" (or, in simpler manifests, a dictionary with "Size").
            const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(st, 4)), sqlite3_column_bytes(st, 4));
            bool read = false;
            const QVariantMap record = ParsePlist(blob, &read, twplist::kManifestRecord).toMap();
            QVariantList candidates{record};
            candidates += record.value("$objects").toList();
            for (const QVariant& candidate : candidates) {
                const QVariant value = candidate.toMap().value("Size");
                if (value.isValid()) {
                    size = value.toLongLong();
                    break;
                }
            }
        }
        out->append({bytes(0), domains.Of(bytes(1)), bytes(2), size});
    }
    return ok && rc == SQLITE_DONE;
}

}  // namespace

bool ManifestDbIsReadable(const QString& folder)
{
    if (!IsRegularFile(folder + "/Manifest.db")) return true;
    const twdb::Connection manifest(QFile::encodeName(folder + "/Manifest.db").constData(), {SQLITE_OPEN_READONLY});
    return manifest.IsTable({"Files"});
}

bool HasManifest(const QString& folder)
{
    return IsRegularFile(folder + "/Manifest.db") || IsRegularFile(folder + "/Manifest.mbdb");
}

bool MakeDirsNoLinks(const QString& base, const QString& dir)
{
    // base exists; create each missing component of dir below it.
    const QString rel = QDir(base).relativeFilePath(dir);
    QString path = base;
    for (const QString& c : rel.split('/', Qt::SkipEmptyParts)) {
        path += "/" + c;
        if (IsSymLink(path)) return false;
        if (IsRealDir(path)) continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0) return false;
    }
    return true;
}

namespace {

// When the backup was made, from its Manifest.plist: invalid when unknown
// (no Manifest.plist, or none with a date), false with *why when it is
// there and cannot be read.
bool BackupDate(const QString& folder, QDateTime* date, QString* why)
{
    const PlistFile manifest = ReadPlistFile(folder, QStringLiteral("Manifest.plist"));
    *date = manifest.value.toMap().value("Date").toDateTime();
    *why = manifest.why;
    return manifest.ok || manifest.missing;
}

// ---- the restore of an image: all or nothing

// Folders of the image, each opened relative to the one above it with
// O_NOFOLLOW: a link anywhere on the way to a file is refused, never
// followed, and no path is walked twice. Each folder's listing is read
// once, so that a missing file or a log beside a database costs no call of
// its own.
class ImageFolders {
public:
    explicit ImageFolders(const QString& root)
        : m_root(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~ImageFolders()
    {
        CloseAll();
        if (m_root >= 0) ::close(m_root);
    }
    ImageFolders(const ImageFolders&) = delete;
    ImageFolders& operator=(const ImageFolders&) = delete;

    bool IsOpen() const { return m_root >= 0; }
    // The next Open closes every folder open now (and their descriptors).
    bool Full() const { return m_open >= kMaxOpen; }

    // The folder at rel below the root ("" is the root itself), made (0755)
    // when missing and create is set. -1 when it cannot be reached without
    // a link or is not there; *missing then tells the latter.
    int Open(const QByteArray& rel, bool create, bool* missing = nullptr)
    {
        if (m_open >= kMaxOpen) CloseAll();
        bool absent = false;
        const int fd = OpenChain(rel, create, &absent);
        if (missing) *missing = absent;
        return fd;
    }

    // What an opened folder holds: name and type (DT_REG, DT_DIR, DT_LNK,
    // ...), read once.
    const QHash<QByteArray, uchar>& Listing(const QByteArray& rel, int fd)
    {
        auto it = m_listings.find(rel);
        if (it != m_listings.end()) return *it;
        QHash<QByteArray, uchar>& names = m_listings[rel];
        const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!d && copy >= 0) ::close(copy);
        while (d) {
            const dirent* e = ::readdir(d);
            if (!e) break;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            uchar type = e->d_type;
            struct stat st;
            if (type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            names.insert(QByteArray(e->d_name), type);
        }
        if (d) ::closedir(d);
        return names;
    }

    // The folders on the way to rel (itself included) that are not there,
    // top-down: those an Open with create would make.
    QList<QByteArray> Missing(const QByteArray& rel)
    {
        QList<QByteArray> out;
        bool missing = false;
        if (rel.isEmpty() || Open(rel, false, &missing) >= 0 || !missing) return out;
        for (int slash = rel.indexOf('/');; slash = rel.indexOf('/', slash + 1)) {
            const QByteArray prefix = slash < 0 ? rel : rel.left(slash);
            bool absent = false;
            if (Open(prefix, false, &absent) < 0 && absent) out << prefix;
            if (slash < 0) break;
        }
        return out;
    }

private:
    static constexpr int kMaxOpen = 256;

    int OpenChain(const QByteArray& rel, bool create, bool* missing)
    {
        if (rel.isEmpty()) return m_root;
        const auto it = m_fds.constFind(rel);
        if (it != m_fds.constEnd()) return *it;
        if (!create && m_missing.contains(rel)) {
            *missing = true;
            return -1;
        }
        const int slash = rel.lastIndexOf('/');
        const int parent = OpenChain(slash < 0 ? QByteArray() : rel.left(slash), create, missing);
        if (parent < 0) return -1;
        const QByteArray name = rel.mid(slash + 1);
        int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (!create) {
                m_missing.insert(rel);
                *missing = true;
                return -1;
            }
            RestoreChangeStep();
            if (::mkdirat(parent, name.constData(), 0755) != 0) return -1;
            m_missing.remove(rel);
            m_listings.insert(rel, {});
            fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return -1;
        m_fds.insert(rel, fd);
        ++m_open;
        return fd;
    }

    void CloseAll()
    {
        for (int fd : qAsConst(m_fds)) ::close(fd);
        m_fds.clear();
        m_open = 0;
    }

    int m_root;
    QHash<QByteArray, int> m_fds;
    QHash<QByteArray, QHash<QByteArray, uchar>> m_listings;
    QSet<QByteArray> m_missing;  // folders found missing (not yet made)
    int m_open = 0;
};

// The entries of a manifest, handed from the thread that reads them to the
// plan as they come: the plan starts on the first files while the rest are
// still read.
using ManifestFeed = WorkQueue::Feed<ManifestEntry>;

// The reading side: each entry goes to the plan, and its relative path to
// those the manifest lists, gathered on the reading thread as well.
struct ManifestReader {
    ManifestFeed* feed;
    ListedPaths* listed;

    void append(ManifestEntry entry)
    {
        (*listed)[entry.domain].insert(entry.relativePath);
        feed->append(std::move(entry));
    }
};

// The helpers a restore's stats and copies overlap on.
constexpr int kMaxHelpers = 5;

// What an exception caught here says, for a failure's text; called in a
// catch block.
QString FailureText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an unexpected failure");
    }
}

// One file of the backup to put on the device.
struct RestoreStep {
    const ManifestEntry* entry = nullptr;
    QByteArray dir;         // the target's folder below the image root
    QByteArray name;        // the target's name in it
    QByteArray source;      // the carried copy, below the backup folder
    QByteArray otherSource; // where else it may lie (the other layout)
    bool carried = true;    // false: listed but not carried, nothing to put back
    bool replaces = false;  // a file of that name is there now
    mode_t mode = 0;        // its permission bits, which the new one keeps
    QList<QByteArray> logs; // its "-wal" and "-shm" files, where there
    QByteArray staged;      // the complete copy, beside the target
    bool database = false;  // the copy is a SQLite database
    QString why;            // why it is refused, where more than its name says it

    QString Name() const { return entry ? Label(entry->domain, entry->relativePath) : QString(); }
    // The file as a refusal names it.
    QString Refused() const { return why.isEmpty() ? Name() : Name() + " (" + why + ")"; }
};

// A file of the device that the backup no longer lists, to go.
struct RemovalStep {
    QByteArray dir;
    QList<QByteArray> names;  // the file, and its "-wal" and "-shm" where there
};

// Where backed-up files belong below the image root, each split into its
// folder and name; false when the names would lead outside the image. A
// manifest names a handful of domains for thousands of files: where each
// domain's files lie is worked out once.
class Targets {
public:
    explicit Targets(const twdev::DeviceImage& image) : m_image(image) {}

    bool Of(const QString& domain, const QByteArray& relativePath, QByteArray* dir, QByteArray* name)
    {
        auto known = m_domains.constFind(domain);
        if (known == m_domains.constEnd()) {
            const bool safe = IsSafeDomain(domain);
            known = m_domains.insert(domain, {safe, safe ? RootFolder(m_image.DomainsDir() + "/" + domain) : Folder()});
        }
        Components parts;
        if (!known->first || !SafeComponents(relativePath, &parts)) return false;
        const char* data = relativePath.constData();
        const Folder* root = &known->second;
        int first = 0;
        if (domain == QLatin1String(kCameraRollDomain) && parts.size() > 1 && parts[0].second == 5
            && !std::memcmp(data + parts[0].first, "Media", 5)) {
            if (!m_fsRoot.first) m_fsRoot = {true, RootFolder(m_image.FsRoot())};
            root = &m_fsRoot.second;
            first = 1;
        }
        if (!root->first) return false;
        dir->clear();
        dir->reserve(root->second.size() + relativePath.size() + 1);
        dir->append(root->second);
        for (int i = first; i < parts.size() - 1; ++i) {
            if (!dir->isEmpty()) dir->append('/');
            dir->append(data + parts[i].first, parts[i].second);
        }
        *name = relativePath.mid(parts.last().first, parts.last().second);
        return true;
    }

private:
    // A root folder below the image root, its components joined; false
    // when it is not below it.
    using Folder = QPair<bool, QByteArray>;
    Folder RootFolder(const QString& root) const
    {
        QList<QByteArray> parts;
        for (const QString& c : QDir(m_image.Path()).relativeFilePath(root).split('/', Qt::SkipEmptyParts)) {
            if (c == QLatin1String("..") || c == QLatin1String(".")) return {false, {}};
            parts << QFile::encodeName(c);
        }
        return {true, parts.join('/')};
    }

    const twdev::DeviceImage& m_image;
    QHash<QString, QPair<bool, Folder>> m_domains;  // safe, and where its files lie
    QPair<bool, Folder> m_fsRoot;                   // worked out, and where the camera roll lies
};

// Visits every file a backup of the image takes (as CollectEntries finds
// them), through the folders' listings, which are read once for the plan
// as well: visit(domain, the folder's path in the domain with its "/", the
// folder below the image root, its descriptor, the file's name, the
// folder's listing).
template <typename Visit>
void WalkImageFiles(const twdev::DeviceImage& image, ImageFolders* folders, Visit visit)
{
    const QDir root(image.Path());
    auto walk = [&](const QString& domain, const QByteArray& top, const QByteArray& prefix) {
        // Folders still to read: (folder below the image root, its path in the domain with its "/").
        QList<QPair<QByteArray, QByteArray>> pending{{top, prefix}};
        while (!pending.isEmpty()) {
            const QPair<QByteArray, QByteArray> folder = pending.takeLast();
            const int fd = folders->Open(folder.first, false);
            if (fd < 0) continue;
            const QHash<QByteArray, uchar> names = folders->Listing(folder.first, fd);
            for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
                const QByteArray& name = it.key();
                if (it.value() == DT_DIR) {
                    pending.append({folder.first + '/' + name, folder.second + name + '/'});
                    continue;
                }
                if (it.value() != DT_REG) continue;
                // The logs of a database are folded into it by a backup.
                if (name.endsWith("-wal") || name.endsWith("-shm")) {
                    const auto base = names.constFind(name.left(name.size() - 4));
                    if (base != names.constEnd() && base.value() == DT_REG) continue;
                }
                visit(domain, folder.second, folder.first, fd, name, names);
            }
        }
    };
    const QByteArray domainsDir = QFile::encodeName(root.relativeFilePath(image.DomainsDir()));
    const int domainsFd = folders->Open(domainsDir, false);
    if (domainsFd >= 0) {
        const QHash<QByteArray, uchar> domains = folders->Listing(domainsDir, domainsFd);
        for (auto it = domains.constBegin(); it != domains.constEnd(); ++it) {
            if (it.value() != DT_DIR) continue;
            // Only names that survive decoding, as a backup lists them.
            const QString domain = QFile::decodeName(it.key());
            if (QFile::encodeName(domain) == it.key() && IsSafeDomain(domain))
                walk(domain, domainsDir + '/' + it.key(), QByteArray());
        }
    }
    walk(kCameraRollDomain, QFile::encodeName(root.relativeFilePath(image.FsRoot() + "/DCIM")), QByteArrayLiteral("Media/DCIM/"));
}


// The image's files that the backup no longer lists (a clean-up took them
// out) and that were there when the backup started: those go. A file
// changed or made on the device in a later second than the backup's start
// is newer than anything the backup knows of and stays.
QList<RemovalStep> UnlistedFiles(const twdev::DeviceImage& image, ImageFolders* folders, const QDateTime& made,
                                 const ListedPaths& listed)
{
    QList<RemovalStep> out;
    if (!made.isValid()) return out;
    const qint64 madeSecs = made.toSecsSinceEpoch();
    struct Unlisted {
        QString domain;
        QByteArray relativePath;
        RemovalStep removal;
    };
    QList<Unlisted> found;
    QByteArray path;
    path.reserve(1024);
    WalkImageFiles(image, folders, [&](const QString& domain, const QByteArray& prefix, const QByteArray& dir, int fd,
                                       const QByteArray& name, const QHash<QByteArray, uchar>& names) {
        path.resize(0);
        path.append(prefix).append(name);
        const auto kept = listed.constFind(domain);
        if (kept != listed.constEnd() && kept->contains(path)) return;
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_mtim.tv_sec > madeSecs)
            return;
        RemovalStep removal{dir, {name}};
        for (const char* log : {"-wal", "-shm"})
            if (names.contains(name + log)) removal.names << name + log;
        found.append({domain, QByteArray(path.constData(), path.size()), removal});
    });
    std::sort(found.begin(), found.end(), [](const Unlisted& a, const Unlisted& b) {
        return a.domain != b.domain ? a.domain < b.domain : a.relativePath < b.relativePath;
    });
    for (const Unlisted& u : qAsConst(found)) out.append(u.removal);
    return out;
}

// Decides, for every file the backup lists, whether it must be written:
// one whose size and time equal those of the copy the backup carries was
// not changed on either side since (copies keep their times), unless a
// log beside it holds changes the copy does not have. Names that lead
// outside the image or through a link are refused.
void PlanRestore(const twdev::DeviceImage& image, int backupFd, bool nestedFirst, ManifestFeed* entries,
                 ImageFolders* folders, QList<RestoreStep>* steps, QStringList* refused)
{
    enum class Verdict { Refuse, Write, Compare, Keep };
    std::deque<RestoreStep> planned;  // its items stay where they are: the helpers read them
    std::vector<Verdict> verdicts;
    // The files there on both sides, compared in batches: the stamps are
    // read on helper threads while the plan goes on, each batch while
    // every folder it names is still open.
    struct Stamp {
        bool read = false;
        mode_t mode = 0;
        off_t size = 0;
        struct timespec mtime {};

        bool Read(int dirFd, const char* name)
        {
            struct stat st;
            read = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (read) Take(st);
            return read;
        }
        void Take(const struct stat& st)
        {
            read = true;
            mode = st.st_mode;
            size = st.st_size;
            mtime = st.st_mtim;
        }
        bool Regular() const { return read && S_ISREG(mode); }
    };
    struct Comparison {
        int index;
        RestoreStep* step;
        int dirFd;
        Stamp device, carried;
        int carriedAt = -1;    // 0: the likely place, 1: the other, -1: not carried
        int carriedError = 0;  // what is there is no copy: why (FindCopy)
    };
    // The batch: its first `waiting` items (the helpers read them while
    // later ones are filled in).
    constexpr int kBatch = 8192;
    std::vector<Comparison> pending(kBatch);
    int waiting = 0;
    auto readStamps = [&pending, backupFd](int i) {
        Comparison& c = pending[size_t(i)];
        const RestoreStep& step = *c.step;
        if (!c.device.Read(c.dirFd, step.name.constData()) || !c.device.Regular()) return;
        int place = 0;
        struct stat st;
        const int error = FindCopy(backupFd, step.source, step.otherSource, &place, &st);
        if (error == ENOENT) return;
        c.carriedAt = place;
        c.carriedError = error;
        if (!error) c.carried.Take(st);
    };
    WorkQueue helpers(WorkQueue::SpareThreads(kMaxHelpers));
    WorkQueue::Spread stamps(&helpers, readStamps);
    auto compare = [&] {
        stamps.Finish(waiting);
        for (int w = 0; w < waiting; ++w) {
            const Comparison& c = pending[size_t(w)];
            RestoreStep& step = *c.step;
            Verdict& verdict = verdicts[size_t(c.index)];
            if (!c.device.Regular()) {
                step.why = QLatin1String(kNoFileInPlace);
                verdict = Verdict::Refuse;
                continue;
            }
            // What the backup holds in place of a copy (a link, a FIFO, a
            // folder behind a link) is no copy: never read, never taken
            // for one that is missing.
            if (c.carriedError) {
                step.why = NoCopy(c.carriedError, c.carriedAt ? step.otherSource : step.source);
                verdict = Verdict::Refuse;
                continue;
            }
            step.replaces = true;
            step.mode = c.device.mode & 07777;
            if (c.carriedAt == 1) qSwap(step.source, step.otherSource);
            const bool unchanged = step.logs.isEmpty() && c.device.size == c.carried.size
                                && c.device.mtime.tv_sec == c.carried.mtime.tv_sec
                                && c.device.mtime.tv_nsec == c.carried.mtime.tv_nsec;
            // Listed but not carried: nothing to put back.
            verdict = c.carriedAt < 0 || unchanged ? Verdict::Keep : Verdict::Write;
        }
        waiting = 0;
    };

    Targets targets(image);
    QByteArray logName;
    logName.reserve(256);
    for (int i = 0; entries->Has(i); ++i) {
        const ManifestEntry& e = (*entries)[i];
        planned.emplace_back();
        verdicts.push_back(Verdict::Write);
        RestoreStep& step = planned.back();
        step.entry = &e;
        if (!IsFileId(e.fileId) || !targets.Of(e.domain, e.relativePath, &step.dir, &step.name)) {
            step.why = RefusedRecordReason(e.domain, e.relativePath, e.fileId);
            verdicts[size_t(i)] = Verdict::Refuse;
            continue;
        }
        // Flat, or in two-character sub-folders; looked for in the order
        // the manifest's kind makes likely.
        const QByteArray& flat = e.fileId;
        QByteArray nested;
        nested.reserve(flat.size() + 3);
        nested.append(flat.constData(), 2).append('/').append(flat);
        step.source = nestedFirst ? nested : flat;
        step.otherSource = nestedFirst ? flat : nested;
        // Opening one more folder may close those open: the batch that
        // names them is compared first.
        if (folders->Full() || waiting == kBatch) compare();
        bool missing = false;
        const int fd = folders->Open(step.dir, false, &missing);
        if (fd < 0 && !missing) {
            step.why = QLatin1String(kLinkOnTheWay);
            verdicts[size_t(i)] = Verdict::Refuse;
            continue;
        }
        // A file the device does not have is written: whether the backup
        // carries it is seen when it is copied.
        if (fd < 0) continue;
        const QHash<QByteArray, uchar>& names = folders->Listing(step.dir, fd);
        const auto there = names.constFind(step.name);
        for (const char* log : {"-wal", "-shm"}) {
            logName.resize(0);
            logName.append(step.name).append(log);
            if (names.contains(logName)) step.logs << QByteArray(logName.constData(), logName.size());
        }
        if (there == names.constEnd()) continue;
        if (*there != DT_REG) {
            step.why = QLatin1String(kNoFileInPlace);
            verdicts[size_t(i)] = Verdict::Refuse;
            continue;
        }
        verdicts[size_t(i)] = Verdict::Compare;
        pending[size_t(waiting++)] = {i, &step, fd, {}, {}, -1};
        stamps.Publish(waiting);
    }
    compare();
    for (size_t i = 0; i < planned.size(); ++i) {
        if (verdicts[i] == Verdict::Refuse) *refused << planned[i].Refused();
        else if (verdicts[i] == Verdict::Write) steps->append(planned[i]);
    }
}

// Copies every file to write next to its target under a name of ours,
// with the backup's time and the replaced file's permissions, once the
// journal holds every name and folder about to be made. False (with
// *failed naming the file) when one cannot be staged, or (mustCarry) when
// the backup does not carry one.
bool StageRestore(int backupFd, ImageFolders* folders, RestoreJournal* journal, QList<RestoreStep>* steps,
                  bool mustCarry, QString* failed)
{
    QList<QByteArray> made;
    QSet<QByteArray> seen;
    QList<QPair<QByteArray, QByteArray>> staged;
    for (RestoreStep& step : *steps) {
        step.staged = RestoreScratchName();
        staged.append({step.dir, step.staged});
        for (const QByteArray& dir : folders->Missing(step.dir))
            if (!seen.contains(dir)) {
                seen.insert(dir);
                made << dir;
            }
    }
    const RestoreJournal::Result recorded = journal->BeginStage(made, staged);
    if (!recorded.ok) {
        *failed = recorded.reason;
        return false;
    }
    // One file's copy, into its folder's descriptor; false (with step.why
    // set) when it failed.
    auto copy = [&](RestoreStep& step, int fd) {
        bool copied = false;
        QByteArray head;
        CopyOptions options;
        options.keepTime = true;
        options.startWriting = true;
        // Only a log beside it makes it matter whether the file is a database.
        if (!step.logs.isEmpty()) options.head = &head;
        if (step.replaces) options.mode = int(step.mode);
        if (fd < 0) {
            step.why = QStringLiteral("its folder on the device cannot be made or opened");
            return false;
        }
        RestoreChangeStep();
        while (!copied) {
            // Read below the backup folder without following a link: a
            // copy behind one, a link or a FIFO in its place is refused.
            const IoResult result = CopyFileAt(backupFd, step.source.constData(), fd, step.staged.constData(), options);
            copied = result.ok();
            if (copied) break;
            if (!result.source || result.error != ENOENT) {
                step.why = result.source ? NoCopy(result.error, step.source) : result.Reason();
                break;
            }
            // Not where the layout made it likely: in the other place, or
            // listed but not carried, with nothing to put back.
            if (step.otherSource.isEmpty()) {
                step.carried = false;
                if (mustCarry) step.why = QStringLiteral("the backup does not hold it");
                break;
            }
            step.source = step.otherSource;
            step.otherSource.clear();
        }
        if (!step.carried && !mustCarry) return true;
        if (copied) step.database = IsSqliteHead(head);
        return copied;
    };
    // The copies, thousands of small files, run on a few threads a batch at
    // a time; the batch's folders are opened (and made) first, one after
    // another, each held by a descriptor of the batch's own.
    constexpr int kBatch = 1024, kBatchFolders = 64;
    std::vector<RestoreStep*> batch;
    std::vector<int> dirFds;
    std::vector<char> ok;
    auto stageOne = [&](int i) { ok[size_t(i)] = copy(*batch[size_t(i)], dirFds[size_t(i)]); };
    WorkQueue helpers(WorkQueue::SpareThreads(kMaxHelpers));
    WorkQueue::Spread staging(&helpers, stageOne);
    for (int first = 0; first < steps->size();) {
        batch.clear();
        dirFds.clear();
        QHash<QByteArray, int> opened;
        for (int i = first; i < steps->size() && int(batch.size()) < kBatch; ++i) {
            RestoreStep& step = (*steps)[i];
            auto known = opened.constFind(step.dir);
            if (known == opened.constEnd()) {
                if (opened.size() == kBatchFolders) break;
                const int fd = folders->Open(step.dir, true);
                known = opened.insert(step.dir, fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
            }
            batch.push_back(&step);
            dirFds.push_back(*known);
        }
        first += int(batch.size());
        ok.assign(batch.size(), 0);
        bool thrown = false;
        try {
            staging.Finish(int(batch.size()));
        } catch (...) {
            thrown = true;
            *failed = "the copies could not be made (" + FailureText() + ")";
        }
        for (int fd : qAsConst(opened))
            if (fd >= 0) ::close(fd);
        if (thrown) return false;
        for (size_t i = 0; i < batch.size(); ++i)
            if (!ok[i]) {
                *failed = batch[i]->Refused();
                return false;
            }
    }
    return true;
}

// Puts every staged copy in place and takes the unlisted files away, each
// replaced or removed file set aside until the last step succeeded. The
// restored database is whole: a log beside it belongs to the old one and
// goes with it. False (with *failed naming the file) when a step fails;
// every step is then undone.
bool PutRestoreInPlace(RestoreJournal* journal, const QList<RestoreStep>& steps, const QList<RemovalStep>& removals,
                       QString* failed)
{
    QList<RestoreJournal::Move> moves;
    for (const RestoreStep& step : steps) {
        if (!step.carried) continue;
        const QString label = step.Name();
        if (step.replaces) moves.append({step.dir, step.name, RestoreScratchName(), true, label});
        if (step.database)
            for (const QByteArray& log : step.logs) moves.append({step.dir, log, RestoreScratchName(), true, label});
        moves.append({step.dir, step.staged, step.name, false, label});
    }
    for (const RemovalStep& removal : removals)
        for (const QByteArray& name : removal.names)
            moves.append({removal.dir, name, RestoreScratchName(), true, QString::fromUtf8(removal.dir + '/' + name)});
    const RestoreJournal::Result placed = journal->Place(moves);
    if (!placed.ok) *failed = placed.reason;
    return placed.ok;
}

// ---- a restore of the listed files only

// The SHA-1 a backup would give the device's file now: with its write-ahead
// log folded in, as a backup copies a database. False when it cannot be read.
bool DeviceCopyDigest(int dirFd, const QByteArray& name, bool hasLog, QByteArray* sha1)
{
    if (!hasLog) {
        const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        QFile file;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        const bool ok = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) && hash.addData(&file);
        if (fd >= 0 && !file.isOpen()) ::close(fd);
        *sha1 = hash.result();
        return ok;
    }
    QTemporaryDir scratch;
    FileStamp stamp;
    qint64 size = 0;
    return scratch.isValid() && CopyIntoBackup(dirFd, name, true, scratch.filePath("copy"), &stamp, &size, sha1).ok();
}

// What a listed file on the device is now, to see that it is still the
// same when the restore puts its copy in place: the file and its log.
struct Watched {
    QByteArray dir, name, label;
    struct Stamp {
        bool there = false;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec mtime {};
        bool operator==(const Stamp& o) const
        {
            return there == o.there && (!there || (inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec
                                                   && mtime.tv_nsec == o.mtime.tv_nsec));
        }
    };
    Stamp file, log;

    static Stamp Of(int dirFd, const QByteArray& name)
    {
        Stamp s;
        struct stat st;
        s.there = ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (s.there) {
            s.inode = st.st_ino;
            s.size = st.st_size;
            s.mtime = st.st_mtim;
        }
        return s;
    }
    void Take(int dirFd)
    {
        file = Of(dirFd, name);
        log = Of(dirFd, name + "-wal");
    }
    bool Same(ImageFolders* folders) const
    {
        const int fd = folders->Open(dir, false);
        return fd >= 0 && Of(fd, name) == file && Of(fd, name + "-wal") == log;
    }
};

// The plan of a listed restore: each file to write must be on the device as
// the backup was made (its digest), each file to remove likewise (or gone
// already). Names that lead outside the image or through a link are refused;
// files that changed are named in *changed.
void PlanListedRestore(const twdev::DeviceImage& image, bool nestedFirst, const RestoreList& list,
                       std::deque<ManifestEntry>* entries, ImageFolders* folders, QList<RestoreStep>* steps,
                       QList<RemovalStep>* removals, QList<Watched>* watched, QStringList* refused, QStringList* changed)
{
    Targets targets(image);
    auto visit = [&](const ListedFile& f, bool write) {
        entries->push_back({RawBackupName(f.domain, f.relativePath).toLatin1(), f.domain, f.relativePath, -1});
        RestoreStep step;
        step.entry = &entries->back();
        const QString label = step.Name();
        if (!targets.Of(f.domain, f.relativePath, &step.dir, &step.name)) {
            step.why = RefusedRecordReason(f.domain, f.relativePath, QByteArray());
            *refused << step.Refused();
            return;
        }
        bool missing = false;
        const int fd = folders->Open(step.dir, false, &missing);
        if (fd < 0 && !missing) {
            step.why = QLatin1String(kLinkOnTheWay);
            *refused << step.Refused();
            return;
        }
        const QHash<QByteArray, uchar> none;
        const QHash<QByteArray, uchar>& names = fd >= 0 ? folders->Listing(step.dir, fd) : none;
        const auto there = names.constFind(step.name);
        if (there == names.constEnd()) {
            // Gone from the device since the backup: a removal has nothing
            // left to do; a file to write back was deleted there meanwhile.
            if (write) *changed << label;
            return;
        }
        if (*there != DT_REG) {
            step.why = QLatin1String(kNoFileInPlace);
            *refused << step.Refused();
            return;
        }
        for (const char* log : {"-wal", "-shm"})
            if (names.contains(step.name + log)) step.logs << step.name + log;
        QByteArray digest;
        if (!DeviceCopyDigest(fd, step.name, names.contains(step.name + "-wal"), &digest) || digest != f.digest) {
            *changed << label;
            return;
        }
        Watched w{step.dir, step.name, label.toUtf8(), {}, {}};
        w.Take(fd);
        watched->append(w);
        if (!write) {
            removals->append({step.dir, QList<QByteArray>{step.name} + step.logs});
            return;
        }
        struct stat st;
        if (::fstatat(fd, step.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) step.mode = st.st_mode & 07777;
        step.replaces = true;
        const QByteArray& flat = step.entry->fileId;
        const QByteArray nested = flat.left(2) + '/' + flat;
        step.source = nestedFirst ? nested : flat;
        step.otherSource = nestedFirst ? flat : nested;
        steps->append(step);
    };
    for (const ListedFile& f : list.write) visit(f, true);
    for (const ListedFile& f : list.remove) visit(f, false);
}

// Whole or listed, a restore ends the same way: one that did not finish
// takes back what it staged, made and moved, so the device is as it was;
// one that finished drops the replaced files it kept for the way back.
int FinishRestore(const Options& o, bool done, RestoreJournal* journal, const QList<RestoreStep>& steps, int removed,
                  QStringList refused, const QString& failed, const QStringList& changed)
{
    if (!done) {
        const RestoreJournal::Result undone = journal->Abandon();
        const QString state = undone.ok ? QStringLiteral(" (nothing on the device was changed)")
                                        : " (the device is put back as it was at the tool's next start: " + undone.reason + ")";
        if (!changed.isEmpty() && refused.isEmpty() && failed.isEmpty())
            return Fail({kExitChanged, QString::fromLatin1(tw::kRestoreChangedError) + changed.join(", ") + state});
        if (!failed.isEmpty()) refused << failed;
        return Fail({kExitIo, "ERROR:Could not restore: " + refused.join(", ") + state});
    }
    const RestoreJournal::Result finished = journal->Finish();
    if (!finished.ok) Warn("WARNING:Replaced files are left on the device until the tool's next start: " + finished.reason);
    const auto restored = std::count_if(steps.cbegin(), steps.cend(), [](const RestoreStep& s) { return s.carried; });
    Print(o, QString("Restored %1 files to %2, removed %3").arg(restored).arg(o.target).arg(removed));
    return kExitOk;
}

int RunListedRestore(const Options& o, const twdev::DeviceImage& image, const QString& folder, const RestoreList& list,
                     RestoreJournal* journal)
{
    const int backupFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ImageFolders folders(image.Path());
    if (backupFd < 0 || !folders.IsOpen()) {
        if (backupFd >= 0) ::close(backupFd);
        return Fail({kExitIo, "ERROR:Could not restore: cannot open " + (backupFd < 0 ? folder : image.Path())});
    }
    std::deque<ManifestEntry> entries;  // the steps point at them
    QList<RestoreStep> steps;
    QList<RemovalStep> removals;
    QList<Watched> watched;
    QStringList refused, changed;
    PlanListedRestore(image, IsRegularFile(folder + "/Manifest.db"), list, &entries, &folders, &steps, &removals,
                      &watched, &refused, &changed);
    QString failed;
    bool done = refused.isEmpty() && changed.isEmpty() && StageRestore(backupFd, &folders, journal, &steps, true, &failed);
    // Staging a large file takes a while: what the device changed meanwhile
    // is left as well.
    for (const Watched& w : qAsConst(watched))
        if (done && !w.Same(&folders)) changed << QString::fromUtf8(w.label);
    done = done && changed.isEmpty() && PutRestoreInPlace(journal, steps, removals, &failed);
    ::close(backupFd);
    return FinishRestore(o, done, journal, steps, removals.size(), refused, failed, changed);
}

// A test holds the tool at one point of its work with an image switch that
// names a FIFO: the tool opens it for reading, which waits for a writer,
// and goes on once the writer has closed it.
void WaitAtGate(const twdev::DeviceImage& image, const char* key)
{
    const QString gate = image.Settings().value(QLatin1String(key)).toString();
    if (gate.isEmpty()) return;
    const int fd = ::open(QFile::encodeName(gate).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    ::close(fd);
}

bool CheckDeviceReachable(const Options& o, twdev::DeviceImage* image, int* code)
{
    if (!FindDevice(o.target, image)) {
        *code = Fail({kExitNoDevice, "ERROR:No device found: " + o.target});
        return false;
    }
    const QVariantMap settings = image->Settings();
    // The tool's session with the device starts as slowly as the image says.
    const int delayMs = qBound(0, settings.value("SessionDelayMs").toInt(), 600000);
    if (delayMs > 0) QThread::msleep(static_cast<unsigned long>(delayMs));
    if (settings.value("Locked").toBool()) {
        *code = Fail({kExitLocked, kLockedError});
        return false;
    }
    return true;
}

bool IsPlainId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128) return false;
    for (QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-') return false;
    return true;
}

}  // namespace

bool UsesManifestDb(const QString& productVersion)
{
    const QString major = productVersion.split('.').first();
    bool ok = false;
    const int n = major.toInt(&ok);
    return ok && QString::number(n) == major && n >= 10 && n <= 21;
}

bool ParseArguments(const QStringList& args, Options* o, QString* error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString* into) {
            if (i + 1 >= args.size()) {
                *error = "ERROR:Missing value for " + a;
                return false;
            }
            *into = args[++i];
            return true;
        };
        if (a == "-b" || a == "--backup") {
            o->mode = Mode::Backup;
        } else if (a == "--restore") {
            o->mode = Mode::Restore;
        } else if (a == "--recover") {
            o->mode = Mode::Recover;
        } else if (a == "-q" || a == "--quiet") {
            o->quiet = true;
        } else if (a == "--root") {
            if (!next(&o->root)) return false;
        } else if (a == "--target") {
            if (!next(&o->target)) return false;
        } else if (a == "--source") {
            if (!next(&o->source)) return false;
        } else if (a.startsWith('-') && a.size() > 1) {
            *error = "ERROR:Unknown option " + a;
            return false;
        } else if (o->root.isEmpty()) {
            o->root = a;
        } else {
            *error = "ERROR:Unexpected argument " + a;
            return false;
        }
    }
    if (o->mode == Mode::None) {
        *error = QStringLiteral("ERROR:Nothing to do: give -b, --restore or --recover");
        return false;
    }
    if (!IsPlainId(o->target) && !(o->mode == Mode::Recover && o->target.isEmpty())) {
        *error = QStringLiteral("ERROR:A device id is required (--target)");
        return false;
    }
    if (o->mode == Mode::Backup && o->root.isEmpty()) {
        *error = QStringLiteral("ERROR:A backup folder is required");
        return false;
    }
    if (o->mode == Mode::Restore && o->source.isEmpty()) {
        *error = QStringLiteral("ERROR:A backup folder is required (--source)");
        return false;
    }
    // The backup given is taken as it really is, once: a link on the way to
    // it (a home reached through one) is the user's setup, and nothing below
    // it is read through a link.
    const QString source = twfs::ResolvedFolder(o->source);
    if (!source.isEmpty()) o->source = source;
    return true;
}

namespace {

// A libplist value as XML text ("" for none).
QByteArray XmlOf(plist_t node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    if (node) plist_to_xml(node, &xml, &length);
    const QByteArray data = xml ? QByteArray(xml, static_cast<int>(length)) : QByteArray();
    free(xml);
    return data;
}

}  // namespace

QVariant PlistValue(plist_t node, bool* ok)
{
    // Read as XML, with the same depth limit as every other list.
    return twdev::FromPlist(XmlOf(node), ok);
}

QByteArray BinaryAsXml(const QByteArray& data)
{
    plist_t node = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &node);
    const QByteArray xml = XmlOf(node);
    if (node) plist_free(node);
    return xml;
}

QVariant ParsePlist(const QByteArray& data, bool* ok, const twplist::Bounds& bounds, QString* why)
{
    *ok = false;
    const twplist::Refusal refusal = twplist::Check(data.constData(), size_t(data.size()), bounds);
    if (refusal != twplist::Refusal::None) {
        if (why) *why = QString::fromUtf8(twplist::RefusalText(refusal));
        return QVariant();
    }
    // A phone writes its settings as binary property lists.
    const bool binary = data.startsWith("bplist");
    const QByteArray xml = binary ? BinaryAsXml(data) : data;
    if (binary && xml.isEmpty()) {
        if (why) *why = QStringLiteral("it is not a binary property list that can be read");
        return QVariant();
    }
    return twdev::FromPlist(xml, ok, why);
}

PlistFile ReadPlistFile(const QString& folder, const QString& rel)
{
    PlistFile file;
    QByteArray data;
    // Measured before a byte is parsed: the file is the phone's or the
    // backup's, never read through a link nor waited on as a FIFO.
    const IoResult read = ReadBackupFile(folder, QFile::encodeName(rel).constData(), qint64(twplist::kBackupFile.bytes), &data);
    if (!read.ok()) {
        file.missing = read.source && read.error == ENOENT;
        file.why = read.Reason();
        return file;
    }
    file.value = ParsePlist(data, &file.ok, twplist::kBackupFile, &file.why);
    return file;
}

QStringList FilesOfWrongSize(const QString& folder, const QMap<QString, QString>& unsent, QMap<QString, QString>* names)
{
    QList<ManifestEntry> entries;
    const bool nested = IsRegularFile(folder + "/Manifest.db");
    if (nested ? !ReadManifestDb(folder + "/Manifest.db", &entries, true) : !ReadMbdb(folder, &entries))
        return {QStringLiteral("the manifest")};
    QStringList wrong;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const ManifestEntry& e : entries) {
        const QString label = e.domain + '-' + QString::fromUtf8(e.relativePath);
        if (unsent.contains(QString::fromLatin1(e.fileId))) {
            if (names) names->insert(QString::fromLatin1(e.fileId), label);
            continue;
        }
        if (e.size < 0) continue;
        const QByteArray rel = (nested ? e.fileId.left(2) + '/' : QByteArray()) + e.fileId;
        struct stat st;
        const bool there = folderFd >= 0 && StatBelow(folderFd, rel.constData(), &st) && S_ISREG(st.st_mode);
        if (there ? st.st_size != e.size : e.size != 0) wrong << label;
    }
    if (folderFd >= 0) ::close(folderFd);
    return wrong;
}

bool CopiesThatAreNotPlain(const QString& folder, QStringList* notPlain)
{
    QList<ManifestEntry> entries;
    const bool nested = IsRegularFile(folder + "/Manifest.db");
    if (nested ? !ReadManifestDb(folder + "/Manifest.db", &entries) : !ReadMbdb(folder, &entries)) return false;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    for (const ManifestEntry& e : qAsConst(entries)) {
        const QByteArray nestedName = e.fileId.left(2) + '/' + e.fileId;
        const QByteArray& likely = nested ? nestedName : e.fileId;
        const QByteArray& other = nested ? e.fileId : nestedName;
        int place = 0;
        struct stat st;
        // Not carried at all is for the phone to take as such.
        const int error = FindCopy(folderFd, likely, other, &place, &st);
        if (error && error != ENOENT)
            *notPlain << Label(e.domain, e.relativePath) + " (" + NoCopy(error, place ? other : likely) + ")";
    }
    ::close(folderFd);
    return true;
}

bool WriteInfoPlist(const QString& folder, const QVariantMap& lockdown, const QString& deviceId,
                    const QString& wifiFolder, const QString& wifiPlist, QString* failure)
{
    const QString name = lockdown.value("DeviceName").toString();
    QVariantMap info;
    info["Build Version"] = lockdown.value("BuildVersion").toString();
    info["Device Name"] = name;
    info["Display Name"] = name;
    info["GUID"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    info["Last Backup Date"] = QDateTime::currentDateTimeUtc();
    info["Phone Number"] = lockdown.value("PhoneNumber").toString();
    info["Product Type"] = lockdown.value("ProductType").toString();
    info["Product Version"] = lockdown.value("ProductVersion").toString();
    info["Serial Number"] = lockdown.value("SerialNumber").toString();
    info["Target Identifier"] = deviceId;
    info["Target Type"] = QStringLiteral("Device");
    info["Unique Identifier"] = deviceId;
    // The known Wi-Fi networks travel in the information file as well.
    if (!wifiPlist.isEmpty()) {
        // Settings that cannot be read only leave this optional field out.
        const PlistFile wifi = ReadPlistFile(wifiFolder, wifiPlist);
        const QVariant networks = wifi.ok ? wifi.value.toMap().value("List of known networks") : QVariant();
        if (networks.isValid()) info["List of known networks"] = networks;
    }
    if (WritePlist(folder + "/Info.plist", info)) return true;
    *failure = QStringLiteral("ERROR:Cannot write Info.plist");
    return false;
}

bool StartBackupFolder(const Options& o, BackupFolders* folders, QString* failure)
{
    const QString given = QDir(o.root).absolutePath();
    if (!QDir().mkpath(given)) {
        *failure = "ERROR:Cannot create the backup folder " + given;
        return false;
    }
    // As it really is, once it is there: a link on the way to it (a home
    // reached through one) is the user's setup; nothing below it is ever a
    // link (below).
    const QString resolved = twfs::ResolvedFolder(given);
    const QString root = resolved.isEmpty() ? given : resolved;
    folders->final = root + "/" + o.target;
    folders->staging = root + "/." + o.target + ".partial";
    folders->old = root + "/." + o.target + ".old";
    if (IsSymLink(folders->final) || IsSymLink(folders->staging) || IsSymLink(folders->old)) {
        *failure = QStringLiteral("ERROR:The backup folder holds a link");
        return false;
    }
    twfs::RemoveTree(QFile::encodeName(folders->staging).toStdString());
    if (!QDir().mkpath(folders->staging)) {
        *failure = "ERROR:Cannot create " + folders->staging;
        return false;
    }
    return true;
}

namespace {

// Every file and folder below folder (itself last, each folder after what
// it holds), links neither followed nor taken.
QList<QByteArray> TreeOf(const QByteArray& folder)
{
    QList<QByteArray> files, dirs{folder};
    for (int next = 0; next < dirs.size(); ++next) {
        DIR* d = ::opendir(dirs[next].constData());
        while (d) {
            const dirent* e = ::readdir(d);
            if (!e) break;
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            const QByteArray path = dirs[next] + '/' + e->d_name;
            struct stat st;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN && ::lstat(path.constData(), &st) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            if (type == DT_DIR) dirs << path;
            else if (type == DT_REG) files << path;
        }
        if (d) ::closedir(d);
    }
    std::reverse(dirs.begin(), dirs.end());
    return files + dirs;
}

}  // namespace

bool FinishBackupFolder(const BackupFolders& folders, QString* failure)
{
    // Whole on disk before it is in place: after a power cut a backup in
    // place never holds empty or partial files.
    const QList<QByteArray> written = TreeOf(QFile::encodeName(folders.staging));
    const int staging = ::open(written.last().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int failed = -1;
    const bool synced = staging >= 0 && SyncToDisk(written.size(), staging, [&written](int i) {
        return ::open(written[i].constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }, &failed);
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    if (staging >= 0) ::close(staging);
    if (!synced) {
        *failure = "ERROR:Cannot write " + (failed < 0 ? folders.staging : QFile::decodeName(written[failed]))
                 + " to disk: " + why;
        return false;
    }
    // Replace an earlier backup of the device only once this one is whole.
    twfs::RemoveTree(QFile::encodeName(folders.old).toStdString());
    if (QFileInfo::exists(folders.final) && !QDir().rename(folders.final, folders.old))
        *failure = "ERROR:Cannot replace " + folders.final;
    else if (!QDir().rename(folders.staging, folders.final))
        *failure = "ERROR:Cannot finish " + folders.final;
    else
        twfs::RemoveTree(QFile::encodeName(folders.old).toStdString());
    // The rename, too, is on disk before the program is told of the backup.
    const int root = ::open(QFile::encodeName(QFileInfo(folders.final).path()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (failure->isEmpty() && (root < 0 || ::fsync(root) != 0))
        *failure = "ERROR:Cannot write " + folders.final + " to disk: " + QString::fromLocal8Bit(std::strerror(errno));
    if (root >= 0) ::close(root);
    return failure->isEmpty();
}

// Why folder holds no manifest a restore reads: one that is not a regular
// file (a link, which is never followed; a FIFO, never waited on), or none.
QString NoManifestReason(const QString& folder)
{
    for (const char* name : {"Manifest.db", "Manifest.mbdb"}) {
        struct stat st;
        if (::lstat(QFile::encodeName(folder + "/" + name).constData(), &st) != 0) continue;
        const char* what = S_ISLNK(st.st_mode)    ? "a link, and a backup's manifest is never read through a link"
                           : S_ISFIFO(st.st_mode) ? "a FIFO, not a file"
                           : S_ISDIR(st.st_mode)  ? "a folder, not a file"
                                                  : "not a regular file";
        return QString("its %1 is %2").arg(QLatin1String(name), QLatin1String(what));
    }
    return QStringLiteral("it holds no Manifest.db or Manifest.mbdb");
}

bool FindRestoreSource(const Options& o, QString* folder, int* code)
{
    *folder = QDir(o.source).absolutePath();
    // The device's folder below the source is taken only as a folder of its
    // own, never through a link.
    const QString below = *folder + "/" + o.target;
    if (!HasManifest(*folder) && IsRealDir(below) && HasManifest(below)) *folder = below;
    if (HasManifest(*folder)) return true;
    // Named by the folder that holds a manifest of some kind, if either does.
    const QString shown = NoManifestReason(*folder).startsWith("its ") || !IsRealDir(below) ? *folder : below;
    *code = Fail({kExitBadBackup, "ERROR:No backup found in " + shown + " (" + NoManifestReason(shown) + ")"});
    return false;
}

namespace {

// The entries of a restore list (its XML form) as they come, each handed
// to take(to write, the file) and kept by it: no tree of the whole list is
// built, so a list of 100,000 files costs what its entries do. False when
// take refuses one or the list is not a dictionary of the two lists of
// domain, relative path and 20-byte digest (*wrong then says why, unless
// take did).
template <typename Take>
bool ReadListEntries(const QByteArray& xml, Take take, QString* wrong)
{
    // Read through a device, the reader decodes a block at a time, not the
    // whole list at once.
    QBuffer bytes;
    bytes.setData(xml);
    bytes.open(QIODevice::ReadOnly);
    QXmlStreamReader r(&bytes);
    auto fail = [&](const QString& why) {
        if (wrong->isEmpty()) *wrong = r.hasError() ? QStringLiteral("not a property list") : why;
        return false;
    };
    if (!r.readNextStartElement() || r.name() != QLatin1String("plist")) return fail(QStringLiteral("not a property list"));
    if (!r.readNextStartElement() || r.name() != QLatin1String("dict")) return fail(QStringLiteral("not a dictionary"));
    bool lists[2] = {false, false};  // Remove, Write
    while (r.readNextStartElement()) {
        if (r.name() != QLatin1String("key")) return fail(QStringLiteral("not a property list"));
        const QString key = r.readElementText();
        const bool write = key == QLatin1String("Write");
        if ((!write && key != QLatin1String("Remove")) || !r.readNextStartElement() || r.name() != QLatin1String("array")
            || lists[write])
            return fail("\"" + key + "\" is not one of its lists");
        lists[write] = true;
        while (r.readNextStartElement()) {
            ListedFile f;
            int found = 0;  // Domain 1, RelativePath 2, Digest 4
            bool ok = r.name() == QLatin1String("dict");
            while (ok && r.readNextStartElement()) {
                ok = r.name() == QLatin1String("key");
                const QString field = ok ? r.readElementText() : QString();
                ok = ok && r.readNextStartElement();
                const bool text = r.name() == QLatin1String("string");
                const int bit = field == QLatin1String("Domain") && text                  ? 1
                              : field == QLatin1String("RelativePath") && text            ? 2
                              : field == QLatin1String("Digest") && r.name() == QLatin1String("data") ? 4
                                                                                          : 0;
                ok = ok && bit && !(found & bit);
                found |= bit;
                const QString value = ok ? r.readElementText() : QString();
                if (bit == 1) f.domain = value;
                if (bit == 2) f.relativePath = value.toUtf8();
                if (bit == 4) f.digest = QByteArray::fromBase64(value.toLatin1());
            }
            if (!ok || found != 7 || f.digest.size() != 20)
                return fail(QStringLiteral("an entry is not a domain, a relative path and a 20-byte digest"));
            if (!take(write, std::move(f))) return false;
        }
    }
    return r.hasError() ? fail(QString()) : true;
}

}  // namespace

bool ReadRestoreList(const QString& folder, RestoreList* list, int* code)
{
    const QString path = folder + '/' + QLatin1String(tw::kRestoreListName);
    *list = RestoreList();
    auto refuse = [&](const QString& why) {
        *list = RestoreList();
        *code = Fail({kExitBadBackup, "ERROR:The backup's restore list cannot be read: " + path + " (" + why + ")"});
        return false;
    };
    // A list is a regular file of the clean-up's: anything else there (a
    // link, a FIFO that would never end, a device) is refused, not read.
    const twplist::Bounds& bounds = twplist::kRestoreList;
    const qint64 kMaxListBytes = qint64(bounds.bytes);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    list->present = true;
    struct stat st;
    QFile file;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse(QStringLiteral("not a regular file"));
    }
    if (st.st_size > kMaxListBytes) {
        ::close(fd);
        return refuse(QString("too large: %1 bytes, a restore list has at most %2").arg(st.st_size).arg(kMaxListBytes));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(QStringLiteral("cannot be opened"));
    }
    // What fstat found, not the bound: a list of a few entries costs a few
    // kilobytes. (One that grew meanwhile is read only up to the bound.)
    QByteArray xml = file.read(std::min<qint64>(st.st_size, kMaxListBytes) + 1);
    file.close();
    // libplist, which reads a binary list, takes no more than a phone's
    // reply behind this process's parse gate.
    const bool binary = xml.startsWith("bplist");
    const twplist::Bounds held = binary ? twplist::Tightest(bounds, twplist::kReply) : bounds;
    const twplist::Refusal refusal = twplist::Check(xml.constData(), size_t(xml.size()), held);
    if (refusal == twplist::Refusal::TooLarge || refusal == twplist::Refusal::TooLong)
        return refuse(QString("too large: %1; a restore list holds at most %2 values, %3 bytes of text and %4 in one "
                              "value%5")
                          .arg(QString::fromUtf8(twplist::RefusalText(refusal))).arg(held.nodes).arg(held.expandedBytes)
                          .arg(held.valueBytes).arg(binary ? QStringLiteral(" in binary form") : QString()));
    if (refusal != twplist::Refusal::None) return refuse(QString::fromUtf8(twplist::RefusalText(refusal)));
    if (binary) xml = BinaryAsXml(xml);
    QSet<QByteArray> named;  // the SHA-1 of each file's name: one file is written or removed, once
    QString lastDomain;
    QString wrong;
    const bool read = ReadListEntries(xml, [&](bool write, ListedFile f) {
        // Each file has one name: one spelled another way ("a//b", "a/./b",
        // "/a") would pass the check for a file named twice and still reach
        // the same file.
        if (!IsCanonicalPath(f.domain, f.relativePath)) {
            wrong = "it names " + Label(f.domain, f.relativePath) + " in another form than its own";
            return false;
        }
        const QByteArray name = QCryptographicHash::hash(f.domain.toUtf8() + '-' + f.relativePath, QCryptographicHash::Sha1);
        if (named.contains(name)) {
            wrong = "it names " + Label(f.domain, f.relativePath) + " twice";
            return false;
        }
        named.insert(name);
        // A list names a handful of domains for thousands of files.
        if (f.domain == lastDomain) f.domain = lastDomain;
        else lastDomain = f.domain;
        (write ? list->write : list->remove).append(std::move(f));
        return true;
    }, &wrong);
    xml.clear();
    if (!read) return refuse(wrong);

    // The backup must hold every file the list writes back, and no longer
    // hold those it removes: a list that does not match its backup would
    // restore less than it says, or something else.
    QList<ManifestEntry> entries;
    const bool newLayout = IsRegularFile(folder + "/Manifest.db");
    if (!(newLayout ? ReadManifestDb(folder + "/Manifest.db", &entries) : ReadMbdb(folder, &entries))) {
        *list = RestoreList();
        *code = Fail({kExitBadBackup, "ERROR:The backup's manifest cannot be read: " + folder});
        return false;
    }
    QSet<QByteArray> listed;
    for (const ManifestEntry& e : qAsConst(entries)) listed.insert(e.fileId);
    QStringList missing, kept, unplain;
    const int backupFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const ListedFile& f : qAsConst(list->write)) {
        const QByteArray id = RawBackupName(f.domain, f.relativePath).toLatin1();
        if (!listed.contains(id)) {
            missing << Label(f.domain, f.relativePath);
            continue;
        }
        // The copy, flat or in its sub-folder, as the restore reads it:
        // a link there or on the way, or anything but a regular file, is
        // no copy, and not taken for a missing one either.
        const QByteArray nested = id.left(2) + '/' + id;
        int place = 0;
        struct stat st;
        const int error = backupFd >= 0 ? FindCopy(backupFd, id, nested, &place, &st) : errno;
        if (error == ENOENT) missing << Label(f.domain, f.relativePath);
        else if (error) unplain << Label(f.domain, f.relativePath) + " (" + NoCopy(error, place ? nested : id) + ")";
    }
    if (backupFd >= 0) ::close(backupFd);
    for (const ListedFile& f : qAsConst(list->remove))
        if (listed.contains(RawBackupName(f.domain, f.relativePath).toLatin1())) kept << Label(f.domain, f.relativePath);
    if (missing.isEmpty() && kept.isEmpty() && unplain.isEmpty()) return true;
    *list = RestoreList();
    QString text = QStringLiteral("ERROR:The backup does not match its restore list, so nothing was restored:");
    if (!missing.isEmpty()) text += " it does not hold " + missing.join(", ") + ';';
    if (!unplain.isEmpty()) text += " it holds no plain copy of " + unplain.join(", ") + ';';
    if (!kept.isEmpty()) text += " it still holds what the list removes: " + kept.join(", ") + ';';
    text.chop(1);
    *code = Fail({kExitBadBackup, text});
    return false;
}

bool NarrowManifest(const QString& folder, const QList<ListedFile>& files, QString* failure)
{
    QSet<QByteArray> keep;
    for (const ListedFile& f : files) keep.insert(RawBackupName(f.domain, f.relativePath).toLatin1());
    if (IsRegularFile(folder + "/Manifest.db")) {
        sqlite3* db = twdb::OpenOutside(QFile::encodeName(folder + "/Manifest.db").constData(), SQLITE_OPEN_READWRITE,
                                        twdb::Use::Edit);
        bool ok = db && Exec(db, "BEGIN; CREATE TEMP TABLE keep (id TEXT PRIMARY KEY);");
        sqlite3_stmt* st = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO temp.keep VALUES (?)", -1, &st, nullptr) == SQLITE_OK;
        for (auto it = keep.cbegin(); ok && it != keep.cend(); ++it) {
            sqlite3_bind_text(st, 1, it->constData(), it->size(), SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
        }
        sqlite3_finalize(st);
        ok = ok && Exec(db, "DELETE FROM Files WHERE fileID NOT IN (SELECT id FROM temp.keep); COMMIT;");
        sqlite3_close(db);
        if (!ok) *failure = "ERROR:Cannot write the manifest of " + folder;
        return ok;
    }
    // Manifest.mbdb: the records of the listed files, byte for byte.
    QByteArray data;
    if (!ReadBackupFile(folder, "Manifest.mbdb", kMaxMbdbBytes, &data).ok() || data.size() > kMaxMbdbBytes) data.clear();
    QByteArray out = data.left(6);
    bool ok = data.startsWith(QByteArray("mbdb\x05\x00", 6));
    for (qint64 pos = 6; ok && pos < data.size();) {
        const qint64 start = pos;
        const QString domain = QString::fromUtf8(ReadMbdbString(data, &pos, &ok));
        const QByteArray rel = ReadMbdbString(data, &pos, &ok);
        for (int i = 0; i < 3; ++i) ReadMbdbString(data, &pos, &ok);
        if (!ok || pos + 40 > data.size()) break;
        pos += 39;
        const int properties = uchar(data[int(pos++)]);
        for (int i = 0; i < properties * 2 && ok; ++i) ReadMbdbString(data, &pos, &ok);
        if (ok && keep.contains(RawBackupName(domain, rel).toLatin1())) out += data.mid(int(start), int(pos - start));
    }
    QSaveFile save(folder + "/Manifest.mbdb");
    ok = ok && save.open(QIODevice::WriteOnly) && save.write(out) == out.size() && save.commit();
    if (!ok) *failure = "ERROR:Cannot write the manifest of " + folder;
    return ok;
}

void HoldRestoreSource(const QString& folder)
{
    // Shared: the program's removal asks for the folder alone and is
    // refused while this process runs; the descriptor is never closed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_SH);
}

int FailEncrypted()
{
    return Fail({kExitEncrypted, QString::fromLatin1(tw::kEncryptedBackupError)});
}

bool UsesRealDevices()
{
    return tw::BackupToolServesPhones();
}

int RunBackup(const Options& o)
{
    // A backup holds the user's private data: folders 0700, files 0600.
    ::umask(077);
    if (UsesRealDevices()) return RunWireBackup(o);
    // A backup taken in the middle of a restore cut short would keep half
    // of it, and files set aside: the restore is finished or undone first.
    const RestoreJournal::Result recovered = RestoreJournal::RecoverDevice(o.target, true);
    if (!recovered.ok)
        return Fail({kExitIo, "ERROR:" + recovered.Text(QStringLiteral("Could not finish an earlier restore of the device: "))});
    const QDateTime started = QDateTime::currentDateTimeUtc();
    twdev::DeviceImage image;
    int code = 0;
    if (!CheckDeviceReachable(o, &image, &code)) return code;
    const QVariantMap settings = image.Settings();
    const QString backupError = settings.value("BackupError").toString();
    if (!backupError.isEmpty()) return Fail({kExitBackupError, kBackupErrorPrefix + backupError});
    if (settings.value("Domains").toMap().value("com.apple.mobile.backup").toMap().value("WillEncrypt").toBool())
        return FailEncrypted();

    BackupFolders folders;
    QString failure;
    if (!StartBackupFolder(o, &folders, &failure)) return Fail({kExitIo, failure});
    const QString& staging = folders.staging;

    const bool newLayout = UsesManifestDb(image.Value("ProductVersion").toString());
    const QList<Entry> entries = CollectEntries(image);
    Print(o, QString("Backing up %1 files of %2").arg(entries.size()).arg(o.target));

    QList<Written> written;
    written.reserve(entries.size());
    QSet<QString> subFolders;  // made in the fresh staging folder so far
    for (const Entry& e : entries) {
        // A device unplugged during its backup ends it.
        if (!image.IsAttached()) {
            twfs::RemoveTree(QFile::encodeName(staging).toStdString());
            return Fail({kExitNoDevice, "ERROR:No device found: " + o.target});
        }
        Written w;
        w.entry = e;
        w.fileId = RawBackupName(e.domain, e.relativePath);
        QString dir = staging;
        if (newLayout) {
            dir += "/" + w.fileId.left(2);
            if (!subFolders.contains(dir)) {
                const int made = ::mkdir(QFile::encodeName(dir).constData(), 0777) == 0 ? 0 : errno;
                if (made && !IsRealDir(dir)) {
                    failure = "ERROR:Cannot create " + dir + ": " + QString::fromLocal8Bit(std::strerror(made));
                    break;
                }
                subFolders.insert(dir);
            }
        }
        const IoResult copied = CopyIntoBackup(AT_FDCWD, e.hostPath, e.hasLog, dir + "/" + w.fileId, &w.source, &w.size,
                                               newLayout ? nullptr : &w.sha1);
        if (!copied.ok()) {
            failure = "ERROR:Cannot copy " + Label(e.domain, e.relativePath) + ": " + Why(copied, QStringLiteral("the device's file"));
            break;
        }
        written.append(w);
    }
    if (failure.isEmpty()) {
        const QVariantMap lockdown = settings.value("Lockdown").toMap();
        const bool ok = (newLayout ? WriteManifestDb(staging, written) : WriteMbdb(staging, written))
                     && WriteManifestAndStatusPlists(staging, lockdown, newLayout, started)
                     && WriteInfoPlist(staging, lockdown, image.UniqueDeviceId(), image.DomainsDir(),
                                       QStringLiteral("SystemPreferencesDomain/SystemConfiguration/com.apple.wifi.plist"),
                                       &failure);
        if (!ok && failure.isEmpty()) failure = QStringLiteral("ERROR:Cannot write the manifest");
    }
    if (failure.isEmpty()) FinishBackupFolder(folders, &failure);
    if (!failure.isEmpty()) {
        twfs::RemoveTree(QFile::encodeName(staging).toStdString());
        return Fail({kExitIo, failure});
    }
    WaitAtGate(image, "BackupGate");
    Print(o, "Backup finished: " + folders.final);
    return kExitOk;
}

int RunRestore(const Options& o)
{
    if (UsesRealDevices()) return RunWireRestore(o);
    twdev::DeviceImage image;
    int code = 0;
    if (!CheckDeviceReachable(o, &image, &code)) return code;
    if (image.Settings().value("RestoreFails").toBool()) return Fail({kExitRestoreRefused, kRestoreRefused});
    WaitAtGate(image, "RestoreGate");
    // An earlier restore of this device that was cut short is finished or
    // undone first: the plan must see the device whole.
    RestoreJournal journal(o.target, image.Path());
    const RestoreJournal::Result recovered = journal.Open();
    if (!recovered.ok) return Fail({kExitIo, "ERROR:" + recovered.Text(QStringLiteral("Could not restore: "))});

    QString folder;
    if (!FindRestoreSource(o, &folder, &code)) return code;
    RestoreList list;
    if (!ReadRestoreList(folder, &list, &code)) return code;
    if (list.present) return RunListedRestore(o, image, folder, list, &journal);
    // What the backup no longer lists goes only when it is older than the
    // backup: a date that cannot be read is not taken for none.
    QDateTime made;
    QString why;
    if (!BackupDate(folder, &made, &why))
        return Fail({kExitBadBackup, "ERROR:The backup's Manifest.plist cannot be read: " + folder + "/Manifest.plist (" + why + ")"});
    const bool nestedFirst = IsRegularFile(folder + "/Manifest.db");
    // All or nothing: every file is first checked and staged beside its
    // target, then all are put in place; a step that fails puts back what
    // was replaced, and the device is as it was.
    const int backupFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ImageFolders folders(image.Path());
    const bool opened = backupFd >= 0 && folders.IsOpen();
    // The manifest is read on a thread of its own while the device's folders
    // are listed (for the plan and the search for files the backup no longer
    // lists) and the plan takes its entries as they come. Planning changes
    // nothing: a manifest that turns out unreadable still fails the restore
    // before anything is written.
    ListedPaths listed;  // filled on the reading thread: it outlives the queue
    WorkQueue reading(1);
    ManifestFeed entries(&reading);
    QList<RestoreStep> steps;
    QStringList refused;
    bool read = false;
    try {
        entries.Fill([&](ManifestFeed& feed) {
            ManifestReader into{&feed, &listed};
            return nestedFirst ? ReadManifestDb(folder + "/Manifest.db", &into) : ReadMbdb(folder, &into);
        });
        if (opened) {
            WalkImageFiles(image, &folders, [](auto&&...) {});
            PlanRestore(image, backupFd, nestedFirst, &entries, &folders, &steps, &refused);
        }
        read = entries.Join();
    } catch (...) {
        if (backupFd >= 0) ::close(backupFd);
        return Fail({kExitIo, "ERROR:Could not restore: " + FailureText() + " (nothing on the device was changed)"});
    }
    if (!read || !opened) {
        if (backupFd >= 0) ::close(backupFd);
        if (!read) return Fail({kExitBadBackup, "ERROR:The backup's manifest cannot be read: " + folder});
        return Fail({kExitIo, "ERROR:Could not restore: cannot open " + (backupFd < 0 ? folder : image.Path())});
    }
    const QList<RemovalStep> removals = refused.isEmpty() ? UnlistedFiles(image, &folders, made, listed) : QList<RemovalStep>();
    QString failed;
    const bool done = refused.isEmpty() && StageRestore(backupFd, &folders, &journal, &steps, false, &failed)
                   && PutRestoreInPlace(&journal, steps, removals, &failed);
    ::close(backupFd);
    return FinishRestore(o, done, &journal, steps, removals.size(), refused, failed, {});
}

int RunRecover(const Options& o)
{
    QString folder;
    const QStringList failures = o.target.isEmpty() ? RestoreJournal::RecoverAll(&folder) : [&] {
        const RestoreJournal::Result r = RestoreJournal::RecoverDevice(o.target, false);
        if (r.folder) folder = r.reason;
        return r.ok || r.folder ? QStringList() : QStringList{o.target + ": " + r.reason};
    }();
    if (!folder.isEmpty()) return Fail({kExitIo, "ERROR:" + RestoreJournal::Result{false, folder, true}.Text(QString())});
    if (failures.isEmpty()) return kExitOk;
    return Fail({kExitIo, "ERROR:Could not finish an earlier restore: " + failures.join(", ")});
}

int Run(const QStringList& args)
{
    Options o;
    QString error;
    if (!ParseArguments(args, &o, &error)) return Fail({kExitUsage, error});
    if (o.mode == Mode::Backup) return RunBackup(o);
    if (o.mode == Mode::Recover) return RunRecover(o);
    HoldRestoreSource(o.source);
    return RunRestore(o);
}

}  // namespace twbackup
