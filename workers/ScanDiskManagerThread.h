#pragma once
// Disk Manager scan: one kind of device content per start, reported item by
// item as heap records that the receiver owns, each kind closed by its
// finish signal (also when nothing was found or the source was unreadable).
//
// Kinds: 0 photos ("/DCIM", "/PhotoData/Sync", "Photos/Sync"), 1 music and
// videos from the media library, 2 books from the purchase list, 3 user and
// system apps from the app list, 4 all four in that order. Any other value
// makes a run that emits nothing. A fresh object scans all four kinds until
// a kind is set; a start without a new SetScanType repeats the last kind.
//
// The file service is the caller's (the window's); the work folder receives
// the copies of the media library and the book lists and must exist. Every
// copy starts afresh: a kind shows only what the phone answered in this
// run. The photo walk and the media library reading end at the stop flag;
// the other kinds run to their end. What a kind could not read is kept by
// kind (PhotoUnread ... AppUnread), named by the phone's path.
// A record whose signal nobody is connected to is freed, not leaked.

#include "workers/DeviceWalk.h"
#include "workers/ScanRecords.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TiXmlElement;
namespace twdb {
class Connection;
}

namespace amd {

class AfcService;

class CScanDiskManagerThread : public QThread {
    Q_OBJECT
public:
    enum ScanType : int {
        kScanPhotos = 0,
        kScanMusicVideo = 1,
        kScanBooks = 2,
        kScanApps = 3,
        kScanAll = 4,
    };
    // Outcome of the last source a run read (see LastResult()).
    enum Result : int {
        kResultOk = 0,
        kResultNoSource = 1,  // nothing to read: missing on the device and no earlier copy
        kResultBadSource = 2, // the copy is not a property list / media library, or is corrupt
        kResultNoService = 3, // no file service, no work folder, or the app service failed
    };

    explicit CScanDiskManagerThread(QObject* parent = nullptr); // no Qt parent

    // Stores the file service and the index, and clears the stop flag. The
    // shared form keeps the service alive until the next SetDevice.
    void SetDevice(AfcService* service, int index);
    void SetDevice(std::shared_ptr<AfcService> service, int index);
    void SetWorkFolder(const QString& folder) { m_strWorkFolder = folder; }
    void SetIconFolder(const QString& folder) { m_strIconFolder = folder; }
    void SetScanType(int type) { m_nScanType = type; }
    void SetStop(bool stop) { m_bStop.store(stop); }

    int ScanType() const { return m_nScanType; }
    int PhotoScanDone() const { return m_nPhotoScanDone.load(); }
    bool IsPhotoScanRunning() const { return m_nPhotoScanRunning.load() != 0; }
    // What the last photo scan could not read: photo folders that could not
    // be listed, photos without information or with names that are not
    // UTF-8. Valid once its finish signal has been received.
    const walk::Unread& PhotoUnread() const { return m_photoUnread; }
    // The same for the other kinds: a media library or purchase list that
    // could not be copied, a song's or video's file the phone gave no
    // answer for, a book's metadata list that did not come, the app list.
    const walk::Unread& MusicUnread() const { return m_musicUnread; }
    const walk::Unread& VideoUnread() const { return m_videoUnread; }
    const walk::Unread& BookUnread() const { return m_bookUnread; }
    const walk::Unread& AppUnread() const { return m_appUnread; }

    // What the last music, book or app scan found wrong with its source:
    // kResultOk, or a Result with a line for the user. Valid once that
    // scan's finish signal has been received.
    int LastResult() const;
    QString LastError() const;
    // Why the last music and video scan could not read the media library it
    // copied (a damaged library, one too large to copy), or empty.
    QString MediaLibraryProblem() const;
    // Why the last book scan could not read the purchase list it copied (not
    // a property list), or empty.
    QString BookListProblem() const;

    // The kinds, run on the calling thread (run() dispatches to them).
    void ScanPhotos();
    void ScanMediaLibrary();
    void ScanBooks();
    void ScanApps();

    // Reads a media library copy and reports its music and video items;
    // returns a media::ReadStatus.
    int ReadMediaLibrary(const QString& databasePath);
    // Byte count from the "file-size" of a book folder's metadata list; 0
    // when there is none. *unread (when given) is set when the list did not
    // come (a call given up, the phone gone): then 0 says nothing.
    quint64 ReadBookFileSize(const QString& bookFolder, bool* unread = nullptr);
    // "/" + the first root entry holding ".app", "/" when there is none,
    // "Unkown" when the root cannot be listed. Nothing in the program calls it.
    QString FindAppBundle(AfcService* service);

    // The device folder of a book from its purchase-list "Path": below
    // "/Books/Purchases", or empty when the value would leave it (or name it).
    static QString BookFolder(const QString& pathValue);
    // The skin image of a system app by its display name.
    static QString SystemAppIconPath(const QString& displayName);

    // The lookups of the media library reader, on an open connection.
    static void LookupItemPids(const twdb::Connection& db, const QString& itemPid, PRTranMusicNode* record);
    static QString LookupArtist(const twdb::Connection& db, const QString& artistPid);
    static QString LookupAlbum(const twdb::Connection& db, const QString& albumPid);
    static QString LookupBaseLocation(const twdb::Connection& db, const QString& itemPid);

signals:
    void signalDiskManagerPhotoInfoNode(DiskManagerPhotoInfo* info);
    void signalDiskManagerPhotoInfoFinish();
    // bMusic: true for a music item, false for a video.
    void signalDiskManagerMusicVideoNode(PRTranMusicNode* node, bool bMusic);
    void signalDiskManagerMusicVideoFinish();
    void signalDiskManagerBookNode(DiskManagerBooksInfo* info);
    void signalDiskManagerBookFinish();
    void signalDiskManagerUserAppNode(DiskManagerUserAppInfo* info);
    void signalDiskManagerSystemAppNode(DiskManagerSystemAppInfo* info);
    void signalDiskManagerUserSystemAppFinish();

protected:
    void run() override;

private:
    void ScanPhotoRoot(const QByteArray& root, const QString& marker, const QString& album);
    void ScanPhotoFolder(const QByteArray& folder, const QString& album);
    // A stop, or the device stopped answering: the photo walk ends.
    bool PhotoWalkEnded() const;
    // The photo walk is cut short: a stop, or the phone's connection went.
    bool PhotoWalkCut() const;
    // Marks both media kinds: the library could not be copied or read.
    void NoteMediaUnread(const QByteArray& path, bool cut);
    void ReadBook(const TiXmlElement* book);
    void SetOutcome(int result, const QString& error);
    template <typename Record, typename Signal>
    void Report(Record* record, Signal signal);

    AfcService* m_pAfcService = nullptr;
    std::shared_ptr<AfcService> m_spAfcService;
    std::atomic<bool> m_bStop{false};
    QString m_strWorkFolder;
    QString m_strIconFolder;
    int m_nDeviceIndex = -1;
    int m_nScanType = kScanAll;
    int m_nRefusedBooks = 0;
    std::atomic<int> m_nPhotoScanDone{0};
    std::atomic<int> m_nPhotoScanRunning{0};
    walk::Unread m_photoUnread;
    walk::Unread m_musicUnread;
    walk::Unread m_videoUnread;
    walk::Unread m_bookUnread;
    walk::Unread m_appUnread;

    mutable QMutex m_outcomeLock;
    int m_nLastResult = kResultOk;
    QString m_strLastError;
    QString m_strMediaProblem;
    QString m_strBookProblem;
};

} // namespace amd
