#pragma once
// Small wrappers over the file service for the device walks of the scan and
// file-operation threads: listings and file information as Qt values, with
// the core-foundation objects released right after use, and the one
// recursive walk the scanners share.

#include "device/AfcService.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <ctime>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;

namespace amd {

struct AppRecord;

namespace walk {

// Deepest folder level a walk descends to; device trees are far shallower,
// and links are never followed, so this only guards against a broken device.
constexpr int kMaxDepth = 128;

struct EntryInfo {
    QString ifmt;          // "S_IFDIR", "S_IFREG", "S_IFLNK", ...
    QByteArray sizeText;   // "st_size" as the device gave it
    QByteArray mtimeText;  // "st_mtime" as the device gave it ("" when not given)
    bool IsDir() const { return ifmt == QLatin1String("S_IFDIR"); }
    bool IsRegular() const { return ifmt == QLatin1String("S_IFREG"); }
    // The modification time the device gave; false when it gave none, or
    // none that can be a file's.
    bool Modified(struct timespec* mtime) const;
};

// Entry names of a device folder in the device's order; false when the folder
// cannot be listed. Names that cannot be a single entry ("", ".", "..", or
// holding "/") are left out, so a walk never climbs or loops through them.
// Names that are not valid UTF-8 cannot be handed back to the device as
// paths: they are not in names but go, as the device gave them, to
// *undecodable when that is given, so the caller can count them as failed.
bool List(AfcService* service, const QByteArray& path, QStringList* names,
          QList<QByteArray>* undecodable = nullptr);

// One entry of a folder with its information, as ListWithInfo gives it.
struct ListedEntry {
    QString name;        // readable form (replacement characters when not UTF-8)
    QByteArray path;     // folder + "/" + the name as the device gave it
    bool decodable = true;  // false: not valid UTF-8, never used as a path again
    bool known = false;     // false: the device gave no information for it
    EntryInfo info;
};

// Entry names of a device folder with each entry's information, in one go
// where the platform's listing carries it: what List and Info per entry
// give, the same names left out. The entries whose names are not valid
// UTF-8 come first, then the others in the device's order. False when the
// folder cannot be listed, or stop (may be null) was seen set.
bool ListWithInfo(AfcService* service, const QByteArray& folder, QVector<ListedEntry>* entries,
                  const std::atomic<bool>* stop = nullptr);
// The same, with goOn called now and then during a long listing (a window
// handling its events); false from it ends the listing.
bool ListWithInfo(AfcService* service, const QByteArray& folder, QVector<ListedEntry>* entries,
                  const std::function<bool()>& goOn);

// File information of a device path; false when there is none.
bool Info(AfcService* service, const QByteArray& path, EntryInfo* info);

// "st_size" as an unsigned or signed 64-bit decimal; 0 when it is not one.
quint64 SizeU64(const QByteArray& text);
qint64 SizeS64(const QByteArray& text);

// Device path of an entry: folder + "/" + name, without doubling a "/" that
// the folder already ends with.
QByteArray Child(const QByteArray& folder, const QString& name);

// What a walk could not read from the device: folders whose listing failed
// or was given up, entries the device gave no information for (or whose
// call was given up). Each is a failure of the walk, named by its own path;
// the first kKept are kept by path to name them. A call given up costs the
// walk only that folder or entry: it goes on with the rest on a new
// connection, and ends early only once the phone stopped answering (see
// AnswerWatch: several calls given up running, or the walk's own bound),
// so whatever it had not reached then is not read either. A walk cut short
// (its stop came with an unplug, or the phone's connection went) names
// where it was cut and the folders it knew of but never reached.
// Written by the walk's thread; read once the walk has ended.
class Unread {
public:
    static constexpr int kKept = 20;

    // A new walk over service: nothing noted yet.
    void Begin(const AfcService* service);
    // Watches one more service in the same walk (one app container after
    // another); what was noted, and a call given up before, stay. A walk
    // ends with Watch(nullptr) before its service goes: what it learnt is
    // kept, and the service is not asked again.
    void Watch(const AfcService* service);
    // A folder that could not be listed, or an entry that could not be read.
    void Note(const QByteArray& path);
    // A part of the walk that has no path of its own (the app list), by
    // the name the user reads.
    void NoteNamed(const QString& what);
    // The walk was cut short at path (empty: nowhere it can name): that
    // folder, or one it never reached, is not read.
    void NoteCut(const QByteArray& path);

    // The phone stopped answering (see AnswerWatch): the walk ends.
    bool StoppedAnswering() const;
    // The walk was cut short (NoteCut).
    bool WasCut() const;
    // All of it was read: nothing noted, no call given up, not cut short.
    bool Complete() const;
    int Count() const;
    QStringList Paths() const;

    // The line that says what was not read; empty when the walk is
    // complete. leftPhone names the phone when it has left meanwhile: the
    // line says so.
    QString Text(const QString& leftPhone = QString()) const;
    // A total of the walk as the user sees it: marked as missing a part
    // unless the walk is complete.
    QString TotalText(const QString& total) const;

    // total marked as missing a part.
    static QString PartialTotalText(const QString& total);
    // "Not read from the device: a, b." for paths, count in all (more than
    // paths hold: the rest are counted); stoppedAnswering adds that the
    // walk ended there, cut that it was cut short, leftPhone (when not
    // empty) that this phone was unplugged.
    static QString TextFor(const QStringList& paths, int count, bool stoppedAnswering, bool cut = false,
                           const QString& leftPhone = QString());

    // The name of the app list among what was not read.
    static QString AppListName();

private:
    mutable QMutex m_lock;
    AnswerWatch m_answers;
    bool m_bGaveUp = false;  // on a service watched before
    bool m_bCut = false;
    QStringList m_paths;
    int m_nCount = 0;
};

// A walk over service is cut short: its stop was seen set (the window sets
// it when the phone leaves), or the phone's connection went.
bool WalkCut(const AfcService* service, const std::atomic<bool>& stop);

// After a walk's folder could not be listed: true when there is nothing at
// path (a folder the device does not have is empty, not unread). False
// when the device went, or the call was given up: that folder is unread.
bool Absent(AfcService* service, const QByteArray& path);
// The same for a folder a walk looked for by its name: true when a file is
// there (a stray file is passed over, not unread).
bool FileAt(AfcService* service, const QByteArray& path);

// Called for every entry of a walk that is not a folder: its device path, its
// name, its information and the level of the folder holding it (0 for the
// walk's own folder); unhandled marks an entry the walk could not handle
// (see Recurse).
using FileVisitor = std::function<void(const QByteArray& path, const QString& name, const EntryInfo& info,
                                       int depth, bool unhandled)>;

// Walks a device folder and everything below it, in the device's order,
// handing every entry that is not a folder to visitor. Entries without file
// information are passed over, and so are folders that cannot be listed.
// What the walk cannot handle goes to visitor too, marked unhandled: entries
// whose names are not valid UTF-8 (path holds the device's bytes, name a
// readable form) and folders deeper than kMaxDepth (the folder itself,
// unwalked); a caller lists them as failed items, never as done, or passes
// over them. Ends as soon as stop is seen set. With unread, every folder
// that could not be listed (the walk's own folder only when it is there)
// and every entry without information is noted there, and the walk ends
// once the device stopped answering.
void Recurse(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
             const FileVisitor& visitor, Unread* unread = nullptr);

// Photo-folder entries that are not photos: movies and the camera's
// bookkeeping files ("IMG_0002.MOV", "x.Misc"; "movie" and "a.mov.jpg" are photos).
bool IsSkippedPhotoName(const QString& name);

// Called for every photo of a photo folder: its device path, its name and
// its information. unreadable marks an entry the walk could not handle: a
// name that is not valid UTF-8 (path holds the device's bytes, name a
// readable form) or an entry without file information; it is never copied.
using PhotoVisitor =
    std::function<void(const QByteArray& path, const QString& name, const EntryInfo& info, bool unreadable)>;

// Hands every photo directly inside a device photo folder to visitor, in the
// device's order. Skipped names and sub-folders (which could be neither
// shown nor exported) are passed over; *movies (when given) counts the
// recorded videos ("IMG_0002.MOV") among them, and *liveMotions (when
// given) those of them that are the motion of a Live Photo: a video beside
// a photo of its name ("IMG_0003.MOV" beside "IMG_0003.HEIC"). False when the folder cannot
// be listed, answering (may be empty) says the device stopped answering
// during the listing, which then asks nothing more, or stop was seen set
// before every photo was handed over (the walk ends there).
bool ForEachPhoto(AfcService* service, const QByteArray& folder, const std::atomic<bool>& stop,
                  const PhotoVisitor& visitor, const std::function<bool()>& answering = {}, int* movies = nullptr,
                  int* liveMotions = nullptr);

// Lists a folder the way a photo walk needs it: true with its names when it
// could be listed, true with none when there is nothing at that path (a
// folder the device does not have is empty), false when something is there
// that cannot be listed (a link, a file, a refused folder) or the listing
// was given up.
bool ListOrAbsent(AfcService* service, const QByteArray& path, QStringList* names,
                  QList<QByteArray>* undecodable = nullptr);

// Calls visit for every user app (type "User") of the device, in the
// device's order. False when the phone did not give its app list (the app
// service cannot be opened, or the lookup failed): no app is visited, and
// that is no list of none. The records' bundle ids stay valid after the
// call: they belong to the service's app dictionary, which outlives the
// service.
[[nodiscard]] bool ForEachUserApp(int deviceIndex, const std::function<void(const AppRecord& app)>& visit);

// The file service a thread works through: the caller's, either borrowed or
// shared (then kept alive as long as it is set here).
class ServiceRef {
public:
    void Set(AfcService* service)
    {
        m_shared.reset();
        m_raw = service;
    }
    void Set(std::shared_ptr<AfcService> service)
    {
        m_raw = service.get();
        m_shared = std::move(service);
    }
    AfcService* get() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }

private:
    AfcService* m_raw = nullptr;
    std::shared_ptr<AfcService> m_shared;
};

// A scan flag from a page's check box: set only when the box is fully
// checked; a missing box counts as unchecked.
bool IsChecked(QCheckBox* box);

} // namespace walk
} // namespace amd
