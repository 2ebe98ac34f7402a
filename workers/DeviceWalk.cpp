#include "workers/DeviceWalk.h"

#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"

#include <QCheckBox>

namespace amd {
namespace walk {

bool List(AfcService* service, const QByteArray& path, QStringList* names, QList<QByteArray>* undecodable)
{
    names->clear();
    if (undecodable)
        undecodable->clear();
    if (!service)
        return false;
    std::vector<std::string> raw;
    CFMutableArrayRef array = service->ListDirectory(path.constData(), undecodable ? &raw : nullptr);
    if (!array)
        return false;
    for (const std::string& name : raw) {
        if (name.find('/') == std::string::npos)
            undecodable->append(QByteArray::fromStdString(name));
    }
    const CFIndex count = CFArrayCount(array);
    for (CFIndex i = 0; i < count; ++i) {
        const QString name = QString::fromStdString(CFToStdString(CFArrayAt(array, i)));
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            continue;
        names->append(name);
    }
    CFSafeRelease(array);
    return true;
}

bool Info(AfcService* service, const QByteArray& path, EntryInfo* info)
{
    *info = EntryInfo();
    if (!service)
        return false;
    std::string ifmt, size;
    if (!service->FileTypeAndSize(path.constData(), &ifmt, &size))
        return false;
    // The two kinds of nearly every entry share one text each.
    static const QString kDir = QStringLiteral("S_IFDIR"), kReg = QStringLiteral("S_IFREG");
    info->ifmt = ifmt == "S_IFREG" ? kReg : ifmt == "S_IFDIR" ? kDir : QString::fromStdString(ifmt);
    info->sizeText = QByteArray(size.data(), int(size.size()));
    return true;
}

quint64 SizeU64(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t.at(0) < '0' || t.at(0) > '9')
        return 0;
    bool ok = false;
    const quint64 v = t.toULongLong(&ok, 10);
    return ok ? v : 0;
}

qint64 SizeS64(const QByteArray& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}

QByteArray Child(const QByteArray& folder, const QString& name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    path += name.toUtf8();
    return path;
}

namespace {
void RecurseAt(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
               const FileVisitor& visitor, int depth)
{
    QStringList names;
    QList<QByteArray> undecodable;
    if (!List(service, folder, &names, &undecodable))
        return;
    for (const QByteArray& raw : undecodable) {
        if (stop.load())
            return;
        QByteArray entry = folder;
        if (!entry.endsWith('/'))
            entry += '/';
        entry += raw;
        EntryInfo info;
        Info(service, entry, &info);
        // Shown with replacement characters; never used as a path again.
        visitor(entry, QString::fromUtf8(raw), info, depth, true);
    }
    for (const QString& name : names) {
        if (stop.load())
            break;
        const QByteArray entry = Child(folder, name);
        EntryInfo info;
        if (!Info(service, entry, &info))
            continue;
        if (!info.IsDir()) {
            visitor(entry, name, info, depth, false);
            continue;
        }
        if (stop.load())
            break;
        if (depth + 1 > kMaxDepth) {
            visitor(entry, name, info, depth, true);
            continue;
        }
        RecurseAt(service, entry, stop, visitor, depth + 1);
    }
}
} // namespace

void Recurse(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
             const FileVisitor& visitor)
{
    RecurseAt(service, folder, stop, visitor, 0);
}

bool IsSkippedPhotoName(const QString& name)
{
    // The text after the last dot, without splitting the name: every photo
    // of a walk passes here.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1).toLower();
    return ext == QLatin1String("mov") || ext == QLatin1String("misc");
}

bool ListOrAbsent(AfcService* service, const QByteArray& path, QStringList* names, QList<QByteArray>* undecodable)
{
    if (List(service, path, names, undecodable))
        return true;
    EntryInfo info;
    return service && !service->IsDeviceLost() && !Info(service, path, &info);
}

bool ForEachPhoto(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
                  const PhotoVisitor& visitor)
{
    QStringList names;
    QList<QByteArray> undecodable;
    if (!List(service, folder, &names, &undecodable))
        return false;
    for (const QByteArray& raw : undecodable) {
        if (stop.load())
            return true;
        QByteArray entry = folder;
        if (!entry.endsWith('/'))
            entry += '/';
        entry += raw;
        const QString name = QString::fromUtf8(raw);
        if (!IsSkippedPhotoName(name))
            visitor(entry, name, EntryInfo(), true);
    }
    for (const QString& name : names) {
        if (stop.load())
            return true;
        if (IsSkippedPhotoName(name))
            continue;
        const QByteArray path = Child(folder, name);
        EntryInfo info;
        if (!Info(service, path, &info)) {
            visitor(path, name, info, true);
            continue;
        }
        if (info.IsDir())
            continue;
        visitor(path, name, info, false);
    }
    return true;
}

void ForEachUserApp(int deviceIndex, const std::function<void(const AppRecord& app)>& visit)
{
    AppService apps;
    if (apps.Init(deviceIndex) != 0)
        return;
    AppRecord* head = apps.AppList();
    for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
        if (CFToStdString(app->m_pApplicationType) == "User")
            visit(*app);
    }
    FreeAppList(head);
}

bool IsChecked(QCheckBox* box)
{
    return box && box->checkState() == Qt::Checked;
}

} // namespace walk
} // namespace amd
