#pragma once
// One-Click Copy media copier: copies the device's camera roll, photo
// library, photo stream, music and videos into one folder per kind under a
// destination on the PC, and signals the end of each chosen kind. It emits
// no records.
//
// Kind folders under the destination: "Camera Roll" (files of the "/DCIM"
// sub-folders holding "APPLE"), "Photo Libary" ("/PhotoData/Sync", "SYNCD"),
// "Photo Stream" (sub-folders holding "APPLE" two levels below
// "/PhotoStreamsData"), "Music" and "Video" (the files the media library
// lists, found through a copy of it in the private temporary folder
// "Other").
//
// Device file names are outside input: each becomes one safe file name in
// its kind folder, and nothing is ever written outside the kind folder.
// Files are placed as workers/ExportFile.h says: a second file of the same
// name in one run gets "_1", "_2", ... before its extension; a file already
// in place with the same bytes is kept, so a second run into the same folder
// adds only what changed; a copy that breaks off leaves nothing.
//
// A run first finds every file of the chosen kinds, then copies them in
// order. A file the destination's disk has no room for is not begun (and
// leaves nothing); the run goes on with the next, which may fit, and
// counts what was left for room and what it needs (NoRoomCount,
// NoRoomBytes), so that what fits is written and the rest named.
//
// The camera roll's recorded videos (".MOV") are not copied with it; the
// run counts them (MoviesLeftOut), and those that are the motion of a Live
// Photo (LiveMotionsLeftOut), so that the window can say so.
//
// The destination and the kind folders are made once: one the user moves
// away or removes during the run is not made again, and the run copies
// nothing more (FolderGoneProblem); each file it did not copy counts.
//
// The stop flag (set by the window on every detach and on closing) ends the
// file being copied between two blocks and the walks at their next entry;
// each chosen kind's finish signal still follows. Each kind keeps its own
// count of files not copied, whether it was cut short, and why its source
// could not be read (the media library), for the window to read when the
// kind's signal arrives. The media library is read only from the copy made
// in this run.

#include "device/AfcService.h"
#include "workers/ExportFile.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace twdb {
class Connection;
}
class PRTranMusicNode;

namespace amd {

class AfcService;
struct DeviceEntry;
namespace walk {
struct EntryInfo;
}

class CScanOneClickCopyThread : public QThread {
    Q_OBJECT
public:
    explicit CScanOneClickCopyThread(QObject* parent = nullptr); // no Qt parent

    // The kinds to copy; the window writes them before each start.
    bool m_bCameraRoll = false;
    bool m_bPhotoLibrary = false;
    bool m_bMusic = false;
    bool m_bPhotoStream = false;
    bool m_bVideos = false;

    // The destination root; the kind folders go directly below it (a
    // trailing separator is optional, "\" counts as "/").
    void SetDestination(const QString& destination) { m_strDestination = destination; }
    // The folders of the window's run (its root the destination): they are
    // checked, never made again. Without them the run makes the
    // destination at its start.
    void SetRunFolders(const RunFolders& folders) { m_runFolders = folders; }
    // The file service to copy from; clears the stop flag. The shared form
    // keeps the service alive until the next call.
    void SetAfcService(AfcService* service);
    void SetAfcService(std::shared_ptr<AfcService> service);
    void SetStop(bool stop) { m_bStop.store(stop); }
    bool IsStopped() const { return m_bStop.load(); }
    // The phone the file service is of, as the device list holds it (null
    // for none): a run cut short by its file service's end waits for the
    // list to hear of its leave before it tells its kinds' ends.
    void SetPhone(std::shared_ptr<DeviceEntry> phone) { m_spPhone = std::move(phone); }

    enum Kind { kCameraRollKind, kPhotoLibraryKind, kPhotoStreamKind, kMusicKind, kVideoKind, kKindCount };

    // Outcome of the last run, valid once it has ended (a kind's part, once
    // its finish signal was emitted): files copied or found in place,
    // files that could not be copied (the media library not being readable
    // counts as one), folders that could not be read (their files are not
    // known, so they count as no number of files), and kinds that a stop or
    // detach cut short.
    int CopiedCount() const { return m_nCopied.load(); }
    int CopiedCount(Kind kind) const { return m_nKindCopied[kind].load(); }
    int FailureCount() const;
    int FailureCount(Kind kind) const { return m_nKindFailures[kind].load(); }
    int UnreadFolderCount(Kind kind) const { return m_nKindUnreadFolders[kind].load(); }
    bool WasCutShort(Kind kind) const { return m_bKindCutShort[kind].load(); }
    // Why the kind's source could not be read, or the first reason the PC
    // could not take one of its files ("" when there was none).
    QString KindProblem(Kind kind) const;
    // Device paths of the kind that could not be read: folders that could
    // not be listed, entries without information or with names that are not
    // UTF-8 (at most kUnreadKept; each file also counts as a failure, each
    // folder as an unread folder).
    QStringList UnreadPaths(Kind kind) const;
    static constexpr int kUnreadKept = 20;
    // Files of the kind the destination's disk had no room for (each also
    // counts as a failure), and the bytes they need (those of known size).
    int NoRoomCount(Kind kind) const { return m_nKindNoRoom[kind].load(); }
    qint64 NoRoomBytes(Kind kind) const { return m_nKindNoRoomBytes[kind].load(); }
    // The camera roll's recorded videos, which are not copied, and how many
    // of them are the motion of a Live Photo.
    int MoviesLeftOut() const { return m_nMoviesLeftOut.load(); }
    int LiveMotionsLeftOut() const { return m_nLiveMotionsLeftOut.load(); }
    // Files of the kind copied without the phone's modification time.
    int TimesNotKept(Kind kind) const { return m_nKindTimesNotKept[kind].load(); }
    // The folder of the run that was moved away or removed during it, with
    // why ("" when none was): nothing was copied after that.
    QString FolderGoneProblem() const;

    // The folder of a kind under the destination.
    QString KindFolder(const QString& kind) const;
    // The PC path a device file name asks for in a kind folder: one safe
    // name, inside the folder. Empty when no such path can be made.
    QString TargetPath(const QString& kindFolder, const QString& deviceName) const;

    // The media library's working folder: "Other" in the program's private
    // temporary folder; empty when it cannot be made safely.
    static QString WorkFolder();

    // The parts of a run, on the calling thread: the walks find the files
    // of the chosen kinds (into the run's list), then they are copied.
    void FindPhotos();
    void FindMediaLibraryFiles();
    void FindPhotoRoot(const QByteArray& root, const QString& marker, Kind kind, int depth);
    // Finds the photos of one folder of a photo root; a folder that cannot
    // be read fails the kind by name (a stray file there is no folder and
    // is passed over).
    void FindPhotoFolder(const QByteArray& folder, Kind kind);
    // Finds the files the library copy at databasePath lists; why it
    // could not be read ("" when it was).
    QString FindMediaFiles(const QString& databasePath);

    // The lookups of the media library reader, on an open connection.
    static void LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record);
    static QString LookupArtist(const twdb::Connection& db, const QString& artistPid);
    static QString LookupAlbum(const twdb::Connection& db, const QString& albumPid);
    static QString LookupBaseLocation(const twdb::Connection& db, const QString& itemPid);

signals:
    void signalCameraRollFinish();
    void signalPhotoLibraryFinish();
    void signalPhotoStreamFinish();
    void signalMusicFinish();
    void signalVideoFinish();

protected:
    void run() override;

private:
    struct FoundFile;
    // Adds a device file of a kind to the run's list.
    void Found(const QByteArray& devicePath, const QString& name, Kind kind, const walk::EntryInfo* info);
    // Copies one device file into a kind folder (made when missing).
    void CopyOne(const FoundFile& file);
    void CountFailure(Kind kind) { m_nKindFailures[kind].fetch_add(1); }
    // A folder of the run (the destination, a kind's) went during it: the
    // kind's file is not copied, nor anything after it.
    void NoteFolderGone(Kind kind, const QString& folder);
    // Counts a failure of the kind (a file, or a folder whose files are
    // not known) and names what could not be read. After a stop, or with
    // the phone gone, the kind is cut short instead; where the phone's
    // leave cut it is named.
    void NoteUnread(Kind kind, const QByteArray& devicePath, bool folder);
    // The phone's connection went (an unplug) during the run.
    bool PhoneGone() const;
    // The run is cut short on the phone's side: it went, or the window's
    // stop came while the run read it (a stop before the run began is the
    // PC's: its folder went).
    bool CutOnPhone() const;

    void SetKindProblem(Kind kind, const QString& problem);
    // Marks the kind cut short when a stop came, the device went, or it
    // stopped answering, before its end.
    void NoteStop(Kind kind);
    // Once per run, for a kind cut short by the file service's end: waits
    // until the device list has heard of the phone's leave, the run is
    // stopped, or one answer bound went by (a phone still there whose file
    // service broke is never heard to leave).
    void AwaitLeaveHeard();
    // True once the phone stopped answering in this run (see AnswerWatch:
    // several calls given up running, or the run's own bound): the run then
    // stops, as for the window's stop, so the files after it cost nothing
    // more. A call given up alone costs only its folder or file.
    bool StoppedAnswering();

    AfcService* m_pAfcService = nullptr;
    std::shared_ptr<AfcService> m_spAfcService;
    std::atomic<bool> m_bStop{false};
    bool m_bStoppedAtStart = false;
    std::shared_ptr<DeviceEntry> m_spPhone;
    bool m_bLeaveAwaited = false;
    AnswerWatch m_answers; // since the run began; the thread's own
    QString m_strDestination;

    ExportNames m_names; // PC names handed out in this run
    std::atomic<int> m_nCopied{0};
    std::atomic<int> m_nKindCopied[kKindCount] = {};
    std::atomic<int> m_nKindFailures[kKindCount] = {};
    std::atomic<int> m_nKindUnreadFolders[kKindCount] = {};
    std::vector<FoundFile>* m_pFound = nullptr; // the run's list, while the walks fill it
    std::atomic<bool> m_bKindCutShort[kKindCount] = {};
    mutable QMutex m_problemLock;
    QString m_strKindProblem[kKindCount];
    QStringList m_unread[kKindCount];
    std::atomic<int> m_nKindNoRoom[kKindCount] = {};
    std::atomic<qint64> m_nKindNoRoomBytes[kKindCount] = {};
    std::atomic<int> m_nMoviesLeftOut{0};
    std::atomic<int> m_nLiveMotionsLeftOut{0};
    std::atomic<int> m_nKindTimesNotKept[kKindCount] = {};
    RunFolders m_runFolders;           // the run's thread only, while it runs
    bool m_bOwnRoot = false;           // the run's thread only: the run makes the destination itself
    std::atomic<bool> m_bFolderGone{false};
    QString m_strFolderGone;           // under m_problemLock
};

} // namespace amd
