// Backups and restores of real devices over their backup service
// (com.apple.mobilebackup2), with libimobiledevice's client for it.
//
// After the host's request the device drives the exchange: it asks the host
// to store or send files, to list, create, move, copy and remove items, and
// ends with its result. Every path it names is relative to the folder above
// the backup and begins with the device's id. Those paths are outside input:
// each is taken apart and refused unless it stays inside the one folder
// this run works on (the staging folder of a backup, the backup folder of a
// restore) without passing through a link. A backup is assembled in the
// staging folder and put in place only when the device says it finished.

#include "platform/backuptool/BackupTool.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <plist/plist.h>

#include "platform/common/PlistArrays.h"
#include "platform/common/PlistGate.h"
#include "platform/common/PlistParseGate.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace twbackup {

namespace {

constexpr char kLabel[] = "AppleMobileBackup";
// The codes that head each piece of a file on the wire.
constexpr char kCodeSuccess = 0x00;
constexpr char kCodeErrorLocal = 0x06;
constexpr char kCodeErrorRemote = 0x0B;
constexpr char kCodeFileData = 0x0C;
// A phone refuses a restore with this while Find My is on.
constexpr uint64_t kFindMyError = 211;
constexpr uint32_t kMaxName = 4096;
constexpr size_t kChunk = 1 << 16;
// Reads wait 30 s each; a device that stays silent this many times in a
// row between messages (while it prepares) is gone. Inside an upload of
// files one silent read is enough.
constexpr int kMaxIdleReads = 10;

// The silent reads a device is allowed: kMaxIdleReads, or fewer where
// TARNWICK_BACKUP_IDLE_READS says so (tests of a silent device).
int MaxIdleReads()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("TARNWICK_BACKUP_IDLE_READS", &ok);
    return ok && n > 0 && n < kMaxIdleReads ? n : kMaxIdleReads;
}
// Seconds from 1970 to the device's epoch, 2001-01-01.
constexpr int64_t kAppleEpoch = 978307200;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer<plist_t>::type, PlistFree>;

QString StringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING) return QString();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    const QString out = QString::fromUtf8(text ? text : "");
    free(text);
    return out;
}

// The code a device expects for a host-side failure.
int DeviceErrorCode(int error)
{
    return error == ENOENT ? -6 : error == EEXIST ? -7 : -error;
}

// One connection to the device's backup service.
class Device {
public:
    ~Device()
    {
        if (backup) mobilebackup2_client_free(backup);  // tells the device we are done
        if (m_device) idevice_free(m_device);
    }

    // 0 when the service is ready; else the exit code, after saying why.
    int Connect(const Options& o)
    {
        const QByteArray udid = o.target.toUtf8();
        if (idevice_new_with_options(&m_device, udid.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
            m_device = nullptr;
            return Fail({kExitNoDevice, "ERROR:No device found: " + o.target});
        }
        lockdownd_client_t lockdown = nullptr;
        lockdownd_error_t error = lockdownd_client_new_with_handshake(m_device, &lockdown, kLabel);
        if (error != LOCKDOWN_E_SUCCESS) return LockdownFailure(error);
        plist_t node = nullptr;
        if (lockdownd_get_value(lockdown, nullptr, nullptr, &node) == LOCKDOWN_E_SUCCESS && node)
            values = PlistValue(node).toMap();
        plist_free(node);
        node = nullptr;
        if (lockdownd_get_value(lockdown, "com.apple.mobile.backup", "WillEncrypt", &node) == LOCKDOWN_E_SUCCESS && node
            && plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t on = 0;
            plist_get_bool_val(node, &on);
            willEncrypt = on != 0;
        }
        plist_free(node);
        lockdownd_service_descriptor_t service = nullptr;
        // With the escrow bag of the pair record, a phone locked with its
        // passcode starts its backup service too.
        error = lockdownd_start_service_with_escrow_bag(lockdown, MOBILEBACKUP2_SERVICE_NAME, &service);
        lockdownd_client_free(lockdown);
        if (error != LOCKDOWN_E_SUCCESS) return LockdownFailure(error);
        const mobilebackup2_error_t started = mobilebackup2_client_new(m_device, service, &backup);
        lockdownd_service_descriptor_free(service);
        if (started != MOBILEBACKUP2_E_SUCCESS) {
            backup = nullptr;
            return Fail({kExitDevice, QString("ERROR:The device's backup service does not answer (error %1)").arg(started)});
        }
        double versions[] = {2.0, 2.1};
        double remote = 0.0;
        if (mobilebackup2_version_exchange(backup, versions, 2, &remote) != MOBILEBACKUP2_E_SUCCESS)
            return Fail({kExitDevice, QStringLiteral("ERROR:The device's backup service speaks no version of ours")});
        return 0;
    }

    QVariantMap values;  // what the device says of itself (lockdown)
    bool willEncrypt = false;
    mobilebackup2_client_t backup = nullptr;

private:
    static int LockdownFailure(lockdownd_error_t error)
    {
        switch (error) {
        case LOCKDOWN_E_PASSWORD_PROTECTED:
            return Fail({kExitLocked, kLockedError});
        case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        case LOCKDOWN_E_USER_DENIED_PAIRING:
        case LOCKDOWN_E_INVALID_HOST_ID:
        case LOCKDOWN_E_PAIRING_FAILED:
            return Fail({kExitDevice, QStringLiteral("ERROR:The device does not trust this computer: unlock it and "
                                                     "tap \"Trust\" on its screen")});
        default:
            return Fail({kExitDevice, QString("ERROR:The device cannot be reached (lockdown error %1)").arg(error)});
        }
    }

    idevice_t m_device = nullptr;
};

// Writes one file from the wire, leaving holes where whole pieces are
// zeros (a phone's videos can be large and sparse). The file is written
// new, under a temporary name beside its place, and renamed into place
// whole: a file already there may be a hard link into another backup,
// and is replaced, never written through.
class FileSink {
public:
    ~FileSink() { Abandon(); }

    bool Open(const QString& path)
    {
        m_path = path;
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        const QFileInfo info(path);
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_temp = info.path() + QString("/.%1.%2-%3.part").arg(info.fileName()).arg(::getpid()).arg(attempt);
            m_fd = ::open(QFile::encodeName(m_temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        m_size = 0;
        return m_fd >= 0;
    }

    bool IsOpen() const { return m_fd >= 0; }

    bool Write(const char* data, size_t length)
    {
        if (m_fd < 0) return true;  // the piece is read and dropped
        bool zeros = length >= 4096;
        for (size_t i = 0; zeros && i < length; ++i) zeros = data[i] == 0;
        if (zeros) {
            if (::lseek(m_fd, static_cast<off_t>(length), SEEK_CUR) < 0) return Failed();
        } else {
            for (size_t done = 0; done < length;) {
                const ssize_t n = ::write(m_fd, data + done, length - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return Failed();
                done += static_cast<size_t>(n);
            }
        }
        m_size += static_cast<off_t>(length);
        return true;
    }

    bool Finish()
    {
        if (m_fd < 0) return false;
        bool ok = ::ftruncate(m_fd, m_size) == 0;
        int error = errno;
        ::close(m_fd);
        m_fd = -1;
        const QByteArray temp = QFile::encodeName(m_temp);
        if (ok) {
            ok = ::rename(temp.constData(), QFile::encodeName(m_path).constData()) == 0;
            error = errno;
        }
        if (!ok) {
            ::unlink(temp.constData());
            errno = error;
        }
        return ok;
    }

    void Abandon()
    {
        if (m_fd < 0) return;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(QFile::encodeName(m_temp).constData());
    }

private:
    bool Failed()
    {
        const int error = errno;
        Abandon();
        errno = error;
        return false;
    }

    QString m_path;
    QString m_temp;
    int m_fd = -1;
    off_t m_size = 0;
};

// Answers the device's requests on one folder after a backup or restore
// request, until the device sends its result.
class Exchange {
public:
    Exchange(mobilebackup2_client_t client, const QString& deviceId, const QString& folder)
        : m_client(client), m_deviceId(deviceId), m_folder(folder),
          m_folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~Exchange()
    {
        if (m_folderFd >= 0) ::close(m_folderFd);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // True when the device ended with its result (*error 0 for success,
    // *description its words); false with *broken set when the exchange
    // broke off.
    bool Run(uint64_t* error, QString* description, QString* broken)
    {
        tw_plist_gate_take_refusal();  // only the exchange's own refusals are told
        for (int idle = 0;;) {
            plist_t raw = nullptr;
            char* name = nullptr;
            const mobilebackup2_error_t received = mobilebackup2_receive_message(m_client, &raw, &name);
            const Plist message(raw);
            const std::string kind = name ? name : "";
            free(name);
            if (received == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {  // the device is still preparing, for a while
                if (++idle < m_maxIdle) continue;
                *broken = QStringLiteral("ERROR:The device stopped answering");
                return false;
            }
            idle = 0;
            if (received != MOBILEBACKUP2_E_SUCCESS) {
                const auto refusal = static_cast<twplist::Refusal>(tw_plist_gate_take_refusal());
                *broken = refusal == twplist::Refusal::None
                              ? QStringLiteral("ERROR:The connection to the device was lost")
                              : QStringLiteral("ERROR:The device sent a message that was refused (%1)")
                                    .arg(QString::fromUtf8(twplist::RefusalText(refusal)));
                return false;
            }
            plist_t m = message.get();
            bool ok = true;
            if (kind == "DLMessageDownloadFiles") ok = SendFiles(plist_array_get_item(m, 1));
            else if (kind == "DLMessageUploadFiles") ok = ReceiveFiles();
            else if (kind == "DLMessageGetFreeDiskSpace") ok = FreeSpace();
            else if (kind == "DLContentsOfDirectory") ok = ListFolder(plist_array_get_item(m, 1));
            else if (kind == "DLMessageCreateDirectory") ok = CreateFolder(plist_array_get_item(m, 1));
            else if (kind == "DLMessageMoveFiles" || kind == "DLMessageMoveItems") ok = Move(plist_array_get_item(m, 1));
            else if (kind == "DLMessageRemoveFiles" || kind == "DLMessageRemoveItems") ok = Remove(plist_array_get_item(m, 1));
            else if (kind == "DLMessageCopyItem") ok = Copy(plist_array_get_item(m, 1), plist_array_get_item(m, 2));
            else if (kind == "DLMessagePurgeDiskSpace") {
                // The device asks the computer to make room; nothing of the
                // user's is removed for it.
                m_purgeAsked = true;
                ok = Status(-1, QStringLiteral("Operation not supported"));
            }
            else if (kind == "DLMessageProcessMessage") {
                plist_t result = plist_array_get_item(m, 1);
                plist_t code = result ? plist_dict_get_item(result, "ErrorCode") : nullptr;
                if (!code || plist_get_node_type(code) != PLIST_UINT) {
                    *broken = QStringLiteral("ERROR:The device ended the backup without a result");
                    return false;
                }
                plist_get_uint_val(code, error);
                *description = StringOf(plist_dict_get_item(result, "ErrorDescription"));
                return true;
            } else if (kind == "DLMessageDisconnect") {
                *broken = QStringLiteral("ERROR:The device ended the backup without a result");
                return false;
            } else {
                *broken = "ERROR:The device asked for something unknown: " + QString::fromStdString(kind);
                return false;
            }
            if (!ok) {
                *broken = m_stoppedAnswering ? QStringLiteral("ERROR:The device stopped answering")
                                             : QStringLiteral("ERROR:The connection to the device was lost");
                return false;
            }
        }
    }

    // The paths the device named that lie outside the folder (refused).
    const QStringList& Refused() const { return m_refused; }
    // The files the device ended with an error: file name -> its words.
    const QMap<QString, QString>& FailedFiles() const { return m_failedFiles; }
    // The device asked for disk space on the computer to be freed.
    bool PurgeAsked() const { return m_purgeAsked; }

private:
    // The local path of a path the device names, or false when it would
    // leave the folder or pass through a link. What is removed, moved or
    // replaced (inside) lies in the folder, never the folder itself.
    // Each refusal is kept: a device that names such a place is not trusted
    // with the run.
    bool Local(const QString& devicePath, QString* local, bool inside = false)
    {
        const QStringList parts = devicePath.split('/', Qt::SkipEmptyParts);
        bool ok = !parts.isEmpty() && parts.first() == m_deviceId && (!inside || parts.size() >= 2);
        QString path = m_folder;
        for (int i = 1; ok && i < parts.size(); ++i) {
            const QString& part = parts[i];
            ok = part != QLatin1String(".") && part != QLatin1String("..");
            for (QChar c : part)
                ok = ok && c.unicode() >= 0x20;
            path += '/' + part;
            ok = ok && !IsSymLink(path);
        }
        if (!ok) {
            m_refused << devicePath;
            return false;
        }
        *local = path;
        return true;
    }

    bool Local(plist_t node, QString* local, bool inside = false) { return Local(StringOf(node), local, inside); }

    // A local path (of Local) as a path below the folder.
    QByteArray Below(const QString& local) const { return QFile::encodeName(local.mid(m_folder.size() + 1)); }

    // Copies the regular file from (a local path) to the new file to, read
    // below the folder without passing through a link; errno says why not.
    bool CopyBelow(const QString& from, const QString& to)
    {
        const IoResult copied = CopyFileAt(m_folderFd, Below(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                                           CopyOptions());
        errno = copied.ok() ? 0 : copied.error > 0 ? copied.error : copied.error == IoResult::kNotRegular ? EISDIR : EIO;
        return copied.ok();
    }

    bool Status(int code, const QString& text, plist_t value = nullptr)
    {
        const Plist empty(value ? nullptr : plist_new_dict());
        const QByteArray utf8 = text.toUtf8();
        const bool ok = mobilebackup2_send_status_response(m_client, code, text.isEmpty() ? nullptr : utf8.constData(),
                                                           value ? value : empty.get()) == MOBILEBACKUP2_E_SUCCESS;
        return ok;
    }

    // The status of a step that set errno when it failed (a failure that
    // did not say why is an I/O error).
    bool StatusOf(bool ok)
    {
        if (ok) return Status(0, QString());
        const int error = errno ? errno : EIO;
        return Status(DeviceErrorCode(error), QString::fromUtf8(strerror(error)));
    }

    bool Send(const char* data, uint32_t length)
    {
        uint32_t sent = 0;
        return mobilebackup2_send_raw(m_client, data, length, &sent) == MOBILEBACKUP2_E_SUCCESS && sent == length;
    }

    bool SendPiece(char code, const char* data, uint32_t length)
    {
        char head[5];
        const uint32_t size = htobe32(length + 1);
        std::memcpy(head, &size, 4);
        head[4] = code;
        return Send(head, 5) && (length == 0 || Send(data, length));
    }

    // Reads inside the device's upload of files. A phone sends the files of
    // an upload one after the other without pause: one read that waited in
    // vain means it stopped answering, and the backup ends there rather
    // than after a wait per file.
    bool Read(char* data, uint32_t length)
    {
        uint32_t got = 0;
        while (got < length) {
            uint32_t n = 0;
            mobilebackup2_receive_raw(m_client, data + got, length - got, &n);
            if (n == 0) {
                m_stoppedAnswering = true;
                return false;
            }
            got += n;
        }
        return true;
    }

    bool ReadLength(uint32_t* length)
    {
        uint32_t raw = 0;
        if (!Read(reinterpret_cast<char*>(&raw), 4)) return false;
        *length = be32toh(raw);
        return true;
    }

    // A name on the wire; an empty one ends the list of files.
    bool ReadName(QByteArray* name)
    {
        uint32_t length = 0;
        if (!ReadLength(&length) || length > kMaxName) return false;
        name->resize(static_cast<int>(length));
        return length == 0 || Read(name->data(), length);
    }

    // DLMessageDownloadFiles: the device fetches files from the folder.
    bool SendFiles(plist_t files)
    {
        const Plist errors(plist_new_dict());
        std::unique_ptr<char[]> buffer(new char[kChunk]);
        const bool sent = twplist::ForEachItem(files, [&](plist_t item) {
            const QByteArray path = StringOf(item).toUtf8();
            const uint32_t length = htobe32(static_cast<uint32_t>(path.size()));
            if (!Send(reinterpret_cast<const char*>(&length), 4) || !Send(path.constData(), path.size())) return false;
            QString local;
            int error = 0;
            int fd = -1;
            struct stat st;
            IoResult opened;
            // What the device fetches is read below the folder, never
            // through a link there or on the way, never from a FIFO.
            if (!Local(QString::fromUtf8(path), &local)) error = EACCES;
            else if ((fd = OpenRegularBelow(m_folderFd, Below(local).constData(), &st, &opened)) < 0)
                error = opened.error == IoResult::kNotRegular ? EISDIR : opened.error > 0 ? opened.error : EIO;
            while (!error) {
                const ssize_t n = ::read(fd, buffer.get(), kChunk);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) error = errno;
                if (n <= 0) break;
                if (!SendPiece(kCodeFileData, buffer.get(), static_cast<uint32_t>(n))) {
                    ::close(fd);
                    return false;
                }
            }
            if (fd >= 0) ::close(fd);
            if (!error) return SendPiece(kCodeSuccess, nullptr, 0);
            const QByteArray text = QByteArray(strerror(error));
            if (!SendPiece(kCodeErrorLocal, text.constData(), static_cast<uint32_t>(text.size()))) return false;
            plist_t entry = plist_new_dict();
            plist_dict_set_item(entry, "DLFileErrorString", plist_new_string(text.constData()));
            plist_dict_set_item(entry, "DLFileErrorCode", plist_new_uint(static_cast<uint64_t>(DeviceErrorCode(error))));
            plist_dict_set_item(errors.get(), path.constData(), entry);
            return true;
        });
        if (!sent) return false;
        const uint32_t end = 0;
        if (!Send(reinterpret_cast<const char*>(&end), 4)) return false;
        if (plist_dict_get_size(errors.get()) == 0) return Status(0, QString());
        return Status(-13, QStringLiteral("Multi status"), errors.get());
    }

    // DLMessageUploadFiles: the device sends files into the folder.
    bool ReceiveFiles()
    {
        int code = 0;
        QString text;
        std::unique_ptr<char[]> buffer(new char[kChunk]);
        bool more = true;
        while (more) {
            QByteArray deviceName, hostName;
            if (!ReadName(&deviceName)) return false;
            if (deviceName.isEmpty()) break;
            if (!ReadName(&hostName) || hostName.isEmpty()) return false;
            FileSink sink;
            QString local;
            if (!Local(QString::fromUtf8(hostName), &local, true)) {
                code = DeviceErrorCode(EACCES);
                text = "Refused: " + QString::fromUtf8(hostName);
            } else if (!sink.Open(local)) {
                code = DeviceErrorCode(errno);
                text = QString::fromUtf8(strerror(errno));
            }
            char piece = kCodeSuccess;
            while (true) {
                uint32_t length = 0;
                if (!ReadLength(&length)) return false;
                if (length == 0) {  // the list ended inside this file: it is cut short
                    more = false;
                    sink.Abandon();
                    break;
                }
                if (!Read(&piece, 1)) return false;
                uint32_t left = length - 1;
                if (piece != kCodeFileData) {
                    // The file's end: success, or the device's words on why not. A file
                    // ended with an error is not whole, whatever data came before.
                    QByteArray words;
                    while (left > 0) {
                        const uint32_t n = std::min<uint32_t>(left, kChunk);
                        if (!Read(buffer.get(), n)) return false;
                        if (words.size() < 1024) words.append(buffer.get(), int(std::min<uint32_t>(n, 1024)));
                        left -= n;
                    }
                    const bool whole = piece == kCodeSuccess;
                    if (!whole) {
                        sink.Abandon();
                        m_failedFiles.insert(QFileInfo(QString::fromUtf8(hostName)).fileName(),
                                             words.isEmpty() ? QString("error %1").arg(int(piece))
                                                             : QString::fromUtf8(words).trimmed());
                    } else if (sink.IsOpen() && !sink.Finish()) {
                        code = DeviceErrorCode(errno);
                        text = QString::fromUtf8(strerror(errno));
                    }
                    break;
                }
                while (left > 0) {
                    const uint32_t n = std::min<uint32_t>(left, kChunk);
                    if (!Read(buffer.get(), n)) return false;
                    if (!sink.Write(buffer.get(), n) && code == 0) {
                        code = DeviceErrorCode(errno);
                        text = QString::fromUtf8(strerror(errno));
                    }
                    left -= n;
                }
            }
        }
        return Status(code, text);
    }

    bool FreeSpace()
    {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(m_folder).constData(), &fs) != 0) return StatusOf(false);
        return Status(0, QString(), Plist(plist_new_uint(uint64_t(fs.f_bavail) * fs.f_frsize)).get());
    }

    bool ListFolder(plist_t pathNode)
    {
        QString local;
        if (!Local(pathNode, &local)) return Status(DeviceErrorCode(EACCES), QStringLiteral("Refused"));
        const Plist listing(plist_new_dict());
        const QStringList names =
            QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            struct stat st;
            if (::lstat(QFile::encodeName(local + '/' + name).constData(), &st) != 0) continue;
            const char* type = S_ISDIR(st.st_mode) ? "DLFileTypeDirectory"
                             : S_ISREG(st.st_mode) ? "DLFileTypeRegular"
                                                   : "DLFileTypeUnknown";
            plist_t entry = plist_new_dict();
            plist_dict_set_item(entry, "DLFileType", plist_new_string(type));
            plist_dict_set_item(entry, "DLFileSize", plist_new_uint(static_cast<uint64_t>(st.st_size)));
            plist_dict_set_item(entry, "DLFileModificationDate",
                                plist_new_date(static_cast<int32_t>(st.st_mtime - kAppleEpoch), 0));
            plist_dict_set_item(listing.get(), name.toUtf8().constData(), entry);
        }
        return Status(0, QString(), listing.get());
    }

    bool CreateFolder(plist_t pathNode)
    {
        QString local;
        if (!Local(pathNode, &local)) return Status(DeviceErrorCode(EACCES), QStringLiteral("Refused"));
        errno = EEXIST;
        return StatusOf(MakeDirsNoLinks(m_folder, local));
    }

    // Removes a file, a link (never what it leads to) or a whole folder.
    static bool RemovePath(const QString& path)
    {
        if (IsRealDir(path)) return QDir(path).removeRecursively();
        return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
    }

    bool Move(plist_t moves)
    {
        if (!moves || plist_get_node_type(moves) != PLIST_DICT) return Status(DeviceErrorCode(EINVAL), QStringLiteral("Bad request"));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(moves, &it);
        bool ok = true;
        errno = 0;
        while (ok && it) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(moves, it, &key, &value);
            if (!key) break;
            QString from, to;
            if (!Local(QString::fromUtf8(key), &from, true) || !Local(value, &to, true)) {
                errno = EACCES;
                ok = false;
            } else {
                ok = RemovePath(to) && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
            }
            free(key);
        }
        free(it);
        return StatusOf(ok);
    }

    bool Remove(plist_t paths)
    {
        errno = 0;
        const bool ok = twplist::ForEachItem(paths, [&](plist_t item) {
            QString local;
            if (Local(item, &local, true)) return RemovePath(local);
            errno = EACCES;
            return false;
        });
        return StatusOf(ok);
    }

    // A file, or a folder with what it holds (links are not copied).
    bool Copy(plist_t fromNode, plist_t toNode)
    {
        QString from, to;
        if (!Local(fromNode, &from) || !Local(toNode, &to, true)) return Status(DeviceErrorCode(EACCES), QStringLiteral("Refused"));
        errno = 0;
        if (IsRegularFile(from)) return StatusOf(RemovePath(to) && CopyBelow(from, to));
        if (!IsRealDir(from)) return StatusOf((errno = ENOENT, false));
        if (to == from || to.startsWith(from + '/')) return StatusOf((errno = EINVAL, false));  // into itself
        bool ok = MakeDirsNoLinks(m_folder, to);
        QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (ok && it.hasNext()) {
            const QString path = it.next();
            const QString target = to + '/' + QDir(from).relativeFilePath(path);
            if (IsRealDir(path)) ok = MakeDirsNoLinks(m_folder, target);
            else if (IsRegularFile(path)) ok = RemovePath(target) && CopyBelow(path, target);
        }
        return StatusOf(ok);
    }

    mobilebackup2_client_t m_client;
    QString m_deviceId;
    QString m_folder;
    int m_folderFd;  // the folder, which the reads below it start from
    QStringList m_refused;
    QMap<QString, QString> m_failedFiles;
    bool m_purgeAsked = false;
    const int m_maxIdle = MaxIdleReads();
    bool m_stoppedAnswering = false;  // a read inside an upload got nothing
};

// The device's result of a request, or the exit code after saying why the
// exchange broke off.
bool Request(Device& device, const Options& o, const char* request, plist_t options, const QString& folder,
             uint64_t* error, QString* description, int* exitCode, QMap<QString, QString>* failedFiles = nullptr)
{
    const QByteArray id = o.target.toUtf8();
    if (mobilebackup2_send_request(device.backup, request, id.constData(), id.constData(), options)
        != MOBILEBACKUP2_E_SUCCESS) {
        *exitCode = Fail({kExitDevice, QString("ERROR:The device did not take the %1 request").arg(request)});
        return false;
    }
    QString broken;
    Exchange exchange(device.backup, o.target, folder);
    const bool ended = exchange.Run(error, description, &broken);
    if (exchange.PurgeAsked())
        Print(o, QStringLiteral("The device asked for disk space on this computer to be freed; nothing was removed"));
    if (failedFiles) *failedFiles = exchange.FailedFiles();
    if (!exchange.Refused().isEmpty())
        broken = "ERROR:The device named places outside the backup: " + exchange.Refused().join(", ");
    else if (ended)
        return true;
    *exitCode = Fail({kExitDevice, broken});
    return false;
}

int BackupInto(Device& device, const Options& o, const BackupFolders& folders)
{
    // The staging folder is empty: the device sends everything.
    const Plist options(plist_new_dict());
    plist_dict_set_item(options.get(), "ForceFullBackup", plist_new_bool(1));
    uint64_t error = 0;
    QString description;
    int code = 0;
    QMap<QString, QString> failedFiles;
    if (!Request(device, o, "Backup", options.get(), folders.staging, &error, &description, &code, &failedFiles))
        return code;
    if (error != 0)
        return Fail({kExitBackupError, kBackupErrorPrefix + QString("-%1").arg(error)
                                           + (description.isEmpty() ? QString() : " (" + description + ")")});
    // Whole only when the device says so: its status and its manifest. A
    // list that cannot be read is refused with its reason, never taken
    // for an empty one.
    const PlistFile status = ReadPlistFile(folders.staging, QStringLiteral("Status.plist"));
    if (!status.ok && !status.missing)
        return Fail({kExitDevice, "ERROR:The device's Status.plist was refused: " + status.why});
    if (!status.ok || status.value.toMap().value("SnapshotState").toString() != QLatin1String("finished")
        || !HasManifest(folders.staging))
        return Fail({kExitDevice, QStringLiteral("ERROR:The device's backup is not complete")});
    // A file the device ended with an error is not in the backup at all (a
    // part of it would go back to the device whole by a restore); the
    // backup goes on without it, as the device's own hosts do, and says so.
    QMap<QString, QString> unsentNames;
    const QStringList wrongSize = FilesOfWrongSize(folders.staging, failedFiles, &unsentNames);
    if (!wrongSize.isEmpty())
        return Fail({kExitDevice, "ERROR:The device's backup is not complete: the size of " + wrongSize.join(", ") +
                                      " differs from what the device announced"});
    for (auto it = failedFiles.cbegin(); it != failedFiles.cend(); ++it)
        Warn(QString("%1%2 (%3)").arg(QString::fromLatin1(tw::kUnsentFileWarning),
                                       unsentNames.value(it.key(), it.key()), it.value()));
    // Whether the backup is encrypted is read from it: one that cannot be
    // read says nothing of it.
    const PlistFile manifest = ReadPlistFile(folders.staging, QStringLiteral("Manifest.plist"));
    if (manifest.missing) return Fail({kExitDevice, QStringLiteral("ERROR:The device's backup is not complete")});
    if (!manifest.ok) return Fail({kExitDevice, "ERROR:The device's Manifest.plist was refused: " + manifest.why});
    if (manifest.value.toMap().value("IsEncrypted").toBool()) return FailEncrypted();
    const QString wifiName = BackupName("SystemPreferencesDomain", "SystemConfiguration/com.apple.wifi.plist");
    const QString wifi = IsRegularFile(folders.staging + '/' + wifiName) ? wifiName : wifiName.left(2) + '/' + wifiName;
    QString failure;
    if (!WriteInfoPlist(folders.staging, device.values, o.target, folders.staging, wifi, &failure)
        || !FinishBackupFolder(folders, &failure))
        return Fail({kExitIo, failure});
    Print(o, "Backup finished: " + folders.final);
    return kExitOk;
}

int RunWireBackupHere(const Options& o)
{
    Device device;
    if (const int code = device.Connect(o)) return code;
    if (device.willEncrypt) return FailEncrypted();
    BackupFolders folders;
    QString failure;
    if (!StartBackupFolder(o, &folders, &failure)) return Fail({kExitIo, failure});
    Print(o, "Backing up " + o.target);
    const int code = BackupInto(device, o, folders);
    if (code != kExitOk) QDir(folders.staging).removeRecursively();
    return code;
}

int RunWireRestoreHere(const Options& o)
{
    Device device;
    if (const int code = device.Connect(o)) return code;
    QString folder;
    int code = 0;
    if (!FindRestoreSource(o, &folder, &code)) return code;
    // The phone reads the manifest as it is sent: one it could not read to
    // its end is refused here, before anything goes to the phone.
    if (!ManifestDbIsReadable(folder)) return Fail({kExitBadBackup, "ERROR:The backup's manifest cannot be read: " + folder});
    RestoreList list;
    if (!ReadRestoreList(folder, &list, &code)) return code;
    // What the phone fetches is read below the backup folder without
    // following a link: a whole restore whose backup holds something else
    // in place of a copy is refused before anything is sent, rather than
    // the phone keeping its own file for one the backup "does not carry".
    // (A list's files were checked as it was read.)
    QStringList notPlain;
    if (!list.present && !CopiesThatAreNotPlain(folder, &notPlain))
        return Fail({kExitBadBackup, "ERROR:The backup's manifest cannot be read: " + folder});
    if (!notPlain.isEmpty())
        return Fail({kExitIo, "ERROR:Could not restore: " + notPlain.join(", ") + " (nothing on the device was changed)"});
    // A phone cannot be told to remove one file: it removes what a restore
    // does not hold, or nothing. Files to write only: the backup it gets
    // holds just those and it keeps everything else as it is. Files to
    // remove as well: it gets the whole backup and removes what that no
    // longer holds (the program said beforehand that the phone must not be
    // used until it restarts).
    const bool narrow = list.present && list.remove.isEmpty();
    QString failure;
    if (narrow && !NarrowManifest(folder, list.write, &failure)) return Fail({kExitIo, failure});
    // Files and settings as the backup holds them, without the system's.
    const Plist options(plist_new_dict());
    plist_dict_set_item(options.get(), "RestoreSystemFiles", plist_new_bool(0));
    plist_dict_set_item(options.get(), "RestoreDontCopyBackup", plist_new_bool(1));
    plist_dict_set_item(options.get(), "RestorePreserveSettings", plist_new_bool(1));
    plist_dict_set_item(options.get(), "RemoveItemsNotRestored", plist_new_bool(narrow ? 0 : 1));
    uint64_t error = 0;
    QString description;
    if (!Request(device, o, "Restore", options.get(), folder, &error, &description, &code)) return code;
    if (error == kFindMyError) return Fail({kExitRestoreRefused, kRestoreRefused});
    if (error != 0)
        return Fail({kExitIo, QString("ERROR:Could not restore: %1 (device error %2)").arg(description).arg(error)});
    Print(o, "Restored " + folder + " to " + o.target);
    return kExitOk;
}

}  // namespace

// The device's messages are parsed inside libimobiledevice's calls,
// behind the parse gate linked into this program.
int RunWireBackup(const Options& o)
{
    // A device that goes away mid-send is a failed backup, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return RunWireBackupHere(o);
}

int RunWireRestore(const Options& o)
{
    std::signal(SIGPIPE, SIG_IGN);
    return RunWireRestoreHere(o);
}

}  // namespace twbackup
