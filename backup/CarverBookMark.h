#pragma once
// Record carver for browser bookmarks: rebuilds bookmarks from the raw pages
// of a backup database, listed or deleted.

#include "backup/CarverRecords.h"

#include <QString>
#include <QThread>


class CAppHelper;

namespace carver {
class CarverDatabase;
}

class CScanBookMarkThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanBookMarkThread(QObject* parent = nullptr);
    ~CScanBookMarkThread() override;

    void SetBackupFolder(const QString& backupFolder);
    // The whole scan; one signalBookMarkNode per kept bookmark.
    void ScanBookmarks(const QString& backupFolder);

    int RecordShape(const carver::CarverDatabase& db, quint64 offset);
    int CheckHeaderVariant(const carver::CarverDatabase& db, quint64 offset, int variant);
    int CountBytesToOne(const carver::CarverDatabase& db, quint64 offset);
    int IsWideType(const carver::CarverDatabase& db, quint64 offset, int variant);
    int IsWideTypePair(const carver::CarverDatabase& db, quint64 offset, int variant);

signals:
    void signalFinish();
    void signalBookMarkNode(PRBookMarkNode*);

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    CAppHelper* m_pHelper;
};
