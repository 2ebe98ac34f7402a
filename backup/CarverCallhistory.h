#pragma once
// Record carver for the older call database of a device backup: rebuilds
// calls from the raw pages, listed or deleted.

#include "backup/PrivacyRecords.h"

#include <QString>
#include <QThread>


class CAppHelper;

namespace carver {
class CarverDatabase;
}

class CScanCallhistoryThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanCallhistoryThread(QObject* parent = nullptr);
    ~CScanCallhistoryThread() override;

    void SetBackupFolder(const QString& backupFolder, const QString& version);
    // The whole scan of the backup's call database; one signalCallHistory
    // per carved call.
    void ScanCallHistory(const QString& backupFolder);

    int IsByte11(const carver::CarverDatabase& db, quint64 offset);
    int HeaderSizeBeforeZero(const carver::CarverDatabase& db, quint64 offset);

signals:
    void signalFinish();
    void signalCallHistory(PRCallHistoryNode* pPRCallHistoryNode);

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    QString m_strVersion;
    CAppHelper* m_pHelper;
};
