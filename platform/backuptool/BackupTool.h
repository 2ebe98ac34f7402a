// The backup tool's logic, kept apart from main() so that it reads as one
// unit: argument parsing, backup and restore.
#pragma once

#include "app/BackupTool.h"
#include "platform/backuptool/FileCopy.h"
#include "platform/common/PlistGate.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace twbackup {

// Exit codes (0 success; everything else is a failure).
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitNoDevice = 2,
    kExitLocked = 3,
    kExitBackupError = 4,
    kExitRestoreRefused = 5,
    kExitIo = 6,
    kExitBadBackup = 7,
    kExitDevice = 8,      // the device broke off or refused the backup protocol
    kExitEncrypted = 9,   // the device makes encrypted backups only
    kExitChanged = tw::kRestoreChangedExitCode,  // a listed file changed on the device: nothing restored
};

enum class Mode { None, Backup, Restore, Recover };

struct Options {
    Mode mode = Mode::None;
    bool quiet = false;
    QString root;    // backup: the folder that receives <root>/<device id>
    QString target;  // the device's unique id (for a recovery: empty for every device)
    QString source;  // restore: the backup folder
};

bool ParseArguments(const QStringList& args, Options* options, QString* error);
// True for system versions 10 to 21, whose backups carry Manifest.db and
// keep files in two-character sub-folders.
bool UsesManifestDb(const QString& productVersion);

int RunBackup(const Options& options);
int RunRestore(const Options& options);
// Finishes or undoes the restores of device images that were cut short
// (all of them, or the target's only).
int RunRecover(const Options& options);
// Parses args (without the program name) and runs; returns the exit code.
int Run(const QStringList& args);

// ---- shared by the two sources of a backup: device image folders and
// real devices over their backup service (WireBackup.cpp)

// True when the registry's mobile-device library is the one for real
// devices: then the tool serves the devices usbmuxd sees, else the images.
bool UsesRealDevices();
int RunWireBackup(const Options& options);
int RunWireRestore(const Options& options);

extern const char kLockedError[];
extern const char kBackupErrorPrefix[];
inline constexpr const char* kRestoreRefused = tw::kRestoreRefusedError;

struct Failure {
    int code;
    QString text;
};
// Writes the failure's text to standard error and returns its code.
int Fail(const Failure& f);
// A warning line on standard error; the run goes on.
void Warn(const QString& line);
// A progress line on standard output, unless quiet.
void Print(const Options& o, const QString& line);

bool IsSymLink(const QString& path);
bool IsRegularFile(const QString& path);
bool IsRealDir(const QString& path);
// The backup file name of a file: SHA-1 (lower-case hex) of "domain-path".
QString BackupName(const QString& domain, const QString& relativePath);
// The same for a path as the device names it (bytes, whatever encoding).
QString RawBackupName(const QString& domain, const QByteArray& relativePath);
// A file of a backup folder (rel below it), read whole up to maxBytes + 1
// bytes: never through a link on the way or in its place, never anything
// but a regular file (a FIFO would never end).
IoResult ReadBackupFile(const QString& folder, const char* rel, qint64 maxBytes, QByteArray* data);
// A backup folder holds Manifest.db or Manifest.mbdb.
bool HasManifest(const QString& folder);
// The backup's Manifest.db opens and lists its files in a real table (a
// view could list for ever); true for a folder without Manifest.db.
bool ManifestDbIsReadable(const QString& folder);
// Creates each missing folder of dir below base (which exists), never
// through a link; false when one is a link or cannot be made.
bool MakeDirsNoLinks(const QString& base, const QString& dir);
// A property list file of a backup (rel below folder), in XML or binary
// form, read as ReadBackupFile reads it.
struct [[nodiscard]] PlistFile {
    QVariant value;
    bool ok = false;
    bool missing = false;  // there is no file of that name
    QString why;           // when not ok: why it cannot be read
};
PlistFile ReadPlistFile(const QString& folder, const QString& rel);
// A property list in XML or binary form; ok false when it cannot be read,
// and *why (when given) then says why: outside its kind's bounds (then not
// parsed at all), not a list, or a value that has no counterpart here.
QVariant ParsePlist(const QByteArray& data, bool* ok, const twplist::Bounds& bounds = twplist::kBackupFile,
                    QString* why = nullptr);
// The files a backup's manifest lists whose size in the backup differs
// from the size the manifest gives them (as "domain-relative path"). The
// files named in unsent (file id -> anything) are not checked: *names gets
// the "domain-relative path" of each of them the manifest lists.
QStringList FilesOfWrongSize(const QString& folder, const QMap<QString, QString>& unsent = {},
                             QMap<QString, QString>* names = nullptr);
// The copies a backup's manifest lists that are there but no regular file
// of the backup (a link, a FIFO, behind a linked folder), each named with
// why; false when the manifest cannot be read.
bool CopiesThatAreNotPlain(const QString& folder, QStringList* notPlain);
// A libplist value (plist_t) as ours; ok (when given) false when it has no
// counterpart.
QVariant PlistValue(void* node, bool* ok = nullptr);
// A binary property list as libplist reads it, in XML form ("" when it
// cannot be read); the caller checked it against its bounds.
QByteArray BinaryAsXml(const QByteArray& data);

// Where a backup is assembled before it is whole, and where it then goes.
struct BackupFolders {
    QString final;    // <root>/<device id>
    QString staging;  // <root>/.<device id>.partial
    QString old;      // <root>/.<device id>.old, an earlier backup while it is replaced
};
// Makes a fresh, empty staging folder under root; false with *failure set.
bool StartBackupFolder(const Options& o, BackupFolders* folders, QString* failure);
// Puts the whole backup in place of an earlier one; false with *failure set.
bool FinishBackupFolder(const BackupFolders& folders, QString* failure);

// Info.plist: what the device says of itself (its lockdown values) and
// the known Wi-Fi networks of its backed-up Wi-Fi settings (wifiPlist below
// wifiFolder, when that file is there).
bool WriteInfoPlist(const QString& folder, const QVariantMap& lockdown, const QString& deviceId,
                    const QString& wifiFolder, const QString& wifiPlist, QString* failure);
// The restore's backup folder: the source itself, or <source>/<id> when
// the manifest lies there; false with *code set when there is no manifest.
bool FindRestoreSource(const Options& o, QString* folder, int* code);
// The device's "Encrypt local backup" setting is on: backups it makes
// cannot be read here, so none is made.
int FailEncrypted();

// A restore of only some files (tw::kRestoreListName in the backup folder).
struct ListedFile {
    QString domain;
    QByteArray relativePath;
    QByteArray digest;  // SHA-1 of the file as the backup was made
};
struct RestoreList {
    bool present = false;
    QList<ListedFile> write;   // files the backup carries edited
    QList<ListedFile> remove;  // files that go from the device
};
// Reads the list of the backup folder; false (with *code set) when there
// is one and it cannot be read. Without a list, list->present is false.
bool ReadRestoreList(const QString& folder, RestoreList* list, int* code);
// Over the wire: leaves only the listed files in the backup's manifest, so
// that a device told to keep what it is not sent writes only them.
bool NarrowManifest(const QString& folder, const QList<ListedFile>& files, QString* failure);
// Holds the backup folder of a restore for the tool's whole run: the
// program leaves a backup alone while a restore reads it, also one of a
// program that has since ended (docs/backup-tool.md).
void HoldRestoreSource(const QString& folder);

}  // namespace twbackup
