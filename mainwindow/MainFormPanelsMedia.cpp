// The window's own readers of device data: the media-library reader that
// fills the Disk Manager's music and video lists from a PC copy of the
// library, and the older photo, app-size, folder-size, bundle and thumbnail
// scans. The Disk Manager's live data comes from its scan thread; the older
// scans list their folders and read their files on the listing thread (the
// library's records are looked up on the phone there too) and copy the
// thumbnails on a file worker, off the window's thread, name what they
// could not read, and end at the stop flag.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/PlistDocument.h"
#include "workers/UserDataWalkThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <tinyxml.h>

namespace amd {

namespace {

constexpr int kMediaTableIndexColumn = 6;

} // namespace

// The four lookups bind their ids as parameters: an id read from the
// database never becomes part of the SQL text.
void CMainForm::QueryMediaItemIds(const twdb::Connection& db, const QString& strItemId, PRTranMusicNode* record)
{
    media::LookupItemPids(db, strItemId, record);
}

QString CMainForm::QueryAlbumName(const twdb::Connection& db, const QString& strAlbumId)
{
    return media::LookupAlbum(db, strAlbumId);
}

QString CMainForm::QueryArtistName(const twdb::Connection& db, const QString& strArtistId)
{
    return media::LookupArtist(db, strArtistId);
}

QString CMainForm::QueryItemPath(const twdb::Connection& db, const QString& strItemId)
{
    return media::LookupBaseLocation(db, strItemId);
}

void CMainForm::LoadMediaLibrary(const QString& strDatabase)
{
    if (!QFileInfo(strDatabase).isFile())
        return;
    // The one reader of the library, with its guards against a damaged or
    // hostile copy, on the listing thread: every record asks the phone
    // about its file. The page's own stop ends it between two rows; a
    // record whose file the phone did not answer for is named.
    PhoneFileJob file;
    file.kind = PhoneFileJob::Kind::kMediaLibrary;
    file.devicePath = media::kDeviceDatabase;
    file.localPath = strDatabase;
    PhoneFileResult read;
    RunPhoneFile(PanelFileJob(std::move(file), nullptr), tr("The media library"), &read);
    for (std::unique_ptr<PRTranMusicNode>& record : read.records) {
        if (record->GetPath().isEmpty())
            continue;
        if (record->GetKind() == QLatin1String("Music"))
            m_listMusic->append(record.release());
        else if (record->GetKind() == QLatin1String("Video"))
            m_listVideo->append(record.release());
    }

    FillMediaLibraryTable(m_listMusic, ui.frame_DiskManager_MusicTableWidget, &m_nMusicSize,
                          ui.frame_DiskManager_MusicProgress, ui.frame_DiskManager_MusicLabel,
                          ui.frame_DiskManager_MusicButton);
    FillMediaLibraryTable(m_listVideo, ui.frame_DiskManager_VideosTableWidget, &m_nVideoSize,
                          ui.frame_DiskManager_VideosProgress, ui.frame_DiskManager_VideosLabel,
                          ui.frame_DiskManager_VideosButton);
}

void CMainForm::FillMediaLibraryTable(QList<PRTranMusicNode*>* list, QTableWidget* table, qint64* total,
                                      QProgressBar* bar, QLabel* label, QPushButton* button)
{
    const quint64 generation = m_nPageGeneration;
    CAppHelper* helper = CAppHelper::Instance();
    // The total is that of the records the table lists: a second read adds
    // its records to the lists, and each record counts once.
    qint64 sum = 0;
    {
        TableFillGuard guard(table);
        table->setRowCount(list->size());
        for (int i = 0; i < list->size(); ++i) {
            QCoreApplication::processEvents();
            if (PanelStopped(generation) || i >= table->rowCount() || i >= list->size())
                break;
            const PRTranMusicNode* record = list->at(i);
            QTableWidgetItem* const cells[] = {
                new QTableWidgetItem(record->GetTitle()), new QTableWidgetItem(record->GetArtist()),
                new QTableWidgetItem(record->GetAlbum()), DurationItem(record->GetDuration()),
                SizeItem(record->GetSizeText(), record->GetSize()), new QTableWidgetItem(record->GetPath()),
                new QTableWidgetItem(QString::number(i))};
            for (int c = 0; c <= kMediaTableIndexColumn; ++c)
                table->setItem(i, c, cells[c]);
            sum += qint64(record->GetSize());
            *total = sum;
            bar->setValue(int((qint64(i) + 1) * 100 / list->size()));
            label->setText(helper->SizeText(quint64(qMax<qint64>(*total, 0))));
        }
    }
    if (*total > 0)
        button->setEnabled(true);
}

void CMainForm::ScanPhotoFolders(const QString& strFolder, const QString& strPattern, const QString& strAlbum)
{
    QVector<UserDataListing> listings;
    if (!m_pAfcService || !ListPanelFolders(PanelListingJob({strFolder}, nullptr), tr("Photos"), &listings)
        || listings.isEmpty())
        return;
    QStringList folders;
    for (const walk::ListedEntry& e : listings.first().entries) {
        if (e.decodable && e.known && e.info.IsDir() && e.name.contains(strPattern))
            folders << QString::fromUtf8(e.path);
    }
    if (!folders.isEmpty())
        ScanPhotoFolderList(folders, strAlbum);
}

void CMainForm::ScanPhotoFolder(const QString& strFolder, const QString& strAlbum)
{
    ScanPhotoFolderList({strFolder}, strAlbum);
}

void CMainForm::ScanPhotoFolderList(const QStringList& folders, const QString& strAlbum)
{
    if (!m_pAfcService)
        return;
    QVector<UserDataListing> listings;
    if (!ListPanelFolders(PanelListingJob(folders, nullptr), tr("Photos"), &listings))
        return;
    CAppHelper* helper = CAppHelper::Instance();
    for (const UserDataListing& listing : listings) {
        for (const walk::ListedEntry& e : listing.entries) {
            // The entry's type is not looked at: a sub-folder is a record too.
            if (!e.decodable || !e.known || walk::IsSkippedPhotoName(e.name))
                continue;
            auto* record = new DiskManagerPhotoInfo();
            record->m_strFileName = e.name;
            record->m_strAlbum = strAlbum;
            record->m_nSize = walk::SizeU64(e.info.sizeText);
            record->m_strSize = helper->SizeText(record->m_nSize);
            record->m_strPath = QString::fromUtf8(e.path);
            m_nPhotoSize += qint64(record->m_nSize);
            m_listPhotoInfo->append(record);
        }
    }
}

quint64 CMainForm::GetAppSizeFromMetadata(const QString& strAppFolder)
{
    if (!m_pAfcService || m_strTempOtherDir.isEmpty())
        return 0;
    const QString local = m_strTempOtherDir + QStringLiteral("/iTunesMetadata.plist");
    if (!FetchPanelFile(strAppFolder + QStringLiteral("/iTunesMetadata.plist"), local, nullptr, tr("App metadata"),
                        plist::kMaxBytes))
        return 0;

    TiXmlDocument doc;
    QString error;
    if (!plist::Load(local, &doc, &error))
        return 0;
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* top = root ? root->FirstChildElement() : nullptr;
    if (!top)
        return 0;
    for (const TiXmlElement* child = top->FirstChildElement(); child; child = child->NextSiblingElement()) {
        QCoreApplication::processEvents();
        if (QString::fromUtf8(child->Value()) != QLatin1String("dict"))
            continue;
        for (const TiXmlElement* e = child->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (plist::Text(e).compare(QLatin1String("file-size"), Qt::CaseInsensitive) != 0)
                continue;
            const TiXmlElement* value = e->NextSiblingElement();
            if (!value)
                break;
            const QString text = plist::Text(value);
            return text.isEmpty() ? 0 : text.toULongLong();
        }
    }
    return 0;
}

void CMainForm::CalcDeviceDirSize(AfcService* service, const QString& strFolder, qint64& nTotal)
{
    ForEachListedFile(service, strFolder, tr("The folder %1").arg(strFolder),
                      [&](const walk::ListedEntry& e) { nTotal += qint64(walk::SizeU64(e.info.sizeText)); });
}

QString CMainForm::ScanAppBundles(AfcService* service)
{
    ListingJob job;
    job.service.Set(service);
    job.folders << QByteArray("/");
    job.levels = 0;
    QVector<UserDataListing> listings;
    if (!service || !ListPanelFolders(std::move(job), tr("App bundles"), &listings) || listings.isEmpty())
        return QStringLiteral("Unkown");
    for (const walk::ListedEntry& e : listings.first().entries) {
        if (e.decodable && e.name.contains(QLatin1String(".app")))
            return QLatin1Char('/') + e.name;
    }
    return QStringLiteral("/");
}

void CMainForm::CopyPhotoThumbs()
{
    m_listThumbNames.clear();
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    ListingJob job = PanelListingJob({QStringLiteral("/DCIM/.THMB")}, nullptr);
    job.levels = 1;
    QVector<UserDataListing> listings;
    if (!ListPanelFolders(std::move(job), tr("Photo thumbnails"), &listings))
        return;
    // The thumbnails go to the device's private "/Photo" folder under a
    // name made safe; one that is there already is not copied again. The
    // copies run on the file worker, one batch for all.
    m_pUseDataOperThread->ClearBatch();
    for (const UserDataListing& listing : listings) {
        if (listing.depth != 1)
            continue;
        for (const walk::ListedEntry& e : listing.entries) {
            if (!e.decodable || !e.known || e.info.IsDir())
                continue;
            const QString local = m_strTempPhotoDir.isEmpty()
                                      ? QString()
                                      : CheckedJoin(m_strTempPhotoDir, SafePathComponent(e.name));
            if (!local.isEmpty() && !QFileInfo::exists(local)) {
                m_pUseDataOperThread->SetAfcService(afc);
                m_pUseDataOperThread->SetDevicePath(QString::fromUtf8(e.path));
                m_pUseDataOperThread->SetLocalPath(local);
                m_pUseDataOperThread->SetDeleteMode(false);
                m_pUseDataOperThread->AddToBatch();
            }
            m_listThumbNames.append(e.name);
        }
    }
    if (m_pUseDataOperThread->BatchSize() > 0) {
        const FileLoopResult result = RunFolderWalk(m_pUseDataOperThread, false, tr("Photo thumbnails"));
        m_pUseDataOperThread->ClearBatch();
        ReportFolderWalk(result, false);
    }
}

} // namespace amd
