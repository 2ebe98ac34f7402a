// The window's own readers of device data: the media-library reader that
// fills the Disk Manager's music and video lists from a PC copy of the
// library, and the older photo, app-size, folder-size, bundle and thumbnail
// scans. The Disk Manager's live data comes from its scan thread; these run
// on the GUI thread, through the window's file service, and end at the stop
// flag.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/PlistDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <sqlite3.h>
#include <tinyxml.h>

namespace amd {

namespace {

constexpr int kMediaTableIndexColumn = 6;

} // namespace

// The four lookups bind their ids as parameters: an id read from the
// database never becomes part of the SQL text.
void CMainForm::QueryMediaItemIds(sqlite3* db, const QString& strItemId, PRTranMusicNode* record)
{
    media::LookupItemPids(db, strItemId, record);
}

QString CMainForm::QueryAlbumName(sqlite3* db, const QString& strAlbumId)
{
    return media::LookupAlbum(db, strAlbumId);
}

QString CMainForm::QueryArtistName(sqlite3* db, const QString& strArtistId)
{
    return media::LookupArtist(db, strArtistId);
}

QString CMainForm::QueryItemPath(sqlite3* db, const QString& strItemId)
{
    return media::LookupBaseLocation(db, strItemId);
}

void CMainForm::LoadMediaLibrary(const QString& strDatabase)
{
    if (!QFileInfo(strDatabase).isFile())
        return;
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    const quint64 generation = m_nPageGeneration;
    // The one reader of the library, with its guards against a damaged or
    // hostile copy; the page's own stop ends it between two rows.
    std::atomic<bool> stop{false};
    media::ReadLibrary(
        afc.get(), strDatabase, false,
        [&](PRTranMusicNode* record) {
            QCoreApplication::processEvents();
            if (PanelStopped(generation))
                stop.store(true);
            if (!stop.load() && record->GetKind() == QLatin1String("Music") && !record->GetPath().isEmpty())
                m_listMusic->append(record);
            else if (!stop.load() && record->GetKind() == QLatin1String("Video") && !record->GetPath().isEmpty())
                m_listVideo->append(record);
            else
                delete record;
        },
        nullptr, &stop);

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
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    const quint64 generation = m_nPageGeneration;
    QStringList names;
    if (!walk::List(afc.get(), strFolder.toUtf8(), &names))
        return;
    for (const QString& name : names) {
        if (!name.contains(strPattern))
            continue;
        QCoreApplication::processEvents();
        if (PanelStopped(generation))
            return;
        ScanPhotoFolder(strFolder + QLatin1Char('/') + name, strAlbum);
        if (PanelStopped(generation))
            return;
    }
}

void CMainForm::ScanPhotoFolder(const QString& strFolder, const QString& strAlbum)
{
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    const quint64 generation = m_nPageGeneration;
    CAppHelper* helper = CAppHelper::Instance();
    QStringList names;
    if (!walk::List(afc.get(), strFolder.toUtf8(), &names))
        return;
    for (const QString& name : names) {
        const QStringList parts = name.split(QLatin1Char('.'));
        if (parts.size() >= 2) {
            const QString last = parts.last().toLower();
            if (last == QLatin1String("mov") || last == QLatin1String("misc"))
                continue;
        }
        const QString path = strFolder.size() == 1 ? strFolder + name : strFolder + QLatin1Char('/') + name;
        QCoreApplication::processEvents();
        if (PanelStopped(generation))
            return;
        walk::EntryInfo info;
        if (!walk::Info(afc.get(), path.toUtf8(), &info))
            continue;
        auto* record = new DiskManagerPhotoInfo();
        record->m_strFileName = name;
        record->m_strAlbum = strAlbum;
        record->m_nSize = walk::SizeU64(info.sizeText);
        record->m_strSize = helper->SizeText(record->m_nSize);
        record->m_strPath = path;
        m_nPhotoSize += qint64(record->m_nSize);
        m_listPhotoInfo->append(record);
        QCoreApplication::processEvents();
        if (PanelStopped(generation))
            return;
    }
}

quint64 CMainForm::GetAppSizeFromMetadata(const QString& strAppFolder)
{
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc || m_strTempOtherDir.isEmpty())
        return 0;
    const QString local = m_strTempOtherDir + QStringLiteral("/iTunesMetadata.plist");
    if (!CopyDeviceFileForPreview(afc.get(), strAppFolder + QStringLiteral("/iTunesMetadata.plist"), local,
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
    CalcDeviceDirSizeWalk(service, strFolder, nTotal, 0);
}

void CMainForm::CalcDeviceDirSizeWalk(AfcService* service, const QString& strFolder, qint64& nTotal, int depth)
{
    if (!service)
        return;
    const quint64 generation = m_nPageGeneration;
    QStringList names;
    if (!walk::List(service, strFolder.toUtf8(), &names))
        return;
    for (const QString& name : names) {
        QCoreApplication::processEvents();
        if (PanelStopped(generation))
            return;
        const QString path = strFolder + QLatin1Char('/') + name;
        walk::EntryInfo info;
        if (!walk::Info(service, path.toUtf8(), &info))
            continue;
        if (!info.IsDir())
            nTotal += qint64(walk::SizeU64(info.sizeText));
        else if (depth < walk::kMaxDepth)
            CalcDeviceDirSizeWalk(service, path, nTotal, depth + 1);
    }
}

QString CMainForm::ScanAppBundles(AfcService* service)
{
    QStringList names;
    if (!service || !walk::List(service, QByteArray("/"), &names))
        return QStringLiteral("Unkown");
    for (const QString& name : names) {
        if (name.contains(QLatin1String(".app")))
            return QLatin1Char('/') + name;
    }
    return QStringLiteral("/");
}

void CMainForm::CopyPhotoThumbs()
{
    m_listThumbNames.clear();
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    const quint64 generation = m_nPageGeneration;
    const QString root = QStringLiteral("/DCIM/.THMB");
    QStringList folders;
    if (!walk::List(afc.get(), root.toUtf8(), &folders))
        return;
    for (const QString& folder : folders) {
        const QString sub = root + QLatin1Char('/') + folder;
        QStringList files;
        if (!walk::List(afc.get(), sub.toUtf8(), &files))
            return;
        for (const QString& file : files) {
            QCoreApplication::processEvents();
            if (PanelStopped(generation))
                return;
            // The thumbnails go to the device's private "/Photo" folder under
            // a name made safe; one that is there already is not copied again.
            const QString local = m_strTempPhotoDir.isEmpty()
                                      ? QString()
                                      : CheckedJoin(m_strTempPhotoDir, SafePathComponent(file));
            if (!local.isEmpty() && !QFileInfo::exists(local))
                CopyDeviceFileForPreview(afc.get(), sub + QLatin1Char('/') + file, local);
            m_listThumbNames.append(file);
        }
    }
}

} // namespace amd
