#include "workers/FileOperThreads.h"

#include "device/AfcService.h"
#include "workers/DeviceWalk.h"
#include "app/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace amd {

namespace {

// Copies one device file to a PC path. The device layer reports "nothing
// copied" for an empty file too; an empty device file that arrived as an
// empty PC file is a good copy.
int CopyFileOut(AfcService* service, const QByteArray& devicePath, const QString& localPath,
                const walk::EntryInfo* knownInfo = nullptr)
{
    const QByteArray pc = QFile::encodeName(localPath);
    const int rc = service->CopyToLocal(devicePath.constData(), pc.constData());
    if (rc == 0)
        return kOperOk;
    walk::EntryInfo info;
    if (knownInfo)
        info = *knownInfo;
    else if (!walk::Info(service, devicePath, &info))
        return rc;
    const QFileInfo local(localPath);
    if (!info.IsDir() && walk::SizeU64(info.sizeText) == 0 && local.isFile() && local.size() == 0)
        return kOperOk;
    return rc;
}

// The PC folder of a walk's top folder: root followed by the device folder,
// each of its components made safe, never outside root.
QString LocalFolderFor(const QString& root, const QByteArray& deviceFolder)
{
    QString relative;
    const QStringList parts = QString::fromUtf8(deviceFolder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        relative += QLatin1Char('/') + SafePathComponent(part);
    if (relative.isEmpty())
        return root.isEmpty() ? QString() : QDir::cleanPath(root);
    return CheckedJoin(root, relative);
}

} // namespace

// ---- common part ----

void CFileOperThreadBase::ResetOutcome()
{
    // Done is set as the last step of run(), a moment before the thread has
    // really ended; a start() in that moment would be ignored and the caller
    // would wait for ever. Let the ending run finish first.
    if (m_bDone.load() && isRunning())
        wait();
    m_bDone.store(false);
    m_nResult.store(kOperNotRun);
    m_nFailures.store(0);
}

void CFileOperThreadBase::BeginRun()
{
    m_bDone.store(false);
    m_nResult.store(kOperNotRun);
    m_nFailures.store(0);
    m_nFirstFailure = kOperOk;
}

void CFileOperThreadBase::CountFailure(int code)
{
    if (code == kOperOk)
        code = kOperFailed;
    if (m_nFirstFailure == kOperOk)
        m_nFirstFailure = code;
    m_nFailures.fetch_add(1);
}

void CFileOperThreadBase::FinishRun(int result)
{
    m_nResult.store(result);
    m_bDone.store(true);
}

// ---- CSystemCleanUpOperThread ----

CSystemCleanUpOperThread::CSystemCleanUpOperThread(QObject*) {}

void CSystemCleanUpOperThread::SetDeleteMode(bool deleteMode)
{
    m_bDeleteMode = deleteMode;
    ResetOutcome();
}

void CSystemCleanUpOperThread::run()
{
    BeginRun();
    const QByteArray devicePath = m_strDevicePath.toUtf8();
    AfcService* service = new AfcService();
    int rc = service->Init(m_nDeviceIndex);
    if (rc == 0) {
        if (m_bDeleteMode)
            rc = service->RemovePath(devicePath.constData());
        else
            rc = CopyFileOut(service, devicePath, m_strLocalPath);
    }
    delete service;
    if (rc != 0)
        CountFailure(rc);
    FinishRun(rc == 0 ? kOperOk : m_nFirstFailure);
}

// ---- CAppCleanerOperThread ----

CAppCleanerOperThread::CAppCleanerOperThread(QObject*) {}

void CAppCleanerOperThread::SetDeleteMode(bool deleteMode)
{
    m_bDeleteMode = deleteMode;
    ResetOutcome();
}

void CAppCleanerOperThread::run()
{
    BeginRun();
    const QByteArray devicePath = m_strDevicePath.toUtf8();
    AppDirService* service = new AppDirService();
    int rc = service->Open(m_nDeviceIndex, m_bundleId);
    if (rc == 0) {
        if (m_bDeleteMode)
            rc = service->RemovePath(devicePath.constData());
        else
            rc = CopyFileOut(service, devicePath, m_strLocalPath);
    }
    delete service;
    if (rc != 0)
        CountFailure(rc);
    FinishRun(rc == 0 ? kOperOk : m_nFirstFailure);
}

// ---- CUseDataOperThread ----

CUseDataOperThread::CUseDataOperThread(QObject*) {}

void CUseDataOperThread::SetAfcService(AfcService* service)
{
    m_spService.reset();
    m_pService = service;
}

void CUseDataOperThread::SetAfcService(std::shared_ptr<AfcService> service)
{
    m_pService = service.get();
    m_spService = std::move(service);
}

void CUseDataOperThread::SetDeleteMode(bool deleteMode)
{
    m_bDeleteMode = deleteMode;
    ResetOutcome();
}

void CUseDataOperThread::run()
{
    BeginRun();
    const QByteArray devicePath = m_strDevicePath.toUtf8();
    int rc = kOperFailed;
    if (m_pService) {
        if (m_bDeleteMode)
            rc = m_pService->RemovePath(devicePath.constData());
        else
            rc = CopyFileOut(m_pService, devicePath, m_strLocalPath);
    }
    if (rc != 0)
        CountFailure(rc);
    FinishRun(rc == 0 ? kOperOk : m_nFirstFailure);
}

// ---- CFolderCopyThread ----

CFolderCopyThread::CFolderCopyThread(QObject*) {}

void CFolderCopyThread::SetAfcService(AfcService* service)
{
    m_spService.reset();
    m_pService = service;
    ResetOutcome();
}

void CFolderCopyThread::SetAfcService(std::shared_ptr<AfcService> service)
{
    m_pService = service.get();
    m_spService = std::move(service);
    ResetOutcome();
}

void CFolderCopyThread::SetDeviceFolder(const char* folder, bool deleteMode)
{
    m_deviceFolder = folder ? QByteArray(folder) : QByteArray();
    m_bDeleteMode = deleteMode;
    m_bStop.store(false);
}

bool CFolderCopyThread::ShouldStop()
{
    if (m_bStop.load())
        m_bStopSeen = true;
    return m_bStopSeen;
}

void CFolderCopyThread::run()
{
    BeginRun();
    m_bStopSeen = false;
    if (!m_pService || m_deviceFolder.isEmpty()) {
        CountFailure(kOperFailed);
    } else {
        QString localFolder;
        if (!m_bDeleteMode) {
            localFolder = LocalFolderFor(m_strLocalRoot, m_deviceFolder);
            if (localFolder.isEmpty())
                CountFailure(kOperFailed);
        }
        if (m_bDeleteMode || !localFolder.isEmpty())
            Walk(m_deviceFolder, localFolder, 0);
    }
    int result = m_nFirstFailure;
    if (result == kOperOk && m_bStopSeen)
        result = kOperStopped;
    FinishRun(result);
}

void CFolderCopyThread::Walk(const QByteArray& folder, const QString& localFolder, int depth)
{
    if (depth > walk::kMaxDepth) {
        CountFailure(kOperFailed);
        return;
    }
    if (!m_bDeleteMode && !QDir().mkpath(localFolder)) {
        CountFailure(kOperFailed);
        return;
    }
    QStringList names;
    if (!walk::List(m_pService, folder, &names)) {
        CountFailure(kOperFailed);
        return; // in delete mode the folder stays: it could not be emptied
    }
    for (const QString& name : names) {
        if (ShouldStop())
            break;
        const QByteArray entry = walk::Child(folder, name);
        walk::EntryInfo info;
        if (!walk::Info(m_pService, entry, &info)) {
            CountFailure(kOperFailed);
            continue;
        }
        if (info.IsDir()) {
            QString childLocal;
            if (!m_bDeleteMode) {
                childLocal = CheckedJoin(localFolder, SafePathComponent(name));
                if (childLocal.isEmpty()) {
                    CountFailure(kOperFailed);
                    continue;
                }
            }
            Walk(entry, childLocal, depth + 1);
            if (m_bStopSeen)
                break;
            continue;
        }
        if (ShouldStop())
            break;
        if (m_bDeleteMode) {
            const int rc = m_pService->RemovePath(entry.constData());
            if (rc != 0)
                CountFailure(rc);
        } else {
            const QString target = CheckedJoin(localFolder, SafePathComponent(name));
            if (target.isEmpty()) {
                CountFailure(kOperFailed);
                continue;
            }
            const int rc = CopyFileOut(m_pService, entry, UniqueFilePath(target), &info);
            if (rc != 0)
                CountFailure(rc);
        }
    }
    if (m_bDeleteMode) {
        // Contents first, the folder last; after a stop the folder is not
        // empty and its removal fails harmlessly.
        const int rc = m_pService->RemovePath(folder.constData());
        if (rc != 0 && !m_bStopSeen)
            CountFailure(rc);
    }
}

// ---- CAppCopyThread ----

CAppCopyThread::CAppCopyThread(QObject*) {}

void CAppCopyThread::SetDeviceFolder(const char* folder)
{
    m_deviceFolder = folder ? QByteArray(folder) : QByteArray();
    ResetOutcome();
    m_bStop.store(false);
}

bool CAppCopyThread::ShouldStop()
{
    if (m_bStop.load())
        m_bStopSeen = true;
    return m_bStopSeen;
}

void CAppCopyThread::run()
{
    BeginRun();
    m_bStopSeen = false;
    AppDirService* service = new AppDirService();
    const int rc = service->Open(m_nDeviceIndex, m_bundleId);
    if (rc != 0) {
        CountFailure(rc);
    } else if (m_deviceFolder.isEmpty()) {
        CountFailure(kOperFailed);
    } else {
        const QString localFolder = LocalFolderFor(m_strLocalRoot, m_deviceFolder);
        if (localFolder.isEmpty())
            CountFailure(kOperFailed);
        else
            Walk(service, m_deviceFolder, localFolder, 0);
    }
    delete service;
    int result = m_nFirstFailure;
    if (result == kOperOk && m_bStopSeen)
        result = kOperStopped;
    FinishRun(result);
}

void CAppCopyThread::Walk(AfcService* service, const QByteArray& folder, const QString& localFolder, int depth)
{
    if (depth > walk::kMaxDepth || !QDir().mkpath(localFolder)) {
        CountFailure(kOperFailed);
        return;
    }
    QStringList names;
    if (!walk::List(service, folder, &names)) {
        CountFailure(kOperFailed);
        return;
    }
    for (const QString& name : names) {
        if (ShouldStop())
            break;
        const QByteArray entry = walk::Child(folder, name);
        walk::EntryInfo info;
        if (!walk::Info(service, entry, &info)) {
            CountFailure(kOperFailed);
            continue;
        }
        const QString target = CheckedJoin(localFolder, SafePathComponent(name));
        if (target.isEmpty()) {
            CountFailure(kOperFailed);
            continue;
        }
        if (info.IsDir()) {
            Walk(service, entry, target, depth + 1);
            if (m_bStopSeen)
                break;
            continue;
        }
        if (ShouldStop())
            break;
        const int rc = CopyFileOut(service, entry, UniqueFilePath(target), &info);
        if (rc != 0)
            CountFailure(rc);
    }
}

} // namespace amd
