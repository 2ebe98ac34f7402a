// The privacy clean-up: deletes the ticked contacts, conversations, calls,
// message attachments and Safari thumbnails from the device as it is when
// the clean-up starts.
//
// The scan's records only say what the user ticked. The thread backs the
// device up afresh, finds each ticked record in that backup by its row id
// together with what identifies it (a person's names and values, a
// message's guid, date and text, a chat's guid and messages, a handle's
// address, a call's date and address, an attachment's guid and file name),
// deletes those and restores the backup. A ticked record that changed or is
// gone since the scan is left alone and named (GetRecordsLeft). Only
// databases with ticked records are edited, each in one transaction that
// is committed only when it removed exactly what the clean-up planned: the
// device's own triggers run with every deletion, and one that takes or
// changes what was not ticked fails the clean-up, as does a statement that
// runs past its bound. The files written get their size and digest updated
// in the manifest. The fresh backup is removed at
// the end of every run; after a successful one every backup this program
// made of the device for Privacy Clean scans is removed too: it holds what
// the user erased.
//
// Use (GUI thread): construct; connect the two signals; SetBackupFolder (the
// folder of the backup the tables were read from), SetRestoreToolPath,
// SetDeviceId; SetBackupReader (the reader that filled the tables) and
// SetTables, in either order: they take the ticked rows and their records'
// identities at once, so the thread never touches a widget or the reader.
// Or hand the records over directly with SetSelection. Then start.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>

namespace tw {
enum class BackupToolResult;
}

class CBackupReader;
class QTableWidget;

// A ticked record: its row id, what else identifies it (as the readers
// store it in the record) and how the page names it.
struct PrivacyRecord {
    qint64 rowId = 0;
    QStringList identity;
    QString shown;
};

// A ticked conversation: its chat (in the older layout, its group) and the
// messages listed for it. Messages that lay in no chat are found by their
// address's handles instead.
struct PrivacyConversation {
    QString shown;
    qint64 chatRowId = 0;          // 0: messages in no chat
    QString chatIdentity;          // the chat's guid as stored ("" where none is kept)
    QString handleId;              // no chat: the address as the handle table stores it
    QVector<qint64> handleRowIds;  // no chat: the handles of that address
    QVector<PrivacyRecord> messages;
};

// A ticked file of the backup: its domain and path on the device and, for
// a message attachment, the guid of its row at the scan ("" when none).
struct PrivacyBackupFile {
    QString domain;
    QString relativePath;
    QString guid;
    QString shown;
};

struct PrivacyCleanUpSelection {
    QVector<PrivacyRecord> contacts;          // ABPerson rows
    QVector<PrivacyConversation> conversations;
    QVector<PrivacyRecord> calls;             // ZCALLRECORD (or older "call") rows
    QString callDatabase;                     // the name of the calls' database file; "" finds it
    QVector<PrivacyBackupFile> files;         // ticked attachments and thumbnails
};

// A file of a cleaned backup's restore list: where it lies on the device
// and the SHA-1 the fresh backup had of it, before any edit.
struct RestoreListEntry {
    QString domain;
    QString relativePath;
    QByteArray digest;
};
// The restore list the clean-up writes beside the backup it cleaned
// (tw::kRestoreListName): the databases it wrote, to be written back, and
// the files it took out, to be removed from the device.
QByteArray PrivacyRestoreList(const QVector<RestoreListEntry>& write, const QVector<RestoreListEntry>& remove);

class CPrivacyCleanUpThread : public QThread {
    Q_OBJECT
public:
    enum class Result {
        NotRun,
        Success,        // databases edited and the backup restored
        NoBackup,       // no scan to clean up, or the device id is unusable
        BackupFailed,   // the fresh backup could not be made; nothing was changed
        EditFailed,     // a ticked record could not be deleted; nothing was restored
        RestoreFailed,  // the tool did not start, crashed, ran too long or exited non-zero
        Stopped,        // ended by the window's end; a restore begun was finished or undone
        DeviceChanged,  // a file to restore changed on the device meanwhile; nothing was restored
        Disconnected,   // the device went before the restore; nothing was changed
    };

    explicit CPrivacyCleanUpThread(QObject* parent = nullptr);
    // Waits for the run.
    ~CPrivacyCleanUpThread() override;

    // The backup the tables were read from: the fresh backup never takes
    // its place.
    void SetBackupFolder(const QString& folder);
    void SetRestoreToolPath(const QString& toolPath);
    void SetDeviceId(const QString& deviceId);
    // Contacts, messages, attachments, Safari, calls. Takes the ticked rows
    // now (GUI thread): a row counts when it is visible and its column-0 item
    // is checked.
    void SetTables(QTableWidget* pContactTable, QTableWidget* pMessageTable, QTableWidget* pAttachmentTable,
                   QTableWidget* pSafariTable, QTableWidget* pCallTable);
    // The reader whose lists back the tables' rows (row i = entry i).
    void SetBackupReader(CBackupReader* pReader);
    // The records to delete, given directly.
    void SetSelection(const PrivacyCleanUpSelection& selection);
    PrivacyCleanUpSelection GetSelection() const { return m_selection; }
    // Ends the run. A backup under way is ended; an edit, within its
    // current step (the device's triggers included), undone, and nothing is
    // restored; either way the fresh backup is removed. A restore under way
    // is ended as well (the window asks a close to wait for it; a
    // termination signal does not): the tool's journal then has it finished
    // or undone at once, the device whole.
    void Stop() { m_bStop.store(true); }
    // The device was unplugged: a backup running for the clean-up is ended,
    // no restore is started, and the run fails with DisconnectedText().
    void DeviceGone();
    static QString DisconnectedText();

    // Valid once one of the two signals has been emitted.
    Result GetResult() const { return m_result.load(); }
    bool IsSucceeded() const { return m_result.load() == Result::Success; }
    QString GetErrorText() const;
    // Why the fresh backup failed.
    bool IsDeviceLocked() const { return m_bDeviceLocked.load(); }
    bool IsBackupEncrypted() const { return m_bBackupEncrypted.load(); }
    // The device took the cleaned backup back (it restarts now); set as soon
    // as the restore succeeded, before the run ends.
    bool IsRestored() const { return m_bRestored.load(); }
    // The backup tool was started to restore the cleaned backup: from now
    // on until the run ends, the phone may restart at any moment.
    bool IsRestoring() const { return m_bRestoring.load(); }
    // The ticked records that changed or are gone since the scan, as the
    // page names them: they were left as they are.
    QStringList GetRecordsLeft() const;
    // False when the scans' backups of the device could not all be removed
    // after a successful run.
    bool AreScanBackupsRemoved() const { return m_bScanBackupsRemoved.load(); }

signals:
    // Exactly one of the two ends every run: the finish after a successful
    // clean-up and restore, the other after any failure (the tool's restore
    // refused, typically because Find My iPhone is on).
    void signalPrivacyCleanUpFinish();
    void signaleTurnOffFindMyPhone();

protected:
    void run() override;

private:
    QString MakeFreshBackup();
    // Removes the run's own backup (its work copy).
    void RemoveWorkBackup(const QString& folder);
    // False (with the reason) when the device could not send a database
    // that holds ticked records: they cannot be removed.
    bool NeededFilesSent();
    bool CleanContacts(const QString& folder);
    bool CleanMessages(const QString& folder);
    bool CleanCallHistory(const QString& folder);
    bool CleanFiles(const QString& folder);
    bool UpdateManifest(const QString& folder);
    void RememberOriginal(const QString& path);
    int RestoreBackup(const QString& folder);
    // Why a restore that ended without the tool's own words failed; a tool
    // that stopped part-way is first made to finish or undo what it began.
    QString RestoreStoppedText(tw::BackupToolResult result, int exitCode);
    void RunMbdbBuilder(const QString& argument);
    void Resolve();
    void Fail(Result result, const QString& text);
    bool SetError(const QString& text);  // keeps the first reason; returns false
    void Leave(const QString& shown);

    QString m_strBackupFolder;
    QString m_strToolPath;
    QString m_strDeviceId;
    QTableWidget* m_pContactTable = nullptr;
    QTableWidget* m_pMessageTable = nullptr;
    QTableWidget* m_pAttachmentTable = nullptr;
    QTableWidget* m_pSafariTable = nullptr;
    QTableWidget* m_pCallTable = nullptr;

    CBackupReader* m_pReader = nullptr;
    bool m_bTablesTaken = false;
    QVector<int> m_tickedContacts, m_tickedMessages, m_tickedAttachments, m_tickedSafari, m_tickedCalls;
    PrivacyCleanUpSelection m_selection;

    // Filled by the steps of a run: the files to take out of the backup
    // (their backup file names), the ticked ones among them, and the
    // databases written.
    QStringList m_removeFileIds;
    QStringList m_writtenFiles;
    // The SHA-1 each database had in the fresh backup before it was edited.
    QHash<QString, QByteArray> m_original;

    std::atomic<Result> m_result{Result::NotRun};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDeviceLocked{false};
    std::atomic<bool> m_bRestored{false};
    std::atomic<bool> m_bRestoring{false};
    QStringList m_listUnsent;  // run thread only: files the fresh backup went on without
    std::atomic<bool> m_bBackupEncrypted{false};
    std::atomic<bool> m_bScanBackupsRemoved{true};
    std::atomic<bool> m_bDeviceGone{false};
    QString m_strErrorText;     // written by run() before its signal
    QStringList m_listLeft;     // likewise
};
