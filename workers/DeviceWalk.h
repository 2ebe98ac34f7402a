#pragma once
// Small wrappers over the file service for the device walks of the scan and
// file-operation threads: listings and file information as Qt values, with
// the core-foundation objects released right after use.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace amd {

class AfcService;

namespace walk {

// Deepest folder level a walk descends to; device trees are far shallower,
// and links are never followed, so this only guards against a broken device.
constexpr int kMaxDepth = 128;

struct EntryInfo {
    QString ifmt;         // "S_IFDIR", "S_IFREG", "S_IFLNK", ...
    QByteArray sizeText;  // "st_size" as the device gave it
    bool IsDir() const { return ifmt == QLatin1String("S_IFDIR"); }
    bool IsRegular() const { return ifmt == QLatin1String("S_IFREG"); }
};

// Entry names of a device folder in the device's order; false when the folder
// cannot be listed. Names that cannot be a single entry ("", ".", "..", or
// holding "/") are left out, so a walk never climbs or loops through them.
bool List(AfcService* service, const QByteArray& path, QStringList* names);

// File information of a device path; false when there is none.
bool Info(AfcService* service, const QByteArray& path, EntryInfo* info);

// "st_size" as an unsigned or signed 64-bit decimal; 0 when it is not one.
quint64 SizeU64(const QByteArray& text);
qint64 SizeS64(const QByteArray& text);

// Device path of an entry: folder + "/" + name, without doubling a "/" that
// the folder already ends with.
QByteArray Child(const QByteArray& folder, const QString& name);

} // namespace walk
} // namespace amd
