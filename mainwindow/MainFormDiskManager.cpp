// The Disk Manager page: the scan started from the Device Status page, the
// overview of the seven kinds, and the photo, music, video, book, user-app,
// system-app and user-data pages with their previews, exports and removals.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/EventPump.h"
#include "mainwindow/MainFormListing.h"

#include "backup/ReaderSupport.h"

#include "device/AppService.h"
#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/UserDataWalkThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <utility>

namespace amd {

namespace {

// The scan thread's signals, one bit each.
enum : unsigned {
    kSigPhotoNode = 1u << 0,
    kSigPhotoFinish = 1u << 1,
    kSigMediaNode = 1u << 2,
    kSigMediaFinish = 1u << 3,
    kSigBookNode = 1u << 4,
    kSigBookFinish = 1u << 5,
    kSigUserAppNode = 1u << 6,
    kSigSystemAppNode = 1u << 7,
    kSigAppFinish = 1u << 8,
    kSigAll = (1u << 9) - 1,
};

// The kinds a scan request asks for, one bit each.
enum : unsigned {
    kKindPhotos = 1u << 0,
    kKindMedia = 1u << 1,
    kKindBooks = 1u << 2,
    kKindApps = 1u << 3,
    kKindAll = kKindPhotos | kKindMedia | kKindBooks | kKindApps,
};

// The hidden Index column of each table.
constexpr int kPhotoIndexColumn = 5;
constexpr int kMediaIndexColumn = 6;
constexpr int kBookIndexColumn = 5;
constexpr int kUserAppIndexColumn = 5;
constexpr int kSystemAppIndexColumn = 6;
// The user-data table has four columns in the form; a fifth, hidden one holds
// the row's position in the listed folder's entries, as in the other tables.
constexpr int kUserDataIndexColumn = 4;

const char* const kBooksRoot = "/Books/Purchases";
const char* const kFolderIcon = ":Skin/Folder.png";

template <typename T>
T* RecordAt(const QList<T*>* list, int position)
{
    if (!list || position < 0 || position >= list->size())
        return nullptr;
    return list->at(position);
}

// The record position held by the Index cell of the clicked item's row; -1
// when the row has none.
int IndexOfRow(QTableWidgetItem* item, int indexColumn)
{
    if (!item || !item->tableWidget())
        return -1;
    QTableWidgetItem* index = item->tableWidget()->item(item->row(), indexColumn);
    if (!index)
        return -1;
    bool ok = false;
    const int position = index->text().toInt(&ok);
    return ok ? position : -1;
}

QString SizeText(qint64 bytes)
{
    return CAppHelper::Instance()->SizeText(bytes > 0 ? quint64(bytes) : 0);
}

// A cell of a record's text: it shares the record's string, in memory of
// its own (twbackup::NewTextItem).
QTableWidgetItem* Cell(const QString& text)
{
    return twbackup::NewTextItem(text);
}

// The cells of a photo's row, in column order, the Index last.
QVector<QTableWidgetItem*> PhotoCells(const DiskManagerPhotoInfo* info, int position,
                                      twbackup::RepeatedTextItems* albums)
{
    return {Cell(info->m_strFileName),
            albums->New(info->m_strAlbum),
            twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)),
            Cell(info->m_strExtra),
            Cell(info->m_strPath),
            twbackup::NewOwnTextItem(QString::number(position))};
}

// A book's device folder must lie strictly inside the purchases folder: a
// list entry pointing elsewhere could otherwise export or delete any folder.
bool IsBookFolder(const QString& path)
{
    const QString root = QLatin1String(kBooksRoot);
    return !path.isEmpty() && path == QDir::cleanPath(path) && path != root && IsInsideRoot(root, path);
}

} // namespace

// Uninstalls one user app through a fresh installation-service connection,
// off the GUI thread, so that the shared loop waits for it like for a copy.
class CMainForm::CDiskAppUninstallThread : public CFileOperThreadBase {
public:
    CDiskAppUninstallThread() = default;
    ~CDiskAppUninstallThread() override { wait(); }

    void SetJob(int deviceIndex, CFStringRef bundleId)
    {
        m_nDeviceIndex = deviceIndex;
        m_bundleId = bundleId;
        ResetOutcome();
    }

protected:
    void run() override
    {
        BeginRun();
        int rc = kOperFailed;
        if (m_bundleId) {
            std::unique_ptr<AppService> service(new AppService());
            rc = service->Init(m_nDeviceIndex);
            if (rc == 0)
                rc = service->Uninstall(m_bundleId);
        }
        if (rc != 0)
            CountFailure(rc);
        FinishRun(rc == 0 ? kOperOk : rc);
    }

private:
    int m_nDeviceIndex = -1;
    CFStringRef m_bundleId = nullptr;
};

// ---------------------------------------------------------------------------
// Scan start
// ---------------------------------------------------------------------------

void CMainForm::DisableDiskManagerArrows(unsigned nKinds)
{
    // Only the kinds being scanned anew: the others keep their rows, and
    // their tiles the way into them.
    const struct {
        unsigned kind;
        QPushButton* arrow;
    } arrows[] = {{kKindPhotos, ui.frame_DiskManager_PhotoButton},    {kKindMedia, ui.frame_DiskManager_MusicButton},
                  {kKindMedia, ui.frame_DiskManager_VideosButton},    {kKindBooks, ui.frame_DiskManager_BooksButton},
                  {kKindApps, ui.frame_DiskManager_UserAppsButton}, {kKindApps, ui.frame_DiskManager_SystemAppsButton}};
    for (const auto& a : arrows)
        if (nKinds & a.kind)
            a.arrow->setEnabled(false);
}

void CMainForm::DiskManagerKindScan(unsigned nKinds, unsigned nSignals)
{
    if (IsLoopRunning())
        return;
    HideAllPages();
    ui.frame_DiskManager->show();
    ShowDiskManagerPage(1);
    // No way into a kind while it is scanned; each fill opens its own.
    DisableDiskManagerArrows(nKinds);
    RequestDiskScan(nKinds, nSignals);
}

// A run under way cannot take a second start; the request waits for its end
// (so no record of it lands in a list cleared for the next one).
void CMainForm::RequestDiskScan(unsigned nKinds, unsigned nSignals)
{
    m_nDiskScanPendingKinds |= nKinds;
    m_nDiskScanPendingSignals |= nSignals;
    if (!m_bDiskScanRunning)
        StartPendingDiskScan();
}

void CMainForm::StartPendingDiskScan()
{
    const unsigned kinds = m_nDiskScanPendingKinds;
    const unsigned signalMask = m_nDiskScanPendingSignals;
    m_nDiskScanPendingKinds = 0;
    m_nDiskScanPendingSignals = 0;
    if (kinds == 0 || m_bClosing)
        return;

    // One kind is scanned on its own; several are scanned all together, and
    // then every list is refilled.
    int type = CScanDiskManagerThread::kScanAll;
    switch (kinds) {
    case kKindPhotos:
        type = CScanDiskManagerThread::kScanPhotos;
        break;
    case kKindMedia:
        type = CScanDiskManagerThread::kScanMusicVideo;
        break;
    case kKindBooks:
        type = CScanDiskManagerThread::kScanBooks;
        break;
    case kKindApps:
        type = CScanDiskManagerThread::kScanApps;
        break;
    default:
        break;
    }
    const bool all = type == CScanDiskManagerThread::kScanAll;
    if (all || (kinds & kKindPhotos))
        ClearPhotoList();
    if (all || (kinds & kKindMedia))
        ClearMusicVideoList();
    if (all || (kinds & kKindBooks))
        ClearBookList();
    if (all || (kinds & kKindApps))
        ClearAppList();

    if (!m_pScanDiskManagerThread) {
        m_pScanDiskManagerThread = new CScanDiskManagerThread(this);
        connect(m_pScanDiskManagerThread, &QThread::finished, this, [this] { OnDiskScanThreadFinished(); });
    }
    ConnectDiskScanSignals(all ? kSigAll : signalMask);
    m_pScanDiskManagerThread->SetScanType(type);
    m_pScanDiskManagerThread->SetWorkFolder(m_strTempOtherDir);
    m_pScanDiskManagerThread->SetIconFolder(m_strTempAppDir);
    // Also clears the thread's stop flag: a detach during an earlier scan
    // does not stop this one.
    m_pScanDiskManagerThread->SetDevice(m_pAfcService, m_nDeviceIndex);
    m_pScanDiskManagerThread->SetStop(false);
    m_bDiskScanRunning = true;
    m_bDiskScanDropping = false;
    m_pScanDiskManagerThread->start(QThread::InheritPriority);
}

void CMainForm::ConnectDiskScanSignals(unsigned nSignals)
{
    using T = CScanDiskManagerThread;
    T* scan = m_pScanDiskManagerThread;
    const unsigned missing = nSignals & ~m_nDiskScanConnected;
    if (missing & kSigPhotoNode)
        connect(scan, &T::signalDiskManagerPhotoInfoNode, this, [this](DiskManagerPhotoInfo* pInfo) {
            PostPhotoRecord(pInfo);
        }, Qt::DirectConnection);
    if (missing & kSigPhotoFinish)
        connect(scan, &T::signalDiskManagerPhotoInfoFinish, this, &CMainForm::Respone_DiskManager_ScanPhoto);
    if (missing & kSigMediaNode)
        connect(scan, &T::signalDiskManagerMusicVideoNode, this, &CMainForm::ResponeDiskManagerMusicVideoNode);
    if (missing & kSigMediaFinish)
        connect(scan, &T::signalDiskManagerMusicVideoFinish, this, &CMainForm::Respone_DiskManager_ScanMusicVideo);
    if (missing & kSigBookNode)
        connect(scan, &T::signalDiskManagerBookNode, this, &CMainForm::ResponeDiskManagerBookNode);
    if (missing & kSigBookFinish)
        connect(scan, &T::signalDiskManagerBookFinish, this, &CMainForm::Respone_DiskManager_ScanBook);
    if (missing & kSigUserAppNode)
        connect(scan, &T::signalDiskManagerUserAppNode, this, &CMainForm::ResponeDiskManagerUserAppNode);
    if (missing & kSigSystemAppNode)
        connect(scan, &T::signalDiskManagerSystemAppNode, this, &CMainForm::ResponeDiskManagerSystenAppNode);
    if (missing & kSigAppFinish)
        connect(scan, &T::signalDiskManagerUserSystemAppFinish, this, &CMainForm::Respone_DiskManager_ScanApp);
    m_nDiskScanConnected |= missing;
}

// Queued behind every record and finish of the run, so everything the run
// sent has been handled (or dropped) by now.
void CMainForm::OnDiskScanThreadFinished()
{
    if (!m_pScanDiskManagerThread)
        return;
    // The signal comes a moment before the thread has really ended; a start
    // in that moment would be ignored.
    m_pScanDiskManagerThread->wait();
    m_bDiskScanRunning = false;
    m_bDiskScanDropping = false;
    if (m_nDiskScanPendingKinds != 0)
        StartPendingDiskScan();
}

void CMainForm::ResponeTopFrame_Device_PhotoButton()
{
    DiskManagerKindScan(kKindPhotos, kSigPhotoNode | kSigPhotoFinish);
}

void CMainForm::ResponeTopFrame_Device_MusicButton()
{
    DiskManagerKindScan(kKindMedia, kSigMediaNode | kSigMediaFinish);
}

void CMainForm::ResponeTopFrame_Device_VideoButton()
{
    ResponeTopFrame_Device_MusicButton();
}

void CMainForm::ResponeTopFrame_Device_BookButton()
{
    DiskManagerKindScan(kKindBooks, kSigBookNode | kSigBookFinish);
}

void CMainForm::ResponeTopFrame_Device_UserAppButton()
{
    DiskManagerKindScan(kKindApps, kSigUserAppNode | kSigAppFinish);
}

void CMainForm::ResponeTopFrame_Device_SystemAppButton()
{
    DiskManagerKindScan(kKindApps, kSigSystemAppNode | kSigAppFinish);
}

// User data is a walk of its own (LoadUserDataDir); the scan thread has no
// part in it.
void CMainForm::ResponeTopFrame_Device_UserDataButton()
{
    if (IsLoopRunning())
        return;
    HideAllPages();
    ui.frame_DiskManager->show();
    ShowDiskManagerPage(1);
    LoadUserDataTree();
}

// The full scan: every kind in turn, then the user-data tree (after the apps).
void CMainForm::ResponeTopBotton_DiskManagerScan()
{
    if (IsLoopRunning())
        return;
    DisableDiskManagerArrows();
    ShowDiskManagerPage(1);
    RequestDiskScan(kKindAll, kSigAll);
}

// ---------------------------------------------------------------------------
// Records and fills
// ---------------------------------------------------------------------------

// Called on the scan thread: only the inbox is touched here. A record that
// finds no take due asks the window for one; that request is queued behind
// nothing the thread sends later (its finish comes after it).
void CMainForm::PostPhotoRecord(DiskManagerPhotoInfo* pInfo)
{
    bool ask = false;
    {
        std::lock_guard<std::mutex> lock(m_photoInboxLock);
        m_photoInbox.append(pInfo);
        ask = !m_bPhotoTakeDue;
        m_bPhotoTakeDue = true;
    }
    if (ask)
        QMetaObject::invokeMethod(this, [this] { TakePhotoRecords(); }, Qt::QueuedConnection);
}

void CMainForm::TakePhotoRecords(bool bAtEnd)
{
    // A scan thread faster than the window fills the inbox with tens of
    // thousands of records between two turns; their cells are made a
    // slice at a time.
    constexpr qint64 kSliceMs = 8;
    constexpr int kCheckEvery = 64;
    QVector<DiskManagerPhotoInfo*> records;
    {
        std::lock_guard<std::mutex> lock(m_photoInboxLock);
        records.swap(m_photoInbox);
        // Nothing came since the last take: the next record asks again.
        if (records.isEmpty() && !bAtEnd) {
            m_bPhotoTakeDue = false;
            return;
        }
    }
    QElapsedTimer slice;
    slice.start();
    int taken = 0;
    for (; taken < records.size(); ++taken) {
        if (!bAtEnd && taken % kCheckEvery == 0 && taken > 0 && slice.elapsed() >= kSliceMs)
            break;
        DiskManagerPhotoInfo* pInfo = records[taken];
        if (!pInfo)
            continue;
        if (m_bDiskScanDropping) {
            delete pInfo;
            continue;
        }
        m_listPhotoInfo->append(pInfo);
        if (!bAtEnd)
            PreparePhotoRow(pInfo, m_listPhotoInfo->size() - 1);
    }
    // The end takes everything; a take still due finds the inbox empty.
    if (bAtEnd)
        return;
    if (taken < records.size()) {
        // The rest goes back in front of what came meanwhile.
        records.remove(0, taken);
        std::lock_guard<std::mutex> lock(m_photoInboxLock);
        records += m_photoInbox;
        m_photoInbox.swap(records);
    }
    // The next take follows on a timer, not as a posted event: a stream of
    // posted events keeps the window's timers from their turns.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { TakePhotoRecords(); });
}

void CMainForm::ResponeDiskManagerPhotoInfoNode(DiskManagerPhotoInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_bDiskScanDropping) {
        delete pInfo;
        return;
    }
    m_listPhotoInfo->append(pInfo);
    PreparePhotoRow(pInfo, m_listPhotoInfo->size() - 1);
}

// The window waits on the scan while the records come in: the cells made
// now cost the fill at the scan's end nothing but their placing.
void CMainForm::PreparePhotoRow(const DiskManagerPhotoInfo* info, int position)
{
    // Records that came another way have their cells made by the fill.
    if (position != m_preparedPhotoRows.size())
        return;
    if (!m_pPreparedPhotoAlbums)
        m_pPreparedPhotoAlbums.reset(new twbackup::RepeatedTextItems);
    PreparedPhotoRow row;
    row.record = info;
    row.cells = PhotoCells(info, position, m_pPreparedPhotoAlbums.get());
    m_preparedPhotoRows.append(row);
}

void CMainForm::FreePreparedPhotoRows()
{
    if (!m_preparedPhotoRows.isEmpty()) {
        auto rows = std::make_shared<QVector<PreparedPhotoRow>>();
        rows->swap(m_preparedPhotoRows);
        Disposer().Add(rows->size(), [rows](int i) { qDeleteAll((*rows)[i].cells); });
    }
    m_pPreparedPhotoAlbums.reset();
}

void CMainForm::ResponeDiskManagerMusicVideoNode(PRTranMusicNode* pNode, bool bMusic)
{
    if (!pNode)
        return;
    if (m_bDiskScanDropping) {
        delete pNode;
        return;
    }
    (bMusic ? m_listMusic : m_listVideo)->append(pNode);
}

void CMainForm::ResponeDiskManagerBookNode(DiskManagerBooksInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_bDiskScanDropping) {
        delete pInfo;
        return;
    }
    m_listBooks->append(pInfo);
}

void CMainForm::ResponeDiskManagerUserAppNode(DiskManagerUserAppInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_bDiskScanDropping) {
        delete pInfo;
        return;
    }
    m_nUserAppSize += qint64(pInfo->m_nSize);
    ui.frame_DiskManager_UserAppsLabel->setText(SizeText(m_nUserAppSize));
    m_listUserApp->append(pInfo);
    if (m_listUserApp->size() > 5)
        ui.frame_DiskManager_UserAppsProgress->setValue(30);
}

void CMainForm::ResponeDiskManagerSystenAppNode(DiskManagerSystemAppInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_bDiskScanDropping) {
        delete pInfo;
        return;
    }
    // The kind's total is what the apps take, as for the user apps.
    m_nSystemAppSize += qint64(pInfo->m_nSize);
    ui.frame_DiskManager_SystemAppsLabel->setText(SizeText(m_nSystemAppSize));
    m_listSystemApp->append(pInfo);
    if (m_listSystemApp->size() > 5)
        ui.frame_DiskManager_SystemAppsProgress->setValue(40);
}

CMainForm::DiskFill CMainForm::FillDiskKindRows(quint64 nGeneration, QTableWidget* pTable, int n, int nIndexColumn,
                                                QProgressBar* pBar, bool bStopFlag, const std::function<bool(int)>& fnRow,
                                                QLabel* pLabel, const qint64* pTotal)
{
    // Whoever took the page from the fill (a reset for the phone's leave, a
    // new scan of the kind, the close) emptied the table as it stands: the
    // fill puts nothing back, neither rows nor a total.
    auto pageGone = [&] { return m_bClosing || nGeneration != m_nDiskListGeneration; };
    if (pageGone())
        return DiskFill::PageGone;
    TableFillGuard guard(pTable);
    pTable->setRowCount(n);
    int filled = 0;
    auto show = [&] {
        if (filled == 0)
            return;
        pBar->setValue(filled * 100 / n);
        if (pLabel && pTotal)
            pLabel->setText(SizeText(*pTotal));
    };
    EventPump events;
    // What came in before the fill is handled before its first row.
    events.PumpNow();
    if (pageGone())
        return DiskFill::PageGone;
    FillNotices notices(pTable);
    for (int i = 0; i < n; ++i) {
        if (events.Due()) {
            show();
            notices.Release(i);
            events.PumpNow();
            if (pageGone())
                return DiskFill::PageGone;
            notices.Hold();
        }
        if ((bStopFlag && m_bStop) || !fnRow(i)) {
            // No empty rows are left behind: a row without its Index is useless.
            notices.Release(i);
            pTable->setRowCount(i);
            show();
            return DiskFill::CutShort;
        }
        if (!pTable->item(i, nIndexColumn))
            pTable->setItem(i, nIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
        filled = i + 1;
    }
    show();
    return DiskFill::Filled;
}

void CMainForm::Respone_DiskManager_ScanPhoto()
{
    // Every record of the run came before its finish; the fill makes the
    // cells of those still waiting.
    TakePhotoRecords(true);
    if (m_bDiskScanDropping)
        return;
    QTableWidget* table = ui.frame_DiskManager_PhotoTableWidget;
    // Every photo of a folder shows the same album.
    twbackup::RepeatedTextItems albums;
    const DiskFill fill = FillDiskKindRows(m_nDiskListGeneration, table, m_listPhotoInfo->size(), kPhotoIndexColumn,
                     ui.frame_DiskManager_PhotoProgress, false, [this, table, &albums](int i) {
                         const DiskManagerPhotoInfo* info = RecordAt(m_listPhotoInfo, i);
                         if (!info)
                             return false;
                         const bool prepared =
                             i < m_preparedPhotoRows.size() && m_preparedPhotoRows[i].record == info;
                         QVector<QTableWidgetItem*> made;
                         QVector<QTableWidgetItem*>& cells =
                             prepared ? m_preparedPhotoRows[i].cells : (made = PhotoCells(info, i, &albums));
                         for (int c = 0; c < cells.size(); ++c)
                             table->setItem(i, c, std::exchange(cells[c], nullptr));
                         m_nPhotoSize += qint64(info->m_nSize);
                         return true;
                     },
                     ui.frame_DiskManager_PhotoLabel, &m_nPhotoSize);
    // Whatever the fill did not take (it was cut short) goes.
    FreePreparedPhotoRows();
    if (fill == DiskFill::PageGone)
        return;
    if (m_nPhotoSize > 0)
        ui.frame_DiskManager_PhotoButton->setEnabled(true);
    if (m_pScanDiskManagerThread) {
        const QString lacks = m_pScanDiskManagerThread->PhotoUnread().Text(LeftPhoneName());
        EndDiskKind(ui.frame_DiskManager_PhotoLabel, ui.frame_DiskManager_PhotoProgress, table, m_nPhotoSize, lacks);
        ReportUnread(tr("Photos"), lacks);
    }
}

QString CMainForm::DiskKindLacks(const walk::Unread& unread, const QString& problem, bool bFilled) const
{
    QStringList parts;
    if (!problem.isEmpty())
        parts << problem;
    const QString left = LeftPhoneName();
    const QString text = unread.Text(left);
    if (!text.isEmpty())
        parts << text;
    else if (!bFilled && problem.isEmpty())
        // Read in full, but the list was cut short as it was shown.
        parts << walk::Unread::TextFor({}, 0, false, true, left);
    return parts.join(QLatin1Char(' '));
}

bool CMainForm::DiskPageResetSince(quint64 nResets) const
{
    return m_bClosing || nResets != m_nDiskPageResets;
}

void CMainForm::EndDiskKind(QLabel* pLabel, QProgressBar* pBar, QTableWidget* pTable, qint64 nTotal,
                            const QString& strLacks)
{
    EndWalkTotal(pLabel, pBar, nTotal, strLacks.isEmpty());
    SetListLacks(pTable, strLacks);
}

// One of the two media walks.
CMainForm::DiskFill CMainForm::FillMusicVideoTable(QList<PRTranMusicNode*>* pList, QTableWidget* pTable,
                                                   qint64* pTotal, QProgressBar* pBar, QLabel* pLabel)
{
    // Artists and albums come over and over.
    twbackup::RepeatedTextItems artists, albums;
    return FillDiskKindRows(m_nDiskListGeneration, pTable, pList->size(), kMediaIndexColumn, pBar, true, [&](int i) {
        const PRTranMusicNode* node = RecordAt(pList, i);
        if (!node)
            return false;
        pTable->setItem(i, 0, Cell(node->GetTitle()));
        pTable->setItem(i, 1, artists.New(node->GetArtist()));
        pTable->setItem(i, 2, albums.New(node->GetAlbum()));
        pTable->setItem(i, 3, DurationItem(node->GetDuration()));
        pTable->setItem(i, 4, twbackup::NewValueItem(node->GetSizeText(), double(node->GetSize())));
        pTable->setItem(i, 5, Cell(node->GetPath()));
        *pTotal += qint64(node->GetSize());
        return true;
    }, pLabel, pTotal);
}

void CMainForm::Respone_DiskManager_ScanMusicVideo()
{
    if (m_bDiskScanDropping)
        return;
    const DiskFill musicFill = FillMusicVideoTable(m_listMusic, ui.frame_DiskManager_MusicTableWidget, &m_nMusicSize,
                                                   ui.frame_DiskManager_MusicProgress, ui.frame_DiskManager_MusicLabel);
    if (musicFill == DiskFill::PageGone || !m_pScanDiskManagerThread)
        return;
    const bool musicDone = musicFill == DiskFill::Filled;
    if (m_nMusicSize > 0)
        ui.frame_DiskManager_MusicButton->setEnabled(true);
    const DiskFill videoFill =
        musicDone ? FillMusicVideoTable(m_listVideo, ui.frame_DiskManager_VideosTableWidget, &m_nVideoSize,
                                        ui.frame_DiskManager_VideosProgress, ui.frame_DiskManager_VideosLabel)
                  : DiskFill::CutShort;
    if (videoFill == DiskFill::PageGone)
        return;
    const bool videoDone = videoFill == DiskFill::Filled;
    if (m_nVideoSize > 0)
        ui.frame_DiskManager_VideosButton->setEnabled(true);
    // A library not copied, damaged or cut short leaves both kinds without
    // their mark; a file the phone gave no answer for only its own kind.
    const QString problem = m_pScanDiskManagerThread->MediaLibraryProblem();
    const QString music = DiskKindLacks(m_pScanDiskManagerThread->MusicUnread(), problem, musicDone);
    const QString videos = DiskKindLacks(m_pScanDiskManagerThread->VideoUnread(), problem, videoDone);
    EndDiskKind(ui.frame_DiskManager_MusicLabel, ui.frame_DiskManager_MusicProgress,
                ui.frame_DiskManager_MusicTableWidget, m_nMusicSize, music);
    EndDiskKind(ui.frame_DiskManager_VideosLabel, ui.frame_DiskManager_VideosProgress,
                ui.frame_DiskManager_VideosTableWidget, m_nVideoSize, videos);
    QString text = music.isEmpty() || music == videos ? videos : music;
    if (!music.isEmpty() && !videos.isEmpty() && music != videos)
        text = tr("Music: %1 Videos: %2").arg(music, videos);
    ReportUnread(tr("Music and videos"), text);
}

void CMainForm::Respone_DiskManager_ScanBook()
{
    if (m_bDiskScanDropping)
        return;
    QTableWidget* table = ui.frame_DiskManager_BooksTableWidget;
    const DiskFill fill = FillDiskKindRows(m_nDiskListGeneration, table, m_listBooks->size(), kBookIndexColumn,
                     ui.frame_DiskManager_BooksProgress, false, [this, table](int i) {
                         const DiskManagerBooksInfo* info = RecordAt(m_listBooks, i);
                         if (!info)
                             return false;
                         table->setItem(i, 0, Cell(info->m_strName));
                         table->setItem(i, 1, Cell(info->m_strArtist));
                         table->setItem(i, 2, Cell(info->m_strGenre));
                         table->setItem(i, 3, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
                         table->setItem(i, 4, Cell(info->m_strPath));
                         m_nBooksSize += qint64(info->m_nSize);
                         return true;
                     },
                     ui.frame_DiskManager_BooksLabel, &m_nBooksSize);
    if (fill == DiskFill::PageGone || !m_pScanDiskManagerThread)
        return;
    // A book listed without its details is the way into the page too.
    if (m_nBooksSize > 0 || HasVisibleRows(table))
        ui.frame_DiskManager_BooksButton->setEnabled(true);
    const QString lacks = DiskKindLacks(m_pScanDiskManagerThread->BookUnread(),
                                        m_pScanDiskManagerThread->BookListProblem(), fill == DiskFill::Filled);
    EndDiskKind(ui.frame_DiskManager_BooksLabel, ui.frame_DiskManager_BooksProgress, table, m_nBooksSize, lacks);
    ReportUnread(tr("Books"), lacks);
}

void CMainForm::Respone_DiskManager_ScanApp()
{
    if (m_bDiskScanDropping)
        return;
    // One generation for both tables: a new scan during the first leaves the
    // second to it.
    const quint64 generation = m_nDiskListGeneration;
    QTableWidget* userTable = ui.frame_DiskManager_UserAppTableWidget;
    const DiskFill userFill = FillDiskKindRows(generation, userTable, m_listUserApp->size(), kUserAppIndexColumn,
                     ui.frame_DiskManager_UserAppsProgress, false, [this, userTable](int i) {
                         const DiskManagerUserAppInfo* info = RecordAt(m_listUserApp, i);
                         if (!info)
                             return false;
                         userTable->setItem(i, 0, new QTableWidgetItem(info->m_icon, info->m_strName));
                         userTable->setItem(i, 1, Cell(info->m_strVersion));
                         userTable->setItem(i, 2, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
                         userTable->setItem(i, 3,
                                            twbackup::NewValueItem(info->m_strDataSize, double(info->m_nDataSize)));
                         userTable->setItem(i, 4, Cell(info->m_strPath));
                         return true;
                     });
    if (userFill == DiskFill::PageGone)
        return;
    ui.frame_DiskManager_UserAppsButton->setEnabled(HasVisibleRows(userTable));
    QTableWidget* systemTable = ui.frame_DiskManager_SystemAppTableWidget;
    const DiskFill systemFill = FillDiskKindRows(generation, systemTable, m_listSystemApp->size(), kSystemAppIndexColumn,
                     ui.frame_DiskManager_SystemAppsProgress, false, [this, systemTable](int i) {
                         const DiskManagerSystemAppInfo* info = RecordAt(m_listSystemApp, i);
                         if (!info)
                             return false;
                         systemTable->setItem(i, 0, new QTableWidgetItem(info->m_icon, info->m_strName));
                         systemTable->setItem(i, 1, Cell(info->m_strPath));
                         systemTable->setItem(i, 2, Cell(info->m_strVersion));
                         systemTable->setItem(i, 3, Cell(info->m_strType));
                         systemTable->setItem(i, 4, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
                         systemTable->setItem(i, 5,
                                              twbackup::NewValueItem(info->m_strDataSize, double(info->m_nDataSize)));
                         return true;
                     });
    if (systemFill == DiskFill::PageGone || !m_pScanDiskManagerThread)
        return;
    // A scan of the user apps alone leaves the system apps' table empty.
    ui.frame_DiskManager_SystemAppsButton->setEnabled(HasVisibleRows(systemTable));
    // Both kinds come from the one app list: a list the phone did not give
    // is no list of none.
    const walk::Unread& unread = m_pScanDiskManagerThread->AppUnread();
    const QString users = DiskKindLacks(unread, QString(), userFill == DiskFill::Filled);
    const QString systems = DiskKindLacks(unread, QString(), systemFill == DiskFill::Filled);
    EndDiskKind(ui.frame_DiskManager_UserAppsLabel, ui.frame_DiskManager_UserAppsProgress, userTable, m_nUserAppSize,
                users);
    EndDiskKind(ui.frame_DiskManager_SystemAppsLabel, ui.frame_DiskManager_SystemAppsProgress, systemTable,
                m_nSystemAppSize, systems);
    ReportUnread(tr("Apps"), users.isEmpty() ? systems : users);
    if (!m_bClosing)
        LoadUserDataTree();
}

// ---------------------------------------------------------------------------
// Clearing the kinds
// ---------------------------------------------------------------------------

// A kind scanned anew shows nothing of its last scan meanwhile: no rows,
// no total, an empty bar.
void CMainForm::ClearDiskKind(QTableWidget* pTable, QLabel* pLabel, QProgressBar* pBar)
{
    Disposer().TakeRows(pTable);
    SetListLacks(pTable, QString());
    ClearWalkTotal(pLabel);
    pBar->setValue(0);
}

void CMainForm::ClearPhotoList()
{
    ++m_nDiskListGeneration;
    m_nPhotoSize = 0;
    FreePreparedPhotoRows();
    Disposer().TakeRecords(m_listPhotoInfo);
    ClearDiskKind(ui.frame_DiskManager_PhotoTableWidget, ui.frame_DiskManager_PhotoLabel,
                  ui.frame_DiskManager_PhotoProgress);
}

void CMainForm::ClearMusicVideoList()
{
    ++m_nDiskListGeneration;
    m_nMusicSize = 0;
    Disposer().TakeRecords(m_listMusic);
    ClearDiskKind(ui.frame_DiskManager_MusicTableWidget, ui.frame_DiskManager_MusicLabel,
                  ui.frame_DiskManager_MusicProgress);
    m_nVideoSize = 0;
    Disposer().TakeRecords(m_listVideo);
    ClearDiskKind(ui.frame_DiskManager_VideosTableWidget, ui.frame_DiskManager_VideosLabel,
                  ui.frame_DiskManager_VideosProgress);
}

void CMainForm::ClearBookList()
{
    ++m_nDiskListGeneration;
    m_nBooksSize = 0;
    Disposer().TakeRecords(m_listBooks);
    ClearDiskKind(ui.frame_DiskManager_BooksTableWidget, ui.frame_DiskManager_BooksLabel,
                  ui.frame_DiskManager_BooksProgress);
}

void CMainForm::ClearAppList()
{
    ++m_nDiskListGeneration;
    m_nUserAppSize = 0;
    Disposer().TakeRecords(m_listUserApp);
    ClearDiskKind(ui.frame_DiskManager_UserAppTableWidget, ui.frame_DiskManager_UserAppsLabel,
                  ui.frame_DiskManager_UserAppsProgress);
    m_nSystemAppSize = 0;
    Disposer().TakeRecords(m_listSystemApp);
    ClearDiskKind(ui.frame_DiskManager_SystemAppTableWidget, ui.frame_DiskManager_SystemAppsLabel,
                  ui.frame_DiskManager_SystemAppsProgress);
}

// ---------------------------------------------------------------------------
// Sub-pages
// ---------------------------------------------------------------------------

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoButton() { ShowDiskManagerPage(2); }
void CMainForm::ResponeTopBotton_DiskManagerScan_MusicButton() { ShowDiskManagerPage(3); }
void CMainForm::ResponeTopBotton_DiskManagerScan_VideoButton() { ShowDiskManagerPage(4); }
void CMainForm::ResponeTopBotton_DiskManagerScan_BooksButton() { ShowDiskManagerPage(5); }
void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppButton() { ShowDiskManagerPage(6); }
void CMainForm::ResponeTopBotton_DiskManagerScan_SystemAppButton() { ShowDiskManagerPage(7); }
void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataButton() { ShowDiskManagerPage(8); }
void CMainForm::ResponeTopBotton_DiskManagerScan_BackButton() { ShowDiskManagerPage(1); }

// The preview of a kind page (2 photos ... 6 user apps) shows nothing: on
// entry, and after a removal, so that a removed item is not shown on.
quint64 CMainForm::PostPreview(const QString& strDevicePath, const QString& strLocalName)
{
    if (m_strTempPhotoDir.isEmpty() || !m_pAfcService || !m_pPreviewCopyThread)
        return 0;
    CPreviewCopyThread::Job job;
    job.ticket = ++m_nPreviewTickets;
    job.service = m_pAfcService;
    job.devicePath = strDevicePath;
    job.localPath = m_strTempPhotoDir + strLocalName;
    job.boxWidth = 110;
    job.boxHeight = 80;
    m_pPreviewCopyThread->Post(std::move(job));
    return m_nPreviewTickets;
}

void CMainForm::ResponePreviewReady(quint64 nTicket, const QImage& image, const QString& strNote)
{
    // A picture for a row that is no longer the one shown is dropped.
    if (nTicket == 0)
        return;
    // A picture that gave none (a HEIC photo, one refused) says so.
    auto show = [&](QLabel* label) {
        if (image.isNull() && !strNote.isEmpty()) {
            label->setWordWrap(true);
            label->setText(strNote);
        } else {
            label->setPixmap(QPixmap::fromImage(image));
        }
    };
    if (nTicket == m_nPhotoPreviewTicket)
        show(ui.frame_DiskManager_PhotoPreview);
    else if (nTicket == m_nBookPreviewTicket)
        show(ui.frame_DiskManager_BooksPreview);
    else if (nTicket == m_nAttachPreviewTicket)
        ShowAttachmentPreview(image, strNote);
}

void CMainForm::ClearDiskPreview(int nPage)
{
    switch (nPage) {
    case 2:
        m_nPhotoPreviewTicket = 0;
        ui.frame_DiskManager_PhotoPreview->setText(QString());
        ui.frame_DiskManager_PhotoPreview->setPixmap(QPixmap());
        ui.frame_DiskManager_PhotoDisplayName->setText(QString());
        ui.frame_DiskManager_PhotoDisplayFileSize->setText(QString());
        break;
    case 3:
        ui.frame_DiskManager_PhotoPreview_2->hide();
        ui.frame_DiskManager_MusicDisplayName->hide();
        ui.frame_DiskManager_MusicDisplayFileSize->hide();
        break;
    case 4:
        ui.frame_DiskManager_PhotoPreview_3->hide();
        ui.frame_DiskManager_VideosDisplayName->hide();
        ui.frame_DiskManager_VideosDisplayFileSize->hide();
        break;
    case 5:
        m_nBookPreviewTicket = 0;
        ui.frame_DiskManager_BooksPreview->setPixmap(QPixmap());
        ui.frame_DiskManager_BooksPreview->hide();
        ui.frame_DiskManager_BooksDisplayName->hide();
        ui.frame_DiskManager_BooksDisplayFileSize->hide();
        break;
    case 6:
        ui.frame_DiskManager_UserAppPreview->hide();
        ui.frame_DiskManager_UserAppDisplayName->hide();
        ui.frame_DiskManager_UserAppDisplayFileSize->hide();
        break;
    default:
        break;
    }
}

void CMainForm::ShowDiskManagerPage(int nPage)
{
    for (QFrame* frame : {ui.frame_DiskManager_Videos, ui.frame_DiskManager_Music, ui.frame_DiskManager_Scan,
                          ui.frame_DiskManager_Photo, ui.frame_DiskManager_Books, ui.frame_DiskManager_UserApp,
                          ui.frame_DiskManager_SystemApp, ui.frame_DiskManager_UserData})
        frame->hide();

    switch (nPage) {
    case 1: {
        ui.frame_DiskManager_Scan->show();
        ShowTile(ui.frame_DiskManager_PhotoLabel, ui.frame_DiskManager_PhotoButton, nullptr, m_nPhotoSize,
                 {ui.frame_DiskManager_PhotoTableWidget});
        ShowTile(ui.frame_DiskManager_MusicLabel, ui.frame_DiskManager_MusicButton, nullptr, m_nMusicSize,
                 {ui.frame_DiskManager_MusicTableWidget});
        ShowTile(ui.frame_DiskManager_VideosLabel, ui.frame_DiskManager_VideosButton, nullptr, m_nVideoSize,
                 {ui.frame_DiskManager_VideosTableWidget});
        ShowTile(ui.frame_DiskManager_BooksLabel, ui.frame_DiskManager_BooksButton, nullptr, m_nBooksSize,
                 {ui.frame_DiskManager_BooksTableWidget});
        ShowTile(ui.frame_DiskManager_UserAppsLabel, ui.frame_DiskManager_UserAppsButton, nullptr, m_nUserAppSize,
                 {ui.frame_DiskManager_UserAppTableWidget});
        ShowTile(ui.frame_DiskManager_SystemAppsLabel, ui.frame_DiskManager_SystemAppsButton, nullptr,
                 m_nSystemAppSize, {ui.frame_DiskManager_SystemAppTableWidget});
        // User data is a tree of its own, filled by the window's walk.
        ui.frame_DiskManager_UserDataLabel->setText(m_nUserDataSize > 0 ? SizeText(m_nUserDataSize) : QString());
        if (m_nUserDataSize <= 0)
            ui.frame_DiskManager_UserDataButton->setEnabled(false);
        break;
    }
    case 2:
        ui.frame_DiskManager_Photo->show();
        ClearDiskPreview(nPage);
        break;
    case 3:
        ui.frame_DiskManager_Music->show();
        ClearDiskPreview(nPage);
        break;
    case 4:
        ui.frame_DiskManager_Videos->show();
        ClearDiskPreview(nPage);
        break;
    case 5:
        ui.frame_DiskManager_Books->show();
        ClearDiskPreview(nPage);
        break;
    case 6:
        ui.frame_DiskManager_UserApp->show();
        ClearDiskPreview(nPage);
        break;
    case 7:
        ui.frame_DiskManager_SystemApp->show();
        break;
    case 8:
        ui.frame_DiskManager_UserData->show();
        break;
    default:
        break;
    }
}

void CMainForm::ResetDiskManagerPage()
{
    // Whatever the scan under way still sends belongs to the previous device;
    // requests made for it are void.
    ++m_nDiskPageResets;
    if (m_bDiskScanRunning) {
        m_bDiskScanDropping = true;
        if (m_pScanDiskManagerThread)
            m_pScanDiskManagerThread->SetStop(true);
    }
    m_nDiskScanPendingKinds = 0;
    m_nDiskScanPendingSignals = 0;

    for (QFrame* frame : {ui.frame_DiskManager_Scan, ui.frame_DiskManager_Photo, ui.frame_DiskManager_Videos,
                          ui.frame_DiskManager_Music, ui.frame_DiskManager_Books, ui.frame_DiskManager_UserApp,
                          ui.frame_DiskManager_SystemApp, ui.frame_DiskManager_UserData})
        frame->hide();
    for (QLabel* label : {ui.frame_DiskManager_PhotoLabel, ui.frame_DiskManager_MusicLabel,
                          ui.frame_DiskManager_VideosLabel, ui.frame_DiskManager_BooksLabel,
                          ui.frame_DiskManager_UserAppsLabel, ui.frame_DiskManager_SystemAppsLabel,
                          ui.frame_DiskManager_UserDataLabel})
        ClearWalkTotal(label);
    for (QProgressBar* bar : {ui.frame_DiskManager_PhotoProgress, ui.frame_DiskManager_MusicProgress,
                              ui.frame_DiskManager_VideosProgress, ui.frame_DiskManager_BooksProgress,
                              ui.frame_DiskManager_UserAppsProgress, ui.frame_DiskManager_SystemAppsProgress,
                              ui.frame_DiskManager_UserDataProgress})
        bar->setValue(0);
    DisableDiskManagerArrows();
    ui.frame_DiskManager_UserDataButton->setEnabled(false);

    // The records and totals belong to the device that was scanned: the
    // overview must not show them, nor a removal reach them, for another.
    ClearPhotoList();
    ClearMusicVideoList();
    ClearBookList();
    ClearAppList();
    m_nUserDataSize = 0;
    m_listUserDataRows.clear();
    Disposer().TakeRows(ui.frame_DiskManager_UserDataTableWidget);
    // The user-data tree of the phone, unless a walk still adds to it (the
    // walk drops it when it sees the reset); the previews of its files.
    DropUserDataEntries();
    m_setUnhandledUserData.clear();
    if (!m_bUserDataLoading && !IsUserDataWalkRunning())
        Disposer().TakeItems(ui.frame_DiskManager_UserDataTreeWidget);
    for (int page = 2; page <= 6; ++page)
        ClearDiskPreview(page);
}

// ---------------------------------------------------------------------------
// The shared loop for the detail pages
// ---------------------------------------------------------------------------

void CMainForm::DiskManagerExport(QTableWidget* pTable, int nIndexColumn, bool bAllRows, bool bCheckSelection,
                                  const QString& strRelative, CFileOperThreadBase* pWorker,
                                  const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup,
                                  QString* pKeptRoot)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    if (bCheckSelection && !CheckSelection(pTable, false))
        return;
    const QString target = ChooseExportFolder(strRelative);
    if (pKeptRoot)
        *pKeptRoot = target;
    if (target.isEmpty())
        return;

    FileLoop loop;
    loop.pTable = pTable;
    loop.nIndexColumn = nIndexColumn;
    loop.bAllRows = bAllRows;
    loop.bVisibleCount = true;
    loop.pWorker = pWorker;
    loop.bApps = pWorker == m_pAppCopyThread;
    loop.bBooks = pWorker == m_pFolderCopyThread;
    RunExportLoop(loop, target, fnSetup);
}

void CMainForm::DiskManagerRemove(QTableWidget* pTable, int nIndexColumn, CFileOperThreadBase* pWorker,
                                  const std::function<bool(int, FileJob&)>& fnSetup,
                                  const std::function<void(quint64)>& fnRemoved, int nPreviewPage,
                                  const std::function<bool()>& fnConfirm)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // The question names what goes.
    const bool books = pWorker == m_pFolderCopyThread;
    if (!CheckSelection(pTable, true) ||
        !(fnConfirm ? fnConfirm() : ConfirmRemove(SelectedNames(pTable, nIndexColumn), books)))
        return;
    FileLoop loop;
    loop.pTable = pTable;
    loop.nIndexColumn = nIndexColumn;
    loop.bRemove = true;
    loop.bVisibleCount = true;
    loop.pWorker = pWorker;
    loop.fnSetup = fnSetup;
    loop.fnRemoved = fnRemoved;
    loop.bApps = pWorker == m_pDiskAppUninstallThread;
    loop.bBooks = books;
    OpenWaitDialog();
    const FileLoopResult result = RunFileLoop(loop);
    CloseWaitDialog();
    if (result.nProcessed > 0)
        ClearDiskPreview(nPreviewPage);
    ReportLoopFailures(result.nFailed, true, loop.bApps, {}, loop.bBooks);
}

bool CMainForm::DiskManagerFileJob(const QString& strTarget, ExportNames* pTaken, const QString& strName,
                                   quint64 nSize, const QString& strDevicePath, FileJob& job, bool bUnhandled)
{
    QString local;
    if (StartFileJob(strName, nSize, strTarget, pTaken, job, &local, bUnhandled))
        PointUseDataWorker(m_pAfcService, strDevicePath, local);
    return true;
}

// ---------------------------------------------------------------------------
// Photos
// ---------------------------------------------------------------------------

void CMainForm::DiskManagerScan_PhotoTabelWidget(QTableWidgetItem* item)
{
    const DiskManagerPhotoInfo* info = RecordAt(m_listPhotoInfo, IndexOfRow(item, kPhotoIndexColumn));
    if (!info)
        return;
    // The picture follows when its copy has arrived; until then none, not
    // the previous photo's. Only a photo of a sane size is fetched: a huge
    // one shows no picture.
    m_nPhotoPreviewTicket = PostPreview(info->m_strPath, QStringLiteral("/PhotoTemp"));
    ui.frame_DiskManager_PhotoPreview->setPixmap(QPixmap());
    ui.frame_DiskManager_PhotoPreview->show();
    ui.frame_DiskManager_PhotoDisplayName->setText(info->m_strFileName);
    ui.frame_DiskManager_PhotoDisplayFileSize->setText(info->m_strSize);
    ui.frame_DiskManager_PhotoDisplayName->show();
    ui.frame_DiskManager_PhotoDisplayFileSize->show();
}

void CMainForm::ExportPhotos(bool bAllRows)
{
    QList<DiskManagerPhotoInfo*>* list = m_listPhotoInfo;
    // Export of the selection asks for no selection first: with none, the
    // folder is still made and nothing is copied.
    DiskManagerExport(ui.frame_DiskManager_PhotoTableWidget, kPhotoIndexColumn, bAllRows, false,
                      QStringLiteral("Tarnwick/DiskManager/Photo"), m_pUseDataOperThread,
                      [this, list](int record, const QString& target, ExportNames* taken, FileJob& job) {
                          const DiskManagerPhotoInfo* info = RecordAt(list, record);
                          return info && DiskManagerFileJob(target, taken, info->m_strFileName, info->m_nSize,
                                                            info->m_strPath, job);
                      });
}

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportButton() { ExportPhotos(false); }
void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportAllButton() { ExportPhotos(true); }

void CMainForm::ResponeTopBotton_DiskManagerScan_PhotoRemoveButton()
{
    QList<DiskManagerPhotoInfo*>* list = m_listPhotoInfo;
    DiskManagerRemove(
        ui.frame_DiskManager_PhotoTableWidget, kPhotoIndexColumn, m_pUseDataOperThread,
        [this, list](int record, FileJob& job) {
            const DiskManagerPhotoInfo* info = RecordAt(list, record);
            return info && DiskManagerFileJob(QString(), nullptr, info->m_strFileName, info->m_nSize,
                                              info->m_strPath, job);
        },
        [this](quint64 size) { m_nPhotoSize -= qint64(size); }, 2);
}

// ---------------------------------------------------------------------------
// Books
// ---------------------------------------------------------------------------

void CMainForm::DiskManagerScan_BooksTabelWidget(QTableWidgetItem* item)
{
    const DiskManagerBooksInfo* info = RecordAt(m_listBooks, IndexOfRow(item, kBookIndexColumn));
    if (!info)
        return;
    // A book without a cover shows none, not the previous book's.
    m_nBookPreviewTicket = IsBookFolder(info->m_strPath)
                               ? PostPreview(info->m_strPath + QStringLiteral("/iTunesArtwork"),
                                             QStringLiteral("/iTunesArtwork"))
                               : 0;
    ui.frame_DiskManager_BooksPreview->setPixmap(QPixmap());
    ui.frame_DiskManager_BooksDisplayName->setText(info->m_strName);
    ui.frame_DiskManager_BooksDisplayFileSize->setText(info->m_strSize);
    ui.frame_DiskManager_BooksPreview->show();
    ui.frame_DiskManager_BooksDisplayName->show();
    ui.frame_DiskManager_BooksDisplayFileSize->show();
}

void CMainForm::ExportBooks(bool bAllRows)
{
    // The root is kept for the book removal, which hands the folder worker
    // the root of the last export (it is not used in delete mode).
    QList<DiskManagerBooksInfo*>* list = m_listBooks;
    DiskManagerExport(
        ui.frame_DiskManager_BooksTableWidget, kBookIndexColumn, bAllRows, !bAllRows,
        QStringLiteral("Tarnwick/DiskManager"), m_pFolderCopyThread,
        [this, list](int record, const QString&, ExportNames*, FileJob& job) { return BookJob(list, record, false, job); },
        &m_strBooksExportRoot);
}

bool CMainForm::BookJob(QList<DiskManagerBooksInfo*>* list, int record, bool bDelete, FileJob& job)
{
    const DiskManagerBooksInfo* info = RecordAt(list, record);
    if (!info)
        return false;
    job.strName = info->m_strName;
    job.nSize = info->m_nSize;
    // Never a folder outside the purchases, nor the purchases themselves.
    if (!IsBookFolder(info->m_strPath)) {
        job.bRefused = true;
        return true;
    }
    const QByteArray folder = info->m_strPath.toUtf8();
    m_pFolderCopyThread->SetLocalRoot(m_strBooksExportRoot);
    m_pFolderCopyThread->SetDeviceFolder(folder.constData(), bDelete);
    m_pFolderCopyThread->SetAfcService(m_pAfcService);
    return true;
}

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportButton() { ExportBooks(false); }
void CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportAllButton() { ExportBooks(true); }

void CMainForm::ResponeTopBotton_DiskManagerScan_BooksRemoveButton()
{
    QList<DiskManagerBooksInfo*>* list = m_listBooks;
    DiskManagerRemove(
        ui.frame_DiskManager_BooksTableWidget, kBookIndexColumn, m_pFolderCopyThread,
        [this, list](int record, FileJob& job) { return BookJob(list, record, true, job); },
        [this](quint64 size) { m_nBooksSize -= qint64(size); }, 5);
}

// ---------------------------------------------------------------------------
// Music and videos
// ---------------------------------------------------------------------------

void CMainForm::DiskManagerScan_MusicTabelWidget(QTableWidgetItem* item)
{
    const PRTranMusicNode* node = RecordAt(m_listMusic, IndexOfRow(item, kMediaIndexColumn));
    if (!node)
        return;
    ui.frame_DiskManager_MusicDisplayName->setText(node->GetTitle());
    ui.frame_DiskManager_MusicDisplayFileSize->setText(node->GetSizeText());
    ui.frame_DiskManager_MusicDisplayName->show();
    ui.frame_DiskManager_MusicDisplayFileSize->show();
    ui.frame_DiskManager_PhotoPreview_2->show();
}

void CMainForm::DiskManagerScan_VideosTabelWidget(QTableWidgetItem* item)
{
    const PRTranMusicNode* node = RecordAt(m_listVideo, IndexOfRow(item, kMediaIndexColumn));
    if (!node)
        return;
    ui.frame_DiskManager_VideosDisplayName->setText(node->GetTitle());
    ui.frame_DiskManager_VideosDisplayFileSize->setText(node->GetSizeText());
    ui.frame_DiskManager_VideosDisplayName->show();
    ui.frame_DiskManager_VideosDisplayFileSize->show();
    ui.frame_DiskManager_PhotoPreview_3->show();
}

void CMainForm::ExportMusicVideo(bool bMusic, bool bAllRows)
{
    QList<PRTranMusicNode*>* list = bMusic ? m_listMusic : m_listVideo;
    QTableWidget* table = bMusic ? ui.frame_DiskManager_MusicTableWidget : ui.frame_DiskManager_VideosTableWidget;
    const QString relative = bMusic ? QStringLiteral("Tarnwick/DiskManager/Music")
                                    : QStringLiteral("Tarnwick/DiskManager/Videos");
    DiskManagerExport(
        table, kMediaIndexColumn, bAllRows, !bAllRows, relative, m_pUseDataOperThread,
        [this, list, bMusic, bAllRows](int record, const QString& target, ExportNames* taken, FileJob& job) {
            const PRTranMusicNode* node = RecordAt(list, record);
            if (!node)
                return false;
            // A song is written as its title with its own file's extension;
            // a video keeps its device file name.
            const QString path = node->GetPath();
            const QString name = bMusic ? MediaExportName(node->GetTitle(), path)
                                        : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            DiskManagerFileJob(target, taken, name, node->GetSize(), path, job);
            job.strName = (bMusic && bAllRows) ? node->GetTitle() : name;
            return true;
        });
}

void CMainForm::RemoveMusicVideo(bool bMusic)
{
    QList<PRTranMusicNode*>* list = bMusic ? m_listMusic : m_listVideo;
    qint64* total = bMusic ? &m_nMusicSize : &m_nVideoSize;
    DiskManagerRemove(
        bMusic ? ui.frame_DiskManager_MusicTableWidget : ui.frame_DiskManager_VideosTableWidget, kMediaIndexColumn,
        m_pUseDataOperThread,
        [this, list](int record, FileJob& job) {
            const PRTranMusicNode* node = RecordAt(list, record);
            return node && DiskManagerFileJob(QString(), nullptr, node->GetTitle(), node->GetSize(),
                                              node->GetPath(), job);
        },
        [total](quint64 size) { *total -= qint64(size); }, bMusic ? 3 : 4);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportButton() { ExportMusicVideo(true, false); }
void CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportAllButton() { ExportMusicVideo(true, true); }
void CMainForm::ResponeTopBotton_DiskManagerScan_MusicRemoveButton() { RemoveMusicVideo(true); }
void CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportButton() { ExportMusicVideo(false, false); }
void CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportAllButton() { ExportMusicVideo(false, true); }
void CMainForm::ResponeTopBotton_DiskManagerScan_VideosRemoveButton() { RemoveMusicVideo(false); }

// ---------------------------------------------------------------------------
// User apps
// ---------------------------------------------------------------------------

void CMainForm::DiskManagerScan_UserAppTabelWidget(QTableWidgetItem* item)
{
    const DiskManagerUserAppInfo* info = RecordAt(m_listUserApp, IndexOfRow(item, kUserAppIndexColumn));
    if (!info)
        return;
    ui.frame_DiskManager_UserAppPreview->setPixmap(info->m_icon.pixmap(QSize(110, 80), QIcon::Normal, QIcon::Off));
    ui.frame_DiskManager_UserAppDisplayName->setText(info->m_strName);
    // The version, in the label the other pages use for the size.
    ui.frame_DiskManager_UserAppDisplayFileSize->setText(info->m_strVersion);
    ui.frame_DiskManager_UserAppPreview->show();
    ui.frame_DiskManager_UserAppDisplayName->show();
    ui.frame_DiskManager_UserAppDisplayFileSize->show();
}

void CMainForm::ExportUserApps(bool bAllRows)
{
    QList<DiskManagerUserAppInfo*>* list = m_listUserApp;
    auto setup = [this, list](int record, const QString&, ExportNames*, FileJob& job) {
        const DiskManagerUserAppInfo* info = RecordAt(list, record);
        if (!info)
            return false;
        job.strName = info->m_strName;
        job.nSize = info->m_nSize;
        // The app's folder under the root is named after the app; a name from
        // the device never leads out of the root.
        const QString root = CheckedJoin(m_strUserAppExportRoot, SafePathComponent(info->m_strName, QStringLiteral("App")));
        if (root.isEmpty() || !info->m_bundleId) {
            job.bRefused = true;
            return true;
        }
        m_pAppCopyThread->SetBundleId(info->m_bundleId);
        m_pAppCopyThread->SetDeviceIndex(m_nDeviceIndex);
        m_pAppCopyThread->SetLocalRoot(root);
        m_pAppCopyThread->SetDeviceFolder("/");
        return true;
    };
    DiskManagerExport(ui.frame_DiskManager_UserAppTableWidget, kUserAppIndexColumn, bAllRows, !bAllRows,
                      QStringLiteral("Tarnwick/DiskManager/UserApp"), m_pAppCopyThread, setup,
                      &m_strUserAppExportRoot);
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportButton() { ExportUserApps(false); }
void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportAllButton() { ExportUserApps(true); }

void CMainForm::ResponeTopBotton_DiskManagerScan_UserAppRemoveButton()
{
    if (!m_pDiskAppUninstallThread) {
        m_pDiskAppUninstallThread = new CDiskAppUninstallThread();
        // A child of the window: closing it waits for a running uninstall.
        m_pDiskAppUninstallThread->setParent(this);
    }
    QList<DiskManagerUserAppInfo*>* list = m_listUserApp;
    DiskManagerRemove(
        ui.frame_DiskManager_UserAppTableWidget, kUserAppIndexColumn, m_pDiskAppUninstallThread,
        [this, list](int record, FileJob& job) {
            const DiskManagerUserAppInfo* info = RecordAt(list, record);
            if (!info)
                return false;
            job.strName = info->m_strName;
            job.nSize = info->m_nSize;
            m_pDiskAppUninstallThread->SetJob(m_nDeviceIndex, info->m_bundleId);
            return true;
        },
        [this](quint64 size) { m_nUserAppSize -= qint64(size); }, 6,
        [this, list] {
            QStringList apps;
            for (int record : SelectedRecords(ui.frame_DiskManager_UserAppTableWidget, kUserAppIndexColumn))
                if (const DiskManagerUserAppInfo* info = RecordAt(list, record))
                    apps << info->m_strName;
            return ConfirmRemoval(0, apps, false);
        });
}

// ---------------------------------------------------------------------------
// User data
// ---------------------------------------------------------------------------

bool CMainForm::SplitUserDataEntry(const QString& entry, QString* path, QString* sizeDigits, QString* name)
{
    const QStringList parts = entry.split(QLatin1Char('|'));
    if (parts.size() < 3)
        return false;
    // The size is the field whose left part (the path) ends with "/" + the
    // right part (the name); with no "|" in either that is the middle one.
    for (int j = 1; j + 1 < parts.size(); ++j) {
        const QString left = parts.mid(0, j).join(QLatin1Char('|'));
        const QString right = parts.mid(j + 1).join(QLatin1Char('|'));
        if (!left.endsWith(QLatin1Char('/') + right))
            continue;
        bool digits = !parts[j].isEmpty();
        for (QChar c : parts[j])
            digits = digits && c.isDigit();
        if (!digits && !parts[j].isEmpty())
            continue;
        *path = left;
        *sizeDigits = parts[j];
        *name = right;
        return true;
    }
    *path = parts[0];
    *sizeDigits = parts[1];
    *name = parts.mid(2).join(QLatin1Char('|'));
    return true;
}

void CMainForm::DropUserDataEntries()
{
    if (!m_mapUserDataItem || m_mapUserDataItem->isEmpty())
        return;
    auto entries = std::make_shared<QMap<QTreeWidgetItem*, QStringList>>();
    entries->swap(*m_mapUserDataItem);
    Disposer().AddOne([entries] { entries->clear(); });
}

void CMainForm::LoadUserDataTree()
{
    // A walk is filling this tree: clearing it now would delete the items
    // that walk still adds to; its result stands.
    if (m_bUserDataLoading)
        return;
    m_bUserDataLoading = true;
    QTreeWidget* tree = ui.frame_DiskManager_UserDataTreeWidget;
    Disposer().TakeItems(tree);
    DropUserDataEntries();
    m_setUnhandledUserData.clear();
    m_listUserDataRows.clear();
    Disposer().TakeRows(ui.frame_DiskManager_UserDataTableWidget);
    m_nUserDataSize = 0;

    auto* root = new QTreeWidgetItem(0);
    root->setText(0, QStringLiteral("System"));
    root->setIcon(0, QIcon(QLatin1String(kFolderIcon)));
    root->setStatusTip(0, QStringLiteral("/"));
    tree->addTopLevelItem(root);

    // The phone may leave while the window handles its events: from here on.
    const quint64 resets = m_nDiskPageResets;
    QCoreApplication::processEvents();
    const bool left = DiskPageResetSince(resets);
    if (!left)
        ui.frame_DiskManager_UserDataProgress->setValue(10);
    const bool complete = !left && LoadUserDataDir(root);
    if (m_bClosing || resets != m_nDiskPageResets) {
        // The phone it walked is no longer shown: its folders go with the
        // rest of its page, which the reset could not take while they filled.
        if (!m_bClosing) {
            Disposer().TakeItems(tree);
            DropUserDataEntries();
            m_setUnhandledUserData.clear();
        }
        m_bUserDataLoading = false;
        return;
    }
    if (complete)
        ui.frame_DiskManager_UserDataProgress->setValue(100);
    if (m_nUserDataSize > 0)
        ui.frame_DiskManager_UserDataButton->setEnabled(true);
    root->setExpanded(true);
    m_bUserDataLoading = false;
}

struct CMainForm::UserDataWalk : ListingRun {
    quint64 nResets = 0;  // the page reset it was started in
    QHash<QByteArray, QTreeWidgetItem*> items;  // by device path
    bool bAnyFile = false;
    // The first pending listing is taken from entry nNext on, its files
    // gathered in files so far.
    int nNext = 0;
    QStringList files;
    QIcon folderIcon{QLatin1String(kFolderIcon)};  // one for every folder of the tree
};

// The walk runs on the listing thread; the window takes its listings as
// they come and handles its events all along, also while the phone holds
// an answer.
bool CMainForm::LoadUserDataDir(QTreeWidgetItem* item)
{
    if (!item || !m_pAfcService || m_pListingRun)
        return false;
    // The service of this attach stays alive for the walk even if an attach
    // replaces it meanwhile (the walk then stops).
    const QByteArray folder = item->statusTip(0).toUtf8();
    ListingJob job;
    job.service.Set(m_pAfcService);
    job.folders << folder;
    UserDataWalk state;
    state.nResets = m_nDiskPageResets;
    state.items.insert(folder, item);
    state.stale = [this, &state] { return m_bStop || m_bClosing || state.nResets != m_nDiskPageResets; };
    RunListingWalk(state, std::move(job), [this, &state](ListingRun&) {
        AddUserDataListings(state);
        if (state.bAnyFile)
            ShowUserDataSize();
    });
    if (m_bClosing || state.nResets != m_nDiskPageResets)
        return false;
    const walk::Unread& unread = ListingWalker()->Unread();
    const bool complete = unread.Complete();
    QLabel* label = ui.frame_DiskManager_UserDataLabel;
    if (state.bAnyFile)
        ShowUserDataSize();
    EndWalkTotal(label, complete ? nullptr : ui.frame_DiskManager_UserDataProgress, m_nUserDataSize, complete);
    ReportUnread(tr("User Data"), unread.Text(LeftPhoneName()));
    return complete;
}

void CMainForm::ShowUserDataSize()
{
    SetProgressBySize(ui.frame_DiskManager_UserDataProgress, m_nUserDataSize);
    ui.frame_DiskManager_UserDataLabel->setText(SizeText(m_nUserDataSize));
}

void CMainForm::AddUserDataListings(UserDataWalk& state)
{
    constexpr qint64 kSliceMs = 8;
    constexpr int kCheckEvery = 64;
    QElapsedTimer slice;
    slice.start();
    int sinceCheck = 0;
    while (!state.pending.isEmpty()) {
        const UserDataListing& listing = state.pending.first();
        QTreeWidgetItem* item = state.items.value(listing.folder);
        // What cannot be handled is still shown, as a row every action refuses.
        auto addUnhandled = [&](const walk::ListedEntry& e) {
            const QString entry = QString::fromUtf8(e.path) + QLatin1Char('|')
                                  + QString::number(qMax<qint64>(walk::SizeS64(e.info.sizeText), 0))
                                  + QLatin1Char('|') + e.name;
            m_setUnhandledUserData.insert(entry);
            state.files << entry;
        };
        // The names that are not strings come first: all of them are shown.
        for (; item && state.nNext < listing.entries.size(); ++state.nNext) {
            if (++sinceCheck >= kCheckEvery) {
                sinceCheck = 0;
                if (slice.elapsed() >= kSliceMs)
                    return;  // the rest at the next turn
            }
            const walk::ListedEntry& e = listing.entries.at(state.nNext);
            if (!e.decodable) {
                addUnhandled(e);
                continue;
            }
            if (!e.known)
                continue;  // the walk counts it as not read
            const QString& name = e.name;
            const QString path = QString::fromUtf8(e.path);
            if (!e.info.IsDir()) {
                m_nUserDataSize += walk::SizeS64(e.info.sizeText);
                // Made in one piece: the tree walk does this for every file of the device.
                QString entry;
                entry.reserve(path.size() + e.info.sizeText.size() + name.size() + 2);
                entry += path;
                entry += QLatin1Char('|');
                entry += QLatin1String(e.info.sizeText);
                entry += QLatin1Char('|');
                entry += name;
                state.files << entry;
                state.bAnyFile = true;
                continue;
            }
            if (listing.depth + 1 > walk::kMaxDepth) {
                addUnhandled(e);
                continue;
            }
            auto* child = new QTreeWidgetItem(item, 0);
            child->setText(0, name);
            child->setStatusTip(0, path);
            child->setIcon(0, state.folderIcon);
            state.items.insert(e.path, child);
        }
        if (item)
            m_mapUserDataItem->insert(item, state.files);
        state.files.clear();
        state.nNext = 0;
        state.pending.removeFirst();
    }
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserData(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column);
    if (!item)
        return;
    QTableWidget* table = ui.frame_DiskManager_UserDataTableWidget;
    if (table->columnCount() <= kUserDataIndexColumn) {
        table->setColumnCount(kUserDataIndexColumn + 1);
        table->setColumnHidden(kUserDataIndexColumn, true);
    }
    const QStringList entries = m_mapUserDataItem->value(item);
    m_listUserDataRows = entries;
    TableFillGuard guard(table);
    table->setRowCount(entries.size());
    // The window's events are handled every kEveryMs, not around every row,
    // and the view hears of the rows it shows once per turn.
    EventPump events;
    FillNotices notices(table);
    for (int i = 0; i < entries.size(); ++i) {
        if (m_bStop) {
            notices.Release(i);
            table->setRowCount(i);
            break;
        }
        if (events.Due()) {
            notices.Release(i);
            events.PumpNow();
            notices.Hold();
        }
        if (!m_listUserDataRows.isSharedWith(entries) || i >= table->rowCount())
            break;  // another folder was clicked meanwhile
        QString path, digits, name;
        SplitUserDataEntry(entries[i], &path, &digits, &name);
        // The texts are made for the cells alone: the cells keep copies.
        const qint64 bytes = qMax<qint64>(digits.toLongLong(), 0);
        table->setItem(i, 0, twbackup::NewOwnTextItem(name));
        table->setItem(i, 1, twbackup::NewOwnValueItem(SizeText(bytes), double(bytes)));
        table->setItem(i, 2, twbackup::NewOwnTextItem(path));
        table->setItem(i, 3, twbackup::NewOwnTextItem(digits));
        table->setItem(i, kUserDataIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
        // A row hidden by an earlier removal in another folder shows again.
        table->setRowHidden(i, false);
    }
}

bool CMainForm::UserDataJob(const QString& strEntry, const QString& strTarget, ExportNames* pTaken, FileJob& job)
{
    QString path, digits, name;
    SplitUserDataEntry(strEntry, &path, &digits, &name);
    return DiskManagerFileJob(strTarget, pTaken, name, quint64(qMax<qint64>(digits.toLongLong(), 0)), path, job,
                              m_setUnhandledUserData.contains(strEntry));
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataExportButton()
{
    QTableWidget* table = ui.frame_DiskManager_UserDataTableWidget;
    QTreeWidget* tree = ui.frame_DiskManager_UserDataTreeWidget;
    // No file chosen in the list: a folder chosen in the tree exports its
    // files as the list shows them; with neither, the user is told where
    // files are chosen.
    bool allRows = false;
    if (table->selectedItems().isEmpty()) {
        QTreeWidgetItem* folder = tree->currentItem();
        if (!folder || !folder->isSelected()) {
            Prompt()->Warn(this, tr("Tarnwick"),
                           tr("Choose a folder in the tree to export its files, or choose files in its list."));
            return;
        }
        ResponeTopBotton_DiskManagerScan_UserData(folder, 0);
        if (!HasVisibleRows(table)) {
            Prompt()->Warn(this, tr("Tarnwick"),
                           tr("The folder %1 holds no files of its own; choose one of its folders in the tree.")
                               .arg(folder->statusTip(0)));
            return;
        }
        allRows = true;
    }
    const QStringList* rows = &m_listUserDataRows;
    DiskManagerExport(table, kUserDataIndexColumn, allRows, false, QStringLiteral("Tarnwick/DiskManager/UserData"),
                      m_pUseDataOperThread,
                      [this, rows](int record, const QString& target, ExportNames* taken, FileJob& job) {
                          if (record < 0 || record >= rows->size())
                              return false;
                          return UserDataJob(rows->at(record), target, taken, job);
                      });
}

void CMainForm::ResponeTopBotton_DiskManagerScan_UserDataRemoveButton()
{
    const QStringList* rows = &m_listUserDataRows;
    // The entry of the job under way; a removed file leaves its folder's list.
    auto current = std::make_shared<QString>();
    DiskManagerRemove(
        ui.frame_DiskManager_UserDataTableWidget, kUserDataIndexColumn, m_pUseDataOperThread,
        [this, rows, current](int record, FileJob& job) {
            if (record < 0 || record >= rows->size())
                return false;
            *current = rows->at(record);
            return UserDataJob(*current, QString(), nullptr, job);
        },
        [this, current](quint64 size) {
            m_nUserDataSize -= qint64(size);
            for (QStringList& files : *m_mapUserDataItem)
                files.removeAll(*current);
        },
        0);
}

} // namespace amd
