// The System Cleaner page: five categories of device junk, scanned, listed,
// exported and removed.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "backup/ReaderSupport.h"

#include <QCoreApplication>

namespace amd {

namespace {

// Column where each table row keeps its position in the category's record list.
// FillSystemCleanTable writes it and SystemCleanLoop tells the file loop to read records from it,
// so both always use the same column.
constexpr int kSystemCleanIndexColumn = 3;

} // namespace

// Categories 1 to 5 in order; any other number stands for the last.
CMainForm::SystemCleanCategory CMainForm::SystemCleanCategoryOf(int nCategory)
{
    using Ui = Ui_TarnwickClass;
    // Holds pointers to members rather than widgets, so one static table serves every CMainForm.
    // Each pointer is resolved against this and ui only when a category is asked for.
    struct Row {
        qint64 CMainForm::*total;
        QList<SystemCleanAllFileInfo*>* CMainForm::*list;
        QTableWidget* Ui::*table;
        QProgressBar* Ui::*bar;
        QLabel* Ui::*label;
        QPushButton* Ui::*arrow;
        QFrame* Ui::*detail;
        QCheckBox* Ui::*check;
        const char* exportFolder;
    };
    // Entry k-1 is category k. The same order is used for the checkboxes given to SetScanFlags and
    // for the five detail buttons. exportFolder is appended to the export root, for example
    // "Tarnwick/SystemCleanup/User Storage".
    static const Row kRows[5] = {
        {&CMainForm::m_nSysDiagnosticSize, &CMainForm::m_listSysDiagnostic, &Ui::frame_SystemClean_UserDataTableWidget,
         &Ui::frame_SystemClean_DiagnosticUsageDataProgress, &Ui::frame_SystemClean_UserDataLabel,
         &Ui::frame_SystemClean_UserDataButton, &Ui::frame_SystemClean_DiagnosticUsageData,
         &Ui::frame_SystemClean_DiagnosticUsageDataCheckBox, "Diagnostic_Usage Data"},
        {&CMainForm::m_nSysTempFilesSize, &CMainForm::m_listSysTempFiles, &Ui::frame_SystemClean_DownTempTableWidget,
         &Ui::frame_SystemClean_TempFilesProgress, &Ui::frame_SystemClean_TempFilesLabel,
         &Ui::frame_SystemClean_TempFilesButton, &Ui::frame_SystemClean_TempFiles,
         &Ui::frame_SystemClean_TempFilesDataCheckBox, "Downloaded Temp Files"},
        {&CMainForm::m_nSysUserStorageSize, &CMainForm::m_listSysUserStorage,
         &Ui::frame_SystemClean_UserStorageTableWidget, &Ui::frame_SystemClean_UserStorageProgress,
         &Ui::frame_SystemClean_UserStorageLabel, &Ui::frame_SystemClean_UserStorageButton,
         &Ui::frame_SystemClean_UserStorage, &Ui::frame_SystemClean_UserStorageCheckBox, "User Storage"},
        {&CMainForm::m_nSysPhotoCacheSize, &CMainForm::m_listSysPhotoCache,
         &Ui::frame_SystemClean_iTunesPhotoCacheTableWidget, &Ui::frame_SystemClean_iTunesPhotoProgress,
         &Ui::frame_SystemClean_iTunesPhotoLabel, &Ui::frame_SystemClean_iTunesPhotoButton,
         &Ui::frame_SystemClean_iTunesPhotoCaches, &Ui::frame_SystemClean_iTunesPhotoCachesDataCheckBox,
         "iTunes Photo Caches"},
        {&CMainForm::m_nSysSyncFailedSize, &CMainForm::m_listSysSyncFailed,
         &Ui::frame_SystemClean_iTunesSyncFailTableWidget, &Ui::frame_SystemClean_SyncfiledProgress,
         &Ui::frame_SystemClean_SyncFailedLabel, &Ui::frame_SystemClean_SyncFailedButton,
         &Ui::frame_SystemClean_SyncFailedfiles, &Ui::frame_SystemClean_iTunesSyncCheckBox,
         "iTunes Sync-failed Files"},
    };
    // For example, nCategory 3 picks kRows[2] (User Storage), while 0, 6 or -1 all pick kRows[4],
    // the sync-failed category.
    const Row& r = kRows[nCategory >= 1 && nCategory <= 4 ? nCategory - 1 : 4];
    SystemCleanCategory c;
    // Assigning through the CleanCategory base fills the shared fields from the brace list in the
    // base's member order. The order of this list must match that member order, or the widgets
    // land in the wrong fields.
    static_cast<CleanCategory&>(c) = {&(this->*r.total), ui.*r.table, ui.*r.bar,    ui.*r.label,
                                      ui.*r.arrow,       ui.*r.detail, ui.*r.check, QString::fromLatin1(r.exportFolder)};
    // pList belongs only to SystemCleanCategory, so it is set after the base part has been
    // assigned.
    c.pList = this->*r.list;
    return c;
}

// ---------------------------------------------------------------- shared by the cleaner pages

void CMainForm::ResetCleanCategories(int nFirst, int nLast, const CleanCategoryOf& fnCategory)
{
    // The range is inclusive at both ends; with nFirst greater than nLast nothing is touched.
    for (int k = nFirst; k <= nLast; ++k) {
        const CleanCategory c = fnCategory(k);
        // Puts each tile back to its pre-scan look: detail view closed, category choosable again,
        // empty bar, cleared figure, and an arrow that stays off until a scan fills rows.
        c.pDetail->hide();
        c.pCheck->setEnabled(true);
        c.pBar->setValue(0);
        ClearWalkTotal(c.pLabel);
        c.pArrow->setEnabled(false);
    }
}

// ShowTile receives the total as it stands at this call, so callers run this after totals change,
// as RemoveAllCleanCategories does once its removals end.
void CMainForm::ShowCleanCategoryTotals(int nFirst, int nLast, const CleanCategoryOf& fnCategory)
{
    for (int k = nFirst; k <= nLast; ++k) {
        const CleanCategory c = fnCategory(k);
        ShowTile(c.pLabel, c.pArrow, c.pBar, *c.pTotal, {c.pTable});
    }
}

// Keeps a running total while records arrive. For example, a total of 1000 plus a record of 500
// gives 1500, which the label shows as SizeText(1500).
void CMainForm::CountSizeRecord(qint64* pTotal, QProgressBar* pBar, QLabel* pLabel, quint64 nSize)
{
    *pTotal += qint64(nSize);
    // Only the label clamps at zero: a total pushed below zero by removals shows as zero here,
    // while SetProgressBySize gets the unclamped value.
    pLabel->setText(CAppHelper::Instance()->SizeText(quint64(qMax<qint64>(*pTotal, 0))));
    SetProgressBySize(pBar, *pTotal);
}

// The export goes ahead only when the scope reports it is first and CheckSelection passes with
// false. The remove path calls CheckSelection with true instead.
void CMainForm::CleanCategoryExportSlot(QTableWidget* pTable, const std::function<void()>& fnExport)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    if (!CheckSelection(pTable, false))
        return;
    fnExport();
}

// SystemCleanRemoveSlot passes no fnConfirm, so ConfirmRemove asks the question, given the
// selected names or an empty list for remove-all.
void CMainForm::ConfirmedRemoveSlot(QTableWidget* pTable, bool bAll, const std::function<FileLoopResult()>& fnRemove,
                                    const std::function<bool()>& fnConfirm)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // Remove-all needs no selection, so it skips the selection check.
    if (!bAll && !CheckSelection(pTable, true))
        return;
    // The question names the rows it removes: those whose index item (the
    // column headed "Index", the last one) is selected.
    int indexColumn = pTable->columnCount() - 1;
    // Defaults to the last column; if several headers read "Index", the last of them wins. For
    // example, four columns with "Index" at column 3 gives 3.
    for (int c = 0; c < pTable->columnCount(); ++c)
        if (pTable->horizontalHeaderItem(c) && pTable->horizontalHeaderItem(c)->text() == QLatin1String("Index"))
            indexColumn = c;
    if (!(fnConfirm ? fnConfirm() : ConfirmRemove(bAll ? QStringList() : SelectedNames(pTable, indexColumn))))
        return;
    // The wait dialog surrounds the removal alone; failures are reported only after it has closed.
    OpenWaitDialog();
    const FileLoopResult result = fnRemove();
    CloseWaitDialog();
    ReportLoopFailures(result.nFailed, true);
}

void CMainForm::RemoveAllCleanCategories(QPushButton* pRemoveButton, int nFirst, int nLast,
                                         const CleanCategoryOf& fnCategory,
                                         const std::function<FileLoopResult(int)>& fnRemove, QPushButton* pScanButton)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // The remove button and every arrow are turned off, so no second remove-all or detail view can
    // start while files go.
    m_pWaitOper->show();
    pRemoveButton->setEnabled(false);
    for (int k = nFirst; k <= nLast; ++k)
        fnCategory(k).pArrow->setEnabled(false);
    m_pWaitOper->SetProgress(0);

    // What each category has to remove, counted before any is removed: a
    // run cut short (an unplug, a phone that stopped answering) leaves the
    // categories it never reached undone, every row of them, whatever the
    // page shows by then.
    std::vector<int> rows;
    // Only rows not hidden are counted, matching what HasVisibleRows later tests.
    for (int k = nFirst; k <= nLast; ++k) {
        QTableWidget* table = fnCategory(k).pTable;
        int visible = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            visible += table->isRowHidden(row) ? 0 : 1;
        rows.push_back(visible);
    }
    int failed = 0;
    // Worked example with categories 1 to 3, row counts {4,2,7}: if category 1 stops with 1
    // failure, failed = 1 + 2 + 7 = 10, and categories 2 and 3 are never tried.
    for (int k = nFirst; k <= nLast; ++k) {
        // The title shows progress through categories, for example "2/5" for the second of five.
        m_pWaitOper->SetTitle(QStringLiteral("%1/%2").arg(k - nFirst + 1).arg(nLast - nFirst + 1));
        const FileLoopResult result = fnRemove(k);
        failed += result.nFailed;
        if (result.bStopped) {
            for (int rest = k + 1; rest <= nLast; ++rest)
                failed += rows[size_t(rest - nFirst)];
            break;
        }
    }
    // Progress is set to 100 whether the run finished or stopped.
    m_pWaitOper->SetProgress(100);
    // Files the device refused are still there, still counted and can be
    // tried again, from their page or with this button.
    ShowCleanCategoryTotals(nFirst, nLast, fnCategory);
    // left is true if any category still has a visible row, for example files the device refused.
    bool left = false;
    for (int k = nFirst; k <= nLast; ++k)
        left = left || HasVisibleRows(fnCategory(k).pTable);
    pRemoveButton->setEnabled(left);
    // With a null pScanButton, only the remove button's enabled state reflects what is left.
    if (!left && pScanButton) {
        // Nothing left to remove: the page offers a new scan, with its
        // choice of categories.
        pRemoveButton->hide();
        pScanButton->setEnabled(true);
        pScanButton->show();
        for (int k = nFirst; k <= nLast; ++k)
            fnCategory(k).pCheck->setEnabled(true);
    }
    CloseWaitDialog();
    ReportLoopFailures(failed, true);
}

// Returns false when the job is refused: for an unhandled record, or when ExportFilePath yields no
// local path. An empty strTarget means removal, so *pLocal stays empty and no export names are
// attached. *pLocal is cleared first, so a caller never sees a path from an earlier record.
bool CMainForm::StartFileJob(const QString& strName, quint64 nSize, const QString& strTarget, ExportNames* pTaken,
                             FileJob& job, QString* pLocal, bool bUnhandled)
{
    job.strName = strName;
    job.nSize = nSize;
    pLocal->clear();
    if (bUnhandled) {
        job.bRefused = true;
        return false;
    }
    if (strTarget.isEmpty())
        return true;
    *pLocal = ExportFilePath(strTarget, strName);
    job.pExportNames = pTaken;
    if (pLocal->isEmpty()) {
        job.bRefused = true;
        return false;
    }
    return true;
}

// Nothing happens without a current item in the table or when the folder choice comes back empty.
// The chooser starts at strRoot plus the category's folder.
void CMainForm::ExportCleanCategory(const CleanCategory& c, const QString& strRoot, const FileLoop& loop,
                                    const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup)
{
    if (!c.pTable->currentItem())
        return;
    const QString target = ChooseExportFolder(strRoot + c.strExportFolder);
    if (target.isEmpty())
        return;
    RunExportLoop(loop, target, fnSetup);
}

// loop is taken by value, so setting fnSetup and strTarget here never touches the caller's copy.
void CMainForm::RunExportLoop(FileLoop loop, const QString& strTarget,
                              const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup)
{
    // One ExportNames is shared by every record of this export. The setup lambda captures it by
    // reference, which holds because RunFileLoop returns before this frame ends.
    ExportNames taken;
    loop.fnSetup = [&](int record, FileJob& job) { return fnSetup(record, strTarget, &taken, job); };
    loop.strTarget = strTarget;
    OpenWaitDialog();
    FileLoopResult result = RunFileLoop(loop);
    CloseWaitDialog();
    // Every row of a list its scan could not read in full: the export
    // lacks that part too, and says so.
    if (loop.bAllRows)
        result.strListLacks = ListLacks(loop.pTable);
    ReportLoopResult(result, false, loop.bApps, loop.bBooks);
}

bool CMainForm::WaitForScanEnd(QThread* pThread, quint64 nGeneration)
{
    // Only a wait that returns true says the run has ended: isRunning()
    // turns false as its end begins, before its last signals and clean-up.
    while (!pThread->wait(0)) {
        // Processing events delivers the thread's queued signals, and can also run a page reset
        // that moves m_nPageGeneration and ends the wait with false.
        QCoreApplication::processEvents();
        if (m_bClosing || nGeneration != m_nPageGeneration)
            return false;
        // Blocks at most 50 ms between event passes, so the window keeps responding while the run
        // ends.
        pThread->wait(50);
    }
    return true;
}

// loop is taken by value. Each removed file's size is subtracted from *pTotal, so a total of 1500
// after removing a 500-byte file becomes 1000. pTotal points at a member, so it outlives the loop.
CMainForm::FileLoopResult CMainForm::RunRemoveLoop(FileLoop loop, qint64* pTotal)
{
    loop.bRemove = true;
    loop.fnRemoved = [pTotal](quint64 size) { *pTotal -= qint64(size); };
    return RunFileLoop(loop);
}

// Raising the generation makes any WaitForScanEnd in progress give up.
void CMainForm::ResetSystemCleanPage()
{
    // Records of a scan still under way belong to the page being thrown away.
    ++m_nPageGeneration;
    // A running scan is counted as stale: its node records are deleted on arrival and its finish
    // signal only lowers the count. For example, a reset during a run sets the count to 1, and the
    // run's finish brings it back to 0 without touching the page.
    if (m_bSysScanRunning) {
        ++m_nSysScanStaleRuns;
        m_bSysScanRunning = false;
    }

    ResetCleanCategories(1, 5, [this](int k) -> CleanCategory { return SystemCleanCategoryOf(k); });
    ui.frame_SystemClean_BtnRemove->hide();
    ui.frame_SystemClean_BtnRemove->setEnabled(true);
    // Restores the remove button's own place, since Respone_SystemClean_Scan moves it onto the
    // scan button's geometry.
    ui.frame_SystemClean_BtnRemove->setGeometry(517, 387, 86, 86);
    // One scan per attach: the new device gets its own.
    ui.frame_SystemClean_BtnScan->setEnabled(true);
    ui.frame_SystemClean_BtnScan->show();

    // Every total is zeroed and each list and table is handed to Disposer before the next scan
    // fills them.
    for (int k = 1; k <= 5; ++k) {
        SystemCleanCategory c = SystemCleanCategoryOf(k);
        *c.pTotal = 0;
        Disposer().TakeRecords(c.pList);
        Disposer().TakeRows(c.pTable);
    }
    // A detail view open at the reset hid the overview's title and last row.
    ShowSystemCleanOverview(true);
}

void CMainForm::ResponeTopBotton_SystemCleanScan()
{
    // No scan starts while a file loop is running.
    if (IsLoopRunning())
        return;
    ResetSystemCleanPage();
    // The scan button and every category checkbox stay off for the run, so the chosen categories
    // cannot change while it walks.
    ui.frame_SystemClean_BtnScan->setEnabled(false);
    for (int k = 1; k <= 5; ++k)
        SystemCleanCategoryOf(k).pCheck->setEnabled(false);

    // The thread is created and connected only once; later scans reuse it, so the signals are
    // never connected twice.
    if (!m_pScanSystemCleanThread) {
        m_pScanSystemCleanThread = new CScanSystemCleanThread(this);
        connect(m_pScanSystemCleanThread, &CScanSystemCleanThread::signalSystemCleanNode, this,
                &CMainForm::ResponeSystemCleanNode);
        connect(m_pScanSystemCleanThread, &CScanSystemCleanThread::signalSystemCleanFinish, this,
                &CMainForm::Respone_SystemClean_Scan);
    }
    // A run for the previous device may still be walking; it cannot be
    // stopped, and a second start would be lost, so let it end first (its
    // records are dropped).
    const quint64 generation = m_nPageGeneration;
    // The generation is captured after the reset. A later reset or closing makes the wait return
    // false, and this start is then abandoned.
    if (!WaitForScanEnd(m_pScanSystemCleanThread, generation))
        return;

    m_pScanSystemCleanThread->SetDeviceIndex(m_nDeviceIndex);
    // The checkboxes are passed in category order 1 to 5, the same order as kRows.
    m_pScanSystemCleanThread->SetScanFlags(
        ui.frame_SystemClean_DiagnosticUsageDataCheckBox, ui.frame_SystemClean_TempFilesDataCheckBox,
        ui.frame_SystemClean_UserStorageCheckBox, ui.frame_SystemClean_iTunesPhotoCachesDataCheckBox,
        ui.frame_SystemClean_iTunesSyncCheckBox);
    // The flag is set before start, so a reset at any point of the run marks the run stale.
    m_bSysScanRunning = true;
    m_pScanSystemCleanThread->start(QThread::InheritPriority);
}

void CMainForm::ResponeSystemCleanNode(SystemCleanAllFileInfo* pinfo, int nfs)
{
    // Each non-null record either joins its category list or is deleted here. Stale runs and
    // category numbers outside 1 to 5 are deleted.
    if (!pinfo)
        return;
    if (m_nSysScanStaleRuns > 0 || nfs < 1 || nfs > 5) {
        delete pinfo;
        return;
    }
    SystemCleanCategory c = SystemCleanCategoryOf(nfs);
    c.pList->append(pinfo);
    // The category's figure and bar grow live as each record arrives.
    CountSizeRecord(c.pTotal, c.pBar, c.pLabel, pinfo->m_nSize);
}

void CMainForm::Respone_SystemClean_Scan()
{
    // The finish of a stale run only lowers the count, leaving the page as the reset left it.
    if (m_nSysScanStaleRuns > 0) {
        --m_nSysScanStaleRuns;
        return;
    }
    m_bSysScanRunning = false;
    for (int k = 1; k <= 5; ++k) {
        SystemCleanCategory c = SystemCleanCategoryOf(k);
        FillSystemCleanTable(c.pList, c.pTable, c.pBar, c.pArrow, *c.pTotal);
        // EndWalkTotal is told whether the thread read the category in full.
        EndWalkTotal(c.pLabel, c.pBar, *c.pTotal, m_pScanSystemCleanThread->CategoryComplete(k));
    }
    ReportUnread(tr("The System Cleaner categories"), m_pScanSystemCleanThread->Unread().Text(LeftPhoneName()));
    // The remove button takes the scan button's place, and the scan button hides until nothing is
    // left or the page resets.
    ui.frame_SystemClean_BtnRemove->setGeometry(ui.frame_SystemClean_BtnScan->geometry());
    ui.frame_SystemClean_BtnRemove->show();
    ui.frame_SystemClean_BtnScan->hide();
}

void CMainForm::FillSystemCleanTable(QList<SystemCleanAllFileInfo*>* pList, QTableWidget* pTable, QProgressBar* pBar,
                                     QPushButton* pArrow, qint64 nTotal)
{
    {
        // The guard's scope closes before the bar and arrow are updated.
        TableFillGuard fillGuard(pTable);
        pTable->setRowCount(pList->size());
        for (int i = 0; i < pList->size(); ++i) {
            const SystemCleanAllFileInfo* info = pList->at(i);
            pTable->setItem(i, 0, twbackup::NewTextItem(info->m_strFileName));
            pTable->setItem(i, 1, twbackup::NewOwnValueItem(CAppHelper::Instance()->SizeText(info->m_nSize),
                                                            double(info->m_nSize)));
            pTable->setItem(i, 2, twbackup::NewTextItem(info->m_strPath));
            // Row i gets the text of i, its index in pList. The loop then finds a record from this
            // column rather than from the row's current position.
            pTable->setItem(i, kSystemCleanIndexColumn, twbackup::NewOwnTextItem(QString::number(i)));
        }
    }
    // A category with nothing in it shows an empty bar, not a full one
    // beside no figure; its rows (even of empty files) are the way in.
    pBar->setValue(nTotal > 0 ? 100 : 0);
    // The arrow to the detail view is on only if some row is visible.
    pArrow->setEnabled(HasVisibleRows(pTable));
}

void CMainForm::ShowSystemCleanOverview(bool bShow)
{
    // These are the overview's title labels and the fifth category's tile, the parts a detail view
    // covers.
    for (QWidget* w : {static_cast<QWidget*>(ui.label_90), static_cast<QWidget*>(ui.label_91),
                       static_cast<QWidget*>(ui.frame_SystemClean_iTunesSyncCheckBox),
                       static_cast<QWidget*>(ui.frame_SystemClean_SyncfiledProgress),
                       static_cast<QWidget*>(ui.frame_SystemClean_SyncFailedLabel),
                       static_cast<QWidget*>(ui.frame_SystemClean_SyncFailedButton)})
        w->setHidden(!bShow);
    // Totals are shown again whenever the overview visibility changes, including when it is
    // hidden.
    ShowCleanCategoryTotals(1, 5, [this](int k) -> CleanCategory { return SystemCleanCategoryOf(k); });
}

void CMainForm::SystemCleanShowDetail(int nCategory)
{
    // Any open detail is closed first, so only one category's detail shows at a time.
    ResponeTopBotton_SystemCleanScan_BackButton();
    SystemCleanCategoryOf(nCategory).pDetail->show();
    ShowSystemCleanOverview(false);
}

void CMainForm::ResponeTopBotton_SystemCleanScan_BackButton()
{
    for (int k = 1; k <= 5; ++k)
        SystemCleanCategoryOf(k).pDetail->hide();
    ShowSystemCleanOverview(true);
}

void CMainForm::ExportSystemCleanFiles(int nCategory)
{
    SystemCleanCategory c = SystemCleanCategoryOf(nCategory);
    QList<SystemCleanAllFileInfo*>* list = c.pList;
    // The lambda captures the list pointer, a member, so it stays valid for the whole export.
    ExportCleanCategory(c, QStringLiteral("Tarnwick/SystemCleanup/"), SystemCleanLoop(c.pTable, false),
                        [this, list](int record, const QString& folder, ExportNames* taken, FileJob& job) {
                            return SystemCleanJob(list, record, folder, taken, job);
                        });
}

// Export always passes false. Remove passes the remove-all choice, which RunExportLoop also checks
// before reporting what a list lacks.
CMainForm::FileLoop CMainForm::SystemCleanLoop(QTableWidget* pTable, bool bAll)
{
    FileLoop loop;
    loop.pTable = pTable;
    loop.nIndexColumn = kSystemCleanIndexColumn;
    loop.bAllRows = bAll;
    loop.pWorker = m_pSystemCleanUpOperThread;
    return loop;
}

bool CMainForm::SystemCleanJob(QList<SystemCleanAllFileInfo*>* list, int record, const QString& strTarget,
                               ExportNames* pTaken, FileJob& job)
{
    // Returns false only for a record outside the list. A refused job still returns true, so the
    // loop receives it marked bRefused.
    if (record < 0 || record >= list->size())
        return false;
    const SystemCleanAllFileInfo* info = list->at(record);
    QString local;
    if (!StartFileJob(info->m_strFileName, info->m_nSize, strTarget, pTaken, job, &local, info->m_bUnhandled))
        return true;
    // The shared worker is set up afresh for each record: device, path, what the scan already
    // knows, and either a local target or delete mode.
    m_pSystemCleanUpOperThread->SetDeviceIndex(m_nDeviceIndex);
    m_pSystemCleanUpOperThread->SetDevicePath(info->m_strPath);
    // The scan's size and time: the phone is not asked again for each file.
    walk::EntryInfo known;
    known.ifmt = QStringLiteral("S_IFREG");
    known.sizeText = QByteArray::number(info->m_nSize);
    // The modification time is set only when known. An unreadable time becomes "?", and a readable
    // one becomes its nanosecond count, for example 1500000000.
    if (info->m_bModifiedKnown)
        known.mtimeText = info->m_bModifiedUnreadable ? QByteArrayLiteral("?") : QByteArray::number(info->m_nModifiedNs);
    if (!info->m_bUnhandled)
        m_pSystemCleanUpOperThread->SetDeviceInfo(known);
    if (!local.isEmpty())
        m_pSystemCleanUpOperThread->SetLocalPath(local);
    // An empty local path, which is the removal case, puts the worker in delete mode.
    m_pSystemCleanUpOperThread->SetDeleteMode(local.isEmpty());
    return true;
}

CMainForm::FileLoopResult CMainForm::RemoveSystemCleanFiles(int nCategory, bool bAll)
{
    SystemCleanCategory c = SystemCleanCategoryOf(nCategory);
    QList<SystemCleanAllFileInfo*>* list = c.pList;
    FileLoop loop = SystemCleanLoop(c.pTable, bAll);
    // An empty target and null names make StartFileJob leave the local path empty, so each record
    // is deleted rather than exported.
    loop.fnSetup = [this, list](int record, FileJob& job) {
        return SystemCleanJob(list, record, QString(), nullptr, job);
    };
    return RunRemoveLoop(loop, c.pTotal);
}

void CMainForm::SystemCleanExportSlot(int nCategory)
{
    CleanCategoryExportSlot(SystemCleanCategoryOf(nCategory).pTable,
                            [this, nCategory] { ExportSystemCleanFiles(nCategory); });
}

void CMainForm::SystemCleanRemoveSlot(int nCategory, bool bAll)
{
    ConfirmedRemoveSlot(SystemCleanCategoryOf(nCategory).pTable, bAll,
                            [this, nCategory, bAll] { return RemoveSystemCleanFiles(nCategory, bAll); });
}

void CMainForm::ResponeTopBotton_SystemCleanRemoveAll()
{
    RemoveAllCleanCategories(
        ui.frame_SystemClean_BtnRemove, 1, 5, [this](int k) -> CleanCategory { return SystemCleanCategoryOf(k); },
        [this](int k) { return RemoveSystemCleanFiles(k, true); }, ui.frame_SystemClean_BtnScan);
}

// Buttons map to categories 1 to 5 in kRows order.
void CMainForm::ResponeTopBotton_SystemCleanScan_UserDataButton() { SystemCleanShowDetail(1); }
void CMainForm::ResponeTopBotton_SystemCleanScan_DownTempButton() { SystemCleanShowDetail(2); }
void CMainForm::ResponeTopBotton_SystemCleanScan_UserStorageButton() { SystemCleanShowDetail(3); }
void CMainForm::ResponeTopBotton_SystemCleanScan_iTunesPhotoCacheButton() { SystemCleanShowDetail(4); }
void CMainForm::ResponeTopBotton_SystemCleanScan_iTunesSyncFailButton() { SystemCleanShowDetail(5); }

// Export, remove-selected and remove-all for each category, in the same 1 to 5 order.
void CMainForm::ResponeTopBotton_SystemClean_UserDataExportButton() { SystemCleanExportSlot(1); }
void CMainForm::ResponeTopBotton_SystemClean_UserDataRemoveButton() { SystemCleanRemoveSlot(1, false); }
void CMainForm::ResponeTopBotton_SystemClean_UserDataRemoveAllButton() { SystemCleanRemoveSlot(1, true); }
void CMainForm::ResponeTopBotton_SystemClean_DownTempExportButton() { SystemCleanExportSlot(2); }
void CMainForm::ResponeTopBotton_SystemClean_DownTempRemoveButton() { SystemCleanRemoveSlot(2, false); }
void CMainForm::ResponeTopBotton_SystemClean_DownTempRemoveAllButton() { SystemCleanRemoveSlot(2, true); }
void CMainForm::ResponeTopBotton_SystemClean_UserStorageExportButton() { SystemCleanExportSlot(3); }
void CMainForm::ResponeTopBotton_SystemClean_UserStorageRemoveButton() { SystemCleanRemoveSlot(3, false); }
void CMainForm::ResponeTopBotton_SystemClean_UserStorageRemoveAllButton() { SystemCleanRemoveSlot(3, true); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheExprotButton() { SystemCleanExportSlot(4); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveButton() { SystemCleanRemoveSlot(4, false); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveAllButton() { SystemCleanRemoveSlot(4, true); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailExprotButton() { SystemCleanExportSlot(5); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailRemoveButton() { SystemCleanRemoveSlot(5, false); }
void CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailRemoveAllButton() { SystemCleanRemoveSlot(5, true); }

} // namespace amd
