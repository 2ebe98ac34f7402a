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
#include "platform/common/PlistDepth.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <plist/plist.h>
#include <sqlite3.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace twbackup {

const char kLockedError[] = "ERROR:Could not connect to device because it's locked";
const char kBackupErrorPrefix[] = "ERROR:Backup error: ";
const char kRestoreRefused[] = "ERROR:Restore failed: Find My iPhone must be turned off";

void Print(const Options& o, const QString& line)
{
    if (o.quiet) return;
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int Fail(const Failure& f)
{
    std::fprintf(stderr, "%s\n", f.text.toUtf8().constData());
    std::fflush(stderr);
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
    return QString::fromLatin1(
        QCryptographicHash::hash(domain.toUtf8() + '-' + relativePath.toUtf8(), QCryptographicHash::Sha1).toHex());
}

namespace {

const char kCameraRollDomain[] = "CameraRollDomain";
const char kCameraRollPrefix[] = "Media/";

bool IsSqliteHead(const QByteArray& head)
{
    return head == QByteArray("SQLite format 3\0", 16);
}

// Copies a device file into the backup with its modification time, so
// that a restore knows an unchanged file by its size and time. A database
// with a write-ahead log beside it (hasLog) gets the log folded into the
// copy, the device's own files left untouched. *stamp receives the device file's stamp, *size the
// copy's size, *sha1 (when given) the copy's SHA-1.
bool CopyIntoBackup(const QString& from, bool hasLog, const QString& to, FileStamp* stamp, qint64* size,
                    QByteArray* sha1)
{
    QByteArray head;
    CopyOptions options;
    options.keepTime = true;
    if (hasLog) options.head = &head;
    options.sha1 = sha1;
    if (!CopyFile(from, to, options, stamp)) return false;
    *size = stamp->size;
    const QString wal = from + "-wal";
    if (!hasLog || !IsSqliteHead(head) || !IsRegularFile(wal)) return true;
    if (!CopyFile(wal, to + "-wal", CopyOptions())) return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(to).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) ok = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    QFile::remove(to + "-wal");
    QFile::remove(to + "-shm");
    if (!ok) return false;
    *size = StampOf(to).size;
    if (sha1) {
        QFile f(to);
        QCryptographicHash h(QCryptographicHash::Sha1);
        if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return false;
        *sha1 = h.result();
    }
    return SetModified(to, stamp->mtime);
}

bool IsFileId(const QString& id)
{
    if (id.size() != 40) return false;
    for (QChar c : id)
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

// The components of a relative path from a backup, or false when one of them
// would step outside (".."), or holds a control character.
bool SafeComponents(const QString& relativePath, QStringList* out)
{
    out->clear();
    for (const QString& c : relativePath.split('/', Qt::SkipEmptyParts)) {
        if (c == ".") continue;
        if (c == "..") return false;
        for (QChar ch : c)
            if (ch.unicode() < 0x20) return false;
        out->append(c);
    }
    return !out->isEmpty();
}

struct Entry {
    QString domain;
    QString relativePath;
    QString hostPath;     // the file in the device image
    bool hasLog = false;  // a write-ahead log ("-wal") lies beside it
};

// Every regular file below dir (links are neither followed nor taken),
// skipping the "-wal"/"-shm" files of databases, which are folded in.
void CollectFiles(const QString& domain, const QString& dir, const QString& prefix, QList<Entry>* out)
{
    if (!IsRealDir(dir)) return;
    // Folders still to read: (host path, relative path with its "/").
    QList<QPair<QString, QString>> pending{{dir, prefix}};
    while (!pending.isEmpty()) {
        const QPair<QString, QString> folder = pending.takeLast();
        DIR* d = ::opendir(QFile::encodeName(folder.first).constData());
        if (!d) continue;
        QStringList files;
        QSet<QString> names;
        while (dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            const QString name = QFile::decodeName(e->d_name);
            if (type == DT_DIR) pending.append({folder.first + "/" + name, folder.second + name + "/"});
            else if (type == DT_REG) files << name;
        }
        ::closedir(d);
        for (const QString& name : qAsConst(files)) names.insert(name);
        for (const QString& name : qAsConst(files)) {
            if ((name.endsWith("-wal") || name.endsWith("-shm")) && names.contains(name.left(name.size() - 4))) continue;
            Entry entry{domain, folder.second + name, folder.first + "/" + name};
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
            CollectFiles(domain, domains + "/" + domain, QString(), &entries);
        }
    }
    if (IsRealDir(image.FsRoot())) CollectFiles(kCameraRollDomain, image.FsRoot() + "/DCIM", QStringLiteral("Media/DCIM/"), &entries);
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
        PutString(&out, w.entry.relativePath.toUtf8());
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
        const QByteArray id = w.fileId.toUtf8(), domain = w.entry.domain.toUtf8(), rel = w.entry.relativePath.toUtf8();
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
bool WriteManifestAndStatusPlists(const QString& folder, const QVariantMap& lockdown, bool newLayout)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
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
    QString fileId;
    QString domain;
    QString relativePath;
    qint64 size = -1;  // as the manifest gives it; -1 when it gives none
};

bool ReadMbdb(const QString& path, QList<ManifestEntry>* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.readAll();
    if (!data.startsWith(QByteArray("mbdb\x05\x00", 6))) return false;
    qint64 pos = 6;
    while (pos < data.size()) {
        bool ok = true;
        const QString domain = QString::fromUtf8(ReadMbdbString(data, &pos, &ok));
        const QString rel = QString::fromUtf8(ReadMbdbString(data, &pos, &ok));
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
        if ((mode & 0xF000) == 0x8000) out->append({BackupName(domain, rel), domain, rel, size});
    }
    return true;
}

bool ReadManifestDb(const QString& path, QList<ManifestEntry>* out)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath, flags, file FROM Files", -1, &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (sqlite3_column_int(st, 3) != 1) continue;
        auto text = [st](int c) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
        };
        // The file's record: a keyed archive whose file object carries
        // "Size" (or, in simpler manifests, a dictionary with "Size").
        const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(st, 4)), sqlite3_column_bytes(st, 4));
        bool read = false;
        const QVariantMap record = ParsePlist(blob, &read).toMap();
        qint64 size = -1;
        QVariantList candidates{record};
        candidates += record.value("$objects").toList();
        for (const QVariant& candidate : candidates) {
            const QVariant value = candidate.toMap().value("Size");
            if (value.isValid()) {
                size = value.toLongLong();
                break;
            }
        }
        out->append({text(0), text(1), text(2), size});
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace

bool HasManifest(const QString& folder)
{
    return IsRegularFile(folder + "/Manifest.db") || IsRegularFile(folder + "/Manifest.mbdb");
}

namespace {

// Where a backed-up file belongs in the image, or "" when the names would
// lead outside it or through a link.
QString RestoreTarget(const twdev::DeviceImage& image, const QString& domain, const QString& relativePath)
{
    if (!IsSafeDomain(domain)) return QString();
    QStringList parts;
    if (!SafeComponents(relativePath, &parts)) return QString();
    QString root;
    if (domain == QLatin1String(kCameraRollDomain) && parts.size() > 1 && parts.first() == QLatin1String("Media")) {
        root = image.FsRoot();
        parts.removeFirst();
    } else {
        root = image.DomainsDir() + "/" + domain;
    }
    // No component that exists may be a link, the file itself included.
    QString path = image.Path();
    const QString rel = QDir(image.Path()).relativeFilePath(root);
    for (const QString& c : rel.split('/', Qt::SkipEmptyParts) + parts) {
        path += "/" + c;
        if (IsSymLink(path)) return QString();
    }
    return path;
}

}  // namespace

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

bool Exists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Writes a backed-up file over its device file: a copy under a name of its
// own beside the target, renamed into place when whole, with the backup's
// modification time, by which the next restore knows it unchanged.
bool RestoreFile(const QString& from, const QString& to)
{
    const QString dir = QFileInfo(to).path();
    struct stat old;
    const bool replacing = ::lstat(QFile::encodeName(to).constData(), &old) == 0 && S_ISREG(old.st_mode);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString temporary =
            dir + "/.restoring-" + QString::number(QRandomGenerator::global()->generate64(), 36);
        CopyOptions options;
        options.keepTime = true;
        if (!CopyFile(from, temporary, options)) {
            if (Exists(temporary)) continue;  // that name was taken
            return false;
        }
        // The file keeps the permissions it had on the device.
        if ((!replacing || ::chmod(QFile::encodeName(temporary).constData(), old.st_mode & 07777) == 0) &&
            ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        QFile::remove(temporary);
        return false;
    }
    return false;
}

// When the backup was made, from its Manifest.plist; invalid when unknown.
QDateTime BackupDate(const QString& folder)
{
    QFile f(folder + "/Manifest.plist");
    if (IsSymLink(folder + "/Manifest.plist") || !f.open(QIODevice::ReadOnly)) return QDateTime();
    return twdev::FromPlist(f.readAll()).toMap().value("Date").toDateTime();
}

// A restore puts the device back as the backup holds it: a file of the
// backed-up kind that the backup no longer lists (the privacy clean-up took
// it out) goes. A file created or changed on the device after the backup
// was made is newer than anything the backup knows of and stays.
int RemoveUnlisted(const twdev::DeviceImage& image, const QString& folder, const QList<ManifestEntry>& listed)
{
    const QDateTime made = BackupDate(folder);
    if (!made.isValid()) return 0;
    const qint64 madeSecs = made.toSecsSinceEpoch();
    QSet<QString> keep;
    for (const ManifestEntry& e : listed) keep.insert(e.domain + "-" + e.relativePath);
    int removed = 0;
    for (const Entry& e : CollectEntries(image)) {
        if (keep.contains(e.domain + "-" + e.relativePath) || !IsRegularFile(e.hostPath)) continue;
        if (QFileInfo(e.hostPath).lastModified().toSecsSinceEpoch() > madeSecs) continue;
        if (!QFile::remove(e.hostPath)) continue;
        QFile::remove(e.hostPath + "-wal");
        QFile::remove(e.hostPath + "-shm");
        ++removed;
    }
    return removed;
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
        *error = QStringLiteral("ERROR:Nothing to do: give -b or --restore");
        return false;
    }
    if (!IsPlainId(o->target)) {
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
    return true;
}

QVariant PlistValue(plist_t node, bool* ok)
{
    // Read as XML, with the same depth limit as every other list.
    char* xml = nullptr;
    uint32_t length = 0;
    if (node) plist_to_xml(node, &xml, &length);
    const QByteArray data = xml ? QByteArray(xml, static_cast<int>(length)) : QByteArray();
    free(xml);
    return twdev::FromPlist(data, ok);
}

QVariant ParsePlist(const QByteArray& data, bool* ok)
{
    *ok = false;
    // A phone writes its settings as binary property lists.
    if (!data.startsWith("bplist")) return twdev::FromPlist(data, ok);
    if (!twplist::BinaryPlistDepthOk(data.constData(), size_t(data.size()))) return QVariant();
    plist_t node = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &node);
    if (!node) return QVariant();
    const QVariant value = PlistValue(node, ok);
    plist_free(node);
    return value;
}

QVariant ReadPlistFile(const QString& path, bool* ok)
{
    *ok = false;
    QFile f(path);
    if (IsSymLink(path) || !f.open(QIODevice::ReadOnly)) return QVariant();
    return ParsePlist(f.readAll(), ok);
}

QStringList FilesOfWrongSize(const QString& folder)
{
    QList<ManifestEntry> entries;
    const bool nested = IsRegularFile(folder + "/Manifest.db");
    if (nested ? !ReadManifestDb(folder + "/Manifest.db", &entries) : !ReadMbdb(folder + "/Manifest.mbdb", &entries))
        return {QStringLiteral("the manifest")};
    QStringList wrong;
    for (const ManifestEntry& e : entries) {
        if (e.size < 0) continue;
        const QString path = folder + '/' + (nested ? e.fileId.left(2) + '/' : QString()) + e.fileId;
        struct stat st;
        const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (there ? st.st_size != e.size : e.size != 0) wrong << e.domain + '-' + e.relativePath;
    }
    return wrong;
}

bool WriteInfoPlist(const QString& folder, const QVariantMap& lockdown, const QString& deviceId,
                    const QString& wifiPlist, QString* failure)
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
    if (!wifiPlist.isEmpty() && IsRegularFile(wifiPlist)) {
        bool ok = false;
        // Settings that cannot be read only leave this optional field out.
        const QVariant wifiList = ReadPlistFile(wifiPlist, &ok);
        const QVariant networks = ok ? wifiList.toMap().value("List of known networks") : QVariant();
        if (networks.isValid()) info["List of known networks"] = networks;
    }
    if (WritePlist(folder + "/Info.plist", info)) return true;
    *failure = QStringLiteral("ERROR:Cannot write Info.plist");
    return false;
}

bool StartBackupFolder(const Options& o, BackupFolders* folders, QString* failure)
{
    const QString root = QDir(o.root).absolutePath();
    if (!QDir().mkpath(root)) {
        *failure = "ERROR:Cannot create the backup folder " + root;
        return false;
    }
    folders->final = root + "/" + o.target;
    folders->staging = root + "/." + o.target + ".partial";
    folders->old = root + "/." + o.target + ".old";
    if (IsSymLink(folders->final) || IsSymLink(folders->staging) || IsSymLink(folders->old)) {
        *failure = QStringLiteral("ERROR:The backup folder holds a link");
        return false;
    }
    QDir(folders->staging).removeRecursively();
    if (!QDir().mkpath(folders->staging)) {
        *failure = "ERROR:Cannot create " + folders->staging;
        return false;
    }
    return true;
}

bool FinishBackupFolder(const BackupFolders& folders, QString* failure)
{
    // Replace an earlier backup of the device only once this one is whole.
    QDir(folders.old).removeRecursively();
    if (QFileInfo::exists(folders.final) && !QDir().rename(folders.final, folders.old))
        *failure = "ERROR:Cannot replace " + folders.final;
    else if (!QDir().rename(folders.staging, folders.final))
        *failure = "ERROR:Cannot finish " + folders.final;
    else
        QDir(folders.old).removeRecursively();
    return failure->isEmpty();
}

bool FindRestoreSource(const Options& o, QString* folder, int* code)
{
    *folder = QDir(o.source).absolutePath();
    if (!HasManifest(*folder) && HasManifest(*folder + "/" + o.target)) *folder += "/" + o.target;
    if (HasManifest(*folder)) return true;
    *code = Fail({kExitBadBackup, "ERROR:No backup found in " + *folder});
    return false;
}

int FailEncrypted()
{
    return Fail({kExitEncrypted, QString::fromLatin1(tw::kEncryptedBackupError)});
}

bool UsesRealDevices()
{
    const QString library = QString::fromStdString(
        twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL"));
    return QFileInfo(library).fileName() == QLatin1String("libMobileDeviceUsb.so");
}

int RunBackup(const Options& o)
{
    // A backup holds the user's private data: folders 0700, files 0600.
    ::umask(077);
    if (UsesRealDevices()) return RunWireBackup(o);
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
        Written w;
        w.entry = e;
        w.fileId = BackupName(e.domain, e.relativePath);
        QString dir = staging;
        if (newLayout) {
            dir += "/" + w.fileId.left(2);
            if (!subFolders.contains(dir)) {
                if (::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && !IsRealDir(dir)) {
                    failure = "ERROR:Cannot create " + dir;
                    break;
                }
                subFolders.insert(dir);
            }
        }
        if (!CopyIntoBackup(e.hostPath, e.hasLog, dir + "/" + w.fileId, &w.source, &w.size, newLayout ? nullptr : &w.sha1)) {
            failure = "ERROR:Cannot copy " + e.domain + "-" + e.relativePath;
            break;
        }
        written.append(w);
    }
    if (failure.isEmpty()) {
        const QVariantMap lockdown = settings.value("Lockdown").toMap();
        const bool ok = (newLayout ? WriteManifestDb(staging, written) : WriteMbdb(staging, written))
                     && WriteManifestAndStatusPlists(staging, lockdown, newLayout)
                     && WriteInfoPlist(staging, lockdown, image.UniqueDeviceId(),
                                       image.DomainFilePath("SystemPreferencesDomain", "SystemConfiguration/com.apple.wifi.plist"),
                                       &failure);
        if (!ok && failure.isEmpty()) failure = QStringLiteral("ERROR:Cannot write the manifest");
    }
    if (failure.isEmpty()) FinishBackupFolder(folders, &failure);
    if (!failure.isEmpty()) {
        QDir(staging).removeRecursively();
        return Fail({kExitIo, failure});
    }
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

    QString folder;
    if (!FindRestoreSource(o, &folder, &code)) return code;
    QList<ManifestEntry> entries;
    bool read = false;
    if (IsRegularFile(folder + "/Manifest.db")) read = ReadManifestDb(folder + "/Manifest.db", &entries);
    else read = ReadMbdb(folder + "/Manifest.mbdb", &entries);
    if (!read) return Fail({kExitBadBackup, "ERROR:The backup's manifest cannot be read: " + folder});
    int restored = 0;
    QStringList refused;
    const bool nestedFirst = IsRegularFile(folder + "/Manifest.db");
    for (const ManifestEntry& e : entries) {
        if (!IsFileId(e.fileId)) {
            refused << e.domain + "-" + e.relativePath;
            continue;
        }
        // Flat, or in two-character sub-folders; looked for in the order
        // the manifest's kind makes likely.
        const QString flat = folder + "/" + e.fileId, nested = folder + "/" + e.fileId.left(2) + "/" + e.fileId;
        QString from = nestedFirst ? nested : flat;
        FileStamp carried = StampOf(from);
        if (carried.size < 0) carried = StampOf(from = nestedFirst ? flat : nested);
        if (carried.size < 0) continue;  // listed but not carried: nothing to put back
        const QString target = RestoreTarget(image, e.domain, e.relativePath);
        if (target.isEmpty()) {
            refused << e.domain + "-" + e.relativePath;
            continue;
        }
        // The same size and time as the copy the backup carries: the file
        // was not changed on either side since (copies keep their times).
        const bool staleLog = Exists(target + "-wal") || Exists(target + "-shm");
        if (!staleLog && SameStamp(carried, StampOf(target))) continue;
        if (!MakeDirsNoLinks(image.Path(), QFileInfo(target).path()) || !RestoreFile(from, target)) {
            refused << e.domain + "-" + e.relativePath;
            continue;
        }
        // The restored database is whole; a log beside it belongs to the old one.
        QFile::remove(target + "-wal");
        QFile::remove(target + "-shm");
        ++restored;
    }
    const int removed = RemoveUnlisted(image, folder, entries);
    Print(o, QString("Restored %1 files to %2, removed %3").arg(restored).arg(o.target).arg(removed));
    if (!refused.isEmpty()) return Fail({kExitIo, "ERROR:Could not restore: " + refused.join(", ")});
    return kExitOk;
}

int Run(const QStringList& args)
{
    Options o;
    QString error;
    if (!ParseArguments(args, &o, &error)) return Fail({kExitUsage, error});
    return o.mode == Mode::Backup ? RunBackup(o) : RunRestore(o);
}

}  // namespace twbackup
