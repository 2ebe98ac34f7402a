#pragma once
// Record carver for calendar events: rebuilds events from the raw pages of
// the backup's calendar database, listed or deleted.

#include "backup/CarverRecords.h"

#include <QString>
#include <QThread>

#include <cstdio>

class CAppHelper;

class CScanCalenderThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanCalenderThread(QObject* parent = nullptr);
    ~CScanCalenderThread() override;

    void SetBackupFolder(const QString& backupFolder, const QString& version);
    // The whole scan; one signalCalenderNode per carved event.
    void ScanCalendar(const QString& backupFolder);

    int IsNotZero(FILE* stream, quint64 offset);
    int IsNot55(FILE* stream, quint64 offset, int mode);
    int IsPairNotZero(FILE* stream, quint64 offset, int mode);
    int HeaderSizeByte(FILE* stream, quint64 offset, int mode);
    int IsWideTitle(FILE* stream, quint64 offset, int mode);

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
