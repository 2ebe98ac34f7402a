#pragma once
// Record carver for notes: rebuilds notes and note bodies from the raw pages
// of the backup's notes database, listed or deleted, joins each body to its
// note and writes them as one HTML page into the One-Click Copy "Note"
// folder.

#include "backup/CarverRecords.h"

#include <QString>
#include <QThread>


class CAppHelper;

namespace carver {
class CarverDatabase;
}

class CScanNoteThread : public QThread
{
    Q_OBJECT
public:
    explicit CScanNoteThread(QObject* parent = nullptr);
    ~CScanNoteThread() override;

    // Stores both and works out (and creates) the export folder.
    void SetBackupFolder(const QString& backupFolder, const QString& version);
    // The whole scan and the page; returns nothing.
    void ScanNotes(QString backupFolder);

    QString ExportFolder() const { return m_strExportFolder; }
    // The page file the last scan wrote (empty when none).
    QString LastPageFile() const { return m_strLastPage; }

    int TitleTypeTest(const carver::CarverDatabase& db, quint64 offset, int n);
    int IndexOf03(const carver::CarverDatabase& db, quint64 offset, int flag);
    int CountBytesBefore(const carver::CarverDatabase& db, quint64 offset, int mode);
    int IsLongTextType(const carver::CarverDatabase& db, quint64 offset);
    int IsLongTextType2(const carver::CarverDatabase& db, quint64 offset);
    int IsBodyHeader(const carver::CarverDatabase& db, quint64 offset);
    int HeaderSizeAt(const carver::CarverDatabase& db, quint64 offset);

signals:
    void signalFinish();

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    CAppHelper* m_pHelper;
    QString m_strVersion;
    QString m_strExportFolder;
    QString m_strLastPage;
};
