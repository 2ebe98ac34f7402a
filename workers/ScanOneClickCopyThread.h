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
// lists, found through a copy of it in <temp>/Tarnwick/Other).
//
// Device file names are outside input: each becomes one safe file name in
// its kind folder, and nothing is ever written outside the kind folder. A
// file never overwrites another: a second file of the same name gets "_1",
// "_2", ... before its extension. A copy that breaks off is removed again.
//
// The stop flag (set by the window on every detach) ends the photo walks at
// their next entry; each chosen kind's finish signal still follows. The
// music and video step runs to its end (on a detached device its calls fail
// at once).

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

struct sqlite3;
class PRTranMusicNode;

namespace amd {

class AfcService;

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
    // The file service to copy from; clears the stop flag. The shared form
    // keeps the service alive until the next call.
    void SetAfcService(AfcService* service);
    void SetAfcService(std::shared_ptr<AfcService> service);
    void SetStop(bool stop) { m_bStop.store(stop); }
    bool IsStopped() const { return m_bStop.load(); }

    // Outcome of the last run, valid once it has ended: files copied, and
    // files that could not be copied (the media library not being readable
    // counts as one).
    int CopiedCount() const { return m_nCopied.load(); }
    int FailureCount() const { return m_nFailures.load(); }

    // The folder of a kind under the destination.
    QString KindFolder(const QString& kind) const;
    // The PC path for a device file name in a kind folder: one safe name,
    // inside the folder, not yet taken by a file or by this run. Empty when
    // no such path can be made.
    QString TargetPath(const QString& kindFolder, const QString& deviceName);

    // The media library's working folder: <system temp>/Tarnwick/Other.
    static QString WorkFolder();

    // The parts of a run, on the calling thread.
    void CopyPhotos();
    void CopyMediaLibrary();
    void CopyPhotoRoot(const QByteArray& root, const QString& marker, const QString& kind, int depth);
    void CopyPhotoFolder(const QByteArray& folder, const QString& kind);
    void CopyMediaFiles(const QString& databasePath);

    // The lookups of the media library reader, on an open connection.
    static void LookupItemPids(sqlite3* db, const QString& itemPid, PRTranMusicNode* record);
    static QString LookupArtist(sqlite3* db, const QString& artistPid);
    static QString LookupAlbum(sqlite3* db, const QString& albumPid);
    static QString LookupBaseLocation(sqlite3* db, const QString& itemPid);

signals:
    void signalCameraRollFinish();
    void signalPhotoLibraryFinish();
    void signalPhotoStreamFinish();
    void signalMusicFinish();
    void signalVideoFinish();

protected:
    void run() override;

private:
    // Copies one device file into a kind folder (made when missing).
    void CopyOne(const QByteArray& devicePath, const QString& name, const QString& kind, quint64 expectedSize);

    AfcService* m_pAfcService = nullptr;
    std::shared_ptr<AfcService> m_spAfcService;
    std::atomic<bool> m_bStop{false};
    QString m_strDestination;

    QSet<QString> m_taken; // PC paths handed out in this run
    std::atomic<int> m_nCopied{0};
    std::atomic<int> m_nFailures{0};
};

} // namespace amd
