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

namespace {
void SetInfo(const std::string& ifmt, const std::string& size, EntryInfo* info)
{
    // The two kinds of nearly every entry share one text each.
    static const QString kDir = QStringLiteral("S_IFDIR"), kReg = QStringLiteral("S_IFREG");
    info->ifmt = ifmt == "S_IFREG" ? kReg : ifmt == "S_IFDIR" ? kDir : QString::fromStdString(ifmt);
    info->sizeText = QByteArray(size.data(), int(size.size()));
}

bool IsSingleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}
} // namespace

bool Info(AfcService* service, const QByteArray& path, EntryInfo* info)
{
    *info = EntryInfo();
    if (!service)
        return false;
    std::string ifmt, size;
    if (!service->FileTypeAndSize(path.constData(), &ifmt, &size))
        return false;
    SetInfo(ifmt, size, info);
    return true;
}

bool ListWithInfo(AfcService* service, const QByteArray& folder, QVector<ListedEntry>* entries,
                  const std::atomic<bool>* stop)
{
    return ListWithInfo(service, folder, entries, stop ? std::function<bool()>([stop] { return !stop->load(); })
                                                       : std::function<bool()>());
}

bool ListWithInfo(AfcService* service, const QByteArray& folder, QVector<ListedEntry>* entries,
                  const std::function<bool()>& goOn)
{
    entries->clear();
    if (!service)
        return false;
    std::vector<AfcService::ListedEntry> listed;
    if (!service->ListDirectoryWithInfo(folder.constData(), &listed, goOn))
        return false;
    QByteArray prefix = folder;
    if (!prefix.endsWith('/'))
        prefix += '/';
    entries->reserve(int(listed.size()));
    // The names that are not strings first, then the others.
    for (const bool utf8 : {false, true}) {
        for (const AfcService::ListedEntry& e : listed) {
            if (e.utf8 != utf8)
                continue;
            // As List and Recurse take them: a name that cannot be a string
            // only needs to hold no "/"; one that can must be a single entry.
            if (e.utf8 ? !IsSingleName(e.name) : e.name.find('/') != std::string::npos)
                continue;
            entries->append(ListedEntry());
            ListedEntry& entry = entries->last();
            const QByteArray raw = QByteArray::fromStdString(e.name);
            entry.name = QString::fromUtf8(raw);
            entry.path = prefix + raw;
            entry.decodable = e.utf8;
            entry.known = e.known;
            if (e.known)
                SetInfo(e.ifmt, e.size, &entry.info);
        }
    }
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
    QVector<ListedEntry> entries;
    if (!ListWithInfo(service, folder, &entries, &stop))
        return;
    for (const ListedEntry& entry : entries) {
        if (stop.load())
            return;
        if (!entry.decodable) {
            // Shown with replacement characters; never used as a path again.
            visitor(entry.path, entry.name, entry.info, depth, true);
            continue;
        }
        if (!entry.known)
            continue;
        if (!entry.info.IsDir()) {
            visitor(entry.path, entry.name, entry.info, depth, false);
            continue;
        }
        if (depth + 1 > kMaxDepth) {
            visitor(entry.path, entry.name, entry.info, depth, true);
            continue;
        }
        RecurseAt(service, entry.path, stop, visitor, depth + 1);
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
    QVector<ListedEntry> entries;
    if (!ListWithInfo(service, folder, &entries, &stop))
        return stop.load();  // a stopped walk is not a folder that could not be listed
    for (const ListedEntry& entry : entries) {
        if (stop.load())
            return true;
        if (IsSkippedPhotoName(entry.name))
            continue;
        if (!entry.decodable || !entry.known) {
            visitor(entry.path, entry.name, EntryInfo(), true);
            continue;
        }
        if (entry.info.IsDir())
            continue;
        visitor(entry.path, entry.name, entry.info, false);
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
