/*
 * Runs on its own thread the scan chosen by m_nScanType: photos in the device's photo folders,
 * music and videos from a copied media library, books from a copied purchase list and each book's
 * metadata list, and apps from the device's app list. Each kind hands heap records to its node
 * signal, whose receiver owns them, and ends with its own finish signal. The result code, error
 * text and the media and book problems are shared with the window under m_outcomeLock. Each kind's
 * walk::Unread collects what could not be read, marking a stop or lost connection as a cut.
 * SetDevice clears the stop flag and goes before the run.
 */
#include "workers/ScanDiskManagerThread.h"

#include "app/AppHelper.h"
#include "app/Picture.h"
#include "app/SafePath.h"
#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/CFConvert.h"
#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/PlistDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMutexLocker>

#include <tinyxml.h>

namespace amd {

namespace {

// Device root of purchased books; every book folder must stay inside it.
const char* const kBooksRoot = "/Books/Purchases";
const char* const kPurchaseList = "/Books/Purchases/Purchases.plist";
// Appended to the work folder to name this run's local copy of the purchase list.
const char* const kPurchaseCopy = "/Books_Purchases.plist";
// Appended both to a book folder on the device and to the work folder, so every book's metadata
// list is copied to the same local file.
const char* const kMetadataName = "/iTunesMetadata.plist";
// An app's artwork is shown no larger than the user-app preview.
constexpr QSize kAppIconBox(110, 80);

// A negative reading, as -5, becomes 0 so it never wraps to a huge unsigned size.
quint64 NonNegative(qint64 value)
{
    return value > 0 ? quint64(value) : 0;
}

QString Utf8(CFTypeRef value)
{
    return QString::fromStdString(CFToStdString(value));
}

bool IsKey(const TiXmlElement* element)
{
    // A null element is no key.
    return element && element->ValueStr() == "key";
}

} // namespace

CScanDiskManagerThread::CScanDiskManagerThread(QObject*)
    : QThread(nullptr)
{
    RegisterScanRecordTypes();
}

void CScanDiskManagerThread::SetDevice(AfcService* service, int index)
{
    // Any shared owner from an earlier call is dropped; the raw pointer must then outlive the run.
    m_spAfcService.reset();
    m_pAfcService = service;
    m_nDeviceIndex = index;
    // Each scan starts with the stop flag clear.
    m_bStop.store(false);
}

void CScanDiskManagerThread::SetDevice(std::shared_ptr<AfcService> service, int index)
{
    SetDevice(service.get(), index);
    // Stored after the call above, whose reset would otherwise drop it; the raw pointer stays
    // valid while this share is held.
    m_spAfcService = std::move(service);
}

int CScanDiskManagerThread::LastResult() const
{
    // The window reads these while the run writes them, hence the lock.
    QMutexLocker lock(&m_outcomeLock);
    return m_nLastResult;
}

QString CScanDiskManagerThread::LastError() const
{
    QMutexLocker lock(&m_outcomeLock);
    return m_strLastError;
}

QString CScanDiskManagerThread::MediaLibraryProblem() const
{
    QMutexLocker lock(&m_outcomeLock);
    return m_strMediaProblem;
}

QString CScanDiskManagerThread::BookListProblem() const
{
    QMutexLocker lock(&m_outcomeLock);
    return m_strBookProblem;
}

void CScanDiskManagerThread::SetOutcome(int result, const QString& error)
{
    QMutexLocker lock(&m_outcomeLock);
    m_nLastResult = result;
    // An OK result keeps no error text, whatever was passed.
    m_strLastError = result == kResultOk ? QString() : error;
}

// Used for every record kind, so ownership follows one rule: once emitted the receiver owns the
// record, otherwise it is deleted here.
template <typename Record, typename Signal>
void CScanDiskManagerThread::Report(Record* record, Signal signal)
{
    // A record nobody receives would be owned by nobody.
    if (isSignalConnected(QMetaMethod::fromSignal(signal)))
        emit(this->*signal)(record);
    else
        delete record;
}

void CScanDiskManagerThread::run()
{
    // Each kind emits its own finish signal, so kScanAll sends four in this order; an unknown type
    // emits none.
    switch (m_nScanType) {
    case kScanPhotos:
        ScanPhotos();
        break;
    case kScanMusicVideo:
        ScanMediaLibrary();
        break;
    case kScanBooks:
        ScanBooks();
        break;
    case kScanApps:
        ScanApps();
        break;
    case kScanAll:
        ScanPhotos();
        ScanMediaLibrary();
        ScanBooks();
        ScanApps();
        break;
    default:
        break;
    }
}

// ---- photos

void CScanDiskManagerThread::ScanPhotos()
{
    // Running is cleared and done set before the finish signal, so a reader that sees done finds
    // the unread list complete.
    m_nPhotoScanRunning.store(1);
    // Cleared for this run and given the service to watch for a phone that stops answering.
    m_photoUnread.Begin(m_pAfcService);
    // Only names holding the marker are scanned, case-sensitively: under /DCIM, "100APPLE" is
    // taken and "100apple" is not.
    ScanPhotoRoot(QByteArray("/DCIM"), QStringLiteral("APPLE"), QStringLiteral("Camera Roll"));
    ScanPhotoRoot(QByteArray("/PhotoData/Sync"), QStringLiteral("SYNCD"), QStringLiteral("Photo Libary"));
    ScanPhotoRoot(QByteArray("Photos/Sync"), QStringLiteral("SYNCD"), QStringLiteral("Other"));
    m_photoUnread.Watch(nullptr);  // the window reads the outcome; the service may go before it
    m_nPhotoScanRunning.store(0);
    m_nPhotoScanDone.store(1);
    emit signalDiskManagerPhotoInfoFinish();
}

bool CScanDiskManagerThread::PhotoWalkEnded() const
{
    // True once a stop was asked or the phone stopped answering; either ends the photo walk.
    return m_bStop.load() || m_photoUnread.StoppedAnswering();
}

bool CScanDiskManagerThread::PhotoWalkCut() const
{
    // Tells a stop or lost connection, noted as a cut, from a phone that only stopped answering.
    return walk::WalkCut(m_pAfcService, m_bStop);
}

void CScanDiskManagerThread::ScanPhotoRoot(const QByteArray& root, const QString& marker, const QString& album)
{
    // A walk cut short names the roots it never reached.
    if (PhotoWalkEnded()) {
        // A phone that only stopped answering reports that itself, so the root is not named.
        if (PhotoWalkCut())
            m_photoUnread.NoteCut(root);
        return;
    }
    // A root the device does not have holds no photos; one that is there
    // but cannot be listed is not read.
    QStringList names;
    QList<QByteArray> undecodable;
    // True also when the root is absent, leaving names empty; names that cannot be decoded come
    // back raw in undecodable.
    if (!walk::ListOrAbsent(m_pAfcService, root, &names, &undecodable)) {
        if (PhotoWalkCut())
            m_photoUnread.NoteCut(root);
        else
            m_photoUnread.Note(root);
        return;
    }
    // A folder whose name cannot be handed back to the device may hold photos.
    for (const QByteArray& raw : undecodable)
        if (QString::fromUtf8(raw).contains(marker, Qt::CaseSensitive))
            m_photoUnread.Note(root + (root.endsWith('/') ? "" : "/") + raw);
    for (const QString& name : names) {
        if (!name.contains(marker, Qt::CaseSensitive))
            continue;
        const QByteArray folder = walk::Child(root, name);
        if (PhotoWalkEnded()) {
            // Once the phone stopped answering the text says so; a walk cut
            // short names each folder it never reached.
            if (!PhotoWalkCut())
                return;
            m_photoUnread.NoteCut(folder);
            continue;
        }
        ScanPhotoFolder(folder, album);
    }
}

void CScanDiskManagerThread::ScanPhotoFolder(const QByteArray& folder, const QString& album)
{
    // Counts the answers given up during this folder's listing, read below through GivenUp.
    const AnswerWatch listing(m_pAfcService);
    const bool listed = walk::ForEachPhoto(
        m_pAfcService, folder, m_bStop,
        [this, &album](const QByteArray& path, const QString& name, const walk::EntryInfo& info, bool unreadable) {
            // A photo the page could neither show nor export by name.
            if (unreadable) {
                m_photoUnread.Note(path);
                return;
            }
            auto* record = new DiskManagerPhotoInfo();
            record->m_strFileName = name;
            record->m_strAlbum = album;
            record->m_nSize = walk::SizeU64(info.sizeText);
            record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
            record->m_strPath = QString::fromUtf8(path);
            Report(record, &CScanDiskManagerThread::signalDiskManagerPhotoInfoNode);
        },
        [this] { return !m_photoUnread.StoppedAnswering(); });
    // Below, a cut marks the folder as cut; a path that is a file, listed with no answer given up
    // while the phone answers, is passed over silently.
    if (listed)
        return;
    // A stray file of a folder's name is no folder of photos; a folder
    // whose listing was given up is not asked again.
    if (PhotoWalkCut())
        m_photoUnread.NoteCut(folder);
    else if (listing.GivenUp() > 0 || m_photoUnread.StoppedAnswering() || !walk::FileAt(m_pAfcService, folder))
        m_photoUnread.Note(folder);
}

// Returns "/" plus the first root entry whose name holds ".app", as "/Foo.app"; "/" when none
// matches or a stop comes first, and a fixed text when the root cannot be listed.
QString CScanDiskManagerThread::FindAppBundle(AfcService* service)
{
    QStringList names;
    if (!walk::List(service, QByteArray("/"), &names))
        return QStringLiteral("Unkown");
    for (const QString& name : names) {
        if (m_bStop.load())
            break;
        if (name.contains(QLatin1String(".app"), Qt::CaseSensitive))
            return QLatin1Char('/') + name;
    }
    return QStringLiteral("/");
}

// ---- music and videos

void CScanDiskManagerThread::NoteMediaUnread(const QByteArray& path, bool cut)
{
    // Both lists come from one library file, so what was not read is missed in both.
    for (walk::Unread* unread : {&m_musicUnread, &m_videoUnread}) {
        if (cut)
            unread->NoteCut(path);
        else
            unread->Note(path);
    }
}

void CScanDiskManagerThread::ScanMediaLibrary()
{
    {
        // Cleared first so the window never shows an earlier run's problem for this one.
        QMutexLocker lock(&m_outcomeLock);
        m_strMediaProblem.clear();
    }
    m_musicUnread.Begin(m_pAfcService);
    m_videoUnread.Begin(m_pAfcService);
    QString failed;
    // Without a service or work folder nothing is copied and the case is handled as a failed copy.
    const int copy = m_pAfcService && !m_strWorkFolder.isEmpty()
                         ? media::CopyLibrary(m_pAfcService, m_strWorkFolder, &m_bStop, &failed)
                         : int(media::kCopyFailed);
    switch (copy) {
    case media::kCopyOk:
        ReadMediaLibrary(media::DatabaseCopyPath(m_strWorkFolder));
        break;
    case media::kCopyNoLibrary:
        // The phone answered that it has none: no music and no videos.
        SetOutcome(kResultNoSource, QStringLiteral("The device has no media library"));
        break;
    case media::kCopyTooLarge: {
        const QString why = QStringLiteral("The media library %1 is larger than %2 GB, the most that is copied.")
                                .arg(failed)
                                .arg(media::kMaxDatabaseBytes >> 30);
        SetOutcome(kResultBadSource, why);
        // Taken only after SetOutcome, which locks the same mutex itself.
        QMutexLocker lock(&m_outcomeLock);
        m_strMediaProblem = why;
        break;
    }
    default:
        // Not copied: nothing of the library is this phone's answer.
        if (!m_pAfcService || m_strWorkFolder.isEmpty()) {
            SetOutcome(kResultNoService, QStringLiteral("No device or work folder for the media library"));
            // The unread lists then name the device database.
            failed = QString::fromLatin1(media::kDeviceDatabase);
        } else {
            SetOutcome(kResultNoService, QStringLiteral("%1 could not be copied from the device").arg(failed));
        }
        // WalkCut chooses between a cut and a plain note.
        NoteMediaUnread(failed.toUtf8(), walk::WalkCut(m_pAfcService, m_bStop));
        break;
    }
    // The window reads the outcome; the service may go before it.
    m_musicUnread.Watch(nullptr);
    m_videoUnread.Watch(nullptr);
    emit signalDiskManagerMusicVideoFinish();
}

int CScanDiskManagerThread::ReadMediaLibrary(const QString& databasePath)
{
    // Looked up once, not for every record.
    const QMetaMethod node = QMetaMethod::fromSignal(&CScanDiskManagerThread::signalDiskManagerMusicVideoNode);
    QString error;
    const int status = media::ReadLibrary(
        m_pAfcService, databasePath, true,
        [this, &node](PRTranMusicNode* record) {
            const QString kind = record->GetKind();
            // A record with no path, or of any kind but Music or Video, is deleted, never
            // reported.
            const bool reportable = !record->GetPath().isEmpty()
                                    && (kind == QLatin1String("Music") || kind == QLatin1String("Video"));
            // The flag emitted is true for music and false for video.
            if (reportable && isSignalConnected(node))
                emit signalDiskManagerMusicVideoNode(record, kind == QLatin1String("Music"));
            else
                delete record;
        },
        &error, &m_bStop,
        [this](const PRTranMusicNode& record, const QByteArray& devicePath) {
            // A song or video whose file the phone gave no answer for is
            // not listed: it is named.
            const QString kind = record.GetKind();
            if (kind == QLatin1String("Music"))
                m_musicUnread.Note(devicePath);
            else if (kind == QLatin1String("Video"))
                m_videoUnread.Note(devicePath);
        });
    // A stopped reading counts as OK, the part read being reported; a missing database means no
    // source, anything else a bad one.
    SetOutcome(status == media::kReadOk || status == media::kReadStopped ? kResultOk
               : status == media::kReadNoDatabase                      ? kResultNoSource
                                                                        : kResultBadSource,
               error);
    // A reading cut short lists part of the library: the phone that
    // stopped answering says so itself; a stop or a lost connection is
    // marked as a cut.
    if (status == media::kReadStopped && !m_musicUnread.StoppedAnswering())
        NoteMediaUnread(QByteArray(), true);
    {
        // Kept for the window apart from the outcome, which the next kind
        // of a run replaces.
        QMutexLocker lock(&m_outcomeLock);
        m_strMediaProblem = status == media::kReadOk || status == media::kReadStopped ? QString() : error;
    }
    return status;
}

// These four forward unchanged to the media functions of the same names.
void CScanDiskManagerThread::LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record)
{
    media::LookupItemPids(db, itemPid, record);
}

QString CScanDiskManagerThread::LookupArtist(const twdb::Connection& db, const QString& artistPid)
{
    return media::LookupArtist(db, artistPid);
}

QString CScanDiskManagerThread::LookupAlbum(const twdb::Connection& db, const QString& albumPid)
{
    return media::LookupAlbum(db, albumPid);
}

QString CScanDiskManagerThread::LookupBaseLocation(const twdb::Connection& db, const QString& itemPid)
{
    return media::LookupBaseLocation(db, itemPid);
}

// ---- books

QString CScanDiskManagerThread::BookFolder(const QString& pathValue)
{
    // Returns the cleaned folder inside /Books/Purchases, or empty: "a.epub" gives
    // "/Books/Purchases/a.epub", while "../../x" cleans to "/x", outside the root, and "." cleans
    // to the root itself; both are refused, as are an empty value and one holding a NUL.
    const QString root = QLatin1String(kBooksRoot);
    if (pathValue.isEmpty() || pathValue.contains(QChar(0)))
        return QString();
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + pathValue);
    if (folder == root || !IsInsideRoot(root, folder))
        return QString();
    return folder;
}

void CScanDiskManagerThread::ScanBooks()
{
    {
        QMutexLocker lock(&m_outcomeLock);
        m_strBookProblem.clear();
    }
    m_bookUnread.Begin(m_pAfcService);
    // The window reads the outcome once the finish has come; the service
    // may go before it.
    struct Finish {
        CScanDiskManagerThread* self;
        // Runs on every return of ScanBooks, so the watch is dropped and the finish signal sent
        // once on each path.
        ~Finish()
        {
            self->m_bookUnread.Watch(nullptr);
            emit self->signalDiskManagerBookFinish();
        }
    } finish{this};
    const QString copy = m_strWorkFolder.isEmpty() ? QString() : m_strWorkFolder + QLatin1String(kPurchaseCopy);
    // Only this run's copy of the list is read: an earlier one would list
    // what the phone held then.
    switch (CopyFromPhone(m_pAfcService, QLatin1String(kPurchaseList), copy, plist::kMaxBytes)) {
    case PhoneCopy::kCopied:
        break;
    case PhoneCopy::kAbsent:
        // The phone answered that it has no purchase list: no books.
        SetOutcome(kResultNoSource, QStringLiteral("The device has no purchase list"));
        return;
    default:
        if (!m_pAfcService || m_strWorkFolder.isEmpty())
            SetOutcome(kResultNoService, QStringLiteral("No device or work folder for the purchase list"));
        else
            SetOutcome(kResultNoService,
                       QStringLiteral("%1 could not be copied from the device").arg(QLatin1String(kPurchaseList)));
        // A stop or lost connection marks the list as a cut; otherwise it is named as unread.
        if (walk::WalkCut(m_pAfcService, m_bStop))
            m_bookUnread.NoteCut(QByteArray(kPurchaseList));
        else
            m_bookUnread.Note(QByteArray(kPurchaseList));
        return;
    }

    TiXmlDocument doc;
    QString error;
    const TiXmlElement* top = nullptr;
    // Load succeeds only with a root element, so RootElement() below is not null; top is the
    // root's first child, normally the plist's dict.
    if (!plist::Load(copy, &doc, &error))
        SetOutcome(kResultBadSource, error);
    else if (!(top = doc.RootElement()->FirstChildElement()))
        SetOutcome(kResultBadSource, error = copy + QStringLiteral(": the property list is empty"));
    // Top is still null after either failure above.
    if (!top) {
        // The phone's list came but cannot be read: its books are unknown.
        QMutexLocker lock(&m_outcomeLock);
        m_strBookProblem = QStringLiteral("The purchase list %1 cannot be read: %2")
                               .arg(QLatin1String(kPurchaseList), error);
        return;
    }
    // In a dict of key and array pairs the first array child holds the books; with none, nothing
    // is listed and the outcome is OK.
    const TiXmlElement* array = top->FirstChildElement();
    while (array && array->ValueStr() != "array")
        array = array->NextSiblingElement();

    // Reset each run; ReadBook counts each book whose Path is refused.
    m_nRefusedBooks = 0;
    for (const TiXmlElement* book = array ? array->FirstChildElement() : nullptr; book;
         book = book->NextSiblingElement())
        ReadBook(book);

    // One refused path makes the whole outcome a bad source, though the other books were reported.
    if (m_nRefusedBooks > 0)
        SetOutcome(kResultBadSource, QStringLiteral("%1 book(s) in the purchase list name a folder outside %2")
                                         .arg(m_nRefusedBooks)
                                         .arg(QLatin1String(kBooksRoot)));
    else
        SetOutcome(kResultOk, QString());
}

void CScanDiskManagerThread::ReadBook(const TiXmlElement* book)
{
    auto* record = new DiskManagerBooksInfo();
    bool unread = false;
    // Keys and values alternate; only key elements name a field, so a value
    // that happens to read "Path" is never taken for a key.
    for (const TiXmlElement* element = book->FirstChildElement(); element; element = element->NextSiblingElement()) {
        if (!IsKey(element))
            continue;
        // The value is the key's next sibling whatever its tag; a key without one ends the book.
        const TiXmlElement* value = element->NextSiblingElement();
        if (!value)
            break;
        const QString key = plist::Text(element);
        const QString text = plist::Text(value);
        if (key == QLatin1String("Name")) {
            record->m_strName = text;
        } else if (key == QLatin1String("Artist")) {
            record->m_strArtist = text;
        } else if (key == QLatin1String("Genre")) {
            record->m_strGenre = text;
        } else if (key == QLatin1String("Path")) {
            const QString folder = BookFolder(text);
            record->m_strPath = folder;
            // A refused path gets size 0 without asking the phone.
            record->m_nSize = folder.isEmpty() ? 0 : ReadBookFileSize(folder, &unread);
            record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
            if (folder.isEmpty())
                ++m_nRefusedBooks;
        }
        // Skips the value, so the loop goes on at the following key.
        element = value;
    }
    // A book whose details did not come is still the phone's book: it is
    // listed, without a size, and named.
    if (unread) {
        // Cleared so no size shows for a book whose size was not read.
        record->m_strSize.clear();
        const QByteArray metadata = (record->m_strPath + QLatin1String(kMetadataName)).toUtf8();
        if (walk::WalkCut(m_pAfcService, m_bStop))
            m_bookUnread.NoteCut(metadata);
        else
            m_bookUnread.Note(metadata);
    }
    // A book whose size is 0 and whose details were read is dropped: one with no metadata list, an
    // unloadable one, no file-size key or a refused path.
    if (record->m_nSize != 0 || unread)
        Report(record, &CScanDiskManagerThread::signalDiskManagerBookNode);
    else
        delete record;
}

quint64 CScanDiskManagerThread::ReadBookFileSize(const QString& bookFolder, bool* unread)
{
    // Marks the book unread when a flag was passed and gives size 0.
    auto notRead = [unread] {
        if (unread)
            *unread = true;
        return quint64(0);
    };
    // Without a service or work folder nothing can be read.
    if (!m_pAfcService || m_strWorkFolder.isEmpty())
        return notRead();
    // A phone that stopped answering is asked nothing more: each list would
    // cost a bound.
    if (m_bookUnread.StoppedAnswering())
        return notRead();
    // The same local path serves every book, so each book's list is read right after its copy.
    const QString local = m_strWorkFolder + QLatin1String(kMetadataName);
    switch (CopyFromPhone(m_pAfcService, bookFolder + QLatin1String(kMetadataName), local, plist::kMaxBytes)) {
    case PhoneCopy::kCopied:
        break;
    case PhoneCopy::kAbsent:
        return 0;  // the book has no details
    default:
        return notRead();
    }
    TiXmlDocument doc;
    // A copy that cannot be loaded gives size 0 but is not marked unread.
    if (!plist::Load(local, &doc, nullptr))
        return 0;
    const TiXmlElement* top = doc.RootElement()->FirstChildElement();
    if (!top)
        return 0;
    // Each dict among top's children is searched in turn.
    for (const TiXmlElement* dict = top->FirstChildElement(); dict; dict = dict->NextSiblingElement()) {
        if (dict->ValueStr() != "dict")
            continue;
        for (const TiXmlElement* element = dict->FirstChildElement(); element;
             element = element->NextSiblingElement()) {
            if (!IsKey(element))
                continue;
            const TiXmlElement* value = element->NextSiblingElement();
            // The key matches case-insensitively, so "File-Size" is found too; the first match
            // wins, and one with no value gives 0.
            if (plist::Text(element).compare(QLatin1String("file-size"), Qt::CaseInsensitive) == 0)
                return value ? walk::SizeU64(plist::Text(value).toUtf8()) : 0;
            if (!value)
                break;
            element = value;
        }
    }
    return 0;
}

// ---- apps

QString CScanDiskManagerThread::SystemAppIconPath(const QString& displayName)
{
    // Keywords are lowercased and searched in the lowercased name, in table order; the first hit
    // wins, so "Phone" matches a name holding "phone", and a name with no keyword gets the generic
    // picture.
    static const struct {
        const char* keyword;
        const char* image;
    } kIcons[] = {
        {"calculator", ":/Skin/Calculatorapp.tiff"},
        {"calendarofficial", ":/Skin/CalendarOfficialapp.tiff"},
        {"camera", ":/Skin/Cameraapp.tiff"},
        {"clock", ":/Skin/Clockapp.tiff"},
        {"contacts", ":/Skin/Contactsapp.tiff"},
        {"facetime", ":/Skin/FaceTimeapp.tiff"},
        {"game center", ":/Skin/GameCenterapp.tiff"},
        {"mail", ":/Skin/Mailapp.tiff"},
        {"maps", ":/Skin/Mapsapp.tiff"},
        {"messages", ":/Skin/Messagesapp.tiff"},
        {"music", ":/Skin/Musicapp.tiff"},
        {"notes", ":/Skin/Notesapp.tiff"},
        {"passbook", ":/Skin/Passbookapp.tiff"},
        {"Phone", ":/Skin/Phoneapp.tiff"},
        {"photos", ":/Skin/Photosapp.tiff"},
        {"reminders", ":/Skin/Remindersapp.tiff"},
        {"safari", ":/Skin/Safariapp.tiff"},
        {"settings", ":/Skin/Settingsapp.tiff"},
        {"videos", ":/Skin/Videosapp.tiff"},
        {"stocks", ":/Skin/Stocksapp.tiff"},
        {"weather", ":/Skin/Weatherapp.tiff"},
    };
    const QString name = displayName.toLower();
    for (const auto& icon : kIcons) {
        if (name.contains(QString::fromLatin1(icon.keyword).toLower()))
            return QString::fromLatin1(icon.image);
    }
    return QStringLiteral(":/Skin/Others.png");
}

void CScanDiskManagerThread::ScanApps()
{
    // No service is watched: the app list comes through AppService.
    m_appUnread.Begin(nullptr);
    std::unique_ptr<AppService> service(new AppService());
    const int rc = service->Init(m_nDeviceIndex);
    bool answered = false;
    // A failed Init leaves head null and answered false, handled below.
    AppRecord* head = rc == 0 ? service->AppList(&answered) : nullptr;
    if (!answered) {
        // No list is no word that the phone has no apps.
        SetOutcome(kResultNoService, QStringLiteral("The app list of the device cannot be read (%1)").arg(rc));
        m_appUnread.NoteNamed(walk::Unread::AppListName());
        // The list and the service are released before the finish signal on this path too.
        FreeAppList(head);
        service.reset();
        emit signalDiskManagerUserSystemAppFinish();
        return;
    }
    CAppHelper* helper = CAppHelper::Instance();
    // The list is circular with head at its start: the walk begins at head's successor and stops
    // on coming back to head, so head itself is not visited; a null head visits nothing.
    for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
        const QString name = Utf8(app->m_pDisplayName);
        QString version = Utf8(app->m_pVersion);
        if (version.isEmpty())
            version = Utf8(app->m_pShortVersion);
        const QString type = Utf8(app->m_pApplicationType);
        const QString path = Utf8(app->m_pPath);
        const quint64 staticUsage = NonNegative(CFNumberToInt64(app->m_pStaticDiskUsage));
        const quint64 dynamicUsage = NonNegative(CFNumberToInt64(app->m_pDynamicDiskUsage));

        // Every type but "User" is listed as a system app; one with an empty name is skipped.
        if (type != QLatin1String("User")) {
            if (name.isEmpty())
                continue;
            auto* record = new DiskManagerSystemAppInfo();
            record->m_strName = name;
            // One picture read with its own decoder, as a user app's icon:
            // an icon made from the file reads on past its only image, and
            // the TIFF decoder complains of what is not there.
            record->m_icon = tw::PictureIcon(SystemAppIconPath(name), kAppIconBox);
            record->m_strType = type;
            record->m_bundleId = app->m_pBundleId;
            record->m_strVersion = version;
            record->m_nSize = staticUsage;
            record->m_strSize = helper->SizeText(staticUsage);
            record->m_nDataSize = dynamicUsage;
            record->m_strDataSize = helper->SizeText(dynamicUsage);
            record->m_strPath = path;
            Report(record, &CScanDiskManagerThread::signalDiskManagerSystemAppNode);
            continue;
        }
        auto* record = new DiskManagerUserAppInfo();
        record->m_strName = name;
        if (!m_strIconFolder.isEmpty()) {
            // The artwork file is looked for in the icon folder under a name made from the artwork
            // key; an empty join or a missing file leaves the record without an icon.
            const QString artwork = CheckedJoin(
                m_strIconFolder, SafePathComponent(Utf8(app->m_pArtworkKey), QStringLiteral("iTunesArtwork")));
            if (!artwork.isEmpty() && QFileInfo(artwork).isFile())
                record->m_icon = tw::PictureIcon(artwork, kAppIconBox);
        }
        record->m_bundleId = app->m_pBundleId;
        record->m_strVersion = version;
        record->m_nSize = staticUsage;
        // Unlike a system app, a user app with 0 bytes gets no size text.
        if (staticUsage > 0)
            record->m_strSize = helper->SizeText(staticUsage);
        record->m_nDataSize = dynamicUsage;
        if (dynamicUsage > 0)
            record->m_strDataSize = helper->SizeText(dynamicUsage);
        record->m_strPath = path;
        Report(record, &CScanDiskManagerThread::signalDiskManagerUserAppNode);
    }
    FreeAppList(head);
    service.reset();
    SetOutcome(kResultOk, QString());
    emit signalDiskManagerUserSystemAppFinish();
}

} // namespace amd
