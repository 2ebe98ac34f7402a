#pragma once
// Copies the camera roll's pictures and videos out of an unpacked backup of
// the old layout (Manifest.mbdb) into "Tarnwick/OneClickCopy/CameraRoll"
// under the export folder of the settings. Nothing in the window starts it.
#include "backup/PrivacyRecords.h"

#include <QString>
#include <QThread>

class CAppHelper;
class QIODevice;

class CPhotoVideoThread : public QThread {
    Q_OBJECT
public:
    explicit CPhotoVideoThread(QObject* pParent = nullptr);

    // Stores the backup folder (the one holding Manifest.mbdb) and takes
    // the export root of the settings (COptionForm::ExportPath()).
    void SetBackupFolder(const QString& strFolder);
    QString GetExportRoot() const { return m_strExportRoot; }
    // The folder the files are copied to.
    QString OutputFolder() const;

    // The manifest string readers (the same as the backup reader's).
    static int ReadMbdbString(QIODevice* pFile, QByteArray* pOut);
    static int SkipMbdbString(QIODevice* pFile);
    static int ClearMbdbBuffers(QByteArray* pFirst, QByteArray* pSecond);
    static int BytesToHex(char* pOut, const unsigned char* pBytes, int nCount);
    static int ReadMbdbHexString(QIODevice* pFile, QByteArray* pOut);
    QString StripHtml(const QString& strText) const;

    // Copies one record's file when it is a camera-roll picture or video;
    // true when a file was copied.
    bool CopyCameraRollFile(const PRPhotoAndVideoNode* pNode);

signals:
    void signalFinish();
    void signalPhotoVideo(PRPhotoAndVideoNode* pPRPhotoAndVideoNode);

protected:
    void run() override;

private:
    QString m_strBackupFolder;
    QString m_strExportRoot;
    CAppHelper* m_pHelper;  // taken on the creating (GUI) thread
};
