#pragma once
// Record carver for calendar events: rebuilds events from the raw pages of
// the backup's calendar database, listed or deleted.

#include "backup/CarverRecords.h"

#include <QString>
#include <QThread>


class CAppHelper;

namespace carver {
class CarverDatabase;
}

class CScanCalenderThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanCalenderThread(QObject* parent = nullptr);
    ~CScanCalenderThread() override;

    void SetBackupFolder(const QString& backupFolder, const QString& version);
    // The whole scan; one signalCalenderNode per carved event.
    void ScanCalendar(const QString& backupFolder);

    int IsNotZero(const carver::CarverDatabase& db, quint64 offset);
    int IsNot55(const carver::CarverDatabase& db, quint64 offset, int mode);
    int IsPairNotZero(const carver::CarverDatabase& db, quint64 offset, int mode);
    int HeaderSizeByte(const carver::CarverDatabase& db, quint64 offset, int mode);
    int IsWideTitle(const carver::CarverDatabase& db, quint64 offset, int mode);

signals:
    void signalFinish();
    void signalCalenderNode(PRCalenderNode*);

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    QString m_strVersion;
    CAppHelper* m_pHelper;
};
