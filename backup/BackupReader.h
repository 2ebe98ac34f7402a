#pragma once
// CBackupReader reads an unpacked device backup folder: its manifest (the
// message attachments and Safari thumbnails it lists) and the databases of
// contacts, messages, calls, notes, bookmarks and calendar, plus the
// backup's Info.plist and the compass database. It owns the record lists its
// readers fill; row i of a table a reader fills and entry i of that reader's
// list describe the same record.
//
// A read comes in two parts. The read itself (the ReadX overloads without a
// table) fills the reader's records and makes the cells of the rows its
// table is to show; it touches no widget and handles no events, so it runs
// beside the window, on a reader of the read's own (a fresh one, given
// SetStop). The window then takes what it read (TakeRead) and puts the rows
// in place (Fill), a slice of its time at a time. ReadX with a table does
// both in one go, on the calling thread. A read started while another
// read or fill of this reader is running (from an event handled inside a
// fill) is refused (result 0, LastError() says so) instead of pulling the
// lists out from under it.
//
// Nothing read from a backup is trusted: a missing, truncated or corrupt
// manifest or database gives an empty result and a text in LastError(),
// never a crash, and a backup is never written to.
#include "backup/Disposal.h"
#include "backup/PrivacyRecords.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class CAppHelper;
class QIODevice;
class QTableWidget;

namespace twbackup {
class MadeRows;
}

class CBackupReader {
public:
    // Names (SHA-1 of domain "-" relative path) of the backup files read here.
    static constexpr const char* kAddressBookDb = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
    static constexpr const char* kContactImagesDb = "cd6702cea29fe89cf280a76794405adb17f9a0ee";
    static constexpr const char* kSmsDb = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    static constexpr const char* kCallHistoryDb = "5a4935c78a5255723f707230a451d79c540d2741";
    static constexpr const char* kOldCallHistoryDb = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
    static constexpr const char* kNotesDb = "4f98687d8ab0d6d1a371110e6b7300f6e465bef2";
    static constexpr const char* kNotesSqliteDb = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";
    static constexpr const char* kBookmarksDb = "d1f062e2da26192a6625d968274bfda8d07821e4";
    static constexpr const char* kOldBookmarksDb = "04cc352fd9943f7c0c3f0781d4834fa137775761";
    static constexpr const char* kCalendarDb = "2041457d5fe04d39d0ab481178355df6781e6858";
    static constexpr const char* kCompassDb = "4096c9ec676f2847dc283405900e284a7c815836";
    // The databases above that hold the user's own records: a removal of a
    // backup takes them first.
    static constexpr const char* kPrivateDatabases[] = {kAddressBookDb, kContactImagesDb, kSmsDb,
                                                        kCallHistoryDb, kOldCallHistoryDb, kNotesDb,
                                                        kNotesSqliteDb, kBookmarksDb, kOldBookmarksDb,
                                                        kCalendarDb};

    CBackupReader();
    ~CBackupReader();
    CBackupReader(const CBackupReader&) = delete;
    CBackupReader& operator=(const CBackupReader&) = delete;

    // Drops the records of the last scan (contacts, conversations, calls,
    // attachments, web and Wi-Fi items) once nothing shows them. Nothing
    // may use a dropped record (a pointer taken from a list) afterwards.
    void ClearRecords();
    // What the reader drops (records, rows made and not put in a table)
    // goes to disposal when dropped on its thread: a scan of a large phone
    // holds more of them than the window may wait for. Dropped on any other
    // thread, or with none set, it is freed at once. disposal outlives the
    // reader, or is set to none first.
    void SetDisposal(tw::IDisposal* disposal) { m_pDisposal = disposal; }

    // Sets the layout of the following reads from the device's system
    // version: major 10 to 21 keep files in two-character sub-folders
    // (true); 9 is flat (true); anything else is flat (false).
    bool CheckIosVersion(const QString& strVersion);
    bool IsNewLayout() const { return m_bNewLayout; }

    // The folder where the platform's own backup tool keeps its backups on
    // this PC (the registry module's platform backup folder) when it exists
    // as a folder, else "".
    QString GetBackupRootPath();

    // "/Snapshot" (when bSnapshot) + "/xx/name" (sub-folder layout) or "/name".
    QString BackupFilePath(const QString& strName, bool bSnapshot) const;
    // The path to open (twbackup::PlainBackupFile) of the first candidate
    // that exists below the folder as a regular file reached without
    // passing a link, or ""; the candidate goes to *pCandidate when given.
    QString FindDatabase(const QString& strFolder, const QStringList& candidates, QString* pCandidate = nullptr) const;

    // What a read makes rows for: the table each fills.
    enum class Kind { WebContent, Attachments, Contacts, Conversations, Calls, Notes, Bookmarks, Calendar, Reminders };
    static constexpr int kKinds = int(Kind::Reminders) + 1;

    // Every read of this reader ends early once *stop is set (it then lists
    // nothing, as for a damaged backup). For a read beside the window: the
    // window sets it when it no longer wants what the read brings.
    void SetStop(const std::atomic<bool>* stop) { m_pStop = stop; }
    bool Stopped() const { return m_pStop && m_pStop->load(); }

    // The reads beside the window: each fills its records and the rows of
    // its kind (the manifest: web content and attachments), and returns
    // how many rows it made. Where the backup has nothing of the kind to
    // read, no rows are made (Fill leaves the table as it is).
    void ReadManifest(const QString& strFolder);
    int ReadContacts(const QString& strFolder);
    int ReadMessages(const QString& strFolder);
    int ReadCallHistory(const QString& strFolder);
    int ReadNotes(const QString& strFolder);
    int ReadBookmarks(const QString& strFolder);
    int ReadCalendar(const QString& strFolder, const QString& strVersion);
    int ReadReminders(const QString& strFolder);

    // Takes over everything read (records, the rows made, the layout, the
    // last error) from read, whose reads have ended; what this reader held
    // goes (as ClearRecords lets it go). read is left empty.
    void TakeRead(CBackupReader& read);
    // Puts the rows the last read of the kind made into table, a slice of
    // the window's time at a time (twbackup::FillRows), with the table's
    // columns set as the kind shows them, and adds the rows' total to
    // *pTotal. The rows and cells made then belong to the table. Returns
    // the rows put in; 0 when none were made, the table went, or stale()
    // said after a turn of the window's events that they are no longer
    // wanted (the fill stops there).
    int Fill(Kind kind, QTableWidget* pTable, qint64* pTotal = nullptr, const std::function<bool()>& stale = {});

    // The readers with their tables: the read and the fill of its rows in
    // one go. Each returns the number of rows it put in the table and adds
    // the sizes of its records to *pTotal (when given).
    void ReadManifest(const QString& strFolder, QTableWidget* pSafariTable, QTableWidget* pAttachmentTable);
    int ReadContacts(const QString& strFolder, QTableWidget* pTable, qint64* pTotal);
    int ReadMessages(const QString& strFolder, QTableWidget* pTable, const QString& strProductVersion, qint64* pTotal);
    int ReadCallHistory(const QString& strFolder, QTableWidget* pTable, qint64* pTotal);
    int ReadNotes(const QString& strFolder, QTableWidget* pTable, qint64* pTotal);
    int ReadBookmarks(const QString& strFolder, QTableWidget* pTable, qint64* pTotal);
    int ReadCalendar(const QString& strFolder, QTableWidget* pTable, const QString& strVersion, qint64* pTotal);
    // The reminders of the calendar database (its reminder items, which
    // ReadCalendar leaves out) into the reminders row store: Title, List,
    // Status, Date, Location, Priority, Note, Size.
    int ReadReminders(const QString& strFolder, QTableWidget* pTable, qint64* pTotal);
    void ReadInfoPlist(const QString& strFolder, QString& strDisplayName, QString& strLastBackupDate,
                       QString& strSerialNumber, QString& strProductVersion, QString& strProductType);
    void ReadWifiNetworks(const QString& strFolder, QTableWidget* pTable);
    void ReadCompassCalibration(const QString& strFolder, QTableWidget* pTable);

    // The lists. The records stay the reader's.
    QVector<PelloryContactNode*> GetContactList() const { return m_vecContacts; }
    QVector<PRCallHistoryNode*> GetCallHistoryList() const { return m_vecCallHistory; }
    QList<PRMessageNode*>* GetConversationList() const { return m_pConversationList; }
    QList<PRItemNode*>* GetAttachmentList() const { return m_pAttachmentList; }
    QList<PRItemNode*>* GetSafariList() const { return m_pSafariList; }
    QList<PRItemNode*>* GetWifiList() const { return m_pWifiList; }
    QList<PRItemNode*>* GetCompassList() const { return m_pCompassList; }

    // Why the last read listed nothing ("" after a read that found its data).
    QString LastError() const { return m_strLastError; }
    // The last read found its data and could not read it (damaged, not a
    // database of its kind, a view where a table belongs): unlike data the
    // backup simply does not hold, that is worth telling the user.
    bool LastReadFailed() const { return !m_strLastError.isEmpty() && !m_bNothingToRead; }

    // The call database the last call-history read listed its calls from,
    // relative to the backup folder ("/5a/5a49..."); "" before any.
    QString CallHistorySource() const { return m_strCallHistorySource; }

    // Manifest.mbdb string readers, shared with the camera-roll walk. A
    // string is a two-byte big-endian length and that many bytes; 0xFFFF
    // means absent. Strings are read whole, whatever their length.
    // 0 when a non-empty string was read into *pOut; -1 for an absent or
    // empty string (only the length was consumed; *pOut is left as it was)
    // or a null argument.
    static int ReadMbdbString(QIODevice* pFile, QByteArray* pOut);
    // Moves past one string; -1 for absent, empty or a null file, else 0.
    static int SkipMbdbString(QIODevice* pFile);
    // Empties both buffers; -1 if either is null.
    static int ClearMbdbBuffers(QByteArray* pFirst, QByteArray* pSecond);
    // Each byte as "%02X" into pOut (room for 2 * nCount + 1); -1 for a null
    // argument or a count of 0.
    static int BytesToHex(char* pOut, const unsigned char* pBytes, int nCount);
    // One string as upper-case hexadecimal; the same results as ReadMbdbString.
    static int ReadMbdbHexString(QIODevice* pFile, QByteArray* pOut);
    QString StripHtml(const QString& strText) const;
    // Steps of 1000: "999.00bytes", "1.54KB", "1.05MB", "1.00GB", "1.00TB".
    static char* FormatSize(quint64 nBytes, char* pBuffer /* 100 bytes */);

    // A contact picture while the contacts are read.
    struct ContactImage {
        qint32 record_id = 0;
        SharedImage image;
    };

private:
    void DropRecords();
    // The records go to the disposal, or are freed at once (SetDisposal).
    template <typename List>
    void Dispose(List& list);
    void ClearItemList(QList<PRItemNode*>* pList);
    void ClearContacts();
    void ClearConversations();
    void ClearCallHistory();
    // Lists the file of a manifest record once: pListed holds the files
    // this read listed.
    void ListManifestFile(const PRPhotoAndVideoNode& node, QSet<QString>* pListed);
    // The rows of an item list (name, size).
    void MakeItemRows(Kind kind, const QList<PRItemNode*>& list);
    // The reads, within a read's scope.
    void ReadManifestRecords(const QString& strFolder);
    int ReadContactRecords(const QString& strFolder);
    int ReadMessageRecords(const QString& strFolder);
    int ReadCallRecords(const QString& strFolder);
    int ReadNoteRows(const QString& strFolder);
    int ReadBookmarkRows(const QString& strFolder);
    int ReadCalendarRows(const QString& strFolder, const QString& strVersion);
    int ReadReminderRows(const QString& strFolder);
    // The fill, within a scope.
    int FillRows(Kind kind, QTableWidget* pTable, qint64* pTotal, const std::function<bool()>& stale);
    // The rows the read of kind makes, empty (those of an earlier read go).
    twbackup::MadeRows& NewRows(Kind kind, int nColumns);
    void DropRows(Kind kind);
    void DisposeRows(std::unique_ptr<twbackup::MadeRows> rows);
    // "No backup folder or table." for a read with a table that lacks one.
    bool HasFolderAndTable(const QString& strFolder, const QTableWidget* pTable);
    // The database a reader reads: the path to open of the first candidate
    // that exists (FindDatabase, *pCandidate as there). "" with the error
    // set when there is no folder or no candidate exists (strMissing,
    // "The backup holds no ...": nothing to read, not a failure), or when
    // a candidate is there as a link, which is not followed: strWhat names
    // what was looked for in the error ("The backup's <what> ... is a
    // link"), a failure to read the backup.
    QString LocateDatabase(const QString& strFolder, const QStringList& candidates, const QString& strMissing,
                           const QString& strWhat, QString* pCandidate = nullptr);
    // What the reader says when one of candidates leads through a link
    // below the folder (the link is named: it is refused, not absent); ""
    // when none does.
    static QString LinkRefusal(const QString& strFolder, const QStringList& candidates, const QString& strWhat);
    bool BeginRead(const char* pWhat);
    void EndRead();

    QList<PRItemNode*>* m_pSafariList;
    QList<PRItemNode*>* m_pAttachmentList;
    QList<PRItemNode*>* m_pWifiList;
    QList<PRItemNode*>* m_pCompassList;
    QVector<PRCallHistoryNode*> m_vecCallHistory;
    QVector<PelloryContactNode*> m_vecContacts;
    CAppHelper* m_pHelper;
    QList<PRMessageNode*>* m_pConversationList;
    bool m_bNewLayout;
    bool m_bReading = false;
    QString m_strLastError;
    bool m_bNothingToRead = false;
    QString m_strCallHistorySource;
    // The rows made by the last read of each kind, until a fill takes them.
    std::unique_ptr<twbackup::MadeRows> m_rows[kKinds];
    const std::atomic<bool>* m_pStop = nullptr;
    tw::IDisposal* m_pDisposal = nullptr;

    friend class CBackupReaderScope;
};
