// Builds simulated device images for tests and the sample device (format:
// docs/device-image.md). An image is a folder under the devices folder that
// the mobile-device library watches; the library sees every change made
// here at once (each setter writes the image's device.plist right away).
//
// Typical test:
//
//   QTemporaryDir tmp;
//   QString devices = tmp.filePath("devices");
//   qputenv("TARNWICK_REGISTRY", twdev::WriteRegistryFile(tmp.filePath("registry.ini"), devices).toUtf8());
//   twdev::DeviceImage img = twdev::DeviceImage::Create(devices, "phone1");
//   img.AddFile("/Downloads/a.tmp", "abc");
//   img.AddSparseFile("/DCIM/100APPLE/IMG_0001.MOV", 150LL << 20);
//   twdev::App app;
//   app.bundleId = "com.example.notes";
//   app.displayName = "Notes Plus";
//   app.staticDiskUsage = 50LL << 20;
//   img.AddApp(app);
//   img.AddContainerFile("com.example.notes", "/Documents/n.txt", "hello");
//   img.Attach();            // the library reports the device within one poll
//   ...
//   img.SetLocked(true);     // sessions now fail
//   img.Detach();            // the library reports the detach
//
// Device paths ("/DCIM/x.jpg") are paths inside the image's AFC root; a
// path that would leave the root ("..") is refused (the call returns false).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace twdev {

// The six values of the lockdown domain "com.apple.disk_usage", in bytes.
struct DiskUsage {
    qint64 totalDiskCapacity = 0;
    qint64 totalDataCapacity = 0;
    qint64 totalSystemCapacity = 0;
    qint64 amountDataAvailable = 0;
    qint64 totalSystemAvailable = 0;
    qint64 totalDataAvailable = 0;
};

// How the device answers pairing: Paired (valid record), Pairable (no
// record; AMDevicePair succeeds, then it is paired for the rest of the
// process), Refusing (the device waits for the user's "Trust": pairing
// fails as pending), Denied (the user tapped "Don't Trust").
enum class Pairing { Paired, Pairable, Refusing, Denied };

// One installed app. The attributes are what the installation proxy
// returns for it.
struct App {
    QString bundleId;              // key of the lookup result and folder name; required
    QString displayName;           // CFBundleDisplayName; empty: attribute left out
    QString name;                  // CFBundleName; empty: the display name
    bool user = true;              // ApplicationType "User", else "System"
    QString version = "1.0";       // CFBundleVersion; empty: left out
    QString shortVersion = "1.0";  // CFBundleShortVersionString; empty: left out
    QString executable;            // CFBundleExecutable; empty: derived from the name
    QString path;                  // Path (app bundle on the device); empty: a made-up one
    QString container;             // Container (data folder on the device); empty: a made-up one
    qint64 staticDiskUsage = 0;    // StaticDiskUsage; negative: left out
    qint64 dynamicDiskUsage = -1;  // DynamicDiskUsage; negative: the library reports the container's size
    bool fileSharing = false;      // UIFileSharingEnabled present (true) or absent
    QVariantMap extra;             // further attributes ("Entitlements", ...); override the above
};

class DeviceImage {
public:
    // Makes the image folder devicesDir/name (parents too) with the default
    // values of a test iPhone (see docs/device-image.md), detached. An
    // existing image of that name is removed first.
    static DeviceImage Create(const QString& devicesDir, const QString& name);
    // Opens an existing image folder (IsValid() false when it has no device.plist).
    explicit DeviceImage(const QString& imagePath = QString());

    bool IsValid() const;
    QString Path() const;        // the image folder
    QString FsRoot() const;      // folder served as the AFC root
    QString AppsDir() const;     // apps/<bundle id>/...
    QString DomainsDir() const;  // backup domains
    // Host path of a device path inside the AFC root; empty when it leaves the root.
    QString HostPath(const QString& devicePath) const;
    // Host path of a path inside an app's container ("" when unsafe).
    QString ContainerPath(const QString& bundleId, const QString& path = "/") const;

    // ---- lockdown values
    void SetValue(const QString& key, const QVariant& value);  // top level: DeviceName, ProductVersion, ...
    QVariant Value(const QString& key) const;
    void RemoveValue(const QString& key);
    void SetDomainValue(const QString& domain, const QString& key, const QVariant& value);
    void SetDomain(const QString& domain, const QVariantMap& values);  // replaces the whole domain
    void RemoveDomain(const QString& domain);
    void SetDiskUsage(const DiskUsage& usage);  // replaces "com.apple.disk_usage"
    QString UniqueDeviceId() const;

    // ---- behaviour and failure switches
    void SetPairing(Pairing mode);
    void SetLocked(bool locked);                    // sessions fail (passcode); backup tool: "locked"
    void SetFailRemove(const QStringList& paths);   // AFC removal of these device paths fails
    void AddFailRemove(const QString& path);
    void SetFailUninstall(const QStringList& bundleIds);  // uninstall of these apps fails
    void SetDelay(const QString& devicePath, int ms);     // each AFC call on that path sleeps ms
    void SetLateAnswers(bool late);                 // those sleeps run on, and answer, after their caller gave up
    void SetAfcDelay(int ms);                       // every AFC call naming a path sleeps ms
    void SetReadDelay(int ms);                      // every AFC file read sleeps ms
    void SetStallReads(bool stall);                 // AFC file reads get no answer while set
    void SetDropAfc(bool drop);                     // the file service drops each connection it is asked on
    void SetSessionDelay(int ms);                   // every session start sleeps ms
    void SetBackupError(const QString& code);       // backup tool fails with "ERROR:Backup error: <code>"
    void SetRestoreFails(bool fails);               // backup tool restores fail (Find My iPhone on)
    // The whole device.plist, for anything not covered above.
    QVariantMap Settings() const;
    void SetSetting(const QString& key, const QVariant& value);

    // ---- AFC file tree (device paths)
    bool AddFolder(const QString& devicePath);
    bool AddFile(const QString& devicePath, const QByteArray& data = QByteArray());
    bool AddSparseFile(const QString& devicePath, qint64 size);     // holes only: big but cheap
    bool AddLink(const QString& devicePath, const QString& target);  // symbolic link, target as given
    bool SetModified(const QString& devicePath, const QDateTime& when);
    bool RemovePath(const QString& devicePath);                      // file, link or whole folder

    // ---- apps
    bool AddApp(const App& app);  // attributes + empty container; replaces an app of that id
    bool RemoveApp(const QString& bundleId);
    bool HasApp(const QString& bundleId) const;
    bool AddContainerFile(const QString& bundleId, const QString& path, const QByteArray& data = QByteArray());
    bool AddContainerFolder(const QString& bundleId, const QString& path);

    // ---- backup domains (what a backup of the device carries)
    // domains/<domain>/<relativePath>, e.g. ("HomeDomain", "Library/SMS/sms.db").
    QString DomainFilePath(const QString& domain, const QString& relativePath) const;  // "" when unsafe
    bool AddDomainFile(const QString& domain, const QString& relativePath, const QByteArray& data);

    // ---- attach and detach
    bool Attach();   // creates the "attached" marker
    bool Detach();   // removes it
    bool IsAttached() const;
    bool Remove();   // deletes the whole image (a detach for the library)

private:
    // device.plist; false with *why when it is there and cannot be read
    // (no file is no settings).
    bool Load(QVariantMap* settings, QString* why) const;
    // The same, warning of (and read as none) one that cannot be read.
    QVariantMap Load() const;
    void Store(const QVariantMap& settings);
    // Loads the settings, lets change edit them and stores them again;
    // false (nothing written) when they could not be read.
    bool Edit(const std::function<void(QVariantMap&)>& change);
    // Loads the settings, lets change edit their map under section and
    // stores them again.
    void EditSection(const QString& section, const std::function<void(QVariantMap&)>& change);
    QString m_path;
};

// Writes a registry file for tests: the platform library paths of this
// build (<exe>/../lib/), the devices folder, the backup tool folder
// (<exe>/) and the platform backup folder (default <devicesDir>/../MobileSync/Backup).
// mobileDeviceLibrary names the mobile-device library in <exe>/../lib/
// (default the simulated "libMobileDevice.so"). Backups go to the folder
// "drive" beside iniPath (made here): never to a volume of the machine, as
// the program's own choice of the one with most free space might.
// Returns iniPath; point TARNWICK_REGISTRY at it (and call twreg::Reload()).
QString WriteRegistryFile(const QString& iniPath, const QString& devicesDir, const QString& platformBackupDir = QString(),
                          const QString& mobileDeviceLibrary = QString());

// XML property list helpers (also used for app attributes and book lists):
// QVariantMap -> dict, QVariantList/QStringList -> array, QString -> string,
// bool -> true/false, integers -> integer, double -> real, QByteArray -> data,
// QDateTime -> date.
QByteArray ToPlist(const QVariant& value);
// *why (when given) says why a list cannot be read: not XML, not a list,
// or a value that has no counterpart here.
QVariant FromPlist(const QByteArray& xml, bool* ok = nullptr, QString* why = nullptr);

}  // namespace twdev
