#pragma once
// Record carver for text messages: rebuilds messages from the raw pages of
// the backup's message database, listed or deleted. It knows the message
// table of system versions 6.0 and later (with its handle table) and the two
// earlier layouts (write-ahead-log and rollback-journal databases), where a
// contact list names the senders.

#include "backup/CarverRecords.h"
#include "backup/PrivacyRecords.h"

#include <QString>
#include <QThread>
#include <QVector>

#include <functional>


class CAppHelper;
namespace carver { class CarverDatabase; }

class CScanMessagesThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanMessagesThread(QObject* parent = nullptr);
    ~CScanMessagesThread() override;

    // Stores the three and works out (and creates) the export folder. The
    // contacts stay owned by the caller and must outlive the run.
    void SetBackupFolder(const QString& backupFolder, const QString& version,
                         const QVector<PelloryContactNode*>& contacts);
    // The whole scan; one signalMessageNode per carved message, in file
    // order (handle layout: as each is carved; the others: at the end).
    void ScanMessages(QString backupFolder);
    void MatchContact(PRMessageNode* node);

    QString ExportFolder() const { return m_strExportFolder; }

    int IsContentType(const carver::CarverDatabase& db, quint64 offset, int kind);
    int IsPairAfterZero(const carver::CarverDatabase& db, quint64 offset);
    int IsNot04(const carver::CarverDatabase& db, quint64 offset);
    int IsLongTextType(const carver::CarverDatabase& db, quint64 offset);
    int IsNot55(const carver::CarverDatabase& db, quint64 offset);
    int HeaderClass(const carver::CarverDatabase& db, quint64 offset);
    int HasHandleSignature(const char* hex, int window);
    int HasMessageSignature(const char* hex, int window);

signals:
    void signalFinish();
    // A carved message; the receiver owns it (freed here when nobody is
    // connected).
    void signalMessageNode(PRMessageNode* node);

protected:
    void run() override;

private:
    void ScanHandleLayout(carver::CarverDatabase& db, const std::function<void(PRMessageNode*)>& deliver);
    void ScanWalLayout(carver::CarverDatabase& db, QVector<PRMessageNode*>* out);
    void ScanJournalLayout(carver::CarverDatabase& db, QVector<PRMessageNode*>* out);

    QString m_strBackupFolder;
    QString m_strVersion;
    CAppHelper* m_pHelper;
    QVector<PelloryContactNode*> m_vecContacts;
    QString m_strExportFolder;
};
