#pragma once
// Records that the scan threads hand to the main window, one per found item.
//
// A record is made on the scan thread, filled, and emitted by pointer in a
// queued signal; from then on it belongs to the receiver, which deletes it.
// The pointer types are registered with Qt's meta-type system
// (RegisterScanRecordTypes) so the queued connections can carry them.
//
// m_bundleId fields are borrowed: they point into the app dictionary of the
// amd::AppService that listed the app, which the device layer keeps alive for
// the rest of the process. A record never releases them.

#include "platform/api/CoreFoundationApi.h"

#include <QIcon>
#include <QMetaType>
#include <QString>

// One file of an app container (App Cleaner) or one user app (Find Large
// Files; there m_strPath holds the size text of static plus dynamic usage).
struct AppCleanerAllFileInfo {
    AppCleanerAllFileInfo() = default;
    ~AppCleanerAllFileInfo() = default;

    // A new record for one file of an app's container, with its size text.
    static AppCleanerAllFileInfo* ForContainerFile(const QString& name, quint64 size, const QString& appName,
                                                   const QByteArray& path, CFStringRef bundleId);

    QString m_strFileName;
    QString m_strSize;
    QString m_strAppName;
    QString m_strPath;
    quint64 m_nSize = 0;
    quint64 m_nTotalSize = 0;  // Find Large Files: static plus dynamic usage, as m_strPath shows it
    CFStringRef m_bundleId = nullptr;
    // A name or a folder depth the walk could not handle: the row is listed
    // so the user sees it, and every action on it counts as failed.
    bool m_bUnhandled = false;
};

// One file of a System Cleaner category.
struct SystemCleanAllFileInfo {
    SystemCleanAllFileInfo() = default;
    ~SystemCleanAllFileInfo() = default;

    QString m_strFileName;
    QString m_strSize;  // left empty by the walk: the text is made where the row is shown
    QString m_strPath;
    quint64 m_nSize = 0;
    // The phone's "st_mtime" of the file as the scan found it, signed
    // nanoseconds since 1970 (known: it gave one). An export keeps it
    // without asking the phone again for every file.
    // (unreadable: it gave one that is no such time).
    qint64 m_nModifiedNs = 0;
    bool m_bModifiedKnown = false;
    bool m_bModifiedUnreadable = false;
    // A name or a folder depth the walk could not handle: the row is listed
    // so the user sees it, and every action on it counts as failed.
    bool m_bUnhandled = false;
};

// One user file at or above the large-file threshold.
struct FindLargeFileInfo {
    FindLargeFileInfo() = default;
    ~FindLargeFileInfo() = default;

    QString m_strFileName;
    QString m_strSize;
    QString m_strPath;
    quint64 m_nSize = 0;
    // A name or a folder depth the walk could not handle: the row is listed
    // so the user sees it, and every action on it counts as failed.
    bool m_bUnhandled = false;
};

// One photo file.
struct DiskManagerPhotoInfo {
    DiskManagerPhotoInfo() = default;
    ~DiskManagerPhotoInfo() = default;

    QString m_strFileName;
    QString m_strAlbum;
    QString m_strSize;
    quint64 m_nSize = 0;
    QString m_strExtra;
    QString m_strPath;
};

// One book (a device folder under "/Books/Purchases").
struct DiskManagerBooksInfo {
    DiskManagerBooksInfo() = default;
    ~DiskManagerBooksInfo() = default;

    QString m_strName;
    QString m_strArtist;
    QString m_strSize;
    quint64 m_nSize = 0;
    QString m_strGenre;
    QString m_strPath;
};

// One user app.
struct DiskManagerUserAppInfo {
    DiskManagerUserAppInfo() = default;
    ~DiskManagerUserAppInfo() = default;

    QString m_strName;
    QIcon m_icon;
    CFStringRef m_bundleId = nullptr;
    QString m_strVersion;
    QString m_strSize;
    quint64 m_nSize = 0;
    QString m_strDataSize;
    quint64 m_nDataSize = 0;
    QString m_strPath;
};

// One system app.
struct DiskManagerSystemAppInfo {
    DiskManagerSystemAppInfo() = default;
    ~DiskManagerSystemAppInfo() = default;

    QString m_strName;
    QIcon m_icon;
    QString m_strType;
    CFStringRef m_bundleId = nullptr;
    QString m_strVersion;
    QString m_strSize;
    quint64 m_nSize = 0;
    QString m_strDataSize;
    quint64 m_nDataSize = 0;
    QString m_strPath;
};

// One item of the device's media library.
class PRTranMusicNode {
public:
    PRTranMusicNode() = default;
    ~PRTranMusicNode() = default;

    QString GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& v) { m_strTitle = v; }
    QString GetKind() const { return m_strKind; }
    void SetKind(const QString& v) { m_strKind = v; }
    QString GetDuration() const { return m_strDuration; }
    void SetDuration(const QString& v) { m_strDuration = v; }
    QString GetItemPid() const { return m_strItemPid; }
    void SetItemPid(const QString& v) { m_strItemPid = v; }
    QString GetArtist() const { return m_strArtist; }
    void SetArtist(const QString& v) { m_strArtist = v; }
    QString GetAlbum() const { return m_strAlbum; }
    void SetAlbum(const QString& v) { m_strAlbum = v; }
    QString GetPath() const { return m_strPath; }
    void SetPath(const QString& v) { m_strPath = v; }
    // Size text (m_strSize) and byte count (m_nSize).
    QString GetSizeText() const { return m_strSize; }
    void SetSizeText(const QString& v) { m_strSize = v; }
    quint64 GetSize() const { return m_nSize; }
    void SetSize(quint64 v) { m_nSize = v; }
    QString GetArtistPid() const { return m_strArtistPid; }
    void SetArtistPid(const QString& v) { m_strArtistPid = v; }
    QString GetAlbumPid() const { return m_strAlbumPid; }
    void SetAlbumPid(const QString& v) { m_strAlbumPid = v; }

    QString m_strTitle;
    QString m_strKind;
    QString m_strDuration;
    QString m_strItemPid;
    QString m_strArtist;
    QString m_strAlbum;
    QString m_strPath;
    QString m_strSize;
    quint64 m_nSize = 0;
    QString m_strArtistPid;
    QString m_strAlbumPid;
};

Q_DECLARE_METATYPE(AppCleanerAllFileInfo*)
Q_DECLARE_METATYPE(SystemCleanAllFileInfo*)
Q_DECLARE_METATYPE(FindLargeFileInfo*)
Q_DECLARE_METATYPE(DiskManagerPhotoInfo*)
Q_DECLARE_METATYPE(DiskManagerBooksInfo*)
Q_DECLARE_METATYPE(DiskManagerUserAppInfo*)
Q_DECLARE_METATYPE(DiskManagerSystemAppInfo*)
Q_DECLARE_METATYPE(PRTranMusicNode*)

namespace amd {
// Registers the eight record pointer types (under their plain names, e.g.
// "SystemCleanAllFileInfo*") for queued signals. Safe to call repeatedly and
// from any thread; every scan thread's constructor calls it.
void RegisterScanRecordTypes();
} // namespace amd
