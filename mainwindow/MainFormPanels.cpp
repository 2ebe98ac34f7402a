// The file-browser panels: System Library, app containers, photo
// thumbnails, the Temp, Caches and Cookies browsers, and the music and video
// panels. No control of the window builds or shows them; once built they
// work on the attached device like the pages do.
//
// Every PC path made here from a device name goes through the safe-path
// helpers, so nothing is written outside the folder the user chose, and no
// export overwrites an existing file. Row exports and removals run the
// window's one export/remove loop, which keeps a refused file's row and tells
// the user once how many files failed. Folder exports and cleans run on the
// folder workers; folders are listed, and single files previewed, added
// and exported, on the listing thread: the window never waits on the phone
// itself, and each names what it could not do or read.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/MainFormListing.h"
#include "mainwindow/EventPump.h"

#include "app/Picture.h"
#include "TableView/AppTableWidget.h"
#include "TableView/FolderTreeWidgets.h"
#include "TableView/MusicTableWidget.h"
#include "TableView/Pellory_thumWidget.h"
#include "TableView/SystemLibraryTableWidget.h"
#include "TableView/VideoTableWidget.h"
#include "workers/DeviceWalk.h"
#include "workers/MediaLibraryReader.h"
#include "workers/UserDataWalkThread.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QScopeGuard>
#include <QStandardPaths>

namespace amd {

namespace {

// The hidden column that the panels add to their tables: the position at
// which the row was filled, so the loop finds a row's file after sorting.
constexpr int kFileIndexColumn = 3;
// The media tables' hidden index column: AddMediaPanelRow fills columns 0 to 5 (title, artist,
// album, duration, size, device path), so the index goes in column 6. The file tables fill columns
// 0 to 2, so theirs is column 3.
constexpr int kMediaIndexColumn = 6;

// kPanelImage is the background of each browser panel label. kLogoImage is the default picture of
// a panel's preview label, shown again whenever a preview cannot be made. kFolderIcon is set on
// every folder item of the trees.
const char* const kPanelImage = ":/Skin/SystemLibraryBG.png";
const char* const kLogoImage = ":/Skin/smalllogo.png";
const char* const kFolderIcon = ":Skin/Folder.png";

// Every panel label and the thumbnail widget take this rectangle in the window. Inside it the
// trees sit at (0, 0, 347, 540) and the tables at x 347, so tree and table widths add up to its
// 819.
QRect PanelRect()
{
    return QRect(215, 94, 819, 540);
}

// Where the preview label sits inside its panel when it shows the default logo. ItemClicked_App
// also decodes its previews to this size, 128 by 128.
QRect LogoRect()
{
    return QRect(500, 50, 128, 128);
}

// A child's device path: the folder, "/" and the name, without doubling the
// "/" of the root (or of a folder that already ends with one).
QString ChildPath(const QString& folder, const QString& name)
{
    // For example, ("/", "a.txt") gives "/a.txt" and ("/Documents", "a.txt") gives
    // "/Documents/a.txt". An empty folder gives "/a.txt" too, since it does not end with "/".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Returns an empty string for a cell that has no item, so callers can compare texts without first
// checking for a null item.
QString CellText(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// The row whose index column holds index; -1 when there is none.
int RowOfIndex(QTableWidget* table, int column, int index)
{
    // The scan compares texts row by row, so each call costs one pass over the table. Sorting
    // moves rows but not the numbers in the index column, so record 4 is still found after a
    // re-sort. A row without an index item yields "", which never equals a number.
    const QString key = QString::number(index);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (CellText(table, row, column) == key)
            return row;
    }
    return -1;
}

// Adds the hidden index column to a panel table.
void AddIndexColumn(QTableWidget* table, int column)
{
    // Only grows the column count, so a table that already has more columns keeps them. The column
    // is hidden, so users never see the fill positions.
    if (table->columnCount() <= column)
        table->setColumnCount(column + 1);
    table->setColumnHidden(column, true);
}

// A media row's device file: its path column below the device root.
QString MediaDevicePath(QTableWidget* table, int row)
{
    // The path column holds the path without its leading "/". A cell "Music/a.mp3" gives
    // "/Music/a.mp3"; an empty or missing cell gives just "/".
    return QLatin1Char('/') + CellText(table, row, 5);
}

QString FileEntry(const QString& path, const QByteArray& size, const QString& name)
{
    // Builds the "path|size|name" form that FillPanelFileTable later splits with
    // SplitUserDataEntry. For example ("/tmp/a.log", "120", "a.log") gives "/tmp/a.log|120|a.log".
    // The size is the listing's text as Latin-1, not a number.
    return path + QLatin1Char('|') + QString::fromLatin1(size) + QLatin1Char('|') + name;
}

// The "path|size|name" entries of the files a listing holds; entries the
// listing could not read are the walk's to name.
QStringList FileEntries(const UserDataListing& listing)
{
    // Sub-folders are left out here because LoadAppFolders turns them into tree items instead.
    // Only entries that decoded, are known and are not directories become rows.
    QStringList entries;
    for (const walk::ListedEntry& e : listing.entries) {
        if (e.decodable && e.known && !e.info.IsDir())
            entries << FileEntry(QString::fromUtf8(e.path), e.info.sizeText, e.name);
    }
    return entries;
}

} // namespace

// ---------------------------------------------------------------- the frame

bool CMainForm::PanelStopped(quint64 generation) const
{
    // True when a stop was asked, the window is closing, or the page generation has moved on since
    // the caller captured it. A caller reads m_nPageGeneration before a step that pumps events,
    // then checks this afterwards to notice a device that left or a page that changed meanwhile.
    return m_bStop || m_bClosing || generation != m_nPageGeneration;
}

QLabel* CMainForm::MakePanelLabel(QWidget* parent, const char* image, const QRect& geometry)
{
    // The label is created as a child of parent, so Qt deletes it with that parent. The pixmap is
    // loaded from the given resource path.
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(QString::fromLatin1(image)));
    label->setGeometry(geometry);
    return label;
}

void CMainForm::InitSecondaryPanels()
{
    // m_pSystemLibraryPanel is set by InitSystemLibraryPanel below, so a second call returns here
    // without building a second set of panels.
    if (m_pSystemLibraryPanel)
        return;
    // The three skin labels start hidden; HideSecondaryPanels hides them again together with the
    // browser panels.
    m_pLabelFileTransfer = MakePanelLabel(this, ":/Skin/fileTranfer.png", QRect(215, 95, 819, 540));
    m_pLabelFileTransfer->setHidden(true);
    m_pLabelFileClean = MakePanelLabel(this, ":/Skin/fileClean.png", QRect(215, 95, 819, 540));
    m_pLabelFileClean->setHidden(true);
    m_pLabelBackupGround = MakePanelLabel(this, ":/Skin/back_upGround.png", QRect(215, 95, 819, 540));
    m_pLabelBackupGround->setHidden(true);
    // Siblings created later are stacked above earlier ones, so this order fixes which panel
    // covers another when two are shown. The backup browser label, made last, lies on top of all
    // of them.
    InitBackupPanel();
    InitSystemLibraryPanel();
    InitAppPanel();
    InitPhotoThumbPanel();
    InitMusicPanel();
    InitVideoPanel();
    InitTempPanel();
    InitCachesPanel();
    InitCookiesPanel();
    InitSparePanel();
    InitBlankPanel();
    // Created after every browser panel, so this label sits above them all in the stacking order.
    m_pLabelBackupBrowser = MakePanelLabel(this, ":/Skin/backupBroswer.png", QRect(215, 95, 819, 540));
    m_pLabelBackupBrowser->setHidden(true);
}

void CMainForm::HideSecondaryPanels()
{
    // Each pointer is cast to QWidget* so the braced list has a single element type. The null
    // check lets this run before InitSecondaryPanels, or with any panel not built.
    for (QWidget* w : {static_cast<QWidget*>(m_pLabelFileTransfer), static_cast<QWidget*>(m_pLabelFileClean),
                       static_cast<QWidget*>(m_pLabelBackupGround), static_cast<QWidget*>(m_pLabelBackupBrowser),
                       static_cast<QWidget*>(m_pBackupPanel), static_cast<QWidget*>(m_pSystemLibraryPanel), static_cast<QWidget*>(m_pAppPanel),
                       static_cast<QWidget*>(m_pTempPanel), static_cast<QWidget*>(m_pCachesPanel),
                       static_cast<QWidget*>(m_pCookiesPanel), static_cast<QWidget*>(m_pBlankPanel),
                       static_cast<QWidget*>(m_pPhotoThumbWidget), static_cast<QWidget*>(m_pMusicPanel),
                       static_cast<QWidget*>(m_pVideoPanel), static_cast<QWidget*>(m_pSparePanel)}) {
        if (w)
            w->setHidden(true);
    }
}

void CMainForm::InitSystemLibraryPanel()
{
    // Builds the System Library panel. The logo label is a child of the panel, so LogoRect is
    // measured from the panel's corner. The tree's Export and Reload actions go to the Menu1 and
    // Menu2 slots. The table's add, delete and export actions go to the matching System Library
    // slots. The table gets the hidden index column that RunPanelRows needs.
    m_pSystemLibraryPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pSystemLibraryLogo = MakePanelLabel(m_pSystemLibraryPanel, kLogoImage, LogoRect());
    m_pSystemLibraryTree = new CSystemLibraryTreeWidget(m_pSystemLibraryPanel);
    m_pSystemLibraryTree->setGeometry(0, 0, 347, 540);
    connect(m_pSystemLibraryTree->m_pActionExport, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu1Item_SystenLibrary);
    connect(m_pSystemLibraryTree->m_pActionReload, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu2Item_SystenLibrary);
    m_pSystemLibraryTree->header()->hide();
    m_pSystemLibraryTable = new CSystemLibraryTableWidget(m_pSystemLibraryPanel);
    m_pSystemLibraryTable->setGeometry(347, 237, 472, 305);
    AddIndexColumn(m_pSystemLibraryTable, kFileIndexColumn);
    connect(m_pSystemLibraryTable->m_pActionAddFile, &QAction::triggered, this, &CMainForm::AddFile_SystenLibrary);
    connect(m_pSystemLibraryTable->m_pActionDelete, &QAction::triggered, this, &CMainForm::Deleted_SystenLibrary);
    connect(m_pSystemLibraryTable->m_pActionExportSelected, &QAction::triggered, this,
            &CMainForm::ExportSelect_SystenLibrary);
    connect(m_pSystemLibraryTable->m_pActionExportAll, &QAction::triggered, this,
            &CMainForm::ExportAll_SystenLibrary);
}

void CMainForm::InitSparePanel()
{
    // Same layout as the Temp browser, with a Temp tree and table and a logo, but no action of
    // theirs is connected here.
    m_pSparePanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pSpareLogo = MakePanelLabel(m_pSparePanel, kLogoImage, LogoRect());
    m_pSpareTree = new CTempTreeWidget(m_pSparePanel);
    m_pSpareTree->setGeometry(0, 0, 347, 540);
    m_pSpareTree->header()->hide();
    m_pSpareTable = new CTempTableWidget(m_pSparePanel);
    m_pSpareTable->setGeometry(347, 237, 472, 305);
}

void CMainForm::InitBlankPanel()
{
    // Only the background picture; nothing is placed on it.
    m_pBlankPanel = MakePanelLabel(this, kPanelImage, PanelRect());
}

// ---------------------------------------------------------------- shared

QString CMainForm::ChoosePanelExportFolder()
{
    // The dialog starts in the user's Documents folder; cancelling gives an empty string.
    const QString chosen = Prompt()->ChooseFolder(this, tr("Open Directory"),
                                                  QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (chosen.isEmpty())
        return QString();
    QString problem;
    // MakeExportFolder with no sub-folder name checks the chosen folder itself. An empty result
    // means it refused, and problem holds the reason shown to the user. Every caller treats the
    // empty return as "do nothing".
    if (MakeExportFolder(chosen, QString(), &problem).isEmpty()) {
        Prompt()->Warn(this, tr("Export"), problem);
        return QString();
    }
    return chosen;
}

void CMainForm::FillPanelFileTable(QTableWidget* table, const QStringList& entries)
{
    // The generation is captured so the fill stops once the page or device changes during
    // processEvents below. Example: with entries ["/tmp/a|10|a", "bad"], row 0 gets name a, size
    // 10 and path /tmp/a, while row 1 fails to split and stays an empty row.
    const quint64 generation = m_nPageGeneration;
    CAppHelper* helper = CAppHelper::Instance();
    TableFillGuard guard(table);
    // Rows hidden by an earlier removal must not hide the new ones.
    table->setRowCount(0);
    table->setRowCount(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        if (PanelStopped(generation))
            break;
        // Pumping events on each row keeps the window responsive, but the handlers may shrink the
        // table. That is why the row count is checked again before any setItem.
        QCoreApplication::processEvents();
        if (i >= table->rowCount())
            break;
        QString path, size, name;
        if (!SplitUserDataEntry(entries.at(i), &path, &size, &name))
            continue;
        table->setItem(i, 0, new QTableWidgetItem(name));
        // SizeItem gets both the readable text and the byte count of the size.
        table->setItem(i, 1, SizeItem(helper->SizeText(size.toULongLong()), size.toULongLong()));
        table->setItem(i, 2, new QTableWidgetItem(path));
        // The fill position goes into the hidden column, so RowOfIndex can map a loop record back
        // to this row after the user sorts.
        table->setItem(i, kFileIndexColumn, new QTableWidgetItem(QString::number(i)));
    }
}

CMainForm::FileLoopResult CMainForm::RunPanelRows(QTableWidget* table, int nIndexColumn, bool bAll, bool bShowName,
                                                  const QString& strChosen, CFileOperThreadBase* pWorker,
                                                  const std::function<QString(int)>& fnName,
                                                  const std::function<void(int, const QString&, const QString&)>& fnPoint)
{
    // An empty strChosen selects removal; a folder selects export. The same ExportNames is handed
    // to every StartFileJob of this run. The setup lambda captures locals by reference, which is
    // valid only because RunFileLoop finishes before this function returns.
    const bool bRemove = strChosen.isEmpty();
    ExportNames taken;
    FileLoop loop;
    loop.pTable = table;
    loop.nIndexColumn = nIndexColumn;
    loop.bAllRows = bAll;
    loop.bRemove = bRemove;
    loop.bShowName = bShowName;
    loop.pWorker = pWorker;
    loop.fnSetup = [&](int record, FileJob& job) {
        // The loop hands over the fill position; a record whose row cannot be found returns false
        // to the loop.
        const int row = RowOfIndex(table, nIndexColumn, record);
        if (row < 0)
            return false;
        QString local;
        // The job's name comes from fnName when given (the media panels), else from column 0.
        // fnPoint is called only when StartFileJob accepts the job, with the name it settled on
        // and the local path it chose; for a removal, local is passed on empty as StartFileJob
        // returns it.
        if (StartFileJob(fnName ? fnName(row) : CellText(table, row, 0), 0, strChosen, &taken, job, &local))
            fnPoint(row, job.strName, local);
        return true;
    };
    // Removals run without the wait dialog; exports are wrapped in it, opened before the loop and
    // closed after.
    if (bRemove)
        return RunFileLoop(loop);
    OpenWaitDialog();
    const FileLoopResult result = RunFileLoop(loop);
    CloseWaitDialog();
    return result;
}

CAppFolderCleanThread* CMainForm::AppFolderCleaner()
{
    // Made on first use only. With the window as its parent, Qt deletes it together with the
    // window.
    if (!m_pAppFolderCleanThread) {
        m_pAppFolderCleanThread = new CAppFolderCleanThread();
        // Joined by the window's end with its other threads.
        m_pAppFolderCleanThread->setParent(this);
    }
    return m_pAppFolderCleanThread;
}

CMainForm::FileLoopResult CMainForm::RunFolderWalk(CFileOperThreadBase* pWorker, bool bRemove,
                                                   const QString& strWhat)
{
    // The matching counter, removals or exports, stays raised for the whole walk; the scope guard
    // lowers it again on every return path.
    FileLoopResult result;
    // Closing asks first while it runs.
    int* running = bRemove ? &m_nRemoveLoops : &m_nExportLoops;
    ++*running;
    const auto counted = qScopeGuard([running] { --*running; });
    const quint64 generation = m_nPageGeneration;
    // Unlike PanelStopped, this also stops once closing has been agreed.
    auto mustStop = [&] { return m_bStop || m_bClosing || m_bCloseAgreed || generation != m_nPageGeneration; };
    if (!mustStop()) {
        EventPump events;
        // The walk is told to stop rather than abandoned, so the loop keeps waiting until the
        // worker itself ends. Its failure lists are therefore complete when they are read below.
        pWorker->StartRun();
        // The walk waits on the phone; the window only on the walk, and
        // handles its events meanwhile.
        while (!pWorker->WaitRun(events.WaitMs())) {
            if (mustStop())
                pWorker->SetStop(true);
            events.Pump();
        }
        // One processed unit marks that the walk ran. The failure count, names, causes and PC-side
        // failures are copied from the worker.
        result.nProcessed = 1;
        result.nFailed = pWorker->FailureCount();
        result.failedItems = pWorker->FailedItems();
        for (const PhoneFailure cause : pWorker->FailedItemCauses())
            result.failedCauses << int(cause);
        result.pcFailedItems = pWorker->PcFailedItems();
        if (pWorker->DeviceStoppedAnswering())
            m_bDeviceNotAnswering = true;
        // The home folder is passed to NoRoomText with -1.
        if (pWorker->DiskFull())
            result.strDiskFull = NoRoomText(QDir::homePath(), -1);
    }
    // A walk that never started counts as stopped, because nProcessed stays 0 only when mustStop
    // already held at the start.
    result.bStopped = mustStop() || (result.nProcessed > 0 && pWorker->Result() == kOperStopped);
    // A walk stopped before its end did not do all it was for.
    if (result.bStopped && result.nFailed == 0) {
        // Example: a walk stopped with 3 failures keeps nFailed 3. One stopped with no failures,
        // or never started, gets nFailed 1 and the folder's path as the failed name.
        result.nFailed = 1;
        result.failedItems << strWhat;
    }
    return result;
}

void CMainForm::ReportFolderWalk(const FileLoopResult& result, bool bRemove)
{
    // Says nothing while the window is closing, or when there was neither a failure nor a full
    // disk.
    if (m_bClosing || m_bCloseAgreed || (result.nFailed <= 0 && result.strDiskFull.isEmpty()))
        return;
    QStringList lines;
    // The message order is: the full-disk text, then the failure count, then the failed names, one
    // per line.
    if (!result.strDiskFull.isEmpty())
        lines << result.strDiskFull;
    if (result.nFailed > 0)
        lines << LoopFailureText(result.nFailed, bRemove, false);
    // What was not done is named, also when the phone stopped answering:
    // the walk ends there, and the names say where.
    lines << FailedItemLines(result, bRemove);
    Prompt()->Warn(this, tr("Tarnwick"), lines.join(QLatin1Char('\n')));
}

void CMainForm::PointUseDataWorker(const std::shared_ptr<AfcService>& afc, const QString& strDevice,
                                   const QString& strLocal)
{
    // Aims the shared user-data worker at one device file. An empty strLocal switches it to delete
    // mode; the local path is set only for exports.
    m_pUseDataOperThread->SetAfcService(afc);
    m_pUseDataOperThread->SetDevicePath(strDevice);
    if (!strLocal.isEmpty())
        m_pUseDataOperThread->SetLocalPath(strLocal);
    // Delete mode is set on every call, so an export that follows a removal switches it back off.
    m_pUseDataOperThread->SetDeleteMode(strLocal.isEmpty());
}

void CMainForm::PointAppWorker(CFStringRef bundle, const QString& strDevice, const QString& strLocal)
{
    // Same as PointUseDataWorker, for the app-container worker: the bundle id and device index
    // pick the container, and an empty strLocal means deletion.
    m_pAppCleanerOperThread->SetBundleId(bundle);
    m_pAppCleanerOperThread->SetDeviceIndex(m_nDeviceIndex);
    m_pAppCleanerOperThread->SetDevicePath(strDevice);
    if (!strLocal.isEmpty())
        m_pAppCleanerOperThread->SetLocalPath(strLocal);
    m_pAppCleanerOperThread->SetDeleteMode(strLocal.isEmpty());
}

bool CMainForm::FetchPanelFile(const QString& device, const QString& local, CFStringRef bundle, const QString& what,
                               qint64 maxBytes)
{
    // Copies one device file to local, refusing files above maxBytes. Previews pass
    // kMaxPreviewBytes. The result is true only when RunPhoneFile succeeds and its result reports
    // ok.
    PhoneFileJob file;
    file.kind = PhoneFileJob::Kind::kFetch;
    file.devicePath = device.toUtf8();
    file.localPath = local;
    file.maxBytes = maxBytes;
    PhoneFileResult result;
    return RunPhoneFile(PanelFileJob(std::move(file), bundle), what, &result) && result.ok;
}

bool CMainForm::PutPanelFile(const QString& file, const QString& device, CFStringRef bundle)
{
    PhoneFileJob put;
    put.kind = PhoneFileJob::Kind::kPut;
    put.devicePath = device.toUtf8();
    put.localPath = file;
    // The generation and phone name are read before the copy because RunPhoneFile may let the
    // attached device change while it runs.
    const quint64 generation = m_nPageGeneration;
    const QString phone = m_strDeviceName;
    PhoneFileResult result;
    RunPhoneFile(PanelFileJob(std::move(put), bundle), QString(), &result);
    if (result.ok)
        return true;
    // Nothing is shown while closing; a failure is otherwise always reported here, so callers
    // ignore the return value.
    if (m_bClosing || m_bCloseAgreed)
        return false;
    // A phone that left meanwhile is named: another one may be shown now.
    const bool left = generation != m_nPageGeneration && !phone.isEmpty();
    Prompt()->Warn(this, tr("Tarnwick"),
                   left ? tr("The file could not be copied to %1: %2").arg(phone, device)
                        : tr("The file could not be copied to the device: %1").arg(device));
    return false;
}

void CMainForm::AddMediaPanelRow(QTableWidget* table, const QString& title, const QString& artist,
                                 const QString& album, const QString& duration, const QString& sizeText,
                                 const QString& devicePath)
{
    // Appends one row. Column 3 gets DurationItem built from the duration text, and the index
    // column gets the row's position at append time. Example: the third row added gets "2".
    TableFillGuard guard(table);
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    const QString cells[] = {title, artist, album, duration, sizeText, devicePath};
    for (int c = 0; c < 6; ++c)
        table->setItem(row, c, c == 3 ? DurationItem(duration) : new QTableWidgetItem(cells[c]));
    table->setItem(row, kMediaIndexColumn, new QTableWidgetItem(QString::number(row)));
}

// ---------------------------------------------------------------- System Library

void CMainForm::TreeItemItemMenu2Item_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    // As in every action here, nothing runs unless scope.IsFirst() holds.
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pSystemLibraryTree || IsUserDataWalkRunning())
        return;
    // Only this tree's folders leave the shared file map; the Disk Manager's
    // user-data tree keeps its own.
    if (m_mapUserDataItem) {
        for (auto it = m_mapUserDataItem->begin(); it != m_mapUserDataItem->end();) {
            // This must happen before clear(): clear() deletes the items, and their pointers would
            // otherwise stay behind as keys.
            if (it.key()->treeWidget() == m_pSystemLibraryTree)
                it = m_mapUserDataItem->erase(it);
            else
                ++it;
        }
    }
    m_pSystemLibraryTree->clear();
    auto* root = new QTreeWidgetItem();
    root->setText(0, QStringLiteral("System"));
    root->setIcon(0, QIcon(QString::fromLatin1(kFolderIcon)));
    // The status tip carries the device path of an item; the root stands for the device's "/".
    root->setStatusTip(0, QStringLiteral("/"));
    m_pSystemLibraryTree->addTopLevelItem(root);
    // The root's contents are read right away, and the root is then expanded.
    LoadUserDataDir(root);
    root->setExpanded(true);
}

void CMainForm::TreeItemItemExpandItem_SystenLibrary(QTreeWidgetItem* item)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !item)
        return;
    // Reads each child's contents, one level ahead of what the user sees. The i < childCount()
    // test guards against processEvents changing the tree mid-loop. The stop check runs before and
    // after each read, so a device change ends the loop at once.
    const quint64 generation = m_nPageGeneration;
    const int count = item->childCount();
    for (int i = 0; i < count && i < item->childCount(); ++i) {
        if (PanelStopped(generation))
            return;
        QCoreApplication::processEvents();
        LoadUserDataDir(item->child(i));
        if (PanelStopped(generation))
            return;
    }
}

void CMainForm::TreeItemItemMenu1Item_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pSystemLibraryTree)
        return;
    // The chosen folder is kept in m_strSystemLibraryExportDir because CopyOrDeleteDeviceDir reads
    // it from there.
    QTreeWidgetItem* item = m_pSystemLibraryTree->currentItem();
    if (!item)
        return;
    m_strSystemLibraryExportDir = ChoosePanelExportFolder();
    if (m_strSystemLibraryExportDir.isEmpty())
        return;
    OpenWaitDialog();
    // The selected item's status tip is its device folder; the whole folder is copied, never
    // deleted, from this action.
    const FileLoopResult result = CopyOrDeleteDeviceDir(item->statusTip(0).toUtf8().constData(), false);
    CloseWaitDialog();
    ReportFolderWalk(result, false);
}

CMainForm::FileLoopResult CMainForm::CopyOrDeleteDeviceDir(const char* path, bool bDelete)
{
    // Keeps its own copy of path for the worker setters and for the name reported if the walk
    // fails. bDelete picks both the worker's mode and which loop counter RunFolderWalk raises.
    const QByteArray folder(path);
    m_pFolderCopyThread->SetLocalRoot(m_strSystemLibraryExportDir);
    m_pFolderCopyThread->SetDeviceFolder(folder.constData(), bDelete);
    m_pFolderCopyThread->SetAfcService(m_pAfcService);  // clears done: last
    return RunFolderWalk(m_pFolderCopyThread, bDelete, QString::fromUtf8(folder));
}

void CMainForm::LoadSystemLibraryTable(QTreeWidgetItem* item)
{
    // Reads the files of one folder and stores them under the item in m_mapUserDataItem. It does
    // not fill the table. When the listing fails, the stored list is left as it was.
    if (!item || !m_pAfcService || !m_mapUserDataItem)
        return;
    QStringList entries;
    if (!ListFolderFiles(PanelListingJob({item->statusTip(0)}, nullptr), PanelName(m_pSystemLibraryTree), &entries))
        return;
    m_mapUserDataItem->insert(item, entries);
}

bool CMainForm::ListFolderFiles(ListingJob job, const QString& what, QStringList* entries)
{
    // Only the first listing is used. False when listing failed or returned nothing, and entries
    // is then left untouched.
    QVector<UserDataListing> listings;
    if (!ListPanelFolders(std::move(job), what, &listings) || listings.isEmpty())
        return false;
    *entries = FileEntries(listings.first());
    return true;
}

QString CMainForm::PanelName(const QTreeWidget* tree) const
{
    // The name given to listings and fetches for their messages. Any other tree, a null one, and
    // the App tree all give "App".
    if (tree && tree == m_pSystemLibraryTree)
        return tr("System Library");
    if (tree && tree == m_pTempTree)
        return tr("Temp");
    if (tree && tree == m_pCachesTree)
        return tr("Caches");
    if (tree && tree == m_pCookiesTree)
        return tr("Cookies");
    return tr("App");
}

void CMainForm::ExportSystemLibraryFiles(bool bAll)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pSystemLibraryTree)
        return;
    QTreeWidgetItem* item = m_pSystemLibraryTree->currentItem();
    if (!item)
        return;
    // The folder is read before the dialog, which pumps events and could change the current item.
    const QString folder = item->statusTip(0);
    const QString chosen = ChoosePanelExportFolder();
    if (chosen.isEmpty())
        return;
    // Copying the shared_ptr holds the service for the whole loop, even if m_pAfcService is
    // replaced meanwhile.
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;

    // Export mode with names shown. Each file's device path is the folder plus the name
    // StartFileJob settled on. Example: folder "/Library" and name "a.db" give "/Library/a.db".
    const FileLoopResult result = RunPanelRows(
        m_pSystemLibraryTable, kFileIndexColumn, bAll, true, chosen, m_pUseDataOperThread, nullptr,
        [&](int, const QString& name, const QString& local) { PointUseDataWorker(afc, ChildPath(folder, name), local); });
    ReportLoopFailures(result.nFailed, false);
}

void CMainForm::ExportSelect_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    ExportSystemLibraryFiles(false);
}

void CMainForm::ExportAll_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    ExportSystemLibraryFiles(true);
}

void CMainForm::AddFile_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pSystemLibraryTree)
        return;
    const QString file = Prompt()->ChooseFile(this, tr("Open File"),
                                              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                              tr("All Files (*.*)"));
    if (file.isEmpty())
        return;
    QTreeWidgetItem* item = m_pSystemLibraryTree->currentItem();
    if (!item || !m_pAfcService)
        return;
    const quint64 generation = m_nPageGeneration;
    // The device file takes the local file's name inside the selected folder. Example:
    // "C:/x/note.txt" into "/Documents" gives "/Documents/note.txt". PutPanelFile reports its own
    // failure.
    PutPanelFile(file, ChildPath(item->statusTip(0), QFileInfo(file).fileName()), nullptr);
    // The tree of a phone that left is gone with it.
    if (!PanelStopped(generation))
        LoadSystemLibraryTable(item);
}

void CMainForm::Deleted_SystenLibrary(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pSystemLibraryTree)
        return;
    QTreeWidgetItem* item = m_pSystemLibraryTree->currentItem();
    if (!item)
        return;
    // The user confirms before anything else is checked.
    if (!Prompt()->Confirm(this, tr("TarnwickResuce"), tr("Delete ?")))
        return;
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    const QString folder = item->statusTip(0);
    // Removal mode (empty chosen folder), selected rows only. Each device path is built from the
    // folder and the row's name.
    const FileLoopResult result = RunPanelRows(
        m_pSystemLibraryTable, kFileIndexColumn, false, false, QString(), m_pUseDataOperThread, nullptr,
        [&](int, const QString& name, const QString& local) { PointUseDataWorker(afc, ChildPath(folder, name), local); });
    // A stopped loop skips the re-read, since the device may have changed.
    if (!result.bStopped)
        LoadSystemLibraryTable(item);
    ReportLoopFailures(result.nFailed, true);
}

void CMainForm::ItemClicked_SystenLibrary(QTableWidgetItem* item)
{
    if (!item || !m_pSystemLibraryLogo)
        return;
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // Column 2 holds the file's device path. More than two parts means at least two slashes:
    // "/a/b.png" splits into "", "a", "b.png" and qualifies, while "/b.png" gives two parts and
    // shows the default logo.
    const QString device = CellText(item->tableWidget(), item->row(), 2);
    const QStringList parts = device.split(QLatin1Char('/'));
    QString local;
    if (parts.size() > 2 && m_pAfcService && !m_strTempPhotoDir.isEmpty()) {
        // The device name is reduced to a single path component and joined under the temporary
        // photo folder; an empty result means the join was refused and nothing is fetched.
        local = CheckedJoin(m_strTempPhotoDir, SafePathComponent(parts.last()));
        if (!local.isEmpty()) {
            OpenWaitDialog();
            if (!FetchPanelFile(device, local, nullptr, PanelName(m_pSystemLibraryTree), kMaxPreviewBytes))
                local.clear();
            CloseWaitDialog();
        }
    }
    // Any file that does not decode to an image, as well as a failed fetch, ends with a null image
    // and the default logo.
    const QImage image = local.isEmpty() ? QImage() : CAppHelper::Instance()->ScaleImageToFit(local, 250, 200);
    if (image.isNull()) {
        m_pSystemLibraryLogo->setPixmap(QPixmap(QString::fromLatin1(kLogoImage)));
        m_pSystemLibraryLogo->setGeometry(LogoRect());
    } else {
        m_pSystemLibraryLogo->setPixmap(QPixmap::fromImage(image));
        // A preview is scaled to fit 250 by 200, so it gets a larger rectangle than the logo.
        m_pSystemLibraryLogo->setGeometry(450, 25, 250, 200);
    }
}

// ---------------------------------------------------------------- App container browser

void CMainForm::InitAppPanel()
{
    // Builds the App panel and its tree, table and actions. The table gets the hidden index
    // column. The two maps created here are keyed by tree item: one holds each folder's file
    // entries, the other the bundle id of the app the item belongs to.
    m_pAppPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pAppTree = new CAppTreeWidget(m_pAppPanel);
    m_pAppTree->setGeometry(0, 0, 347, 540);
    connect(m_pAppTree, &QTreeWidget::itemClicked, this, &CMainForm::TreeItemItemClicked_App);
    connect(m_pAppTree, &QTreeWidget::itemExpanded, this, &CMainForm::TreeItemItemExpandItem_App);
    connect(m_pAppTree->m_pActionExport, &QAction::triggered, this, &CMainForm::TreeItemItemMenu1Item_App);
    connect(m_pAppTree->m_pActionReload, &QAction::triggered, this, &CMainForm::TreeItemItemMenu2Item_App);
    m_pAppTree->header()->hide();
    m_pAppLogo = MakePanelLabel(m_pAppPanel, kLogoImage, LogoRect());
    m_pAppTable = new CAppTableWidget(m_pAppPanel);
    m_pAppTable->setGeometry(347, 237, 472, 305);
    AddIndexColumn(m_pAppTable, kFileIndexColumn);
    connect(m_pAppTable, &QTableWidget::itemClicked, this, &CMainForm::ItemClicked_App);
    connect(m_pAppTable->m_pActionAddFile, &QAction::triggered, this, &CMainForm::AddFile_App);
    connect(m_pAppTable->m_pActionDelete, &QAction::triggered, this, &CMainForm::Deleted_App);
    connect(m_pAppTable->m_pActionExportSelected, &QAction::triggered, this, &CMainForm::ExportSelect_App);
    connect(m_pAppTable->m_pActionExportAll, &QAction::triggered, this, &CMainForm::ExportAll_App);
    m_pMapAppBundles = std::make_unique<PanelBundleMap>();
    m_pMapAppFiles = std::make_unique<PanelFileMap>();
}

void CMainForm::LoadAppDir_AllDir(QTreeWidgetItem* item, PanelFileMap* files, PanelBundleMap* bundles)
{
    // Loads the contents of a single item.
    LoadAppFolders({item}, files, bundles);
}

void CMainForm::LoadAppFolders(const QList<QTreeWidgetItem*>& items, PanelFileMap* files, PanelBundleMap* bundles)
{
    // Items are read only when they have no children yet and a bundle id in the map. An item
    // without a bundle is never read.
    if (!files || !bundles)
        return;
    // A folder that has sub-folders is read once; one without is read again.
    QList<QTreeWidgetItem*> toLoad;
    for (QTreeWidgetItem* item : items) {
        if (item && item->childCount() == 0 && bundles->value(item, nullptr))
            toLoad << item;
    }
    const QIcon icon(QString::fromLatin1(kFolderIcon));
    // One run per app: the items of one tree level nearly always share it.
    while (!toLoad.isEmpty()) {
        // Each pass takes the bundle of the first item left and gathers every item of that app
        // into one job. Example: items A and B of app X and C of app Y give two listings, [A, B]
        // and then [C].
        const CFStringRef bundle = bundles->value(toLoad.first());
        QList<QTreeWidgetItem*> ofApp;
        ListingJob job;
        job.deviceIndex = m_nDeviceIndex;
        job.bundleId = bundle;
        // Each folder is listed as a single level.
        job.levels = 0;
        for (QTreeWidgetItem* item : toLoad) {
            if (bundles->value(item) == bundle) {
                ofApp << item;
                job.folders << item->statusTip(0).toUtf8();
            }
        }
        for (QTreeWidgetItem* item : ofApp)
            toLoad.removeOne(item);
        QVector<UserDataListing> listings;
        // A failed listing ends the whole call, so any apps not yet read stay unread.
        if (!ListPanelFolders(std::move(job), PanelName(ofApp.first()->treeWidget()), &listings))
            return;
        for (const UserDataListing& listing : listings) {
            for (QTreeWidgetItem* item : ofApp) {
                // The listing is matched to its item by folder path. An item that already got
                // children, for instance a second item with the same path, is skipped.
                if (item->statusTip(0).toUtf8() != listing.folder || item->childCount() > 0)
                    continue;
                for (const walk::ListedEntry& e : listing.entries) {
                    if (!e.decodable || !e.known || !e.info.IsDir())
                        continue;
                    auto* sub = new QTreeWidgetItem(item);
                    sub->setText(0, e.name);
                    sub->setStatusTip(0, QString::fromUtf8(e.path));
                    sub->setIcon(0, icon);
                    // Sub-folders inherit their parent's bundle, so they can be read in turn when
                    // their parent is expanded.
                    bundles->insert(sub, bundle);
                }
                // Files are stored per folder item for ShowFolderFiles; the table is not touched
                // here.
                files->insert(item, FileEntries(listing));
            }
        }
    }
}

void CMainForm::ExpandAppChildren(QTreeWidgetItem* item, PanelFileMap* files, PanelBundleMap* bundles)
{
    if (!item)
        return;
    // Expanding a folder reads its sub-folders one level ahead.
    QList<QTreeWidgetItem*> children;
    // The children, not the expanded item itself, are read: the item's own contents were read when
    // its parent opened.
    for (int i = 0; i < item->childCount(); ++i)
        children << item->child(i);
    LoadAppFolders(children, files, bundles);
}

void CMainForm::TreeItemItemExpandItem_App(QTreeWidgetItem* item)
{
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // Shared by the App tree; the Temp, Caches and Cookies trees call ExpandAppChildren with their
    // own maps.
    ExpandAppChildren(item, m_pMapAppFiles.get(), m_pMapAppBundles.get());
}

void CMainForm::TreeItemItemClicked_App(QTreeWidgetItem* item, int nIndex)
{
    Q_UNUSED(nIndex);
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    // A click shows what was stored when the folder was read; it does not ask the device.
    ShowFolderFiles(item, m_pAppTable, m_pMapAppFiles.get());
}

void CMainForm::ShowFolderFiles(QTreeWidgetItem* item, QTableWidget* table, PanelFileMap* files)
{
    if (!item || !table || !files)
        return;
    // value() of an unknown item is an empty list, which empties the table.
    FillPanelFileTable(table, files->value(item));
}

void CMainForm::LoadAppTable(QTreeWidgetItem* item)
{
    if (!item || !m_pMapAppBundles)
        return;
    // Unlike LoadSystemLibraryTable, this stores the new list and also shows it.
    const CFStringRef bundle = m_pMapAppBundles->value(item, nullptr);
    if (!bundle)
        return;
    QStringList entries;
    if (!ListFolderFiles(PanelListingJob({item->statusTip(0)}, bundle), PanelName(m_pAppTree), &entries))
        return;
    m_pMapAppFiles->insert(item, entries);
    ShowFolderFiles(item, m_pAppTable, m_pMapAppFiles.get());
}

void CMainForm::TreeItemItemMenu1Item_App(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pAppTree)
        return;
    QTreeWidgetItem* item = m_pAppTree->currentItem();
    if (!item)
        return;
    // The chosen folder is kept in m_strUserAppExportRoot because CopyAppDir reads it from there.
    m_strUserAppExportRoot = ChoosePanelExportFolder();
    if (m_strUserAppExportRoot.isEmpty())
        return;
    const CFStringRef bundle = m_pMapAppBundles->value(item, nullptr);
    if (!bundle)
        return;
    OpenWaitDialog();
    const FileLoopResult result = CopyAppDir(item->statusTip(0).toUtf8().constData(), bundle);
    CloseWaitDialog();
    ReportFolderWalk(result, false);
}

CMainForm::FileLoopResult CMainForm::CopyAppDir(const char* path, CFStringRef bundleId)
{
    const QByteArray folder(path);
    // The bundle id and device index pick the app container whose folder is copied.
    m_pAppCopyThread->SetBundleId(bundleId);
    m_pAppCopyThread->SetDeviceIndex(m_nDeviceIndex);
    m_pAppCopyThread->SetLocalRoot(m_strUserAppExportRoot);
    m_pAppCopyThread->SetDeviceFolder(folder.constData());  // clears done and stop: last
    return RunFolderWalk(m_pAppCopyThread, false, QString::fromUtf8(folder));
}

void CMainForm::ExportAppFiles(bool bAll)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pAppTree)
        return;
    QTreeWidgetItem* item = m_pAppTree->currentItem();
    if (!item)
        return;
    const QString folder = item->statusTip(0);
    const QString chosen = ChoosePanelExportFolder();
    if (chosen.isEmpty())
        return;
    // An item without a bundle in the map ends the action after the folder has been chosen.
    const CFStringRef bundle = m_pMapAppBundles->value(item, nullptr);
    if (!bundle)
        return;

    // Same as the System Library export, but with the app worker and the item's bundle id.
    const FileLoopResult result = RunPanelRows(
        m_pAppTable, kFileIndexColumn, bAll, true, chosen, m_pAppCleanerOperThread, nullptr,
        [&](int, const QString& name, const QString& local) { PointAppWorker(bundle, ChildPath(folder, name), local); });
    ReportLoopFailures(result.nFailed, false);
}

void CMainForm::ExportSelect_App(bool checked)
{
    Q_UNUSED(checked);
    ExportAppFiles(false);
}

void CMainForm::ExportAll_App(bool checked)
{
    Q_UNUSED(checked);
    ExportAppFiles(true);
}

void CMainForm::ItemClicked_App(QTableWidgetItem* item)
{
    if (!item || !m_pAppLogo)
        return;
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;
    const QString name = CellText(item->tableWidget(), item->row(), 0);
    // Only a last dot part of exactly "jpg", "png" or "bmp" gets a preview, compared
    // case-sensitively. "a.JPG" or "README" show the default logo instead.
    const QStringList parts = name.split(QLatin1Char('.'));
    static const QStringList kPictures = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("bmp")};
    auto showLogo = [this] {
        m_pAppLogo->setPixmap(QPixmap(QString::fromLatin1(kLogoImage)));
        m_pAppLogo->setGeometry(LogoRect());
    };
    if (parts.size() < 2 || !kPictures.contains(parts.last())) {
        showLogo();
        return;
    }
    QTreeWidgetItem* folderItem = m_pAppTree->currentItem();
    // Without a current folder or its bundle, the label keeps whatever it showed before.
    if (!folderItem)
        return;
    const CFStringRef bundle = m_pMapAppBundles->value(folderItem, nullptr);
    if (!bundle)
        return;
    // The device's own private temporary folder, not the shared one: the
    // name comes from the device.
    const QString local =
        m_strTempPhotoDir.isEmpty() ? QString() : CheckedJoin(m_strTempPhotoDir, SafePathComponent(name));
    const bool copied = !local.isEmpty()
                        && FetchPanelFile(ChildPath(folderItem->statusTip(0), name), local, bundle,
                                          PanelName(m_pAppTree), kMaxPreviewBytes);
    if (!copied) {
        showLogo();
        return;
    }
    // The preview is decoded to the logo's 128 by 128 size and placed where the logo sits.
    m_pAppLogo->setPixmap(QPixmap::fromImage(tw::DecodePicture(local, LogoRect().size())));
    m_pAppLogo->setGeometry(LogoRect());
}

void CMainForm::AddFile_App(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pAppTree)
        return;
    const QString file = Prompt()->ChooseFile(this, tr("Open File"),
                                              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                              tr("All Files (*.*)"));
    if (file.isEmpty())
        return;
    QTreeWidgetItem* item = m_pAppTree->currentItem();
    if (!item)
        return;
    // The device path is the folder plus the local file's name, as in the System Library add.
    const QString device = ChildPath(item->statusTip(0), QFileInfo(file).fileName());
    const CFStringRef bundle = m_pMapAppBundles->value(item, nullptr);
    if (!bundle)
        return;
    const quint64 generation = m_nPageGeneration;
    PutPanelFile(file, device, bundle);
    // The stored list is read again and shown, unless the device changed during the copy.
    if (!PanelStopped(generation))
        LoadAppTable(item);
}

void CMainForm::Deleted_App(bool checked)
{
    Q_UNUSED(checked);
    CActionScope scope(this);
    if (!scope.IsFirst() || !m_pAppTree)
        return;
    QTreeWidgetItem* item = m_pAppTree->currentItem();
    if (!item)
        return;
    if (!Prompt()->Confirm(this, tr("TarnwickResuce"), tr("Delete ?")))
        return;
    const CFStringRef bundle = m_pMapAppBundles->value(item, nullptr);
    if (!bundle)
        return;
    const QString folder = item->statusTip(0);
    // Removal mode on the selected rows inside the item's app container.
    const FileLoopResult result = RunPanelRows(
        m_pAppTable, kFileIndexColumn, false, false, QString(), m_pAppCleanerOperThread, nullptr,
        [&](int, const QString& name, const QString& local) { PointAppWorker(bundle, ChildPath(folder, name), local); });
    // Re-listing is skipped when the loop stopped.
    if (!result.bStopped)
        LoadAppTable(item);
    ReportLoopFailures(result.nFailed, true);
}

void CMainForm::TreeItemItemMenu2Item_App(bool checked)
{
    // "Reload" of the container tree has nothing to do.
    Q_UNUSED(checked);
}

// ---------------------------------------------------------------- photo thumbnails

void CMainForm::InitPhotoThumbPanel()
{
    // The thumbnail widget takes the panel size 819 by 540 and PanelRect directly. It has no
    // background label.
    m_pPhotoThumbWidget = new CThumWidget(this, 819, 540, true);
    m_pPhotoThumbWidget->setGeometry(PanelRect());
    // The widget asks for each photo export through PhotoExportFile, and that slot does the copy.
    connect(m_pPhotoThumbWidget, &CThumWidget::PhotoExportFile, this, &CMainForm::ResponePhotoExportFile);
}

void CMainForm::ResponePhotoExportFile(QString strSrcPath, QString strDestPath)
{
    // Without a device service the request is dropped silently.
    if (!m_pAfcService)
        return;
    // The destination is the chosen folder and the photo's caption; a
    // caption that climbs out of that folder ("..", links of names) is
    // refused, and an existing file is never overwritten.
    const QString dest = QDir::fromNativeSeparators(strDestPath);
    const int slash = dest.lastIndexOf(QLatin1Char('/'));
    // slash <= 0 rejects a path with no folder part, or only a leading "/". The cleanPath test
    // rejects any path that cleaning would change. Example: "C:/Out/../x.jpg" cleans to
    // "C:/x.jpg", which differs, so it is refused.
    if (slash <= 0 || QDir::cleanPath(dest) != dest)
        return;
    // ExportFilePath joins folder and caption; an empty result is a refusal, and nothing is
    // copied.
    const QString target = ExportFilePath(dest.left(slash), dest.mid(slash + 1));
    if (target.isEmpty())
        return;
    PhoneFileJob file;
    file.kind = PhoneFileJob::Kind::kExport;
    file.devicePath = strSrcPath.toUtf8();
    file.localPath = target;
    PhoneFileResult result;
    // The result is not read here; RunPhoneFile is given "Photos" as what it works on.
    RunPhoneFile(PanelFileJob(std::move(file), nullptr), tr("Photos"), &result);
}

// ---------------------------------------------------------------- music and video

void CMainForm::InitMusicPanel()
{
    // The music table fills the whole panel; there is no tree or logo. Action 1 deletes, 2 exports
    // the selection and 3 exports all; the video panel below is wired the same way.
    m_pMusicPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pMusicTable = new CMusicTableWidget(m_pMusicPanel);
    m_pMusicTable->setGeometry(0, 0, 819, 540);
    // Media tables use the later hidden column, after their six data columns.
    AddIndexColumn(m_pMusicTable, kMediaIndexColumn);
    connect(m_pMusicTable->m_pActionDelete, &QAction::triggered, this, &CMainForm::TreeItemItemMenu1Item_Music);
    connect(m_pMusicTable->m_pActionExportSelected, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu2Item_Music);
    connect(m_pMusicTable->m_pActionExportAll, &QAction::triggered, this, &CMainForm::TreeItemItemMenu3Item_Music);
}

void CMainForm::InitVideoPanel()
{
    m_pVideoPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pVideoTable = new CVideoTableWidget(m_pVideoPanel);
    m_pVideoTable->setGeometry(0, 0, 819, 540);
    AddIndexColumn(m_pVideoTable, kMediaIndexColumn);
    connect(m_pVideoTable->m_pActionDelete, &QAction::triggered, this, &CMainForm::TreeItemItemMenu1Item_Video);
    connect(m_pVideoTable->m_pActionExportSelected, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu2Item_Video);
    connect(m_pVideoTable->m_pActionExportAll, &QAction::triggered, this, &CMainForm::TreeItemItemMenu3Item_Video);
}

void CMainForm::DeleteMediaPanelFiles(QTableWidget* table)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !table)
        return;
    if (!Prompt()->Confirm(this, tr("TarnwickResuce"), tr("Delete ?")))
        return;
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    // Each row's device file comes from its path column, not from its title.
    const FileLoopResult result = RunPanelRows(
        table, kMediaIndexColumn, false, false, QString(), m_pUseDataOperThread, nullptr,
        [&](int row, const QString&, const QString& local) { PointUseDataWorker(afc, MediaDevicePath(table, row), local); });
    // Removals of media files are reported the same way as file rows.
    ReportLoopFailures(result.nFailed, true);
}

void CMainForm::ExportMediaPanelFiles(QTableWidget* table, bool bAll)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !table)
        return;
    const QString chosen = ChoosePanelExportFolder();
    if (chosen.isEmpty())
        return;
    const std::shared_ptr<AfcService> afc = m_pAfcService;
    if (!afc)
        return;
    // The export name is built from the row's title and device path with MediaExportName, so files
    // are named from their titles rather than from column 0 alone.
    auto nameOf = [table](int row) { return MediaExportName(CellText(table, row, 0), MediaDevicePath(table, row)); };
    // Export mode with names not shown. The device path again comes from each row's path column.
    const FileLoopResult result = RunPanelRows(
        table, kMediaIndexColumn, bAll, false, chosen, m_pUseDataOperThread, nameOf,
        [&](int row, const QString&, const QString& local) { PointUseDataWorker(afc, MediaDevicePath(table, row), local); });
    ReportLoopFailures(result.nFailed, false);
}

void CMainForm::TreeItemItemMenu1Item_Music(bool checked)
{
    Q_UNUSED(checked);
    DeleteMediaPanelFiles(m_pMusicTable);
}

void CMainForm::TreeItemItemMenu2Item_Music(bool checked)
{
    Q_UNUSED(checked);
    ExportMediaPanelFiles(m_pMusicTable, false);
}

void CMainForm::TreeItemItemMenu3Item_Music(bool checked)
{
    Q_UNUSED(checked);
    ExportMediaPanelFiles(m_pMusicTable, true);
}

// Takes the signal and does nothing.
void CMainForm::TreeItemItemMenu4Item_Music(bool checked)
{
    Q_UNUSED(checked);
}

// Takes the signal and does nothing.
void CMainForm::TreeItemItemMenu5Item_Music(bool checked)
{
    Q_UNUSED(checked);
}

void CMainForm::TreeItemItemMenu1Item_Video(bool checked)
{
    Q_UNUSED(checked);
    DeleteMediaPanelFiles(m_pVideoTable);
}

void CMainForm::TreeItemItemMenu2Item_Video(bool checked)
{
    Q_UNUSED(checked);
    ExportMediaPanelFiles(m_pVideoTable, false);
}

void CMainForm::TreeItemItemMenu3Item_Video(bool checked)
{
    Q_UNUSED(checked);
    ExportMediaPanelFiles(m_pVideoTable, true);
}

// Takes the signal and does nothing.
void CMainForm::TreeItemItemMenu4Item_Video(bool checked)
{
    Q_UNUSED(checked);
}

// Takes the signal and does nothing.
void CMainForm::TreeItemItemMenu5Item_Video(bool checked)
{
    Q_UNUSED(checked);
}

// ---------------------------------------------------------------- Temp, Caches and Cookies

namespace {

// What differs between the three browsers.
struct FolderBrowser {
    const char* folder;    // the container folder of the tree
    const char* fallback;  // used by the tree actions on an app's top item
};

// Indexed by the browser number that FolderFilesOf, FolderBundlesOf, FolderTableOf and the table
// actions use: 0 Temp, 1 Caches, 2 Cookies.
const FolderBrowser kFolderBrowsers[3] = {
    // The Temp tree lists "/tmp", so its app-level actions cover "/tmp" too.
    {"/tmp", "/tmp"},
    {"/Library/Caches", "/Library/Caches"},
    {"/Library/Cookies", "/Library/Cookies"},
};

} // namespace

CMainForm::PanelFileMap* CMainForm::FolderFilesOf(int nBrowser)
{
    // Any number other than 0 or 1 gives the Cookies map; 5 gives Cookies too.
    switch (nBrowser) {
    case 0: return m_pMapTempFiles.get();
    case 1: return m_pMapCachesFiles.get();
    default: return m_pMapCookiesFiles.get();
    }
}

CMainForm::PanelBundleMap* CMainForm::FolderBundlesOf(int nBrowser)
{
    switch (nBrowser) {
    case 0: return m_pMapTempBundles.get();
    case 1: return m_pMapCachesBundles.get();
    default: return m_pMapCookiesBundles.get();
    }
}

QTableWidget* CMainForm::FolderTableOf(int nBrowser)
{
    switch (nBrowser) {
    case 0: return m_pTempTable;
    case 1: return m_pCachesTable;
    default: return m_pCookiesTable;
    }
}

void CMainForm::InitTempPanel()
{
    // Built like the App panel. The tree's Export and Clean actions act on a whole folder, while
    // the table's Clean and Export act on the current file row.
    m_pTempPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pTempLogo = MakePanelLabel(m_pTempPanel, kLogoImage, LogoRect());
    m_pTempTree = new CTempTreeWidget(m_pTempPanel);
    m_pTempTree->setGeometry(0, 0, 347, 540);
    connect(m_pTempTree, &QTreeWidget::itemClicked, this, &CMainForm::TreeItemItemClicked_TempFiles);
    connect(m_pTempTree, &QTreeWidget::itemExpanded, this, &CMainForm::TreeItemItemExpandItem_Temp);
    connect(m_pTempTree->m_pActionExport, &QAction::triggered, this, &CMainForm::TreeItemItemMenu1Item_TempFiles);
    connect(m_pTempTree->m_pActionClean, &QAction::triggered, this, &CMainForm::TreeItemItemMenu2Item_TempFiles);
    m_pTempTree->header()->hide();
    m_pTempTable = new CTempTableWidget(m_pTempPanel);
    m_pTempTable->setGeometry(347, 237, 472, 305);
    AddIndexColumn(m_pTempTable, kFileIndexColumn);
    connect(m_pTempTable, &QTableWidget::itemClicked, this, &CMainForm::ItemClicked_Temp);
    connect(m_pTempTable->m_pActionClean, &QAction::triggered, this, &CMainForm::Clean_TempFiles);
    connect(m_pTempTable->m_pActionExport, &QAction::triggered, this, &CMainForm::Export_TempFiles);
    m_pMapTempBundles = std::make_unique<PanelBundleMap>();
    m_pMapTempFiles = std::make_unique<PanelFileMap>();
}

void CMainForm::InitCachesPanel()
{
    // Same layout as Temp; its table has no click handler connected.
    m_pCachesPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pCachesLogo = MakePanelLabel(m_pCachesPanel, kLogoImage, LogoRect());
    m_pCachesTree = new CCacheTreeWidget(m_pCachesPanel);
    m_pCachesTree->setGeometry(0, 0, 347, 540);
    connect(m_pCachesTree, &QTreeWidget::itemClicked, this, &CMainForm::TreeItemItemClicked_CacheFiles);
    connect(m_pCachesTree, &QTreeWidget::itemExpanded, this, &CMainForm::TreeItemItemExpandItem_Caches);
    connect(m_pCachesTree->m_pActionExport, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu1Item_CachesFiles);
    connect(m_pCachesTree->m_pActionClean, &QAction::triggered, this, &CMainForm::TreeItemItemMenu2Item_CachesFiles);
    m_pCachesTree->header()->hide();
    m_pCachesTable = new CCacheTableWidget(m_pCachesPanel);
    m_pCachesTable->setGeometry(347, 237, 472, 305);
    AddIndexColumn(m_pCachesTable, kFileIndexColumn);
    connect(m_pCachesTable->m_pActionClean, &QAction::triggered, this, &CMainForm::Clean_CacheFiles);
    connect(m_pCachesTable->m_pActionExport, &QAction::triggered, this, &CMainForm::Export_CacheFiles);
    m_pMapCachesBundles = std::make_unique<PanelBundleMap>();
    m_pMapCachesFiles = std::make_unique<PanelFileMap>();
}

void CMainForm::InitCookiesPanel()
{
    // Same layout as Caches, with the Cookies tree and table classes.
    m_pCookiesPanel = MakePanelLabel(this, kPanelImage, PanelRect());
    m_pCookiesLogo = MakePanelLabel(m_pCookiesPanel, kLogoImage, LogoRect());
    m_pCookiesTree = new CCookTreeWidget(m_pCookiesPanel);
    m_pCookiesTree->setGeometry(0, 0, 347, 540);
    connect(m_pCookiesTree, &QTreeWidget::itemClicked, this, &CMainForm::TreeItemItemClicked_CookieFiles);
    connect(m_pCookiesTree, &QTreeWidget::itemExpanded, this, &CMainForm::TreeItemItemExpandItem_Cookies);
    connect(m_pCookiesTree->m_pActionExport, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu1Item_CookieFiles);
    connect(m_pCookiesTree->m_pActionClean, &QAction::triggered, this,
            &CMainForm::TreeItemItemMenu2Item_CookieFiles);
    m_pCookiesTree->header()->hide();
    m_pCookiesTable = new CCookTableWidget(m_pCookiesPanel);
    m_pCookiesTable->setGeometry(347, 237, 472, 305);
    AddIndexColumn(m_pCookiesTable, kFileIndexColumn);
    connect(m_pCookiesTable->m_pActionClean, &QAction::triggered, this, &CMainForm::Clean_CookieFiles);
    connect(m_pCookiesTable->m_pActionExport, &QAction::triggered, this, &CMainForm::Export_CookieFiles);
    m_pMapCookiesBundles = std::make_unique<PanelBundleMap>();
    m_pMapCookiesFiles = std::make_unique<PanelFileMap>();
}

void CMainForm::LoadFolderTree(const char* folder, QTreeWidget* tree, PanelFileMap* files, PanelBundleMap* bundles)
{
    if (!tree || !files || !bundles)
        return;
    CActionScope scope(this);
    if (!scope.IsFirst())
        return;  // a loop of this tree may be walking its items
    // The tree and its file lists are emptied, then rebuilt from the device.
    tree->clear();
    files->clear();
    CirceAppTree(folder, tree, files, bundles);
}

void CMainForm::LoadTempTree()
{
    // Each of the three loaders passes its browser's folder with its own tree and maps.
    LoadFolderTree(kFolderBrowsers[0].folder, m_pTempTree, m_pMapTempFiles.get(), m_pMapTempBundles.get());
}

void CMainForm::LoadCachesTree()
{
    LoadFolderTree(kFolderBrowsers[1].folder, m_pCachesTree, m_pMapCachesFiles.get(), m_pMapCachesBundles.get());
}

void CMainForm::LoadCookiesTree()
{
    LoadFolderTree(kFolderBrowsers[2].folder, m_pCookiesTree, m_pMapCookiesFiles.get(),
                   m_pMapCookiesBundles.get());
}

void CMainForm::CirceAppTree(const char* folder, QTreeWidget* tree, PanelFileMap* files, PanelBundleMap* bundles)
{
    Q_UNUSED(files);
    // The folder is split to build the path items under each app. Example: "/Library/Caches"
    // splits into "", "Library", "Caches" (three parts). "/tmp" splits into "", "tmp" (two parts).
    const QString folderText = QString::fromUtf8(folder);
    const QStringList parts = folderText.split(QLatin1Char('/'));
    const QIcon icon(QString::fromLatin1(kFolderIcon));
    auto addItem = [&](QTreeWidgetItem* parent, const QString& text, const QString& tip, CFStringRef bundle) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, text);
        item->setStatusTip(0, tip);
        item->setIcon(0, icon);
        bundles->insert(item, bundle);
        return item;
    };
    // The folder of every user app, one container after the other; an app
    // without the folder, or with nothing in it, gets no item.
    ListingJob job;
    // No bundle id is set in this job, so the listing walks every user app.
    job.deviceIndex = m_nDeviceIndex;
    job.folders << QByteArray(folder);
    job.levels = 0;
    QVector<UserDataListing> listings;
    if (!ListPanelFolders(std::move(job), PanelName(tree), &listings))
        return;
    for (const UserDataListing& listing : listings) {
        if (listing.entries.isEmpty() || !listing.bundleId)
            continue;
        auto* top = new QTreeWidgetItem();
        top->setText(0, listing.appName);
        // An app's top item gets the tip "/"; the tree actions replace such a short tip with the
        // browser's fallback folder.
        top->setStatusTip(0, QStringLiteral("/"));
        top->setIcon(0, icon);
        tree->addTopLevelItem(top);
        bundles->insert(top, listing.bundleId);
        // For "/Library/Caches" each app gets Library (tip "/Library") and below it Caches (tip
        // "/Library/Caches"). For "/tmp" it gets tmp (tip "/tmp"). The deepest item has no
        // children yet, so the expand handler reads it when its parent opens.
        if (parts.size() == 3) {
            QTreeWidgetItem* mid = addItem(top, parts.at(1), QLatin1Char('/') + parts.at(1), listing.bundleId);
            addItem(mid, parts.at(2), folderText, listing.bundleId);
        } else if (parts.size() == 2) {
            addItem(top, parts.at(1), QLatin1Char('/') + parts.at(1), listing.bundleId);
        }
    }
}

void CMainForm::TreeItemItemExpandItem_Temp(QTreeWidgetItem* item)
{
    CActionScope scope(this);
    // Expanding reads the children one level ahead, as in the App tree, with this browser's maps.
    if (scope.IsFirst())
        ExpandAppChildren(item, m_pMapTempFiles.get(), m_pMapTempBundles.get());
}

void CMainForm::TreeItemItemExpandItem_Caches(QTreeWidgetItem* item)
{
    CActionScope scope(this);
    if (scope.IsFirst())
        ExpandAppChildren(item, m_pMapCachesFiles.get(), m_pMapCachesBundles.get());
}

void CMainForm::TreeItemItemExpandItem_Cookies(QTreeWidgetItem* item)
{
    CActionScope scope(this);
    if (scope.IsFirst())
        ExpandAppChildren(item, m_pMapCookiesFiles.get(), m_pMapCookiesBundles.get());
}

void CMainForm::TreeItemItemClicked_TempFiles(QTreeWidgetItem* item, int nIndex)
{
    Q_UNUSED(nIndex);
    CActionScope scope(this);
    // A click shows the stored file list of the clicked folder.
    if (scope.IsFirst())
        ShowFolderFiles(item, m_pTempTable, m_pMapTempFiles.get());
}

void CMainForm::TreeItemItemClicked_CacheFiles(QTreeWidgetItem* item, int nIndex)
{
    Q_UNUSED(nIndex);
    CActionScope scope(this);
    if (scope.IsFirst())
        ShowFolderFiles(item, m_pCachesTable, m_pMapCachesFiles.get());
}

void CMainForm::TreeItemItemClicked_CookieFiles(QTreeWidgetItem* item, int nIndex)
{
    Q_UNUSED(nIndex);
    CActionScope scope(this);
    if (scope.IsFirst())
        ShowFolderFiles(item, m_pCookiesTable, m_pMapCookiesFiles.get());
}

void CMainForm::FolderTreeAction(QTreeWidget* tree, PanelBundleMap* bundles, const char* fallback, bool bClean)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !tree || !bundles)
        return;
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return;
    // An item missing from the bundle map passes a null bundle, and TransferAppSubDir then does
    // nothing.
    TransferAppSubDir(bundles->value(item, nullptr), item->statusTip(0), QString::fromUtf8(fallback), bClean);
}

void CMainForm::TreeItemItemMenu1Item_TempFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pTempTree, m_pMapTempBundles.get(), kFolderBrowsers[0].fallback, false);
}

void CMainForm::TreeItemItemMenu2Item_TempFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pTempTree, m_pMapTempBundles.get(), kFolderBrowsers[0].fallback, true);
}

void CMainForm::TreeItemItemMenu1Item_CachesFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pCachesTree, m_pMapCachesBundles.get(), kFolderBrowsers[1].fallback, false);
}

void CMainForm::TreeItemItemMenu2Item_CachesFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pCachesTree, m_pMapCachesBundles.get(), kFolderBrowsers[1].fallback, true);
}

void CMainForm::TreeItemItemMenu1Item_CookieFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pCookiesTree, m_pMapCookiesBundles.get(), kFolderBrowsers[2].fallback, false);
}

void CMainForm::TreeItemItemMenu2Item_CookieFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTreeAction(m_pCookiesTree, m_pMapCookiesBundles.get(), kFolderBrowsers[2].fallback, true);
}

void CMainForm::TransferAppSubDir(CFStringRef bundleId, QString folder, QString fallback, bool bClean)
{
    // Only an export asks for a folder; a clean goes straight on.
    if (!bClean) {
        m_strAppDirExportRoot = ChoosePanelExportFolder();
        if (m_strAppDirExportRoot.isEmpty())
            return;
    }
    // Tips of one or two characters, such as the app item's "/", are replaced by the fallback.
    // Example: "/" becomes "/tmp" in the Temp tree, while "/tmp" is kept.
    if (folder.size() <= 2)
        folder = fallback;
    if (!bundleId)
        return;
    OpenWaitDialog();
    // The wait dialog stays open while the walk runs; the report follows with the clean flag, so
    // it speaks of removals or exports.
    const FileLoopResult result = CopyOrDeleteAppDir(bundleId, folder.toUtf8().constData(), bClean);
    CloseWaitDialog();
    ReportFolderWalk(result, bClean);
}

CMainForm::FileLoopResult CMainForm::CopyOrDeleteAppDir(CFStringRef bundleId, const char* folder, bool bClean)
{
    // Export: the app copy worker is aimed at the folder under m_strAppDirExportRoot.
    if (!bClean) {
        m_pAppCopyThread->SetBundleId(bundleId);
        m_pAppCopyThread->SetDeviceIndex(m_nDeviceIndex);
        m_pAppCopyThread->SetLocalRoot(m_strAppDirExportRoot);
        m_pAppCopyThread->SetDeviceFolder(folder);  // clears done and stop: last
        return RunFolderWalk(m_pAppCopyThread, false, QString::fromUtf8(folder));
    }
    // Cleaning removes files only; the folder and its sub-folders stay.
    CAppFolderCleanThread* cleaner = AppFolderCleaner();
    cleaner->SetDeviceIndex(m_nDeviceIndex);
    // The cleaner gets the bundle with an empty second argument and a one-folder list.
    cleaner->SetApp(bundleId, QString());
    cleaner->SetFolders({QByteArray(folder)});  // clears done and stop: last
    // A clean counts as a removal for the loop counters and the report.
    return RunFolderWalk(cleaner, true, QString::fromUtf8(folder));
}

void CMainForm::FolderTableAction(QTreeWidget* tree, QTableWidget* table, int nBrowser, bool bClean)
{
    CActionScope scope(this);
    if (!scope.IsFirst() || !tree || !table)
        return;
    QTreeWidgetItem* item = tree->currentItem();
    // Both a tree folder and a current table row are needed; column 2 of that row holds the file's
    // device path.
    QTableWidgetItem* current = table->currentItem();
    if (!item || !current)
        return;
    CleanOrExportAppFiles(CellText(table, current->row(), 2), item, nBrowser, bClean);
}

void CMainForm::CleanOrExportAppFiles(QString strFilePath, QTreeWidgetItem* item, int nBrowser, bool bClean)
{
    // The table and both maps are chosen by browser number, so nBrowser and item must belong to
    // the same browser.
    QTableWidget* table = FolderTableOf(nBrowser);
    PanelFileMap* files = FolderFilesOf(nBrowser);
    PanelBundleMap* bundles = FolderBundlesOf(nBrowser);
    if (!table || !files || !bundles || !item)
        return;
    QString chosen;
    if (!bClean) {
        chosen = ChoosePanelExportFolder();
        if (chosen.isEmpty())
            return;
    }
    const CFStringRef bundle = bundles->value(item, nullptr);
    if (!bundle)
        return;
    // The file's name is the last part of its device path; "/tmp/x.log" gives "x.log".
    const QString name = strFilePath.split(QLatin1Char('/')).last();

    // The file's row is the one job of the loop.
    int fileRow = -1;
    for (int row = 0; row < table->rowCount() && fileRow < 0; ++row) {
        // Rows hidden by an earlier removal are skipped, and the first visible row with this path
        // is used.
        if (CellText(table, row, 2) == strFilePath && !table->isRowHidden(row))
            fileRow = row;
    }
    if (fileRow < 0)
        return;
    // After this, the file's row is the only selected one.
    table->clearSelection();
    table->selectRow(fileRow);

    ExportNames taken;
    FileLoop loop;
    loop.pTable = table;
    loop.nIndexColumn = kFileIndexColumn;
    loop.bRemove = bClean;
    loop.pWorker = m_pAppCleanerOperThread;
    // The record is ignored because every job is this same file. An empty folder is passed for a
    // clean, which makes it a removal.
    loop.fnSetup = [&](int record, FileJob& job) {
        Q_UNUSED(record);
        QString local;
        if (StartFileJob(name, 0, bClean ? QString() : chosen, &taken, job, &local))
            PointAppWorker(bundle, strFilePath, local);
        return true;
    };
    OpenWaitDialog();
    const FileLoopResult result = RunFileLoop(loop);
    CloseWaitDialog();

    if (bClean && !result.bStopped) {
        // The folder's list is read again, so a file the device kept stays.
        const int slash = strFilePath.lastIndexOf(QLatin1Char('/'));
        // The parent folder of the file is re-listed. Example: "/tmp/x.log" re-lists "/tmp", while
        // "/x.log" has its slash at 0 and re-lists "/".
        const QString folder = slash > 0 ? strFilePath.left(slash) : QStringLiteral("/");
        QStringList entries;
        // When the listing fails, the stored list and table stay as they were.
        if (ListFolderFiles(PanelListingJob({folder}, bundle), PanelName(item->treeWidget()), &entries)) {
            files->insert(item, entries);
            ShowFolderFiles(item, table, files);
        }
    }
    ReportLoopFailures(result.nFailed, bClean);
}

void CMainForm::ItemClicked_Temp(QTableWidgetItem* item)
{
    // A click on a row of the Temp table changes nothing.
    Q_UNUSED(item);
}

void CMainForm::Clean_TempFiles(bool checked)
{
    Q_UNUSED(checked);
    // Browser number 0 matches the Temp table and maps.
    FolderTableAction(m_pTempTree, m_pTempTable, 0, true);
}

void CMainForm::Export_TempFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTableAction(m_pTempTree, m_pTempTable, 0, false);
}

void CMainForm::Clean_CacheFiles(bool checked)
{
    Q_UNUSED(checked);
    // Browser number 1 matches the Caches table and maps.
    FolderTableAction(m_pCachesTree, m_pCachesTable, 1, true);
}

void CMainForm::Export_CacheFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTableAction(m_pCachesTree, m_pCachesTable, 1, false);
}

void CMainForm::Clean_CookieFiles(bool checked)
{
    Q_UNUSED(checked);
    // Browser number 2 matches the Cookies table and maps.
    FolderTableAction(m_pCookiesTree, m_pCookiesTable, 2, true);
}

void CMainForm::Export_CookieFiles(bool checked)
{
    Q_UNUSED(checked);
    FolderTableAction(m_pCookiesTree, m_pCookiesTable, 2, false);
}

} // namespace amd
