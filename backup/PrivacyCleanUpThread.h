// The privacy clean-up: deletes the ticked contacts, conversations, calls,
// message attachments and Safari thumbnails from a copy of the scanned
// backup and restores that copy to the device with the platform's backup
// tool.
//
// The scanned backup itself is never changed: every run starts from it, so
// a retry deletes exactly what is ticked at that attempt. The copy (files
// that are not changed are hard links) is removed at the end of every run.
// After a successful restore every backup this program made of the device
// for Privacy Clean scans is removed: it holds what the user erased.
//
// Use (GUI thread): construct; connect the two signals; SetBackupFolder (the
// folder of the backup the tables were read from), SetRestoreToolPath,
// SetDeviceId; SetBackupReader (the reader that filled the tables) and
// SetTables, in either order: they take the ticked rows and the row ids of
// their records at once, so the thread never touches a widget or the
// reader. Or hand the row ids over directly with SetSelection. Then start.
#pragma once

#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class CBackupReader;
class QTableWidget;

// One conversation to delete: its handle and the messages listed for it
// (in its own chat and in group chats alike).
struct PrivacyConversationIds {
    qint64 handleRowId = 0;
    QVector<qint64> messageRowIds;
};

// A file of the backup to take out: where the scan found it in the backup
// folder, and its domain and path on the device.
struct PrivacyBackupFile {
    QString backupPath;
    QString domain;
    QString relativePath;
};

// The records to delete, by their row ids in the backup's databases.
struct PrivacyCleanUpSelection {
    QVector<qint64> contactRowIds;                  // ABPerson ROWIDs
    QVector<PrivacyConversationIds> conversations;  // message database
    QVector<qint64> callRowIds;                     // ZCALLRECORD (or older "call") ROWIDs
    QString callDatabase;                           // the calls' database in the backup folder; "" finds it
    QVector<PrivacyBackupFile> files;               // ticked attachments and thumbnails
};

class CPrivacyCleanUpThread : public QThread {
    Q_OBJECT
public:
    enum class Result {
        NotRun,
        Success,        // databases edited and the backup restored
        NoBackup,       // the folder holds no finished backup, or the device id is unusable
        EditFailed,     // the backup could not be copied or edited; nothing was restored
        RestoreFailed,  // the tool did not start, crashed, ran too long or exited non-zero
    };

    explicit CPrivacyCleanUpThread(QObject* parent = nullptr);
    // Waits for the run; a restore is let finish (ending it part-way would
    // leave the device half restored).
    ~CPrivacyCleanUpThread() override;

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

    // Valid once one of the two signals has been emitted.
    Result GetResult() const { return m_result.load(); }
    bool IsSucceeded() const { return m_result.load() == Result::Success; }
    QString GetErrorText() const;
    // Ticked files that could not be taken out of the backup (so they stay
    // on the device), after a successful run.
    int GetFilesNotRemoved() const { return m_nFilesNotRemoved.load(); }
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
    bool CleanContacts(const QString& folder);
    bool CleanMessages(const QString& folder);
    bool CleanMessageAttachments(const QString& folder);
    bool CleanCallHistory(const QString& folder);
    bool CleanSafari(const QString& folder);
    bool RemoveFiles(const QString& folder);
    int RestoreBackup(const QString& folder);
    void RunMbdbBuilder(const QString& argument);
    void Resolve();
    void Fail(Result result, const QString& text);
    bool SetError(const QString& text);  // keeps the first reason; returns false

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

    // Files the run takes out of the copy, by backup file name (device
    // domain and path); filled by the database steps, used by RemoveFiles.
    QVector<PrivacyBackupFile> m_removeFiles;

    std::atomic<Result> m_result{Result::NotRun};
    std::atomic<int> m_nFilesNotRemoved{0};
    std::atomic<bool> m_bScanBackupsRemoved{true};
    QString m_strErrorText;  // written by run() before its signal
};
