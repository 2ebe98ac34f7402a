/*
 * Wraps the device file service for the scanning threads. Listings and file information come back
 * as Qt values, and names that cannot be a single entry are dropped. Recurse descends through
 * ListWithInfo, hands files to a visitor and records in an Unread what it could not read. Absent
 * and FileAt tell a failed listing apart from a path the device does not have. Unread keeps its
 * state behind one mutex, so the walk's thread writes it and a reader takes it once the walk has
 * ended.
 */
#include "workers/DeviceWalk.h"

#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"
#include "platform/common/FileTimes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QSet>

namespace amd {
namespace walk {

bool List(AfcService* service, const QByteArray& path, QStringList* names, QList<QByteArray>* undecodable)
{
    // The outputs are cleared first, so a failure leaves names empty, which gives ListOrAbsent its
    // true-with-none case.
    names->clear();
    if (undecodable)
        undecodable->clear();
    if (!service)
        return false;
    std::vector<std::string> raw;
    // Raw names are requested only when undecodable is given; otherwise raw stays empty and the
    // loop below never touches the null list.
    CFMutableArrayRef array = service->ListDirectory(path.constData(), undecodable ? &raw : nullptr);
    if (!array)
        return false;
    for (const std::string& name : raw) {
        // A raw name is dropped only when it holds a '/'; that is the only test a name that cannot
        // be a string gets.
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
void SetInfo(const std::string& ifmt, const std::string& size, const std::string& mtime, EntryInfo* info)
{
    // The two kinds of nearly every entry share one text each.
    static const QString kDir = QStringLiteral("S_IFDIR"), kReg = QStringLiteral("S_IFREG");
    // Any other kind, such as a link, keeps the device's own text.
    info->ifmt = ifmt == "S_IFREG" ? kReg : ifmt == "S_IFDIR" ? kDir : QString::fromStdString(ifmt);
    info->sizeText = QByteArray(size.data(), int(size.size()));
    info->mtimeText = QByteArray(mtime.data(), int(mtime.size()));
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
    std::string ifmt, size, mtime;
    if (!service->FileTypeAndSize(path.constData(), &ifmt, &size, &mtime))
        return false;
    SetInfo(ifmt, size, mtime, info);
    return true;
}

bool EntryInfo::Modified(struct timespec* mtime) const
{
    return twfs::ParseDeviceTime(mtimeText.constData(), mtime);
}

bool ListWithInfo(AfcService* service, const QByteArray& folder, QVector<ListedEntry>* entries,
                  const std::atomic<bool>* stop)
{
    // A null stop becomes an empty function and is passed on as such; otherwise the listing goes
    // on while stop stays unset.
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
    // '/DCIM' and '/DCIM/' both give the prefix '/DCIM/', so the prefix never adds a doubled '/'.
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
            // name is only for display, while path keeps the device's bytes unchanged.
            entry.name = QString::fromUtf8(raw);
            entry.path = prefix + raw;
            entry.decodable = e.utf8;
            entry.known = e.known;
            // An entry without information keeps an empty info, so IsDir and IsRegular are false
            // for it.
            if (e.known)
                SetInfo(e.ifmt, e.size, e.mtime, &entry.info);
        }
    }
    return true;
}

quint64 SizeU64(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    // A leading sign or any other non-digit gives 0 before parsing: ' 1024\n' gives 1024, while
    // '-5' and '+5' give 0.
    if (t.isEmpty() || t.at(0) < '0' || t.at(0) > '9')
        return 0;
    bool ok = false;
    const quint64 v = t.toULongLong(&ok, 10);
    return ok ? v : 0;
}

qint64 SizeS64(const QByteArray& text)
{
    bool ok = false;
    // Unlike SizeU64, this accepts a sign: '-5' gives -5 and 'abc' gives 0.
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}

QByteArray Child(const QByteArray& folder, const QString& name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    // The name is added as UTF-8: Child('/', 'a.jpg') gives '/a.jpg' and Child('/DCIM', 'a.jpg')
    // gives '/DCIM/a.jpg'.
    path += name.toUtf8();
    return path;
}

void Unread::Begin(const AfcService* service)
{
    QMutexLocker lock(&m_lock);
    m_answers.Begin(service);
    m_bGaveUp = false;
    m_bCut = false;
    m_paths.clear();
    m_nCount = 0;
}

void Unread::Watch(const AfcService* service)
{
    QMutexLocker lock(&m_lock);
    // A give-up seen on the service being replaced is folded into m_bGaveUp before the watch moves
    // on, so StoppedAnswering stays true across services.
    m_bGaveUp = m_bGaveUp || m_answers.StoppedAnswering();
    m_answers.Begin(service);
}

void Unread::Note(const QByteArray& path)
{
    // Bytes that are not UTF-8 show as replacement marks.
    NoteNamed(QString::fromUtf8(path));
}

void Unread::NoteNamed(const QString& what)
{
    QMutexLocker lock(&m_lock);
    ++m_nCount;
    // Every note is counted but only the first kKept are named. For example, 25 notes leave Count
    // 25 and 20 paths, which TextFor shows as '… and 5 more'.
    if (m_paths.size() < kKept)
        m_paths << what;
}

void Unread::NoteCut(const QByteArray& path)
{
    {
        QMutexLocker lock(&m_lock);
        m_bCut = true;
    }
    if (!path.isEmpty())
        Note(path);
}

bool Unread::WasCut() const
{
    QMutexLocker lock(&m_lock);
    return m_bCut;
}

bool Unread::StoppedAnswering() const
{
    QMutexLocker lock(&m_lock);
    return m_bGaveUp || m_answers.StoppedAnswering();
}

bool Unread::Complete() const
{
    return Count() == 0 && !StoppedAnswering() && !WasCut();
}

int Unread::Count() const
{
    QMutexLocker lock(&m_lock);
    return m_nCount;
}

QStringList Unread::Paths() const
{
    QMutexLocker lock(&m_lock);
    return m_paths;
}

QString Unread::Text(const QString& leftPhone) const
{
    return Complete() ? QString() : TextFor(Paths(), Count(), StoppedAnswering(), WasCut(), leftPhone);
}

QString Unread::TotalText(const QString& total) const
{
    return Complete() ? total : PartialTotalText(total);
}

QString Unread::PartialTotalText(const QString& total)
{
    return QCoreApplication::translate("amd::walk", "%1 (not all read)").arg(total);
}

QString Unread::TextFor(const QStringList& paths, int count, bool stoppedAnswering, bool cut,
                        const QString& leftPhone)
{
    QString text;
    // With paths {a, b} and count 4 the text becomes 'Not read from the device: a, b and 2 more.';
    // with no paths this sentence is left out.
    if (!paths.isEmpty()) {
        text = paths.join(QStringLiteral(", "));
        if (count > paths.size())
            text = QCoreApplication::translate("amd::walk", "%1 and %n more", nullptr, count - paths.size()).arg(text);
        text = QCoreApplication::translate("amd::walk", "Not read from the device: %1.").arg(text);
    }
    if (stoppedAnswering) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QCoreApplication::translate("amd::walk",
                                            "The device stopped answering: what came after that was not read.");
    }
    // Why the walk was cut short: the phone the window no longer shows
    // left; else its connection went (or a stop came that nobody reads).
    if (cut || !leftPhone.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        // A named phone takes the place of the lost-connection sentence. With cut false and
        // leftPhone empty, nothing is added.
        text += leftPhone.isEmpty()
                    ? QCoreApplication::translate("amd::walk",
                                                  "The connection to the device was lost: what came after that was "
                                                  "not read.")
                    : QCoreApplication::translate("amd::walk", "%1 was unplugged: what came after that was not read.")
                          .arg(leftPhone);
    }
    return text;
}

QString Unread::AppListName()
{
    return QCoreApplication::translate("amd::walk", "the app list");
}

bool WalkCut(const AfcService* service, const std::atomic<bool>& stop)
{
    // With a null service, only stop can cut the walk.
    return stop.load() || (service && service->IsDeviceLost());
}

bool Absent(AfcService* service, const QByteArray& path)
{
    if (!service || service->IsDeviceLost())
        return false;
    // The watch starts before Info, so a call given up during this very check makes the result
    // false.
    const AnswerWatch asked(service);
    EntryInfo info;
    // A call given up, or a device that went meanwhile, says nothing of
    // the path.
    return !Info(service, path, &info) && !service->IsDeviceLost() && asked.GivenUp() == 0;
}

bool FileAt(AfcService* service, const QByteArray& path)
{
    EntryInfo info;
    // Only a path the device names as a regular file counts; a folder or a link there gives false.
    return service && !service->IsDeviceLost() && Info(service, path, &info) && info.IsRegular();
}

namespace {
void RecurseAt(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
               const FileVisitor& visitor, Unread* unread, int depth)
{
    // A call given up ends the listing too: what it had not asked for yet
    // would cost another bound.
    auto goOn = [&] { return !stop.load() && !(unread && unread->StoppedAnswering()); };
    QVector<ListedEntry> entries;
    const AnswerWatch listing(service);
    const bool listed = ListWithInfo(service, folder, &entries, goOn);
    // goOn is asked again after a successful listing, so a stop or give-up that came during it
    // still ends this folder.
    if (!listed || !goOn()) {
        if (!unread)
            return;
        // Cut short while this folder was read: it is not read.
        if (WalkCut(service, stop))
            unread->NoteCut(folder);
        // Below its own folder the walk lists only what the device named a
        // folder: one that cannot be listed now is unread. So is its own
        // folder when the listing was given up: it is there.
        else if (listed || depth > 0 || listing.GivenUp() > 0 || !Absent(service, folder))
            unread->Note(folder);
        return;
    }
    for (const ListedEntry& entry : entries) {
        if (stop.load() || (unread && unread->StoppedAnswering())) {
            // What this folder holds from here on was never reached.
            if (unread && stop.load())
                unread->NoteCut(folder);
            return;
        }
        // This test comes before the known and folder tests, so an undecodable folder, or one
        // without information, also goes to visitor unwalked.
        if (!entry.decodable) {
            // Shown with replacement characters; never used as a path again.
            visitor(entry.path, entry.name, entry.info, depth, true);
            continue;
        }
        if (!entry.known) {
            if (unread)
                unread->Note(entry.path);
            continue;
        }
        if (!entry.info.IsDir()) {
            visitor(entry.path, entry.name, entry.info, depth, false);
            continue;
        }
        // A folder found at depth 127 is still walked at depth 128; a folder found there (129)
        // goes to visitor as unhandled.
        if (depth + 1 > kMaxDepth) {
            visitor(entry.path, entry.name, entry.info, depth, true);
            continue;
        }
        RecurseAt(service, entry.path, stop, visitor, unread, depth + 1);
    }
}
} // namespace

void Recurse(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
             const FileVisitor& visitor, Unread* unread)
{
    RecurseAt(service, folder, stop, visitor, unread, 0);
}

bool IsSkippedPhotoName(const QString& name)
{
    // The text after the last dot, without splitting the name: every photo
    // of a walk passes here.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot has no extension, so 'movie' is a photo. A leading dot counts, so
    // '.misc' is skipped.
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1).toLower();
    return ext == QLatin1String("mov") || ext == QLatin1String("misc");
}

bool ListOrAbsent(AfcService* service, const QByteArray& path, QStringList* names, QList<QByteArray>* undecodable)
{
    const AnswerWatch listing(service);
    // Absent is asked only when the listing was not given up. List has already cleared names, so a
    // true result then comes back with none.
    return List(service, path, names, undecodable) || (listing.GivenUp() == 0 && Absent(service, path));
}

bool ForEachPhoto(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
                  const PhotoVisitor& visitor, const std::function<bool()>& answering, int* movies,
                  int* liveMotions)
{
    QVector<ListedEntry> entries;
    // answering may be empty, in which case only stop is checked. When given, it is checked once
    // more after the listing returns.
    if (!ListWithInfo(service, folder, &entries, [&] { return !stop.load() && (!answering || answering()); })
        || (answering && !answering()))
        return false;
    // A name without its extension, as a Live Photo's two halves share it.
    auto stem = [](const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // dot > 0 keeps a name that starts with its only dot whole. Upper case lets 'img_0003.mov'
        // match 'IMG_0003.HEIC'.
        return (dot > 0 ? name.left(dot) : name).toUpper();
    };
    QSet<QString> movieStems;
    int movieCount = 0;
    for (const ListedEntry& entry : entries) {
        if (stop.load()) {
            // Movies counted so far are still added before the walk returns false.
            if (movies)
                *movies += movieCount;
            return false;
        }
        if (IsSkippedPhotoName(entry.name)) {
            // Only '.mov' names that are not folders count as movies; '.misc' files are skipped
            // without being counted.
            if (!entry.info.IsDir() && entry.name.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive)) {
                ++movieCount;
                if (liveMotions)
                    movieStems.insert(stem(entry.name));
            }
            continue;
        }
        if (!entry.decodable || !entry.known) {
            visitor(entry.path, entry.name, EntryInfo(), true);
            continue;
        }
        if (entry.info.IsDir())
            continue;
        visitor(entry.path, entry.name, entry.info, false);
    }
    if (movies)
        *movies += movieCount;
    if (liveMotions && !movieStems.isEmpty()) {
        for (const ListedEntry& entry : entries)
            if (!IsSkippedPhotoName(entry.name) && !entry.info.IsDir() && movieStems.remove(stem(entry.name)))
                ++*liveMotions;
    }
    return true;
}

bool ForEachUserApp(int deviceIndex, const std::function<void(const AppRecord& app)>& visit)
{
    AppService apps;
    if (apps.Init(deviceIndex) != 0)
        return false;
    bool answered = false;
    AppRecord* head = apps.AppList(&answered);
    // The list is a ring entered through head. The walk starts after head and stops on coming back
    // to it, so head itself is never visited.
    for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
        if (CFToStdString(app->m_pApplicationType) == "User")
            visit(*app);
    }
    // The list is freed before returning, whatever answered says.
    FreeAppList(head);
    return answered;
}

bool IsChecked(QCheckBox* box)
{
    // Qt::PartiallyChecked counts as unchecked.
    return box && box->checkState() == Qt::Checked;
}

} // namespace walk
} // namespace amd
