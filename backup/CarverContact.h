#pragma once
// Record carver for the address book: rebuilds persons and their phone
// numbers, e-mail addresses and home pages from the raw pages of the
// backup's address-book database, listed or deleted, and writes one vCard
// file per person into the One-Click Copy "Contact" folder.

#include "backup/CarverRecords.h"
#include "backup/PrivacyRecords.h"

#include <QString>
#include <QThread>
#include <QVector>


class CAppHelper;
class CBackupReader;

namespace carver {
class CarverDatabase;
}

class CScanContactThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanContactThread(QObject* parent = nullptr);
    ~CScanContactThread() override;

    // Stores both and works out (and creates) the export folder.
    void SetBackupFolder(const QString& backupFolder, const QString& version);
    // The program's one backup reader, whose contact list a run takes over
    // at its end (none: the list stays empty).
    void SetBackupReader(const CBackupReader* reader) { m_pBackupReader = reader; }
    // The whole scan and the vCard export.
    void ScanContacts(const QString& backupFolder);

    QString ExportFolder() const { return m_strExportFolder; }
    QVector<PelloryContactNode*> Contacts() const { return m_vecContacts; }

    int MatchTypePair(const carver::CarverDatabase& db, quint64 offset, int count, int kind);
    int IsByte8x(const carver::CarverDatabase& db, quint64 offset);
    int IsNot09(const carver::CarverDatabase& db, quint64 offset);
    int CountBytesToZero(const carver::CarverDatabase& db, quint64 offset);
    static QString PageText(const char* block, int length);
    QString LookUpPhone(const QString& text, const QString& name);

signals:
    void signalFinish();
    void signalContactNode(PelloryContactNode*);

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    CAppHelper* m_pHelper;
    QString m_strVersion;
    QString m_strExportFolder;
    QVector<PelloryContactNode*> m_vecContacts;
    const CBackupReader* m_pBackupReader = nullptr;
};
