/*
 * Copies camera-roll pictures and videos out of an unpacked backup into a fixed folder under the
 * export root. SetBackupFolder must be called before start: it stores the backup folder and reads
 * the export root that OutputFolder builds on. run walks the backup's manifest on the thread and
 * hands each record to CopyCameraRollFile, which filters by domain and suffix and never overwrites
 * a file. The static manifest readers only forward to CBackupReader.
 */
#include "backup/PhotoVideoThread.h"

#include "app/AppHelper.h"
#include "app/SafePath.h"
#include "backup/BackupReader.h"
#include "backup/ReaderSupport.h"
#include "widgets/OptionForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

CPhotoVideoThread::CPhotoVideoThread(QObject* pParent) : QThread(pParent), m_pHelper(CAppHelper::Instance()) {}

void CPhotoVideoThread::SetBackupFolder(const QString& strFolder)
{
    m_strBackupFolder = strFolder;
    // The export root is read once here, so a settings change made after this call does not move
    // OutputFolder.
    m_strExportRoot = COptionForm::ExportPath();
}

QString CPhotoVideoThread::OutputFolder() const
{
    return m_strExportRoot + QStringLiteral("/Tarnwick/OneClickCopy/CameraRoll");
}

int CPhotoVideoThread::ReadMbdbString(QIODevice* pFile, QByteArray* pOut)
{
    return CBackupReader::ReadMbdbString(pFile, pOut);
}

int CPhotoVideoThread::SkipMbdbString(QIODevice* pFile)
{
    return CBackupReader::SkipMbdbString(pFile);
}

int CPhotoVideoThread::ClearMbdbBuffers(QByteArray* pFirst, QByteArray* pSecond)
{
    return CBackupReader::ClearMbdbBuffers(pFirst, pSecond);
}

int CPhotoVideoThread::BytesToHex(char* pOut, const unsigned char* pBytes, int nCount)
{
    return CBackupReader::BytesToHex(pOut, pBytes, nCount);
}

int CPhotoVideoThread::ReadMbdbHexString(QIODevice* pFile, QByteArray* pOut)
{
    return CBackupReader::ReadMbdbHexString(pFile, pOut);
}

QString CPhotoVideoThread::StripHtml(const QString& strText) const
{
    return m_pHelper->HtmlToPlainText(strText);
}

bool CPhotoVideoThread::CopyCameraRollFile(const PRPhotoAndVideoNode* pNode)
{
    if (!pNode) return false;
    const QString relative = pNode->GetRelativePath();
    const QStringList pieces = relative.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // A path with no '/' at all yields an empty name, so such a record is never copied.
    const QString name = pieces.size() >= 2 ? pieces.last() : QString();
    const QStringList dotted = relative.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // The suffix is whatever follows the last dot anywhere in the path: "DCIM/a.b/file" gives
    // "b/file".
    const QString suffix = dotted.size() >= 2 ? dotted.last() : QString();

    if (!pNode->GetDomain().contains(QLatin1String("CameraRoll"))) return false;
    bool taken = false;
    // The match is case-sensitive and by substring: "JPG" and "jpeg" are rejected, while "xjpg" is
    // taken.
    for (const char* kind : {"jpg", "png", "bmp", "tiff", "gif", "mov", "m4a"})
        if (suffix.contains(QLatin1String(kind))) {
            taken = true;
            break;
        }
    if (!taken || name.isEmpty()) return false;

    const QString folder = OutputFolder();
    if (!QDir().mkpath(folder)) return false;
    // The name comes from the backup: one harmless component inside the
    // output folder, never a path that leaves it.
    const QString target = amd::CheckedJoin(folder, amd::SafePathComponent(name));
    // A file already at the target is left as it is, and the record counts as not copied.
    if (target.isEmpty() || QFileInfo::exists(target)) return false;
    // Only a file of the backup's own: a link below the backup folder is
    // never followed, wherever it leads.
    if (!twbackup::IsPlainFile(pNode->GetFilePath())) return false;
    return QFile::copy(pNode->GetFilePath(), target);
}

void CPhotoVideoThread::run()
{
    const twbackup::MbdbWalkResult result = twbackup::WalkMbdb(
        m_strBackupFolder, [this](const QString& s) { return StripHtml(s); },
        [this](const PRPhotoAndVideoNode& node) { CopyCameraRollFile(&node); });
    // signalFinish is emitted only when the walk completes; any other outcome ends the thread
    // silently.
    if (result == twbackup::MbdbWalkResult::Done) emit signalFinish();
}
