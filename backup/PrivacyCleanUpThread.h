// The privacy clean-up: deletes the ticked contacts, conversations and calls
// from a backup's databases and restores that backup to the device with the
// platform's backup tool.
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

// One conversation to delete: its handle, its own one-to-one chat (0 when it
// has none) and the messages that were listed for it.
struct PrivacyConversationIds {
    qint64 handleRowId = 0;
    qint64 chatRowId = 0;
    QVector<qint64> messageRowIds;
};

// The records to delete, by their row ids in the backup's databases.
struct PrivacyCleanUpSelection {
    QVector<qint64> contactRowIds;                  // ABPerson ROWIDs
    QVector<PrivacyConversationIds> conversations;  // message database
    QVector<qint64> callRowIds;                     // ZCALLRECORD (or older "call") ROWIDs
    int attachmentCount = 0;                        // ticked attachments: nothing is removed for them
    int safariCount = 0;                            // ticked Safari thumbnails: likewise
};

class CPrivacyCleanUpThread : public QThread {
    Q_OBJECT
public:
    enum class Result {
        NotRun,
        Success,        // databases edited and the backup restored
        NoBackup,       // the folder holds no finished backup, or the device id is unusable
        EditFailed,     // a database could not be edited; nothing was restored
        RestoreFailed,  // the tool did not start, crashed, ran too long or exited non-zero
    };

    explicit CPrivacyCleanUpThread(QObject* parent = nullptr);
    // Ends a restore still running (our own child only) and waits.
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
    void CommitDatabase(const QString& path);
    int RestoreBackup();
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

    std::atomic<Result> m_result{Result::NotRun};
    QString m_strErrorText;  // written by run() before its signal
    std::atomic<bool> m_bStop{false};
};
