/*
 * Keeps a simulated phone as a host folder that holds a device.plist of settings, an fs tree for
 * the phone's files, per-app folders under apps and per-domain files under domains. Settings pass
 * through a small XML property-list writer and a QXmlStreamReader-based reader. Each setter goes
 * through Edit, which loads the whole file, changes a copy and writes it back through QSaveFile,
 * and a file that fails to load is left untouched. Device paths are resolved lexically under a
 * root that '..' cannot leave, and names that become folder names must pass SafeName.
 * WriteRegistryFile writes an ini of registry keys pointing at the library, device and backup
 * folders.
 */
#include "platform/devimage/DeviceImage.h"

#include "platform/common/PlistGate.h"
#include "platform/registry/Registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cmath>

#include <unistd.h>

namespace twdev {

namespace {

// Keys of the settings' "Domains" section.
const char* const kDiskUsageDomain = "com.apple.disk_usage";
const char* const kBatteryDomain = "com.apple.mobile.battery";

// Device path -> components, refusing ".." that leaves the root.
bool Components(const QString& path, QStringList* out)
{
    // Resolves "." and ".." without touching the disk. For example, "/a/./b/../c" gives [a, c],
    // while "/.." or "a/../.." fails. Empty parts from doubled slashes are dropped.
    out->clear();
    for (const QString& c : path.split('/', Qt::SkipEmptyParts)) {
        if (c == ".") continue;
        if (c == "..") {
            if (out->isEmpty()) return false;
            out->removeLast();
            continue;
        }
        out->append(c);
    }
    return true;
}

QString Under(const QString& root, const QString& path)
{
    QStringList c;
    if (!Components(path, &c)) return QString();
    // An empty result means refused. A path with no components maps to the root itself, which
    // callers compare against to refuse the root.
    return c.isEmpty() ? root : root + "/" + c.join('/');
}

bool SafeName(const QString& s)
{
    // Accepts a single non-hidden component with no separators or control characters. For example,
    // "com.x.app" passes, while "../x", ".x" and "a/b" fail.
    if (s.isEmpty() || s.startsWith('.') || s.contains('/') || s.contains('\\')) return false;
    for (QChar ch : s)
        if (ch.unicode() < 0x20) return false;
    return true;
}

QString Hex(const QString& seed, int n)
{
    // Returns the first n hex digits of the seed's SHA-1, so the same seed always gives the same
    // id. SHA-1 has 40 digits, so an n above 40 still yields 40.
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha1).toHex()).left(n);
}

QString Uuid(const QString& seed)
{
    QString h = Hex(seed, 32).toUpper();
    // Lays the first 32 digits out in the 8-4-4-4-12 form. No version or variant bits are set.
    return h.mid(0, 8) + "-" + h.mid(8, 4) + "-" + h.mid(12, 4) + "-" + h.mid(16, 4) + "-" + h.mid(20, 12);
}

bool WriteFile(const QString& file, const QByteArray& data)
{
    // Creates parent folders first. QSaveFile writes to a temporary file and replaces the target
    // only on commit, so readers never see a half-written file.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(data);
    return f.commit();
}

QString Escape(const QString& s)
{
    // Escapes '<', '>' and '&' for element text.
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

void WriteValue(const QVariant& v, int depth, QByteArray* out)
{
    const QByteArray ind(depth, '\t');
    // Dispatches on the variant's type id. Any type not listed is written as a string through
    // toString.
    switch (static_cast<int>(v.userType())) {
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        if (m.isEmpty()) {
            *out += ind + "<dict/>\n";
            return;
        }
        *out += ind + "<dict>\n";
        // QVariantMap iterates in key order, so dictionaries come out sorted by key.
        for (auto it = m.begin(); it != m.end(); ++it) {
            *out += ind + "\t<key>" + Escape(it.key()).toUtf8() + "</key>\n";
            WriteValue(it.value(), depth + 1, out);
        }
        *out += ind + "</dict>\n";
        return;
    }
    case QMetaType::QVariantList:
    // A QStringList becomes an array of strings through toList.
    case QMetaType::QStringList: {
        const QVariantList l = v.toList();
        if (l.isEmpty()) {
            *out += ind + "<array/>\n";
            return;
        }
        *out += ind + "<array>\n";
        for (const QVariant& e : l) WriteValue(e, depth + 1, out);
        *out += ind + "</array>\n";
        return;
    }
    case QMetaType::Bool: *out += ind + (v.toBool() ? "<true/>\n" : "<false/>\n"); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        *out += ind + "<integer>" + QByteArray::number(v.toLongLong()) + "</integer>\n";
        return;
    // Kept apart so that values above the signed range print unsigned.
    case QMetaType::ULongLong: *out += ind + "<integer>" + QByteArray::number(v.toULongLong()) + "</integer>\n"; return;
    case QMetaType::Double:
    // Seventeen significant digits let the same double be read back.
    case QMetaType::Float: *out += ind + "<real>" + QByteArray::number(v.toDouble(), 'g', 17) + "</real>\n"; return;
    case QMetaType::QByteArray: {
        *out += ind + "<data>\n";
        QByteArray b = v.toByteArray().toBase64();
        // Base64 is split into 68-character lines, each with the element's indent.
        for (int i = 0; i < b.size(); i += 68) *out += ind + b.mid(i, 68) + "\n";
        *out += ind + "</data>\n";
        return;
    }
    case QMetaType::QDateTime:
        *out += ind + "<date>" + v.toDateTime().toUTC().toString("yyyy-MM-ddTHH:mm:ssZ").toUtf8() + "</date>\n";
        return;
    default: *out += ind + "<string>" + Escape(v.toString()).toUtf8() + "</string>\n"; return;
    }
}

// Deepest nesting read; a device's own lists are a few levels deep, and a
// hostile one must fail here rather than run off the end of the stack.
constexpr int kMaxPlistDepth = 256;

// A value's text as a message quotes it: its start, on one line.
QString Quoted(const QString& text)
{
    // For example, a 100-character text shows its first 40 characters with runs of white space
    // collapsed to one space, followed by "...".
    QString shown = text.trimmed().left(40).simplified();
    if (text.trimmed().size() > 40) shown += QStringLiteral("...");
    return '"' + shown + '"';
}

// Reads the value whose start element r is at; on failure *why says what
// could not be taken (a value Qt holds no counterpart for, such as an
// integer wider than 64 bits or a real that is no number).
QVariant ReadValue(QXmlStreamReader& r, QString* why, int depth)
{
    // Bounds the recursion from nested dicts and arrays.
    if (depth > kMaxPlistDepth) {
        *why = QStringLiteral("it is nested deeper than any real property list");
        return QVariant();
    }
    // r must sit on the value's start element, and it is left at that element's end.
    const QString name = r.name().toString();
    if (name == "dict") {
        QVariantMap m;
        // readNextStartElement returns false at the dict's end element, which ends the loop.
        while (r.readNextStartElement()) {
            if (r.name() != QLatin1String("key")) {
                *why = "a dictionary holds <" + r.name().toString() + "> where a key belongs";
                return QVariant();
            }
            QString key = r.readElementText();
            if (!r.readNextStartElement()) {
                *why = "the key " + Quoted(key) + " has no value";
                return QVariant();
            }
            const QVariant value = ReadValue(r, why, depth + 1);
            // why doubles as the failure flag, so it must be empty on entry, as FromPlist ensures.
            // A non-empty why after the recursive read means that value failed.
            if (!why->isEmpty()) return QVariant();
            // A repeated key replaces the earlier value.
            m.insert(key, value);
        }
        return m;
    }
    if (name == "array") {
        QVariantList l;
        while (r.readNextStartElement()) {
            const QVariant value = ReadValue(r, why, depth + 1);
            if (!why->isEmpty()) return QVariant();
            l.append(value);
        }
        return l;
    }
    if (name == "true" || name == "false") {
        // Skips to the end element so that "<true/>" and "<true></true>" read alike.
        r.skipCurrentElement();
        return name == "true";
    }
    const QString text = r.readElementText();
    bool ok = true;
    // String text is returned as read, without trimming.
    if (name == "string") return text;
    if (name == "integer") {
        // Trimmed, so white space around the digits is allowed. Text outside the qlonglong range,
        // such as "18446744073709551615", fails.
        const qlonglong n = text.trimmed().toLongLong(&ok);
        if (ok) return n;
        *why = "the integer " + Quoted(text) + " is not one of 64 bits";
        return QVariant();
    }
    if (name == "real") {
        const double d = text.trimmed().toDouble(&ok);
        // An infinity is refused, as it is in a binary list (read as the
        // text "infinity", no number here): a value reads alike in either
        // form.
        if (ok && !std::isinf(d)) return d;
        *why = "the real " + Quoted(text) + " is not a number this program can hold";
        return QVariant();
    }
    // Data has no failure path here; the text is decoded as it stands.
    if (name == "data") return QByteArray::fromBase64(text.toLatin1());
    if (name == "date") {
        // The time spec is then forced to UTC, so text with no zone is read as UTC clock time.
        QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!d.isValid()) {
            *why = "the date " + Quoted(text) + " cannot be read";
            return QVariant();
        }
        d.setTimeSpec(Qt::UTC);
        return d;
    }
    *why = "<" + name + "> is not a value of a property list";
    return QVariant();
}

// The disk-usage domain as the device keeps it.
QVariantMap DiskUsageMap(const DiskUsage& u)
{
    // Maps the DiskUsage fields to the key names of the disk-usage domain.
    QVariantMap m;
    m["TotalDiskCapacity"] = u.totalDiskCapacity;
    m["TotalDataCapacity"] = u.totalDataCapacity;
    m["TotalSystemCapacity"] = u.totalSystemCapacity;
    m["AmountDataAvailable"] = u.amountDataAvailable;
    m["TotalSystemAvailable"] = u.totalSystemAvailable;
    m["TotalDataAvailable"] = u.totalDataAvailable;
    return m;
}

QVariantMap DefaultDiskUsage()
{
    DiskUsage u;
    // The system and data capacities add up to the disk capacity: 4 GiB + 12 GiB = 16 GiB.
    u.totalDiskCapacity = 17179869184LL;   // 16 GiB
    u.totalSystemCapacity = 4294967296LL;  // 4 GiB
    u.totalDataCapacity = 12884901888LL;   // 12 GiB
    u.totalSystemAvailable = 536870912LL;
    u.totalDataAvailable = 6442450944LL;
    u.amountDataAvailable = 6442450944LL;
    return DiskUsageMap(u);
}

}  // namespace

QByteArray ToPlist(const QVariant& value)
{
    QByteArray out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // WriteValue has no failure path, so every variant produces a document.
    WriteValue(value, 0, &out);
    out += "</plist>\n";
    return out;
}

QVariant FromPlist(const QByteArray& xml, bool* okOut, QString* whyOut)
{
    QXmlStreamReader r(xml);
    QString why;
    QVariant v;
    // Expects <plist> first and the value as its first child. Anything after that value is not
    // read.
    if (r.readNextStartElement() && r.name() == QLatin1String("plist") && r.readNextStartElement()) v = ReadValue(r, &why, 0);
    else if (!r.hasError()) why = QStringLiteral("it is not a property list");
    // Qt's reader says why the text is not XML, where it is not.
    if (r.hasError() && why.isEmpty())
        why = QString("it is not well-formed XML (line %1: %2)").arg(r.lineNumber()).arg(r.errorString());
    const bool ok = why.isEmpty();
    if (okOut) *okOut = ok;
    if (whyOut) *whyOut = why;
    // On failure the result is an invalid variant, even if part of the value was read.
    return ok ? v : QVariant();
}

// ------------------------------------------------------------------ image

DeviceImage DeviceImage::Create(const QString& devicesDir, const QString& name)
{
    // Any earlier image of that name is deleted first, so the new image always starts fresh.
    QString path = QDir(devicesDir).absoluteFilePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path + "/fs");
    QDir().mkpath(path + "/apps");
    QDir().mkpath(path + "/domains");

    QVariantMap lockdown;
    lockdown["DeviceName"] = "Test iPhone";
    lockdown["DeviceClass"] = "iPhone";
    lockdown["ProductType"] = "iPhone6,1";
    lockdown["ProductVersion"] = "12.5.7";
    lockdown["BuildVersion"] = "16H81";
    lockdown["HardwareModel"] = "N51AP";
    lockdown["CPUArchitecture"] = "arm64";
    // Derived from the image name, so recreating the same name gives the same UDID, which is the
    // first 40 hex digits of the SHA-1 of "udid:" + name.
    lockdown["UniqueDeviceID"] = Hex("udid:" + name, 40);
    lockdown["SerialNumber"] = Hex("serial:" + name, 12).toUpper();
    lockdown["PhoneNumber"] = "+1 (555) 010-1234";
    lockdown["TimeZone"] = "Europe/London";
    lockdown["TimeZoneOffsetFromUTC"] = 0.0;
    lockdown["ActivationState"] = "Activated";
    lockdown["WiFiAddress"] = "a4:d1:8c:10:20:30";

    QVariantMap battery;
    battery["BatteryCurrentCapacity"] = 87;
    battery["BatteryIsCharging"] = false;
    battery["ExternalChargeCapable"] = true;
    battery["ExternalConnected"] = true;
    battery["FullyCharged"] = false;
    battery["HasBattery"] = true;

    QVariantMap domains;
    domains[kDiskUsageDomain] = DefaultDiskUsage();
    domains[kBatteryDomain] = battery;

    QVariantMap settings;
    settings["Lockdown"] = lockdown;
    settings["Domains"] = domains;
    settings["Pairing"] = "paired";
    settings["Locked"] = false;

    DeviceImage img(path);
    // Writing device.plist is what makes IsValid true.
    img.Store(settings);
    return img;
}

// An empty path stays empty, which keeps IsValid false. Any other path is made absolute.
DeviceImage::DeviceImage(const QString& imagePath)
    : m_path(imagePath.isEmpty() ? QString() : QDir(imagePath).absolutePath())
{
}

// A folder counts as an image only once device.plist exists.
bool DeviceImage::IsValid() const { return !m_path.isEmpty() && QFileInfo(m_path + "/device.plist").isFile(); }
QString DeviceImage::Path() const { return m_path; }
QString DeviceImage::FsRoot() const { return m_path + "/fs"; }
QString DeviceImage::AppsDir() const { return m_path + "/apps"; }
QString DeviceImage::DomainsDir() const { return m_path + "/domains"; }
// Empty when the device path climbs above the fs root.
QString DeviceImage::HostPath(const QString& devicePath) const { return Under(FsRoot(), devicePath); }

QString DeviceImage::ContainerPath(const QString& bundleId, const QString& path) const
{
    // bundleId must be a single safe component before it becomes a folder name.
    if (!SafeName(bundleId)) return QString();
    return Under(AppsDir() + "/" + bundleId + "/container", path);
}

bool DeviceImage::Load(QVariantMap* settings, QString* why) const
{
    // The image stands for a phone: its settings are held to a reply's
    // bounds, as what the simulated phone answers from them.
    settings->clear();
    QFile f(m_path + "/device.plist");
    if (!f.open(QIODevice::ReadOnly)) {
        // No file yet is no settings yet; one that is there and cannot be
        // opened is not read as none.
        if (!f.exists()) return true;
        *why = f.errorString();
        return false;
    }
    // Reads at most one byte more than kReply.bytes, so an oversized file can be measured against
    // the limit without being read whole.
    const QByteArray bytes = f.read(qint64(twplist::kReply.bytes) + 1);
    const twplist::Refusal refusal = twplist::CheckXml(bytes.constData(), size_t(bytes.size()), twplist::kReply);
    if (refusal != twplist::Refusal::None) {
        *why = QString::fromUtf8(twplist::RefusalText(refusal));
        return false;
    }
    bool ok = false;
    // FromPlist fills why itself on failure.
    const QVariant root = FromPlist(bytes, &ok, why);
    // The root must be a dictionary. On a parse failure, root is invalid, settings stays empty and
    // false is returned.
    if (ok && root.type() != QVariant::Map) {
        *why = QStringLiteral("it is not a dictionary");
        return false;
    }
    *settings = root.toMap();
    return ok;
}

QVariantMap DeviceImage::Load() const
{
    QVariantMap settings;
    QString why;
    // Logs the reason and returns whatever was loaded, which is empty on failure.
    if (!Load(&settings, &why)) qWarning("%s/device.plist cannot be read: %s", qPrintable(m_path), qPrintable(why));
    return settings;
}

bool DeviceImage::Edit(const std::function<void(QVariantMap&)>& change)
{
    QVariantMap settings;
    QString why;
    // A file that cannot be read is never written over with what little a
    // change would leave of it.
    if (!Load(&settings, &why)) {
        qWarning("%s/device.plist cannot be read, so it is left as it is: %s", qPrintable(m_path), qPrintable(why));
        return false;
    }
    // Each Edit is a full load, change and rewrite, so back-to-back edits each read and write the
    // file.
    change(settings);
    Store(settings);
    return true;
}

void DeviceImage::Store(const QVariantMap& settings)
{
    WriteFile(m_path + "/device.plist", ToPlist(settings));
}

// Reads the file anew on every call.
QVariantMap DeviceImage::Settings() const { return Load(); }

void DeviceImage::SetSetting(const QString& key, const QVariant& value)
{
    Edit([&](QVariantMap& s) {
        // An invalid QVariant removes the key. SetBackupError relies on this for an empty code.
        if (value.isValid()) s[key] = value;
        else s.remove(key);
    });
}

void DeviceImage::EditSection(const QString& section, const std::function<void(QVariantMap&)>& change)
{
    Edit([&](QVariantMap& s) {
        // A missing section reads as an empty map and is created when written back.
        QVariantMap part = s[section].toMap();
        change(part);
        s[section] = part;
    });
}

void DeviceImage::SetValue(const QString& key, const QVariant& value)
{
    EditSection("Lockdown", [&](QVariantMap& l) { l[key] = value; });
}

// Lockdown values are read from the file on each call.
QVariant DeviceImage::Value(const QString& key) const { return Load()["Lockdown"].toMap().value(key); }

void DeviceImage::RemoveValue(const QString& key)
{
    EditSection("Lockdown", [&](QVariantMap& l) { l.remove(key); });
}

void DeviceImage::SetDomainValue(const QString& domain, const QString& key, const QVariant& value)
{
    EditSection("Domains", [&](QVariantMap& d) {
        // A missing domain starts as an empty map.
        QVariantMap one = d[domain].toMap();
        one[key] = value;
        d[domain] = one;
    });
}

void DeviceImage::SetDomain(const QString& domain, const QVariantMap& values)
{
    EditSection("Domains", [&](QVariantMap& d) { d[domain] = values; });
}

void DeviceImage::RemoveDomain(const QString& domain)
{
    EditSection("Domains", [&](QVariantMap& d) { d.remove(domain); });
}

void DeviceImage::SetDiskUsage(const DiskUsage& u)
{
    SetDomain(kDiskUsageDomain, DiskUsageMap(u));
}

QString DeviceImage::UniqueDeviceId() const { return Value("UniqueDeviceID").toString(); }

void DeviceImage::SetPairing(Pairing mode)
{
    // Stored as a lowercase word. Any Pairing value other than the three named ones maps to
    // "refusing".
    SetSetting("Pairing", mode == Pairing::Paired     ? "paired"
                          : mode == Pairing::Pairable ? "pairable"
                          : mode == Pairing::Denied   ? "denied"
                                                      : "refusing");
}

void DeviceImage::SetLocked(bool locked) { SetSetting("Locked", locked); }
void DeviceImage::SetFailRemove(const QStringList& paths) { SetSetting("FailRemove", paths); }

void DeviceImage::AddFailRemove(const QString& path)
{
    // The read here and the write in SetFailRemove are separate file passes.
    QStringList l = Load()["FailRemove"].toStringList();
    l << path;
    SetFailRemove(l);
}

void DeviceImage::SetFailUninstall(const QStringList& bundleIds) { SetSetting("FailUninstall", bundleIds); }

void DeviceImage::SetDelay(const QString& devicePath, int ms)
{
    EditSection("Delays", [&](QVariantMap& d) {
        // A delay of zero or less removes the entry for that path.
        if (ms > 0) d[devicePath] = ms;
        else d.remove(devicePath);
    });
}

void DeviceImage::SetLateAnswers(bool late) { SetSetting("LateAnswers", late); }
void DeviceImage::SetAfcDelay(int ms) { SetSetting("AfcDelayMs", ms); }
void DeviceImage::SetReadDelay(int ms) { SetSetting("ReadDelayMs", ms); }
void DeviceImage::SetStallReads(bool stall) { SetSetting("StallReads", stall); }
void DeviceImage::SetDropAfc(bool drop) { SetSetting("DropAfc", drop); }
void DeviceImage::SetSessionDelay(int ms) { SetSetting("SessionDelayMs", ms); }
void DeviceImage::SetBackupError(const QString& code) { SetSetting("BackupError", code.isEmpty() ? QVariant() : QVariant(code)); }
void DeviceImage::SetRestoreFails(bool fails) { SetSetting("RestoreFails", fails); }

// ---- file tree

bool DeviceImage::AddFolder(const QString& devicePath)
{
    QString p = HostPath(devicePath);
    // mkpath also succeeds when the folder already exists.
    return !p.isEmpty() && QDir().mkpath(p);
}

bool DeviceImage::AddFile(const QString& devicePath, const QByteArray& data)
{
    QString p = HostPath(devicePath);
    // Refuses the fs root itself, which could not be a file.
    if (p.isEmpty() || p == FsRoot()) return false;
    return WriteFile(p, data);
}

bool DeviceImage::AddSparseFile(const QString& devicePath, qint64 size)
{
    QString p = HostPath(devicePath);
    if (p.isEmpty() || p == FsRoot()) return false;
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // resize grows the truncated file to size bytes without writing data.
    return f.resize(size);
}

bool DeviceImage::AddLink(const QString& devicePath, const QString& target)
{
    QString p = HostPath(devicePath);
    if (p.isEmpty() || p == FsRoot()) return false;
    QDir().mkpath(QFileInfo(p).absolutePath());
    // Removes any existing entry so symlink can create the link. The target is stored as given,
    // not resolved under fs.
    QFile::remove(p);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()) == 0;
}

bool DeviceImage::SetModified(const QString& devicePath, const QDateTime& when)
{
    QString p = HostPath(devicePath);
    QFile f(p);
    // The file is opened only to set its time.
    if (p.isEmpty() || !f.open(QIODevice::ReadWrite)) return false;
    return f.setFileTime(when, QFileDevice::FileModificationTime);
}

bool DeviceImage::RemovePath(const QString& devicePath)
{
    QString p = HostPath(devicePath);
    if (p.isEmpty() || p == FsRoot()) return false;
    QFileInfo fi(p);
    // A real folder is removed with its contents. A link to a folder is removed as a link, leaving
    // its target alone.
    if (fi.isDir() && !fi.isSymLink()) return QDir(p).removeRecursively();
    return QFile::remove(p);
}

// ---- apps

bool DeviceImage::AddApp(const App& app)
{
    if (!SafeName(app.bundleId)) return false;
    const QString dir = AppsDir() + "/" + app.bundleId;
    QString exec = app.executable;
    if (exec.isEmpty()) {
        // Falls back to the name, then the display name, then the last dot-separated part of the
        // bundle id, with spaces removed. For example, "com.example.Notes" with no names gives
        // "Notes".
        exec = !app.name.isEmpty() ? app.name : !app.displayName.isEmpty() ? app.displayName : app.bundleId.section('.', -1);
        exec.remove(' ');
    }
    QVariantMap a;
    a["CFBundleIdentifier"] = app.bundleId;
    a["ApplicationType"] = app.user ? "User" : "System";
    a["CFBundleExecutable"] = exec;
    if (!app.displayName.isEmpty()) a["CFBundleDisplayName"] = app.displayName;
    QString name = app.name.isEmpty() ? app.displayName : app.name;
    if (!name.isEmpty()) a["CFBundleName"] = name;
    if (!app.version.isEmpty()) a["CFBundleVersion"] = app.version;
    if (!app.shortVersion.isEmpty()) a["CFBundleShortVersionString"] = app.shortVersion;
    // Default paths build their UUIDs from the bundle id, so they stay the same across calls.
    a["Path"] = !app.path.isEmpty() ? app.path
                : app.user ? "/private/var/containers/Bundle/Application/" + Uuid("bundle:" + app.bundleId) + "/" + exec + ".app"
                           : "/Applications/" + exec + ".app";
    a["Container"] = !app.container.isEmpty() ? app.container
                                              : "/private/var/mobile/Containers/Data/Application/" + Uuid("data:" + app.bundleId);
    // A negative size means unset, and the key is left out.
    if (app.staticDiskUsage >= 0) a["StaticDiskUsage"] = app.staticDiskUsage;
    if (app.dynamicDiskUsage >= 0) a["DynamicDiskUsage"] = app.dynamicDiskUsage;
    if (app.fileSharing) a["UIFileSharingEnabled"] = true;
    // Extra entries are applied last, so they override the keys set above.
    for (auto it = app.extra.begin(); it != app.extra.end(); ++it) a[it.key()] = it.value();
    // Replaces any earlier folder for this app, wiping its container.
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(dir + "/container/Documents") || !QDir().mkpath(dir + "/container/Library/Caches") ||
        !QDir().mkpath(dir + "/container/tmp"))
        return false;
    return WriteFile(dir + "/attributes.plist", ToPlist(a));
}

bool DeviceImage::RemoveApp(const QString& bundleId)
{
    return SafeName(bundleId) && QDir(AppsDir() + "/" + bundleId).removeRecursively();
}

bool DeviceImage::HasApp(const QString& bundleId) const
{
    return SafeName(bundleId) && QFileInfo(AppsDir() + "/" + bundleId + "/attributes.plist").isFile();
}

bool DeviceImage::AddContainerFile(const QString& bundleId, const QString& path, const QByteArray& data)
{
    QString p = ContainerPath(bundleId, path);
    // Refuses the container root itself and apps not yet added.
    if (p.isEmpty() || p == ContainerPath(bundleId) || !HasApp(bundleId)) return false;
    return WriteFile(p, data);
}

bool DeviceImage::AddContainerFolder(const QString& bundleId, const QString& path)
{
    QString p = ContainerPath(bundleId, path);
    return !p.isEmpty() && HasApp(bundleId) && QDir().mkpath(p);
}

// ---- domains

QString DeviceImage::DomainFilePath(const QString& domain, const QString& relativePath) const
{
    if (!SafeName(domain)) return QString();
    QString root = DomainsDir() + "/" + domain;
    QString p = Under(root, relativePath);
    // The domain root itself is refused as a file path.
    return p == root ? QString() : p;
}

bool DeviceImage::AddDomainFile(const QString& domain, const QString& relativePath, const QByteArray& data)
{
    QString p = DomainFilePath(domain, relativePath);
    return !p.isEmpty() && WriteFile(p, data);
}

// ---- attach

bool DeviceImage::Attach()
{
    QFile f(m_path + "/attached");
    // The empty "attached" marker file is created only for a valid image.
    return IsValid() && f.open(QIODevice::WriteOnly);
}

bool DeviceImage::Detach()
{
    // Succeeds when the image is already detached.
    return !QFileInfo::exists(m_path + "/attached") || QFile::remove(m_path + "/attached");
}

bool DeviceImage::IsAttached() const { return QFileInfo::exists(m_path + "/attached"); }

bool DeviceImage::Remove() { return !m_path.isEmpty() && QDir(m_path).removeRecursively(); }

// ------------------------------------------------------------------ registry

QString WriteRegistryFile(const QString& iniPath, const QString& devicesDir, const QString& platformBackupDir,
                          const QString& mobileDeviceLibrary)
{
    const QString exe = QString::fromStdString(twreg::ExecutableDir());
    // The relative part is appended to exe without adding a separator.
    const QString lib = QDir(exe + "../lib").absolutePath() + "/";
    const QString devices = QDir(devicesDir).absolutePath();
    // By default, backups sit in a MobileSync/Backup folder beside the devices folder.
    const QString backups = platformBackupDir.isEmpty() ? QDir(devices + "/../MobileSync/Backup").absolutePath()
                                                        : QDir(platformBackupDir).absolutePath();
    QByteArray ini;
    ini += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\n";
    ini += "InstallDir=" + lib.toUtf8() + "\n";
    ini += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared]\n";
    const QString md = mobileDeviceLibrary.isEmpty() ? QStringLiteral("libMobileDevice.so") : mobileDeviceLibrary;
    ini += "iTunesMobileDeviceDLL=" + lib.toUtf8() + md.toUtf8() + "\n";
    ini += "AirTrafficHostDLL=" + lib.toUtf8() + "libAirTrafficHost.so\n";
    ini += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support]\n";
    ini += "InstallDir=" + exe.toUtf8() + "\n";
    ini += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Simulator]\n";
    ini += "DevicesDir=" + devices.toUtf8() + "\n";
    ini += "PlatformBackupDir=" + backups.toUtf8() + "\n";
    // The drive root sits beside the ini file.
    const QString drive = QFileInfo(iniPath).absolutePath() + "/drive";
    ini += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n";
    ini += "BackupDriveRoot=" + drive.toUtf8() + "\n";
    // Creates these folders so the paths written to the ini exist.
    QDir().mkpath(devices);
    QDir().mkpath(drive);
    WriteFile(iniPath, ini);
    // iniPath is returned whether or not the write succeeded.
    return iniPath;
}

}  // namespace twdev
