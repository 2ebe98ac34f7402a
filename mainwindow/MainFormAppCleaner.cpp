// The App Cleaner page (no control of the window leads to it): the
// documents, caches, cookies and temporary files of the user apps' containers,
// scanned, listed, exported and removed.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include <QCoreApplication>

namespace amd {

namespace {

constexpr int kAppCleanerIndexColumn = 4;

} // namespace

// Categories 2 to 5 in order; any other number stands for the last.
CMainForm::AppCleanerCategory CMainForm::AppCleanerCategoryOf(int nCategory)
{
    using Ui = Ui_TarnwickClass;
    struct Row {
        qint64 CMainForm::*total;
        QList<AppCleanerAllFileInfo*>* CMainForm::*list;
        QTableWidget* Ui::*table;
        QProgressBar* Ui::*bar;
        QLabel* Ui::*label;
        QPushButton* Ui::*arrow;
        QFrame* Ui::*detail;
        QCheckBox* Ui::*check;
        const char* exportFolder;
    };
    static const Row kRows[4] = {
        {&CMainForm::m_nAppDocumentSize, &CMainForm::m_listAppDocument, &Ui::frame_AppCleaner_DocumentDataTableWidget,
         &Ui::frame_AppCleaner_DocumentDataProgress, &Ui::frame_AppCleaner_DocumentDataLabel,
         &Ui::frame_AppCleaner_DocumentDataButton, &Ui::frame_AppCleaner_DocumentData,
         &Ui::frame_AppCleaner_DocumentDataCheckBox, "DocumentData"},
        {&CMainForm::m_nAppCacheSize, &CMainForm::m_listAppCache, &Ui::frame_AppCleaner_CacheTableWidget,
         &Ui::frame_AppCleaner_AppCacheProgress, &Ui::frame_AppCleaner_AppCacheLabel,
         &Ui::frame_AppCleaner_AppCacheButton, &Ui::frame_AppCleaner_Cache, &Ui::frame_AppCleaner_AppCacheCheckbox,
         "Caches"},
        {&CMainForm::m_nAppCookiesSize, &CMainForm::m_listAppCookies, &Ui::frame_AppCleaner_CookiesTableWidget,
         &Ui::frame_AppCleaner_AppCookiesProgress, &Ui::frame_AppCleaner_AppCookiesLabel,
         &Ui::frame_AppCleaner_AppCookiesButton, &Ui::frame_AppCleaner_Cookies,
         &Ui::frame_AppCleaner_AppCookiesCheckBox, "Cookies"},
        {&CMainForm::m_nAppJunkFilesSize, &CMainForm::m_listAppJunkFiles, &Ui::frame_AppCleaner_JunkFilesTableWidget,
         &Ui::frame_AppCleaner_AppJunkFilesProgress, &Ui::frame_AppCleaner_AppJunkFilesLabel,
         &Ui::frame_AppCleaner_AppJunkFilesButton, &Ui::frame_AppCleaner_JunkFiles,
         &Ui::frame_AppCleaner_AppJunkFilesCheckBox, "JunkFiles"},
    };
    const Row& r = kRows[nCategory >= 2 && nCategory <= 4 ? nCategory - 2 : 3];
    return {&(this->*r.total), this->*r.list, ui.*r.table, ui.*r.bar, ui.*r.label, ui.*r.arrow, ui.*r.detail,
            ui.*r.check, QString::fromLatin1(r.exportFolder)};
}

void CMainForm::ResetAppCleanerPage()
{
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        c.pDetail->hide();
        c.pCheck->setEnabled(true);
        c.pBar->setValue(0);
        c.pLabel->setText(QString());
        c.pArrow->setEnabled(false);
    }
    ui.frame_AppCleaner_BtnRemove->hide();
    ui.frame_AppCleaner_BtnScan->setEnabled(true);
    ui.frame_AppCleaner_BtnScan->show();

    // The rows of an earlier scan belong to the device that was scanned; a
    // removal must never apply them to another device, and a scan still
    // running sends records for the old one.
    if (m_bAppScanRunning) {
        ++m_nAppScanStaleRuns;
        m_bAppScanRunning = false;
    }
    if (m_listAppDocument)
        ClearAppCleanerList();
    ui.frame_AppCleaner_BtnRemove->setEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(ui.label_88), static_cast<QWidget*>(ui.label_89)})
        w->show();
}

void CMainForm::ClearAppCleanerList()
{
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        *c.pTotal = 0;
        qDeleteAll(*c.pList);
        c.pList->clear();
        c.pTable->setRowCount(0);
    }
}

void CMainForm::ShowAppCleanerPage(int nPage)
{
    for (int k = 2; k <= 5; ++k)
        AppCleanerCategoryOf(k).pDetail->hide();
    ui.frame_FindLargeFiles_BtnScan->show();
    ui.frame_FindLargeFiles_BtnRemove->hide();
    if (nPage == 1) {
        CAppHelper* helper = CAppHelper::Instance();
        for (int k = 2; k <= 5; ++k) {
            AppCleanerCategory c = AppCleanerCategoryOf(k);
            if (*c.pTotal != 0) {
                c.pLabel->setText(helper->SizeText(quint64(qMax<qint64>(*c.pTotal, 0))));
            } else {
                c.pLabel->setText(QString());
                c.pArrow->setEnabled(false);
            }
        }
    } else if (nPage >= 2 && nPage <= 5) {
        AppCleanerCategoryOf(nPage).pDetail->show();
    }
}

void CMainForm::AppCleanerShowDetail(int nCategory)
{
    ShowAppCleanerPage(nCategory);
    ui.label_88->hide();
    ui.label_89->hide();
}

void CMainForm::ResponeTopBotton_AppCleanerScan_BackButton()
{
    ShowAppCleanerPage(1);
    ui.label_88->show();
    ui.label_89->show();
}

void CMainForm::ResponeTopBotton_AppCleanerScan()
{
    if (IsLoopRunning())
        return;
#if TW_HAVE_BACKUP
    if (m_pBackupReader && m_pBackupReader->CheckIosVersion(m_strProductVersion)) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("App Cleaner function can't support the current iOS version."));
        return;
    }
#endif
    ResetAppCleanerPage();
    ui.frame_AppCleaner_BtnScan->setEnabled(false);
    for (int k = 2; k <= 5; ++k)
        AppCleanerCategoryOf(k).pCheck->setEnabled(false);
    ClearAppCleanerList();
    ShowAppCleanerPage(1);

    if (!m_pScanAppCleanerThread) {
        m_pScanAppCleanerThread = new CScanAppCleanerThread(this);
        connect(m_pScanAppCleanerThread, &CScanAppCleanerThread::signalAppCleanerNode, this,
                &CMainForm::ResponeAppCleanerNode);
        connect(m_pScanAppCleanerThread, &CScanAppCleanerThread::signalAppCleanerFinish, this,
                &CMainForm::Respone_AppCleaner_Scan);
    }
    // A run for the previous device may still be ending; a second start
    // would be lost, so let it end first (its records are dropped).
    const quint64 generation = m_nPageGeneration;
    while (m_pScanAppCleanerThread->isRunning()) {
        QCoreApplication::processEvents();
        if (m_bClosing || generation != m_nPageGeneration)
            return;
        m_pScanAppCleanerThread->wait(50);
    }

    m_pScanAppCleanerThread->SetStop(false);
    m_pScanAppCleanerThread->SetDeviceIndex(m_nDeviceIndex);
    m_pScanAppCleanerThread->SetScanFlags(ui.frame_AppCleaner_DocumentDataCheckBox,
                                          ui.frame_AppCleaner_AppCacheCheckbox,
                                          ui.frame_AppCleaner_AppCookiesCheckBox,
                                          ui.frame_AppCleaner_AppJunkFilesCheckBox);
    m_bAppScanRunning = true;
    m_pScanAppCleanerThread->start(QThread::InheritPriority);
}

void CMainForm::AddAppCleanerRecord(AppCleanerAllFileInfo* pInfo, int nCategory)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    *c.pTotal += qint64(pInfo->m_nSize);
    c.pList->append(pInfo);
    c.pLabel->setText(CAppHelper::Instance()->SizeText(quint64(qMax<qint64>(*c.pTotal, 0))));
    SetProgressBySize(c.pBar, *c.pTotal);
}

void CMainForm::ResponeAppCleanerNode(AppCleanerAllFileInfo* pInfo, int nfs)
{
    if (!pInfo)
        return;
    // The window owns every record it is sent, also those it does not keep.
    if (m_nAppScanStaleRuns > 0 || nfs < 2 || nfs > 5) {
        delete pInfo;
        return;
    }
    AddAppCleanerRecord(pInfo, nfs);
}

void CMainForm::Respone_AppCleaner_Scan()
{
    if (m_nAppScanStaleRuns > 0) {
        --m_nAppScanStaleRuns;
        return;
    }
    m_bAppScanRunning = false;
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        FillAppCleanerTables(c.pList, c.pTable, c.pBar, c.pArrow, *c.pTotal);
    }
    ui.frame_AppCleaner_BtnScan->hide();
    ui.frame_AppCleaner_BtnRemove->setGeometry(ui.frame_AppCleaner_BtnScan->geometry());
    ui.frame_AppCleaner_BtnRemove->show();
}

void CMainForm::FillAppCleanerTables(QList<AppCleanerAllFileInfo*>* pList, QTableWidget* pTable, QProgressBar* pBar,
                                     QPushButton* pArrow, qint64 nTotal)
{
    {
        TableFillGuard fillGuard(pTable);
        pTable->setRowCount(pList->size());
        for (int i = 0; i < pList->size(); ++i) {
            const AppCleanerAllFileInfo* info = pList->at(i);
            pTable->setItem(i, 0, new QTableWidgetItem(info->m_strFileName));
            pTable->setItem(i, 1, new QTableWidgetItem(info->m_strSize));
            pTable->setItem(i, 2, new QTableWidgetItem(info->m_strAppName));
            pTable->setItem(i, 3, new QTableWidgetItem(info->m_strPath));
            pTable->setItem(i, kAppCleanerIndexColumn, new QTableWidgetItem(QString::number(i)));
        }
    }
    pBar->setValue(100);
    pArrow->setEnabled(nTotal > 0);
}

void CMainForm::ExportAppCleanerFiles(int nCategory)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    if (!c.pTable->currentItem())
        return;
    const QString target = ChooseExportFolder(QStringLiteral("Tarnwick/AppCleaner/") + c.strExportFolder);
    if (target.isEmpty())
        return;

    QList<AppCleanerAllFileInfo*>* list = c.pList;
    QSet<QString> taken;
    FileLoop loop;
    loop.pTable = c.pTable;
    loop.nIndexColumn = kAppCleanerIndexColumn;
    loop.pWorker = m_pAppCleanerOperThread;
    loop.fnSetup = [this, list, &target, &taken](int record, FileJob& job) {
        if (record < 0 || record >= list->size())
            return false;
        const AppCleanerAllFileInfo* info = list->at(record);
        job.strName = info->m_strFileName;
        job.nSize = info->m_nSize;
        const QString local = ExportFilePath(target, info->m_strFileName, &taken);
        if (local.isEmpty()) {
            job.bRefused = true;
            return true;
        }
        m_pAppCleanerOperThread->SetBundleId(info->m_bundleId);
        m_pAppCleanerOperThread->SetDeviceIndex(m_nDeviceIndex);
        m_pAppCleanerOperThread->SetDevicePath(info->m_strPath);
        m_pAppCleanerOperThread->SetLocalPath(local);
        m_pAppCleanerOperThread->SetDeleteMode(false);
        return true;
    };
    OpenWaitDialog();
    const FileLoopResult result = RunFileLoop(loop);
    CloseWaitDialog();
    ReportLoopFailures(result.nFailed, false);
}

CMainForm::FileLoopResult CMainForm::RemoveAppCleanerFiles(int nCategory, bool bAll)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    QList<AppCleanerAllFileInfo*>* list = c.pList;
    qint64* total = c.pTotal;
    FileLoop loop;
    loop.pTable = c.pTable;
    loop.nIndexColumn = kAppCleanerIndexColumn;
    loop.bRemove = true;
    loop.bAllRows = bAll;
    loop.pWorker = m_pAppCleanerOperThread;
    loop.fnSetup = [this, list](int record, FileJob& job) {
        if (record < 0 || record >= list->size())
            return false;
        const AppCleanerAllFileInfo* info = list->at(record);
        job.strName = info->m_strFileName;
        job.nSize = info->m_nSize;
        m_pAppCleanerOperThread->SetBundleId(info->m_bundleId);
        m_pAppCleanerOperThread->SetDeviceIndex(m_nDeviceIndex);
        m_pAppCleanerOperThread->SetDevicePath(info->m_strPath);
        m_pAppCleanerOperThread->SetDeleteMode(true);
        return true;
    };
    loop.fnRemoved = [total](quint64 size) { *total -= qint64(size); };
    return RunFileLoop(loop);
}

void CMainForm::AppCleanerExportSlot(int nCategory)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    if (!CheckSelection(AppCleanerCategoryOf(nCategory).pTable, false))
        return;
    ExportAppCleanerFiles(nCategory);
}

void CMainForm::AppCleanerRemoveSlot(int nCategory, bool bAll)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    if (!bAll && !CheckSelection(AppCleanerCategoryOf(nCategory).pTable, true))
        return;
    if (!ConfirmRemove())
        return;
    OpenWaitDialog();
    const FileLoopResult result = RemoveAppCleanerFiles(nCategory, bAll);
    CloseWaitDialog();
    ReportLoopFailures(result.nFailed, true);
}

void CMainForm::ResponeTopBotton_AppCleanerRemoveAll()
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    m_pWaitOper->show();
    ui.frame_AppCleaner_BtnRemove->setEnabled(false);
    for (int k = 2; k <= 5; ++k)
        AppCleanerCategoryOf(k).pArrow->setEnabled(false);
    m_pWaitOper->SetProgress(0);

    int failed = 0;
    for (int k = 2; k <= 5; ++k) {
        m_pWaitOper->SetTitle(QStringLiteral("%1/4").arg(k - 1));
        const FileLoopResult result = RemoveAppCleanerFiles(k, true);
        failed += result.nFailed;
        if (result.bStopped)
            break;
    }
    m_pWaitOper->SetProgress(100);
    // Files the device refused are still there and still counted.
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        c.pLabel->setText(*c.pTotal > 0 ? CAppHelper::Instance()->SizeText(quint64(*c.pTotal)) : QString());
    }
    CloseWaitDialog();
    ReportLoopFailures(failed, true);
}

void CMainForm::ScanAppCleanerDir(AppDirService* service, QString dir, QString appName, CFStringRef bundleId,
                                  int nCategory)
{
    ScanAppCleanerDirWalk(service, dir.toUtf8(), appName, bundleId, nCategory, 0);
}

void CMainForm::ScanAppCleanerDirWalk(AppDirService* service, const QByteArray& dir, const QString& appName,
                                      CFStringRef bundleId, int nCategory, int depth)
{
    QStringList names;
    if (depth > walk::kMaxDepth || !service || !walk::List(service, dir, &names))
        return;
    for (const QString& name : names) {
        if (m_bStop)
            return;
        QCoreApplication::processEvents();
        const QByteArray path = walk::Child(dir, name);
        walk::EntryInfo info;
        if (!walk::Info(service, path, &info))
            continue;
        if (info.IsDir()) {
            ScanAppCleanerDirWalk(service, path, appName, bundleId, nCategory, depth + 1);
            continue;
        }
        auto* record = new AppCleanerAllFileInfo();
        record->m_strFileName = name;
        record->m_nSize = walk::SizeU64(info.sizeText);
        record->m_strSize = CAppHelper::Instance()->SizeText(record->m_nSize);
        record->m_strAppName = appName;
        record->m_strPath = QString::fromUtf8(path);
        record->m_bundleId = bundleId;
        if (nCategory >= 2 && nCategory <= 5)
            AddAppCleanerRecord(record, nCategory);
        else
            delete record;
    }
}

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentButton() { AppCleanerShowDetail(2); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppCleanerButton() { AppCleanerShowDetail(3); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppCookiesButton() { AppCleanerShowDetail(4); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppJunkFilesButton() { AppCleanerShowDetail(5); }

void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataExportButton() { AppCleanerExportSlot(2); }
void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveButton() { AppCleanerRemoveSlot(2, false); }
void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveAllButton() { AppCleanerRemoveSlot(2, true); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CacheExportButton() { AppCleanerExportSlot(3); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveButton() { AppCleanerRemoveSlot(3, false); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveAllButton() { AppCleanerRemoveSlot(3, true); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesExportButton() { AppCleanerExportSlot(4); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveButton() { AppCleanerRemoveSlot(4, false); }
void CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveAllButton() { AppCleanerRemoveSlot(4, true); }
void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesExportButton() { AppCleanerExportSlot(5); }
void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveButton() { AppCleanerRemoveSlot(5, false); }
void CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveAllButton() { AppCleanerRemoveSlot(5, true); }

} // namespace amd
