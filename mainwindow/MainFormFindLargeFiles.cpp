// The Find Large Files page: user files at or above the threshold of the
// settings and the user apps with their sizes, each split into "2MB to
// 100MB" and "Above 100MB", and removed on request.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "backup/ReaderSupport.h"

#include "device/AppService.h"
#include "widgets/OptionForm.h"

#include <QCoreApplication>

namespace amd {

namespace {

constexpr qint64 kAbove100Bytes = 104857600;  // 100 MB: the split of both categories
constexpr int kUserDataIndexColumn = 3;
constexpr int kAppIndexColumn = 4;

// The user app that a whole-app row of the scan stands for. The scan gives
// such a row no bundle id, only the display name and the static disk usage;
// both must match exactly one user app, else the row is not removed.
struct AppMatch {
    QString strName;
    quint64 nStaticSize = 0;
};

} // namespace

// Uninstalls the one user app that a whole-app row describes, through its
// own app service, in its own thread like the single-file workers.
class CMainForm::CAppUninstallThread : public CFileOperThreadBase {
public:
    CAppUninstallThread() = default;
    ~CAppUninstallThread() override { wait(); }

    void SetJob(int deviceIndex, const QString& name, quint64 staticSize)
    {
        m_nDeviceIndex = deviceIndex;
        m_match.strName = name;
        m_match.nStaticSize = staticSize;
        ResetOutcome();
    }

protected:
    void run() override
    {
        BeginRun();
        AppService apps;
        int rc = apps.Init(m_nDeviceIndex);
        if (rc == 0) {
            CFStringRef bundleId = nullptr;
            int matches = 0;
            AppRecord* head = apps.AppList();
            for (AppRecord* app = head ? head->m_pNext : nullptr; app && app != head; app = app->m_pNext) {
                if (CFToStdString(app->m_pApplicationType) != "User")
                    continue;
                if (QString::fromStdString(CFToStdString(app->m_pDisplayName)) != m_match.strName)
                    continue;
                const qint64 size = CFNumberToInt64(app->m_pStaticDiskUsage);
                if (quint64(size > 0 ? size : 0) != m_match.nStaticSize)
                    continue;
                bundleId = app->m_pBundleId;
                ++matches;
            }
            FreeAppList(head);
            rc = matches == 1 ? apps.Uninstall(bundleId) : kOperFailed;
        }
        if (rc != 0)
            CountFailure(rc);
        FinishRun(rc == 0 ? kOperOk : rc);
    }

private:
    int m_nDeviceIndex = -1;
    AppMatch m_match;
};

// ---- threshold and clearing ----

void CMainForm::ReadLargeFileThreshold()
{
    // A value that is not a positive whole number keeps the default: it
    // must not turn every file of the device into a "large" one.
    m_nLargeFileMinMB = CScanFindFileLargerThread::ThresholdFromSettings(COptionForm::ConfigFilePath());
}

void CMainForm::LoadLargeFileSetting()
{
    ReadLargeFileThreshold();
    m_nLargeAppSize = 0;
    Disposer().TakeRecords(m_listLargeAppAbove100);
    Disposer().TakeRecords(m_listLargeApp2To100);
    Disposer().TakeRows(ui.frame_FindLargeFiles_UserAppAbove100);
    Disposer().TakeRows(ui.frame_FindLargeFiles_UserApp2TO100_2);
}

void CMainForm::ClearLargeUserData()
{
    m_nLargeUserDataSize = 0;
    Disposer().TakeRecords(m_listLargeUserDataAbove100);
    Disposer().TakeRows(ui.frame_FindLargeFiles_UserDataAbove100);
    Disposer().TakeRecords(m_listLargeUserData2To100);
    Disposer().TakeRows(ui.frame_FindLargeFiles_UserData2TO100_2);
}

// ---- page states ----

void CMainForm::ResetFindLargeFilesPage()
{
    ui.frame_FindLargeFiles_UserData->hide();
    ui.frame_FindLargeFiles_Apps->hide();
    ui.frame_FindLargeFiles_UserDataButton->setEnabled(false);
    ui.frame_FindLargeFiles_AppsButton->setEnabled(false);
    ui.frame_FindLargeFiles_UserDataProgress->setValue(0);
    ui.frame_FindLargeFiles_AppsProgress->setValue(0);
    ClearWalkTotal(ui.frame_FindLargeFiles_UserDataLabel);
    ClearWalkTotal(ui.frame_FindLargeFiles_AppsLabel);
    ui.frame_FindLargeFiles_UserDataCheckBox->setEnabled(true);
    ui.frame_FindLargeFiles_AppsCheckBox->setEnabled(true);

    // The rows of an earlier scan belong to the device that was scanned: a
    // removal must never apply their paths to another device. So the
    // records go with every reset, and each attach gets its own scan.
    if (m_bLargeScanRunning) {
        ++m_nLargeScanStaleRuns;
        m_bLargeScanRunning = false;
    }
    ClearLargeUserData();
    LoadLargeFileSetting();
    m_nLargeUserDataTable = 0;
    m_nLargeAppTable = 0;
    ui.frame_FindLargeFiles_BtnRemove->hide();
    ui.frame_FindLargeFiles_BtnRemove->setEnabled(true);
    ui.frame_FindLargeFiles_BtnScan->setEnabled(true);
    ui.frame_FindLargeFiles_BtnScan->show();
}

void CMainForm::ShowFindLargeFilesPage(int nPage)
{
    ui.frame_FindLargeFiles_UserData->hide();
    ui.frame_FindLargeFiles_Apps->hide();
    if (nPage == 2 || nPage == 3) {
        (nPage == 2 ? static_cast<QWidget*>(ui.frame_FindLargeFiles_UserData)
                    : static_cast<QWidget*>(ui.frame_FindLargeFiles_Apps))
            ->show();
        ui.frame_FindLargeFiles_BtnRemove->hide();
        ui.frame_FindLargeFiles_BtnScan->hide();
        return;
    }
    if (nPage != 1)
        return;
    ShowLargeFilesTiles();
    if (ui.frame_FindLargeFiles_BtnScan->isHidden())
        ui.frame_FindLargeFiles_BtnRemove->show();
}

void CMainForm::ShowLargeFilesTiles()
{
    ShowTile(ui.frame_FindLargeFiles_UserDataLabel, ui.frame_FindLargeFiles_UserDataButton, nullptr,
             m_nLargeUserDataSize, {ui.frame_FindLargeFiles_UserDataAbove100, ui.frame_FindLargeFiles_UserData2TO100_2});
    ShowTile(ui.frame_FindLargeFiles_AppsLabel, ui.frame_FindLargeFiles_AppsButton, nullptr, m_nLargeAppSize,
             {ui.frame_FindLargeFiles_UserAppAbove100, ui.frame_FindLargeFiles_UserApp2TO100_2});
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData()
{
    ShowFindLargeFilesPage(2);
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_Apps()
{
    ShowFindLargeFilesPage(3);
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_BackButton()
{
    ShowFindLargeFilesPage(1);
}

// ---- scan ----

void CMainForm::ResponeTopBotton_FindLargeFilesScan()
{
    if (IsLoopRunning())
        return;
    m_nLargeUserDataTable = 0;
    m_nLargeAppTable = 0;
    ResetFindLargeFilesPage();
    ui.frame_FindLargeFiles_UserDataCheckBox->setEnabled(false);
    ui.frame_FindLargeFiles_AppsCheckBox->setEnabled(false);
    ShowFindLargeFilesPage(1);
    ui.frame_FindLargeFiles_BtnScan->setEnabled(false);

    const bool userData = ui.frame_FindLargeFiles_UserDataCheckBox->checkState() == Qt::Checked;
    const bool apps = ui.frame_FindLargeFiles_AppsCheckBox->checkState() == Qt::Checked;
    if (userData) {
        ReadLargeFileThreshold();
        ClearLargeUserData();
    }
    if (apps)
        LoadLargeFileSetting();

    if (!m_pScanFindFileLargerThread) {
        m_pScanFindFileLargerThread = new CScanFindFileLargerThread(this);
        connect(m_pScanFindFileLargerThread, &CScanFindFileLargerThread::signalFindFileLargeUserDataNode, this,
                &CMainForm::ResponeFindFileLargeUserDataNode);
        connect(m_pScanFindFileLargerThread, &CScanFindFileLargerThread::signalFindFileLargeUserDataFinish, this,
                &CMainForm::Respone_FindFileLargeUserData_Scan);
        connect(m_pScanFindFileLargerThread, &CScanFindFileLargerThread::signalFindFileLargeUserAppNode, this,
                &CMainForm::ResponeFindFileLargeUserAppNode);
        connect(m_pScanFindFileLargerThread, &CScanFindFileLargerThread::signalFindFileLargeUserAppFinish, this,
                &CMainForm::Respone_FindFileLargeUserApp_Scan);
    }
    // A run for the previous device may still be ending (a detach stopped
    // it); a second start would be lost, so let it end and drop what it
    // still sends.
    const quint64 generation = m_nPageGeneration;
    if (!WaitForScanEnd(m_pScanFindFileLargerThread, generation))
        return;
    QCoreApplication::processEvents();
    if (m_bClosing || generation != m_nPageGeneration)
        return;

    m_pScanFindFileLargerThread->SetStop(false);
    m_pScanFindFileLargerThread->SetDevice(m_pAfcService, m_nDeviceIndex, m_nLargeFileMinMB);
    m_pScanFindFileLargerThread->SetScanFlags(userData, apps);
    if (!userData && !apps)
        return;  // the scan sends nothing
    m_bLargeScanRunning = true;
    m_bLargeScanApps = apps;
    m_pScanFindFileLargerThread->start(QThread::InheritPriority);
}

void CMainForm::AddLargeUserDataRecord(FindLargeFileInfo* pInfo)
{
    (qint64(pInfo->m_nSize) > kAbove100Bytes ? m_listLargeUserDataAbove100 : m_listLargeUserData2To100)->append(pInfo);
    CountSizeRecord(&m_nLargeUserDataSize, ui.frame_FindLargeFiles_UserDataProgress,
                    ui.frame_FindLargeFiles_UserDataLabel, pInfo->m_nSize);
}

void CMainForm::AddLargeAppRecord(AppCleanerAllFileInfo* pInfo)
{
    (qint64(pInfo->m_nSize) > kAbove100Bytes ? m_listLargeAppAbove100 : m_listLargeApp2To100)->append(pInfo);
    CountSizeRecord(&m_nLargeAppSize, ui.frame_FindLargeFiles_AppsProgress, ui.frame_FindLargeFiles_AppsLabel,
                    pInfo->m_nSize);
}

void CMainForm::ResponeFindFileLargeUserDataNode(FindLargeFileInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_nLargeScanStaleRuns > 0) {
        delete pInfo;
        return;
    }
    AddLargeUserDataRecord(pInfo);
}

void CMainForm::ResponeFindFileLargeUserAppNode(AppCleanerAllFileInfo* pInfo)
{
    if (!pInfo)
        return;
    if (m_nLargeScanStaleRuns > 0) {
        delete pInfo;
        return;
    }
    AddLargeAppRecord(pInfo);
}

void CMainForm::FillLargeUserDataTable(QList<FindLargeFileInfo*>* pList, QTableWidget* pTable)
{
    TableFillGuard fillGuard(pTable);
    pTable->setRowCount(pList->size());
    for (int i = 0; i < pList->size(); ++i) {
        const FindLargeFileInfo* info = pList->at(i);
        pTable->setItem(i, 0, twbackup::NewTextItem(info->m_strFileName));
        pTable->setItem(i, 1, twbackup::NewTextItem(info->m_strPath));
        pTable->setItem(i, 2, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
        pTable->setItem(i, kUserDataIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
    }
}

void CMainForm::FillLargeAppTable(QList<AppCleanerAllFileInfo*>* pList, QTableWidget* pTable)
{
    TableFillGuard fillGuard(pTable);
    pTable->setRowCount(pList->size());
    for (int i = 0; i < pList->size(); ++i) {
        const AppCleanerAllFileInfo* info = pList->at(i);
        pTable->setItem(i, 0, twbackup::NewTextItem(info->m_strFileName));
        pTable->setItem(i, 1, twbackup::NewValueItem(info->m_strPath, double(info->m_nTotalSize)));
        pTable->setItem(i, 2, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
        pTable->setItem(i, 3, twbackup::NewTextItem(info->m_strAppName));
        pTable->setItem(i, kAppIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
    }
}

// A run ends with its last finish signal: the app finish when it lists
// apps, else the user-data finish.
void CMainForm::Respone_FindFileLargeUserData_Scan()
{
    if (m_nLargeScanStaleRuns > 0) {
        // A run for an earlier page; with apps on, its app finish follows.
        if (!m_bLargeScanApps)
            --m_nLargeScanStaleRuns;
        return;
    }
    if (!m_bLargeScanApps)
        m_bLargeScanRunning = false;
    FillLargeUserDataTable(m_listLargeUserDataAbove100, ui.frame_FindLargeFiles_UserDataAbove100);
    FillLargeUserDataTable(m_listLargeUserData2To100, ui.frame_FindLargeFiles_UserData2TO100_2);
    const walk::Unread& unread = m_pScanFindFileLargerThread->Unread();
    if (m_nLargeUserDataSize > 0) {
        ui.frame_FindLargeFiles_UserDataProgress->setValue(100);
        ui.frame_FindLargeFiles_UserDataButton->setEnabled(true);
    }
    EndWalkTotal(ui.frame_FindLargeFiles_UserDataLabel, ui.frame_FindLargeFiles_UserDataProgress,
                 m_nLargeUserDataSize, unread.Complete());
    ReportUnread(tr("User Data"), unread.Text(LeftPhoneName()));
    ui.frame_FindLargeFiles_BtnScan->hide();
    ui.frame_FindLargeFiles_BtnRemove->show();
}

void CMainForm::Respone_FindFileLargeUserApp_Scan()
{
    if (m_nLargeScanStaleRuns > 0) {
        --m_nLargeScanStaleRuns;
        return;
    }
    m_bLargeScanRunning = false;
    FillLargeAppTable(m_listLargeAppAbove100, ui.frame_FindLargeFiles_UserAppAbove100);
    FillLargeAppTable(m_listLargeApp2To100, ui.frame_FindLargeFiles_UserApp2TO100_2);
    // Done only when the phone gave its app list.
    const walk::Unread& unread = m_pScanFindFileLargerThread->AppUnread();
    ui.frame_FindLargeFiles_AppsProgress->setValue(100);
    EndWalkTotal(ui.frame_FindLargeFiles_AppsLabel, ui.frame_FindLargeFiles_AppsProgress, m_nLargeAppSize,
                 unread.Complete());
    if (m_nLargeAppSize > 0)
        ui.frame_FindLargeFiles_AppsButton->setEnabled(true);
    ReportUnread(tr("Apps"), unread.Text(LeftPhoneName()));
}

// ---- which table was clicked last ----

void CMainForm::FindLargeFiles_UserDataAbove100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
    m_nLargeUserDataTable = 2;
}

void CMainForm::FindLargeFiles_UserData2TO100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
    m_nLargeUserDataTable = 1;
}

void CMainForm::FindLargeFiles_UserAppAbove100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
    m_nLargeAppTable = 2;
}

void CMainForm::FindLargeFiles_UserAppa2TO100TabelWidget(QTableWidgetItem* item)
{
    Q_UNUSED(item);
    m_nLargeAppTable = 1;
}

// ---- removal ----

QList<FindLargeFileInfo*>* CMainForm::LargeUserDataListOf(QTableView* table)
{
    return table == ui.frame_FindLargeFiles_UserDataAbove100 ? m_listLargeUserDataAbove100
                                                             : m_listLargeUserData2To100;
}

QList<AppCleanerAllFileInfo*>* CMainForm::LargeAppListOf(QTableView* table)
{
    return table == ui.frame_FindLargeFiles_UserAppAbove100 ? m_listLargeAppAbove100 : m_listLargeApp2To100;
}

// Each removed row takes its size off the category total and clears the
// category's selector; a row the device refused keeps both.
CMainForm::FileLoopResult CMainForm::RemoveLargeUserDataFiles(QTableView* view)
{
    QList<FindLargeFileInfo*>* list = LargeUserDataListOf(view);
    FileLoop loop;
    loop.pTable = static_cast<QTableWidget*>(view);
    // Rows are selected whole, so the index column tells the selection as
    // well as the path column does.
    loop.nIndexColumn = kUserDataIndexColumn;
    loop.bRemove = true;
    loop.bVisibleCount = true;
    loop.bShowName = false;
    loop.pWorker = m_pUseDataOperThread;
    loop.fnSetup = [this, list](int record, FileJob& job) {
        if (record < 0 || record >= list->size())
            return false;
        const FindLargeFileInfo* info = list->at(record);
        return DiskManagerFileJob(QString(), nullptr, info->m_strFileName, info->m_nSize, info->m_strPath, job,
                                  info->m_bUnhandled);
    };
    loop.fnRemoved = [this](quint64 size) {
        m_nLargeUserDataSize -= qint64(size);
        m_nLargeUserDataTable = 0;
    };
    return RunFileLoop(loop);
}

CMainForm::FileLoopResult CMainForm::RemoveLargeAppFiles(QTableView* view)
{
    QList<AppCleanerAllFileInfo*>* list = LargeAppListOf(view);
    FileLoopResult total;

    // Two kinds of rows: a file inside an app's container (it carries the
    // app's bundle id) goes to the container worker; a whole app of the
    // scan (no bundle id) is uninstalled. One pass per worker.
    for (int pass = 0; pass < 2; ++pass) {
        const bool files = pass == 0;
        FileLoop loop;
        loop.pTable = static_cast<QTableWidget*>(view);
        loop.nIndexColumn = kAppIndexColumn;
        loop.bRemove = true;
        loop.bVisibleCount = true;
        if (files) {
            loop.pWorker = m_pAppCleanerOperThread;
        } else {
            if (!m_pAppUninstallThread) {
                m_pAppUninstallThread = new CAppUninstallThread();
                // Closing the window waits for its children's threads.
                m_pAppUninstallThread->setParent(this);
            }
            loop.pWorker = m_pAppUninstallThread;
        }
        loop.fnSetup = [this, list, files](int record, FileJob& job) {
            if (record < 0 || record >= list->size())
                return false;
            const AppCleanerAllFileInfo* info = list->at(record);
            if ((info->m_bundleId != nullptr) != files)
                return false;
            job.strName = info->m_strFileName;
            job.nSize = info->m_nSize;
            if (files) {
                m_pAppCleanerOperThread->SetBundleId(info->m_bundleId);
                m_pAppCleanerOperThread->SetDeviceIndex(m_nDeviceIndex);
                m_pAppCleanerOperThread->SetDevicePath(info->m_strPath);
                m_pAppCleanerOperThread->SetDeleteMode(true);
            } else {
                m_pAppUninstallThread->SetJob(m_nDeviceIndex, info->m_strAppName, info->m_nSize);
            }
            return true;
        };
        loop.fnRemoved = [this](quint64 size) {
            m_nLargeAppSize -= qint64(size);
            m_nLargeAppTable = 0;
        };
        const FileLoopResult result = RunFileLoop(loop);
        total.nProcessed += result.nProcessed;
        total.nFailed += result.nFailed;
        if (result.bStopped) {
            total.bStopped = true;
            break;
        }
    }
    return total;
}

void CMainForm::RemoveLargeUserDataSlot(QTableWidget* table, bool bCheckSelection)
{
    ConfirmedRemoveSlot(table, !bCheckSelection, [this, table] { return RemoveLargeUserDataFiles(table); },
                        [this, table] { return ConfirmRemove(SelectedNames(table, kUserDataIndexColumn)); });
}

void CMainForm::LargeAppSelection(QTableWidget* table, int* pFiles, QStringList* pApps)
{
    QList<AppCleanerAllFileInfo*>* list = LargeAppListOf(table);
    for (int record : SelectedRecords(table, kAppIndexColumn)) {
        if (record < 0 || record >= list->size())
            continue;
        const AppCleanerAllFileInfo* info = list->at(record);
        if (info->m_bundleId)
            ++*pFiles;
        else
            pApps->append(info->m_strFileName);
    }
}

// A whole-app row is uninstalled with its data: the question says so.
void CMainForm::RemoveLargeAppSlot(QTableWidget* table)
{
    ConfirmedRemoveSlot(table, false, [this, table] { return RemoveLargeAppFiles(table); },
                        [this, table] {
                            int files = 0;
                            QStringList apps;
                            LargeAppSelection(table, &files, &apps);
                            return ConfirmRemoval(files, apps, false);
                        });
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData2to100RemoveButton()
{
    if (m_nLargeUserDataTable == 0) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("Please select desired file to remove."));
        return;
    }
    if (m_nLargeUserDataTable == 2) {
        ResponeTopBotton_FindLargeFilesScan_UserDataAbove100RemoveButton();
        return;
    }
    RemoveLargeUserDataSlot(ui.frame_FindLargeFiles_UserData2TO100_2, false);
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserDataAbove100RemoveButton()
{
    RemoveLargeUserDataSlot(ui.frame_FindLargeFiles_UserDataAbove100, true);
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserApp2To100RemoveButton()
{
    if (m_nLargeAppTable == 0) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("Please select desired file to remove."));
        return;
    }
    if (m_nLargeAppTable == 2) {
        ResponeTopBotton_FindLargeFilesScan_UserAppAbove100RemoveButton();
        return;
    }
    RemoveLargeAppSlot(ui.frame_FindLargeFiles_UserApp2TO100_2);
}

void CMainForm::ResponeTopBotton_FindLargeFilesScan_UserAppAbove100RemoveButton()
{
    RemoveLargeAppSlot(ui.frame_FindLargeFiles_UserAppAbove100);
}

// Removes what is left selected in the four sub-page tables, after one
// question that says how many files go and which apps are uninstalled;
// with nothing selected nothing happens.
void CMainForm::ResponeTopBotton_FindLargeFilesRemove()
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    int files = 0;
    QStringList apps;
    for (QTableWidget* table : {ui.frame_FindLargeFiles_UserAppAbove100, ui.frame_FindLargeFiles_UserApp2TO100_2})
        LargeAppSelection(table, &files, &apps);
    for (QTableWidget* table : {ui.frame_FindLargeFiles_UserDataAbove100, ui.frame_FindLargeFiles_UserData2TO100_2})
        files += SelectedRecords(table, kUserDataIndexColumn).size();
    if (files == 0 && apps.isEmpty())
        return;
    if (!ConfirmRemoval(files, apps, true))
        return;
    ui.frame_FindLargeFiles_BtnRemove->setEnabled(false);
    OpenWaitDialog();

    int failed = 0;
    bool stopped = false;
    auto step = [&](const char* text, auto remove, QTableWidget* table) {
        if (stopped)
            return;
        m_pWaitOper->SetText(QLatin1String(text));
        const FileLoopResult result = (this->*remove)(table);
        failed += result.nFailed;
        stopped = result.bStopped;
    };
    step("1/4", &CMainForm::RemoveLargeAppFiles, ui.frame_FindLargeFiles_UserAppAbove100);
    step("2/4", &CMainForm::RemoveLargeAppFiles, ui.frame_FindLargeFiles_UserApp2TO100_2);
    step("3/4", &CMainForm::RemoveLargeUserDataFiles, ui.frame_FindLargeFiles_UserDataAbove100);
    step("4/4", &CMainForm::RemoveLargeUserDataFiles, ui.frame_FindLargeFiles_UserData2TO100_2);
    CloseWaitDialog();

    // What the device refused is still there, still counted, and can be
    // reached and tried again.
    ShowLargeFilesTiles();
    ui.frame_FindLargeFiles_BtnRemove->setEnabled(true);
    ReportLoopFailures(failed, true);
}

// ---- the window's own walk of a container (nothing in the window starts it) ----

void CMainForm::ScanLargeAppDir(AppDirService* service, QString dir, QString appName, CFStringRef bundleId)
{
    const quint64 threshold = quint64(m_nLargeFileMinMB) * 1048576ull;
    ForEachListedFile(service, dir, appName, [&](const walk::ListedEntry& e) {
        const quint64 size = walk::SizeU64(e.info.sizeText);
        if (size >= threshold)
            AddLargeAppRecord(AppCleanerAllFileInfo::ForContainerFile(e.name, size, appName, e.path, bundleId));
    });
}

} // namespace amd
