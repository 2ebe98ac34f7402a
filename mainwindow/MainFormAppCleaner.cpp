// The App Cleaner page (no control of the window leads to it): the
// documents, caches, cookies and temporary files of the user apps' containers,
// scanned, listed, exported and removed.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "backup/ReaderSupport.h"

#include <QCoreApplication>

namespace amd {

namespace {

// Each table row stores its record's position in the category list as text in this column. Export
// and remove loops use it to find the record, so a row keeps pointing at its record even if its
// place in the table differs from the list order.
constexpr int kAppCleanerIndexColumn = 4;

} // namespace

// Categories 2 to 5 in order; any other number stands for the last.
CMainForm::AppCleanerCategory CMainForm::AppCleanerCategoryOf(int nCategory)
{
    using Ui = Ui_TarnwickClass;
    // Holds pointers to members rather than to objects, so a single static table can describe
    // every category for whichever window calls this. The window's own fields and its ui fields
    // are reached only when a category is looked up.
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
    // Rows are in category order: documents (2), caches (3), cookies (4), junk files (5). Each
    // row's last entry is the export folder name.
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
    // Example: 3 gives kRows[1], the caches. 5 is outside 2..4 and falls to index 3, the junk
    // files, and so do 0 or 9.
    const Row& r = kRows[nCategory >= 2 && nCategory <= 4 ? nCategory - 2 : 3];
    AppCleanerCategory c;
    // Only the CleanCategory part of c is assigned here. pTotal points at the window's own running
    // total, so writing through it changes the member itself.
    static_cast<CleanCategory&>(c) = {&(this->*r.total), ui.*r.table, ui.*r.bar,    ui.*r.label,
                                      ui.*r.arrow,       ui.*r.detail, ui.*r.check, QString::fromLatin1(r.exportFolder)};
    // pList belongs to AppCleanerCategory and not to the base, so it is set apart from the base
    // assignment.
    c.pList = this->*r.list;
    return c;
}

void CMainForm::ResetAppCleanerPage()
{
    ResetCleanCategories(2, 5, [this](int k) -> CleanCategory { return AppCleanerCategoryOf(k); });
    ui.frame_AppCleaner_BtnRemove->hide();
    ui.frame_AppCleaner_BtnScan->setEnabled(true);
    ui.frame_AppCleaner_BtnScan->show();

    // The rows of an earlier scan belong to the device that was scanned; a
    // removal must never apply them to another device, and a scan still
    // running sends records for the old one.
    if (m_bAppScanRunning) {
        // Each reset during a run adds one pending finish to absorb. Example: a reset mid-scan
        // makes the count 1. The old run's later records are then deleted in
        // ResponeAppCleanerNode, and its finish signal brings the count back to 0 without touching
        // the tables.
        ++m_nAppScanStaleRuns;
        m_bAppScanRunning = false;
    }
    // The lists are cleared only when the document list pointer is set.
    if (m_listAppDocument)
        ClearAppCleanerList();
    // The Remove button stays hidden but enabled, so it is ready when Respone_AppCleaner_Scan
    // shows it at the end of a scan.
    ui.frame_AppCleaner_BtnRemove->setEnabled(true);
    for (QWidget* w : {static_cast<QWidget*>(ui.label_88), static_cast<QWidget*>(ui.label_89)})
        w->show();
}

void CMainForm::ClearAppCleanerList()
{
    // Categories 2 through 5: each running total is reset to zero, and its records and table rows
    // are handed to Disposer.
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        *c.pTotal = 0;
        Disposer().TakeRecords(c.pList);
        Disposer().TakeRows(c.pTable);
    }
}

// nPage 1 shows the overview with each category's total. Pages 2 to 5 show that category's detail
// frame. Any other value leaves every detail frame hidden.
void CMainForm::ShowAppCleanerPage(int nPage)
{
    for (int k = 2; k <= 5; ++k)
        AppCleanerCategoryOf(k).pDetail->hide();
    ui.frame_FindLargeFiles_BtnScan->show();
    ui.frame_FindLargeFiles_BtnRemove->hide();
    if (nPage == 1) {
        ShowCleanCategoryTotals(2, 5, [this](int k) -> CleanCategory { return AppCleanerCategoryOf(k); });
    } else if (nPage >= 2 && nPage <= 5) {
        AppCleanerCategoryOf(nPage).pDetail->show();
    }
}

// The two labels are hidden while a detail frame is shown; the back button shows them again.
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
    // A scan is not started while a file loop is running.
    if (IsLoopRunning())
        return;
    // When CheckIosVersion returns true for the connected product version, the user is warned and
    // no scan starts.
    if (m_pBackupReader && m_pBackupReader->CheckIosVersion(m_strProductVersion)) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("App Cleaner function can't support the current iOS version."));
        return;
    }
    ResetAppCleanerPage();
    // The scan button and category checkboxes stay disabled for the run, so the flags handed to
    // the thread cannot change under it.
    ui.frame_AppCleaner_BtnScan->setEnabled(false);
    for (int k = 2; k <= 5; ++k)
        AppCleanerCategoryOf(k).pCheck->setEnabled(false);
    // Cleared here as well because the reset only clears when the document list pointer is set.
    ClearAppCleanerList();
    ShowAppCleanerPage(1);

    // The thread is created and connected once. Connecting on every scan would deliver each record
    // and finish signal more than once.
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
    // The generation is read before waiting. If the wait returns false, this start is dropped.
    if (!WaitForScanEnd(m_pScanAppCleanerThread, generation))
        return;

    // Clears any stop request left by an earlier run before the thread starts again.
    m_pScanAppCleanerThread->SetStop(false);
    m_pScanAppCleanerThread->SetDeviceIndex(m_nDeviceIndex);
    m_pScanAppCleanerThread->SetScanFlags(ui.frame_AppCleaner_DocumentDataCheckBox,
                                          ui.frame_AppCleaner_AppCacheCheckbox,
                                          ui.frame_AppCleaner_AppCookiesCheckBox,
                                          ui.frame_AppCleaner_AppJunkFilesCheckBox);
    // Set before start(), so a reset arriving at any point during the run counts it as stale.
    m_bAppScanRunning = true;
    m_pScanAppCleanerThread->start(QThread::InheritPriority);
}

void CMainForm::AddAppCleanerRecord(AppCleanerAllFileInfo* pInfo, int nCategory)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    c.pList->append(pInfo);
    // Each record adds its size to the category total and updates that category's progress bar and
    // label as it arrives.
    CountSizeRecord(c.pTotal, c.pBar, c.pLabel, pInfo->m_nSize);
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
    // The finish of a run already declared stale only uses up one pending count. The current lists
    // and tables are left as they are.
    if (m_nAppScanStaleRuns > 0) {
        --m_nAppScanStaleRuns;
        return;
    }
    m_bAppScanRunning = false;
    for (int k = 2; k <= 5; ++k) {
        AppCleanerCategory c = AppCleanerCategoryOf(k);
        FillAppCleanerTables(c.pList, c.pTable, c.pBar, c.pArrow, *c.pTotal);
        // Each category's total label is finished with whether the thread reports that category as
        // fully read.
        EndWalkTotal(c.pLabel, c.pBar, *c.pTotal, m_pScanAppCleanerThread->CategoryComplete(k));
    }
    ReportUnread(tr("The App Cleaner categories"), m_pScanAppCleanerThread->Unread().Text(LeftPhoneName()));
    ui.frame_AppCleaner_BtnScan->hide();
    // The Remove button takes the scan button's place on the page.
    ui.frame_AppCleaner_BtnRemove->setGeometry(ui.frame_AppCleaner_BtnScan->geometry());
    ui.frame_AppCleaner_BtnRemove->show();
}

void CMainForm::FillAppCleanerTables(QList<AppCleanerAllFileInfo*>* pList, QTableWidget* pTable, QProgressBar* pBar,
                                     QPushButton* pArrow, qint64 nTotal)
{
    {
        // The guard's scope ends at the inner closing brace, before the bar and arrow are changed.
        TableFillGuard fillGuard(pTable);
        // Row i is filled from list record i. Column 1 shows the size text but carries the byte
        // count as its value.
        pTable->setRowCount(pList->size());
        for (int i = 0; i < pList->size(); ++i) {
            const AppCleanerAllFileInfo* info = pList->at(i);
            pTable->setItem(i, 0, twbackup::NewTextItem(info->m_strFileName));
            pTable->setItem(i, 1, twbackup::NewValueItem(info->m_strSize, double(info->m_nSize)));
            pTable->setItem(i, 2, twbackup::NewTextItem(info->m_strAppName));
            pTable->setItem(i, 3, twbackup::NewTextItem(info->m_strPath));
            pTable->setItem(i, kAppCleanerIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
        }
    }
    pBar->setValue(100);
    // A category whose total is 0 keeps its arrow disabled. For example, an empty cookies list
    // cannot open its detail frame.
    pArrow->setEnabled(nTotal > 0);
}

void CMainForm::ExportAppCleanerFiles(int nCategory)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    QList<AppCleanerAllFileInfo*>* list = c.pList;
    // Files are exported under the Tarnwick/AppCleaner/ base with bAll false. The lambda captures
    // the list pointer, and each record is resolved through it.
    ExportCleanCategory(c, QStringLiteral("Tarnwick/AppCleaner/"), AppCleanerLoop(c.pTable, false),
                        [this, list](int record, const QString& folder, ExportNames* taken, FileJob& job) {
                            return AppCleanerJob(list, record, folder, taken, job);
                        });
}

CMainForm::FileLoop CMainForm::AppCleanerLoop(QTableWidget* pTable, bool bAll)
{
    FileLoop loop;
    loop.pTable = pTable;
    loop.nIndexColumn = kAppCleanerIndexColumn;
    loop.bAllRows = bAll;
    // Both export and remove run their file jobs on the App Cleaner operation thread.
    loop.pWorker = m_pAppCleanerOperThread;
    return loop;
}

bool CMainForm::AppCleanerJob(QList<AppCleanerAllFileInfo*>* list, int record, const QString& strTarget,
                              ExportNames* pTaken, FileJob& job)
{
    // Only a record index outside the list gives false. A job that StartFileJob declines still
    // returns true.
    if (record < 0 || record >= list->size())
        return false;
    const AppCleanerAllFileInfo* info = list->at(record);
    QString local;
    // The worker is pointed at the app's bundle and device path only when StartFileJob returns
    // true. The local path it set is passed along.
    if (StartFileJob(info->m_strFileName, info->m_nSize, strTarget, pTaken, job, &local, info->m_bUnhandled))
        PointAppWorker(info->m_bundleId, info->m_strPath, local);
    return true;
}

CMainForm::FileLoopResult CMainForm::RemoveAppCleanerFiles(int nCategory, bool bAll)
{
    AppCleanerCategory c = AppCleanerCategoryOf(nCategory);
    QList<AppCleanerAllFileInfo*>* list = c.pList;
    FileLoop loop = AppCleanerLoop(c.pTable, bAll);
    // Removal passes an empty target and no name set, since there is no export folder.
    loop.fnSetup = [this, list](int record, FileJob& job) { return AppCleanerJob(list, record, QString(), nullptr, job); };
    // The category total is passed in, so the remove loop can change the same running total the
    // overview shows.
    return RunRemoveLoop(loop, c.pTotal);
}

void CMainForm::AppCleanerExportSlot(int nCategory)
{
    CleanCategoryExportSlot(AppCleanerCategoryOf(nCategory).pTable,
                            [this, nCategory] { ExportAppCleanerFiles(nCategory); });
}

void CMainForm::AppCleanerRemoveSlot(int nCategory, bool bAll)
{
    // Asks the user for confirmation before the removal runs on the selected rows, or on every row
    // when bAll is set.
    ConfirmedRemoveSlot(AppCleanerCategoryOf(nCategory).pTable, bAll,
                            [this, nCategory, bAll] { return RemoveAppCleanerFiles(nCategory, bAll); });
}

void CMainForm::ResponeTopBotton_AppCleanerRemoveAll()
{
    // Removes every row of categories 2 through 5, using the Remove button of the page.
    RemoveAllCleanCategories(
        ui.frame_AppCleaner_BtnRemove, 2, 5, [this](int k) -> CleanCategory { return AppCleanerCategoryOf(k); },
        [this](int k) { return RemoveAppCleanerFiles(k, true); });
}

// Detail buttons map to categories: 2 documents, 3 caches, 4 cookies, 5 junk files.
void CMainForm::ResponeTopBotton_AppCleanerScan_DocumentButton() { AppCleanerShowDetail(2); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppCleanerButton() { AppCleanerShowDetail(3); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppCookiesButton() { AppCleanerShowDetail(4); }
void CMainForm::ResponeTopBotton_AppCleanerScan_AppJunkFilesButton() { AppCleanerShowDetail(5); }

// For each category, the export, remove and remove-all buttons go through the shared slots with
// the same numbers as the detail buttons.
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
