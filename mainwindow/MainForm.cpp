// The window itself: construction, lifetime, chrome, navigation and the
// wiring of every control. The pages live in MainForm*.cpp beside this file.

#include "mainwindow/MainForm.h"

#include "app/Fonts.h"
#include "mainwindow/DeferredPolish.h"
#include "mainwindow/PhoneReader.h"
#include "mainwindow/MainFormIncludes.h"
#include "widgets/OptionForm.h"
#include "app/PrivateFolder.h"

#include "backup/BackupRemover.h"
#include "backup/BackupThread.h"
#include "backup/PrivacyCleanUpThread.h"
#include "backup/ReaderSupport.h"
#include "device/LocalFile.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace amd {

namespace {

// Winsock has no counterpart here: sockets are plain descriptors closed with
// close(). Kept as a step so that the start-up order stays the same.
int StartSocketLibrary()
{
    return 0;
}

void StopSocketLibrary() {}

// How long closing the window waits for each running worker to end.
constexpr int kWorkerStopWaitMs = 15000;

} // namespace

CMainForm::CMainForm(QWidget* parent, Pages pages)
    : QDialog(nullptr)
    , m_ptDragPos(0, 0)
{
    Q_UNUSED(parent);
    ui.setupWindow(this);
    m_pDeferredPolish = new CDeferredPolish(this);
    m_pBackupRemover = &tw::ProgramRemover();
    m_pDocumentJobs = std::make_unique<tw::CJobThread>();
    connect(this, &CMainForm::signalBesideWindowDone, this, &CMainForm::BesideWindowDone, Qt::QueuedConnection);
    m_pOneClickCopyFolders = std::make_unique<RunFolders>();
    tw::UsePixelFonts(this);
    // Labels that show what a device says (its name and values, file names,
    // titles, app names and versions) show it as it is, never as markup.
    for (QLabel* label : {ui.Frame_DeviceStatus_lblDeviceName, ui.Frame_DeviceStatus_SoftwareVersion,
                          ui.Frame_DeviceStatus_SerialNumber, ui.Frame_DeviceStatus_PhoneNumber})
        label->setTextFormat(Qt::PlainText);
    setFixedSize(1061, 634);
    setWindowFlags(Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setWindowTitle(QStringLiteral("Tarnwick"));
    setWindowIcon(QIcon(QStringLiteral(":/Skin/window.png")));

    m_pDeviceInfoTimer = nullptr;
    m_pScanDiskManagerThread = nullptr;
    m_pScanAppCleanerThread = nullptr;
    m_pScanFindFileLargerThread = nullptr;
    m_pScanSystemCleanThread = nullptr;

    m_pAppCleanerOperThread = new CAppCleanerOperThread(this);
    m_pUseDataOperThread = new CUseDataOperThread(this);
    m_pFolderCopyThread = new CFolderCopyThread(this);
    m_pAppCopyThread = new CAppCopyThread(this);
    m_pSystemCleanUpOperThread = new CSystemCleanUpOperThread(this);
    m_pScanOneClickCopyThread = new CScanOneClickCopyThread(this);
    m_pPreviewCopyThread = new CPreviewCopyThread(this);
    connect(m_pPreviewCopyThread, &CPreviewCopyThread::signalPreviewReady, this, &CMainForm::ResponePreviewReady);
    connect(m_pScanOneClickCopyThread, &CScanOneClickCopyThread::signalCameraRollFinish, this,
            &CMainForm::ResponeTopBotton_OneClickCopyScan_CarmerRollFinish);
    connect(m_pScanOneClickCopyThread, &CScanOneClickCopyThread::signalPhotoLibraryFinish, this,
            &CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoLibraryFinish);
    connect(m_pScanOneClickCopyThread, &CScanOneClickCopyThread::signalPhotoStreamFinish, this,
            &CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoStreamFinish);
    connect(m_pScanOneClickCopyThread, &CScanOneClickCopyThread::signalMusicFinish, this,
            &CMainForm::ResponeTopBotton_OneClickCopyScan_MusicFinish);
    connect(m_pScanOneClickCopyThread, &CScanOneClickCopyThread::signalVideoFinish, this,
            &CMainForm::ResponeTopBotton_OneClickCopyScan_VideosFinish);

    InitTitleBar();
    // No device yet: the page buttons and the pages wait hidden.
    ShowTopButtons(false);
    for (QWidget* page : {ui.frame_DeviceStatus, ui.frame_DiskManager, ui.frame_AppCleaner, ui.frame_FindLargeFiles,
                          ui.frame_OneClickCopy, ui.frame_SystemClean, ui.frame_PrivacyClean})
        page->hide();

    if (pages == Pages::WithWindow)
        MakePages();
    else
        m_pDeferredPolish->Defer([this] { MakePages(); });
}

// The pages and everything that reaches into them. The device is listened
// to only from here on: what it brings is shown on the pages.
void CMainForm::MakePages()
{
    ui.setupPages();
    for (QWidget* page : {ui.frame_DiskManager, ui.frame_AppCleaner, ui.frame_FindLargeFiles, ui.frame_OneClickCopy,
                          ui.frame_SystemClean, ui.frame_PrivacyClean})
        tw::UsePixelFonts(page);
    for (QLabel* label : {ui.frame_DiskManager_PhotoDisplayName, ui.frame_DiskManager_BooksDisplayName,
                          ui.frame_DiskManager_MusicDisplayName, ui.frame_DiskManager_VideosDisplayName,
                          ui.frame_DiskManager_UserAppDisplayName, ui.frame_DiskManager_UserAppDisplayFileSize})
        label->setTextFormat(Qt::PlainText);
    m_bPagesMade = true;

    InitDeviceNotify();
    InitConnect();
    InitChatPanel();
    InitFormData();
    PlacePagesWithoutDevice();

    InitPhotoTable();
    InitMusicVideoTables();
    InitBooksTable();
    InitAppTables();
    InitUserDataTable();
    InitAppCleanerTable(ui.frame_AppCleaner_DocumentDataTableWidget);
    InitAppCleanerTable(ui.frame_AppCleaner_CacheTableWidget);
    InitAppCleanerTable(ui.frame_AppCleaner_CookiesTableWidget);
    InitAppCleanerTable(ui.frame_AppCleaner_JunkFilesTableWidget);
    InitSystemCleanTable(ui.frame_SystemClean_UserDataTableWidget);
    InitSystemCleanTable(ui.frame_SystemClean_DownTempTableWidget);
    InitSystemCleanTable(ui.frame_SystemClean_UserStorageTableWidget);
    InitSystemCleanTable(ui.frame_SystemClean_iTunesPhotoCacheTableWidget);
    InitSystemCleanTable(ui.frame_SystemClean_iTunesSyncFailTableWidget);
    InitFindLargeFilesTables();

    if (m_pBackupReader)
        m_strBackupRootPath = m_pBackupReader->GetBackupRootPath();

    // Not modal: a close of this window must still reach it (and ask)
    // while the dialog is up; the dialog holds back the rest of its input.
    m_pWaitOper = new CWaitOper(this);
    connect(m_pWaitOper, &CWaitOper::closeAsked, this, [this] { close(); });
    // The window has no frame: its own close button is how it is closed,
    // also during an export or a removal (closing asks and stops the work).
    m_pWaitOper->LetThrough(m_pBtnClose);

    ui.ContactCleanUpGIF->hide();
    ui.CallHistoryCleanUpGIF->hide();
    ui.WebCacheCleanUpGIF->hide();
    ui.MessageCleanUpGIF->hide();
    ui.MessageAttachCleanUpGIF->hide();
}

CMainForm::~CMainForm()
{
    // Off the screen at once (a logout ends the program without a close):
    // a phone's answer still awaited is waited for behind it, at most what
    // is left of one answer bound.
    hide();
    StopStatusReads();
    StopWorkers();
    if (m_bWinsockStarted)
        StopSocketLibrary();

    // The records belong to the window once received.
    auto freeList = [](auto*& list) {
        if (!list)
            return;
        qDeleteAll(*list);
        delete list;
        list = nullptr;
    };
    FreePreparedPhotoRows();
    qDeleteAll(m_photoInbox);
    m_photoInbox.clear();
    freeList(m_listPhotoInfo);
    freeList(m_listMusic);
    freeList(m_listVideo);
    freeList(m_listBooks);
    freeList(m_listUserApp);
    freeList(m_listSystemApp);
    freeList(m_listAppDocument);
    freeList(m_listAppCache);
    freeList(m_listAppCookies);
    freeList(m_listAppJunkFiles);
    freeList(m_listSysDiagnostic);
    freeList(m_listSysTempFiles);
    freeList(m_listSysUserStorage);
    freeList(m_listSysPhotoCache);
    freeList(m_listSysSyncFailed);
    freeList(m_listLargeUserDataAbove100);
    freeList(m_listLargeUserData2To100);
    freeList(m_listLargeAppAbove100);
    freeList(m_listLargeApp2To100);
    delete m_mapUserDataItem;
    m_mapUserDataItem = nullptr;
    // The window is off the screen: what the readers hold goes at once.
    if (m_pBackupReader)
        m_pBackupReader->SetDisposal(nullptr);
    delete m_pBackupReader;
    m_pBackupReader = nullptr;
    if (m_pDocumentReader)
        m_pDocumentReader->SetDisposal(nullptr);
    m_pDocumentReader.reset();
    // Previews, icons and copies of the device's files go with the window.
    RemovePrivateTempRoot();
}

// Sets the stop flag of every worker that has one; a running walk or scan
// ends at its next entry.
void CMainForm::SetStopOnWorkers()
{
    // A read of a backup beside the window ends at its next step.
    m_bPrivacyReadStop = true;
    if (m_pScanDiskManagerThread)
        m_pScanDiskManagerThread->SetStop(true);
    if (m_pScanAppCleanerThread)
        m_pScanAppCleanerThread->SetStop(true);
    if (m_pScanFindFileLargerThread)
        m_pScanFindFileLargerThread->SetStop(true);
    if (m_pFolderCopyThread)
        m_pFolderCopyThread->SetStop(true);
    if (m_pAppCopyThread)
        m_pAppCopyThread->SetStop(true);
    if (m_pScanOneClickCopyThread)
        m_pScanOneClickCopyThread->SetStop(true);
    if (m_pPreviewCopyThread)
        m_pPreviewCopyThread->Cancel();
    // The one-file copies end between two blocks of a large file.
    for (CFileOperThreadBase* job : {static_cast<CFileOperThreadBase*>(m_pUseDataOperThread),
                                     static_cast<CFileOperThreadBase*>(m_pSystemCleanUpOperThread),
                                     static_cast<CFileOperThreadBase*>(m_pAppCleanerOperThread)})
        if (job)
            job->SetStop(true);
}

// Every thread the window started is told to stop and waited for, and a
// backup-tool child still running is ended, so that no thread of ours runs
// on after the window (and the records and widgets it reaches) are gone.
void CMainForm::StopWorkers()
{
    m_bStop = true;
    m_bClosing = true;
    m_bDocumentReadStop = true;

    SetStopOnWorkers();
    if (m_pOneClickCopyTimer)
        m_pOneClickCopyTimer->stop();

    // A backup ends its own tool. A restore still running here was not
    // waited for by a close (a termination signal ends the program): it is
    // ended too, and the tool's journal has it finished or undone.
    for (CBackupThread* backup : findChildren<CBackupThread*>())
        backup->Stop();
    for (CPrivacyCleanUpThread* cleanUp : findChildren<CPrivacyCleanUpThread*>()) {
        cleanUp->Stop();
        cleanUp->wait();
    }

    QList<QThread*> threads;
    threads << m_pScanAppCleanerThread << m_pScanFindFileLargerThread
            << m_pScanSystemCleanThread << m_pAppCleanerOperThread << m_pUseDataOperThread << m_pFolderCopyThread
            << m_pAppCopyThread << m_pSystemCleanUpOperThread << m_pInitItunesThread << m_pPreviewCopyThread;
    threads << m_pScanDiskManagerThread;
    threads << m_pScanOneClickCopyThread;
    // Backup and clean-up threads made with the window as parent.
    for (QThread* child : findChildren<QThread*>())
        if (!threads.contains(child))
            threads << child;

    // A file operation runs on the thread its object keeps, not on the
    // object's own.
    auto ended = [](QThread* thread, unsigned long ms) {
        auto* oper = qobject_cast<CFileOperThreadBase*>(thread);
        return oper ? oper->WaitRun(ms) : thread->wait(ms);
    };
    // Threads that write on the PC are told to stop between two blocks and
    // are waited for to the end: one left running would leave its
    // temporary files behind when the process ends.
    const QList<QThread*> writers = {m_pScanOneClickCopyThread, m_pFolderCopyThread,        m_pAppCopyThread,
                                     m_pUseDataOperThread,      m_pSystemCleanUpOperThread, m_pAppCleanerOperThread,
                                     m_pPreviewCopyThread};
    for (QThread* thread : threads) {
        if (!thread)
            continue;
        if (writers.contains(thread)) {
            while (!ended(thread, kWorkerStopWaitMs))
                std::fprintf(stderr, "* Waiting for a copy to stop\n");
            continue;
        }
        if (!ended(thread, kWorkerStopWaitMs)) {
            // Still blocked in a device call: it must not be destroyed while
            // it runs, so it is left to the end of the process.
            std::fprintf(stderr, "* A worker did not stop in time\n");
            thread->setParent(nullptr);
            continue;
        }
    }
    // The finished workers go now; their queued signals die with them. A
    // thread is finished only once a wait says so: isFinished() turns true
    // as its end begins, while it still emits and cleans up.
    for (QThread* thread : threads) {
        if (thread && ended(thread, 0) && thread->parent() != this)
            delete thread;
    }
    m_pScanDiskManagerThread = nullptr;
    m_pScanAppCleanerThread = nullptr;
    m_pScanFindFileLargerThread = nullptr;
    m_pScanSystemCleanThread = nullptr;
    m_pInitItunesThread = nullptr;
    // A document being written is finished: its records go with the window.
    m_pDocumentJobs->Finish(-1);
    // The backups made only to be read (a scan's, a One-Click Copy run's)
    // end with the program; their tools have ended above. They go on the
    // program's remover, beside the window's end: the window is off the
    // screen, and the program ends once they are gone.
    m_pBackupRemover->Remove(m_strPrivacyScanFolder);
    m_strPrivacyScanFolder.clear();
    RemoveOneClickCopyBackup();
}

void CMainForm::RemoveLeftovers()
{
    m_pBackupRemover->RemoveLeftovers();
    m_pBackupRemover->RemoveOther([](const std::atomic<bool>& stop) {
        (void)RemoveLeftoverPartFiles(&stop);
        (void)RemoveLeftoverExportFolders(&stop);
    });
}

void CMainForm::InitDeviceNotify()
{
    const int error = StartSocketLibrary();
    if (error != 0) {
        std::printf("WSAStartup failed with error: %d\n", error);
        return;
    }
    m_bWinsockStarted = true;

    m_pDeviceCallBack = new CDeviceCallBack();
    connect(m_pDeviceCallBack, &CDeviceCallBack::signalDeviceConnect, this, &CMainForm::DeviceConnect);
    connect(m_pDeviceCallBack, &CDeviceCallBack::signalDeviceDisconnect, this, &CMainForm::DeviceDisconnect);
    connect(m_pDeviceCallBack, &CDeviceCallBack::signalDeviceServiceChanged, this, &CMainForm::CheckDeviceService);

    m_pInitItunesThread = new CInitItunesThread(this);
    m_pInitItunesThread->SetDeviceCallBack(m_pDeviceCallBack);
    connect(m_pInitItunesThread, &QThread::finished, this, &CMainForm::CheckDeviceService);
    m_pInitItunesThread->start(QThread::InheritPriority);
}

void CMainForm::InitFormData()
{
    m_pBackupReader = new CBackupReader();
    m_pBackupReader->SetDisposal(&Disposer());
    m_pWaitMovie = nullptr;
    m_nPhotoSize = 0;
    m_nMusicSize = 0;
    m_nVideoSize = 0;
    m_nBooksSize = 0;
    m_nUserAppSize = 0;
    m_nSystemAppSize = 0;
    m_nUserDataSize = 0;
    ShowDiskManagerPage(0);

    m_pNoteTable = new CNoteTableWidget(this);
    m_pNoteTable->hide();
    m_pCallHistoryTable = new CCallHistoryTableWidget(this);
    m_pCallHistoryTable->hide();
    m_pBookMarkTable = new CBookMarkTableWidget(this);
    m_pBookMarkTable->hide();
    m_pRemindersTable = new CRemindersTableWidget(this);
    m_pRemindersTable->hide();
    m_pCalenderTable = new CCalenderTableWidget(this);
    m_pCalenderTable->hide();
    m_pContactsTable = new CContactsTableWidget(this);
    m_pContactsTable->hide();
    m_pMessagesTable = new CMessagesTableWidget(this);
    m_pMessagesTable->hide();

    m_listPhotoInfo = new QList<DiskManagerPhotoInfo*>;
    m_listMusic = new QList<PRTranMusicNode*>;
    m_listVideo = new QList<PRTranMusicNode*>;
    m_listBooks = new QList<DiskManagerBooksInfo*>;
    m_listUserApp = new QList<DiskManagerUserAppInfo*>;
    m_listSystemApp = new QList<DiskManagerSystemAppInfo*>;

    connect(ui.frame_DiskManager_UserDataTreeWidget, &QTreeWidget::itemClicked, this,
            &CMainForm::ResponeTopBotton_DiskManagerScan_UserData);
    m_mapUserDataItem = new QMap<QTreeWidgetItem*, QStringList>;

    ShowAppCleanerPage(0);
    m_nAppDocumentSize = 0;
    m_nAppCacheSize = 0;
    m_nAppCookiesSize = 0;
    m_nAppJunkFilesSize = 0;
    m_listAppDocument = new QList<AppCleanerAllFileInfo*>;
    m_listAppCache = new QList<AppCleanerAllFileInfo*>;
    m_listAppCookies = new QList<AppCleanerAllFileInfo*>;
    m_listAppJunkFiles = new QList<AppCleanerAllFileInfo*>;

    m_listSysDiagnostic = new QList<SystemCleanAllFileInfo*>;
    m_listSysTempFiles = new QList<SystemCleanAllFileInfo*>;
    m_listSysUserStorage = new QList<SystemCleanAllFileInfo*>;
    m_listSysPhotoCache = new QList<SystemCleanAllFileInfo*>;
    m_listSysSyncFailed = new QList<SystemCleanAllFileInfo*>;

    m_nLargeAppSize = 0;
    m_nLargeUserDataSize = 0;
    m_listLargeAppAbove100 = new QList<AppCleanerAllFileInfo*>;
    m_listLargeApp2To100 = new QList<AppCleanerAllFileInfo*>;
    m_listLargeUserDataAbove100 = new QList<FindLargeFileInfo*>;
    m_listLargeUserData2To100 = new QList<FindLargeFileInfo*>;
    ShowFindLargeFilesPage(1);

    ui.frame_OneClickCopy_CameraRollGIF->hide();
    ui.frame_OneClickCopy_PhotoLibraryGIF->hide();
    ui.frame_OneClickCopy_MusicGIF->hide();
    ui.frame_OneClickCopy_MessagesGIF->hide();
    ui.frame_OneClickCopy_RemindersGIF->hide();
    ui.frame_OneClickCopy_CalllogsGIF->hide();
    ui.frame_OneClickCopy_PhotoStreamGIF->hide();
    ui.frame_OneClickCopy_VideosGIF->hide();
    ui.frame_OneClickCopy_ContactsGIF->hide();
    ui.frame_OneClickCopy_NotesGIF->hide();
    ui.frame_OneClickCopy_BookMarkGIF->hide();
}

void CMainForm::InitTitleBar()
{
    const int w = width();

    m_pBtnClose = new CommonButton(4, this, QString(), 38, 23);
    m_pBtnClose->setGeometry(w - 39, -2, 38, 28);
    m_pBtnClose->setFocusPolicy(Qt::NoFocus);
    connect(m_pBtnClose, &QPushButton::clicked, this, &CMainForm::ResponeBtnClose);

    m_pBtnMin = new CommonButton(0, this, QString(), 38, 23);
    m_pBtnMin->setGeometry(w - 76, -2, 38, 28);
    connect(m_pBtnMin, &QPushButton::clicked, this, &CMainForm::ResponeBtnMin);

    auto* pBtnSet = new CommonButton(1, this, QString(), 38, 23);
    pBtnSet->setGeometry(w - 114, -2, 38, 28);
    connect(pBtnSet, &QPushButton::clicked, this, &CMainForm::ResponeBtnSet);

    m_pBtnDeviceStatus = new CommonButton(14, this, QString(), 119, 119);
    m_pBtnDeviceStatus->move(190, 23);
    connect(m_pBtnDeviceStatus, &QPushButton::clicked, this, &CMainForm::ResponeTopBotton_DeviceStatus);
    m_pBtnSystemCleaner = new CommonButton(17, this, QString(), 129, 118);
    m_pBtnSystemCleaner->move(330, 23);
    connect(m_pBtnSystemCleaner, &QPushButton::clicked, this, &CMainForm::ResponeTopBotton_SystemCleaner);
    m_pBtnPrivacyClean = new CommonButton(16, this, QString(), 129, 118);
    m_pBtnPrivacyClean->move(480, 23);
    connect(m_pBtnPrivacyClean, &QPushButton::clicked, this, &CMainForm::ResponeTopBotton_PrivacyClean);
    m_pBtnFindLargeFiles = new CommonButton(19, this, QString(), 119, 119);
    m_pBtnFindLargeFiles->move(620, 23);
    connect(m_pBtnFindLargeFiles, &QPushButton::clicked, this, &CMainForm::ResponeTopBotton_FindLargreFiles);
    m_pBtnOneClickCopy = new CommonButton(20, this, QString(), 119, 119);
    m_pBtnOneClickCopy->move(760, 23);
    connect(m_pBtnOneClickCopy, &QPushButton::clicked, this, &CMainForm::ResponeTopBotton_OneClickCopy);
}

void CMainForm::InitConnect()
{
    auto click = [this](QAbstractButton* button, void (CMainForm::*slot)()) {
        connect(button, &QAbstractButton::clicked, this, slot);
    };
    auto itemClick = [this](QTableWidget* table, void (CMainForm::*slot)(QTableWidgetItem*)) {
        connect(table, &QTableWidget::itemClicked, this, slot);
    };

    // Disk Manager scan and the Device Status page's entries into it.
    click(ui.frame_DiskManager_BtnScan, &CMainForm::ResponeTopBotton_DiskManagerScan);
    click(ui.Frame_Device_PhotoButton, &CMainForm::ResponeTopFrame_Device_PhotoButton);
    click(ui.Frame_Device_MusicButton, &CMainForm::ResponeTopFrame_Device_MusicButton);
    click(ui.Frame_Device_VideoButton, &CMainForm::ResponeTopFrame_Device_VideoButton);
    click(ui.Frame_Device_BookButton, &CMainForm::ResponeTopFrame_Device_BookButton);
    click(ui.Frame_Device_UserAppButton, &CMainForm::ResponeTopFrame_Device_UserAppButton);
    click(ui.Frame_Device_SystemAppButton, &CMainForm::ResponeTopFrame_Device_SystemAppButton);
    click(ui.Frame_Device_UserDataButton, &CMainForm::ResponeTopFrame_Device_UserDataButton);

    // Disk Manager page.
    click(ui.frame_DiskManager_PhotoButton, &CMainForm::ResponeTopBotton_DiskManagerScan_PhotoButton);
    click(ui.frame_DiskManager_MusicButton, &CMainForm::ResponeTopBotton_DiskManagerScan_MusicButton);
    click(ui.frame_DiskManager_VideosButton, &CMainForm::ResponeTopBotton_DiskManagerScan_VideoButton);
    click(ui.frame_DiskManager_BooksButton, &CMainForm::ResponeTopBotton_DiskManagerScan_BooksButton);
    click(ui.frame_DiskManager_UserAppsButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserAppButton);
    click(ui.frame_DiskManager_SystemAppsButton, &CMainForm::ResponeTopBotton_DiskManagerScan_SystemAppButton);
    click(ui.frame_DiskManager_UserDataButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserDataButton);
    for (QAbstractButton* back :
         {static_cast<QAbstractButton*>(ui.frame_DiskManager_PhotoBackButton),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_MusicBackButton),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_VideosBackButton),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_BooksBackButto),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_UserAppBackButton),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_SystemAppBackButton),
          static_cast<QAbstractButton*>(ui.frame_DiskManager_UserDataBackButton)})
        click(back, &CMainForm::ResponeTopBotton_DiskManagerScan_BackButton);
    itemClick(ui.frame_DiskManager_PhotoTableWidget, &CMainForm::DiskManagerScan_PhotoTabelWidget);
    click(ui.frame_DiskManager_PhotoExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportButton);
    click(ui.frame_DiskManager_PhotoExportAllButton, &CMainForm::ResponeTopBotton_DiskManagerScan_PhotoExportAllButton);
    click(ui.frame_DiskManager_PhotoRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_PhotoRemoveButton);
    itemClick(ui.frame_DiskManager_MusicTableWidget, &CMainForm::DiskManagerScan_MusicTabelWidget);
    click(ui.frame_DiskManager_MusicExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportButton);
    click(ui.frame_DiskManager_MusicExportAllButton, &CMainForm::ResponeTopBotton_DiskManagerScan_MusicExportAllButton);
    click(ui.frame_DiskManager_MusicRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_MusicRemoveButton);
    itemClick(ui.frame_DiskManager_VideosTableWidget, &CMainForm::DiskManagerScan_VideosTabelWidget);
    click(ui.frame_DiskManager_VideosExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportButton);
    click(ui.frame_DiskManager_VideosExportAllButton,
          &CMainForm::ResponeTopBotton_DiskManagerScan_VideosExportAllButton);
    click(ui.frame_DiskManager_VideosRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_VideosRemoveButton);
    itemClick(ui.frame_DiskManager_BooksTableWidget, &CMainForm::DiskManagerScan_BooksTabelWidget);
    click(ui.frame_DiskManager_BooksExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportButton);
    click(ui.frame_DiskManager_BooksExportAllButton, &CMainForm::ResponeTopBotton_DiskManagerScan_BooksExportAllButton);
    click(ui.frame_DiskManager_BooksRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_BooksRemoveButton);
    itemClick(ui.frame_DiskManager_UserAppTableWidget, &CMainForm::DiskManagerScan_UserAppTabelWidget);
    click(ui.frame_DiskManager_UserAppExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportButton);
    click(ui.frame_DiskManager_UserAppExportAllButton,
          &CMainForm::ResponeTopBotton_DiskManagerScan_UserAppExportAllButton);
    click(ui.frame_DiskManager_UserAppRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserAppRemoveButton);
    click(ui.frame_DiskManager_UserDataExportButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserDataExportButton);
    click(ui.frame_DiskManager_UserDataRemoveButton, &CMainForm::ResponeTopBotton_DiskManagerScan_UserDataRemoveButton);

    // App Cleaner page.
    click(ui.frame_AppCleaner_BtnScan, &CMainForm::ResponeTopBotton_AppCleanerScan);
    click(ui.frame_AppCleaner_BtnRemove, &CMainForm::ResponeTopBotton_AppCleanerRemoveAll);
    click(ui.frame_AppCleaner_DocumentDataButton, &CMainForm::ResponeTopBotton_AppCleanerScan_DocumentButton);
    click(ui.frame_AppCleaner_AppCacheButton, &CMainForm::ResponeTopBotton_AppCleanerScan_AppCleanerButton);
    click(ui.frame_AppCleaner_AppCookiesButton, &CMainForm::ResponeTopBotton_AppCleanerScan_AppCookiesButton);
    click(ui.frame_AppCleaner_AppJunkFilesButton, &CMainForm::ResponeTopBotton_AppCleanerScan_AppJunkFilesButton);
    for (QAbstractButton* back : {static_cast<QAbstractButton*>(ui.frame_AppCleaner_DocumentDataBackButton),
                                  static_cast<QAbstractButton*>(ui.frame_AppCleaner_CacheBackButton),
                                  static_cast<QAbstractButton*>(ui.frame_AppCleaner_CookiesBackButton),
                                  static_cast<QAbstractButton*>(ui.frame_AppCleaner_JunkFilesBackButton)})
        click(back, &CMainForm::ResponeTopBotton_AppCleanerScan_BackButton);
    click(ui.frame_AppCleaner_DocumentDataExportButton,
          &CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataExportButton);
    click(ui.frame_AppCleaner_DocumentDataRemoveButton,
          &CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveButton);
    click(ui.frame_AppCleaner_DocumentDataRemoveAllButton,
          &CMainForm::ResponeTopBotton_AppCleanerScan_DocumentDataRemoveAllButton);
    click(ui.frame_AppCleaner_CacheExportButton, &CMainForm::ResponeTopBotton_AppCleanerScan_CacheExportButton);
    click(ui.frame_AppCleaner_CacheRemoveButton, &CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveButton);
    click(ui.frame_AppCleaner_CacheRemoveAllButton, &CMainForm::ResponeTopBotton_AppCleanerScan_CacheRemoveAllButton);
    click(ui.frame_AppCleaner_CookiesExportButton, &CMainForm::ResponeTopBotton_AppCleanerScan_CookiesExportButton);
    click(ui.frame_AppCleaner_CookiesRemoveButton, &CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveButton);
    click(ui.frame_AppCleaner_CookiesRemoveAllButton,
          &CMainForm::ResponeTopBotton_AppCleanerScan_CookiesRemoveAllButton);
    click(ui.frame_AppCleaner_JunkFilesExprotButton, &CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesExportButton);
    click(ui.frame_AppCleaner_JunkFilesRemoveButton, &CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveButton);
    click(ui.frame_AppCleaner_JunkFilesRemoveAllButton,
          &CMainForm::ResponeTopBotton_AppCleanerScan_JunkFilesRemoveAllButton);

    // System Cleaner page.
    click(ui.frame_SystemClean_BtnScan, &CMainForm::ResponeTopBotton_SystemCleanScan);
    click(ui.frame_SystemClean_BtnRemove, &CMainForm::ResponeTopBotton_SystemCleanRemoveAll);
    click(ui.frame_SystemClean_UserDataButton, &CMainForm::ResponeTopBotton_SystemCleanScan_UserDataButton);
    click(ui.frame_SystemClean_TempFilesButton, &CMainForm::ResponeTopBotton_SystemCleanScan_DownTempButton);
    click(ui.frame_SystemClean_UserStorageButton, &CMainForm::ResponeTopBotton_SystemCleanScan_UserStorageButton);
    click(ui.frame_SystemClean_iTunesPhotoButton, &CMainForm::ResponeTopBotton_SystemCleanScan_iTunesPhotoCacheButton);
    click(ui.frame_SystemClean_SyncFailedButton, &CMainForm::ResponeTopBotton_SystemCleanScan_iTunesSyncFailButton);
    for (QAbstractButton* back :
         {static_cast<QAbstractButton*>(ui.frame_SystemClean_UserDataBackButton),
          static_cast<QAbstractButton*>(ui.frame_SystemClean_DownTempBackButton),
          static_cast<QAbstractButton*>(ui.frame_SystemClean_UserStorageBackButton),
          static_cast<QAbstractButton*>(ui.frame_SystemClean_iTunesPhotoCacheBackButton),
          static_cast<QAbstractButton*>(ui.frame_SystemClean_iTunesSyncFailBackButton)})
        click(back, &CMainForm::ResponeTopBotton_SystemCleanScan_BackButton);
    click(ui.frame_SystemClean_UserDataExportButton, &CMainForm::ResponeTopBotton_SystemClean_UserDataExportButton);
    click(ui.frame_SystemClean_UserDataDataRemoveButton, &CMainForm::ResponeTopBotton_SystemClean_UserDataRemoveButton);
    click(ui.frame_SystemClean_UserDataRemoveAllButton,
          &CMainForm::ResponeTopBotton_SystemClean_UserDataRemoveAllButton);
    click(ui.frame_SystemClean_DownTempExportButton, &CMainForm::ResponeTopBotton_SystemClean_DownTempExportButton);
    click(ui.frame_SystemClean_DownTempRemoveButton, &CMainForm::ResponeTopBotton_SystemClean_DownTempRemoveButton);
    click(ui.frame_SystemClean_DownTempRemoveAllButton,
          &CMainForm::ResponeTopBotton_SystemClean_DownTempRemoveAllButton);
    click(ui.frame_SystemClean_UserStorageExportButton,
          &CMainForm::ResponeTopBotton_SystemClean_UserStorageExportButton);
    click(ui.frame_SystemClean_UserStorageRemoveButton,
          &CMainForm::ResponeTopBotton_SystemClean_UserStorageRemoveButton);
    click(ui.frame_SystemClean_UserStorageRemoveAllButton,
          &CMainForm::ResponeTopBotton_SystemClean_UserStorageRemoveAllButton);
    click(ui.frame_SystemClean_iTunesPhotoCacheExprotButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheExprotButton);
    click(ui.frame_SystemClean_iTunesPhotoCacheRemoveButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveButton);
    click(ui.frame_SystemClean_iTunesPhotoCacheRemoveAllButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveAllButton);
    click(ui.frame_SystemClean_iTunesSyncFailExprotButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailExprotButton);
    click(ui.frame_SystemClean_iTunesSyncFailRemoveButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailRemoveButton);
    click(ui.frame_SystemClean_iTunesSyncFailRemoveAllButton,
          &CMainForm::ResponeTopBotton_SystemClean_iTunesSyncFailRemoveAllButton);

    // Privacy Clean page.
    click(ui.frame_PrivacyCleanScan, &CMainForm::ResponeFrame_PrivacyCleanScan);
    click(ui.frame_PrivacyCleanRemoveAllButton, &CMainForm::ResponeFrame_PrivacyCleanRemoveAll);
    click(ui.PrivacyContactCleanButton, &CMainForm::ResponePrivacyContactCleanButton);
    click(ui.PrivacyMessageCleanButton, &CMainForm::ResponePrivacyMessageCleanButton);
    click(ui.PrivacyMessageAttachCleanButton, &CMainForm::ResponePrivacyMessageAttachCleanButton);
    click(ui.PrivacyWebCacheCleanUpButton, &CMainForm::ResponePrivacyWebCacheCleanUpButton);
    click(ui.PrivacyCallLogCleanButton, &CMainForm::ResponePrivacyCallLogCleanButton);
    click(ui.frame_PrivacyCleanBackButton, &CMainForm::Responeframe_PrivacyCleanBackButton);

    // Find Large Files page.
    click(ui.frame_FindLargeFiles_BtnScan, &CMainForm::ResponeTopBotton_FindLargeFilesScan);
    click(ui.frame_FindLargeFiles_BtnRemove, &CMainForm::ResponeTopBotton_FindLargeFilesRemove);
    click(ui.frame_FindLargeFiles_UserDataButton, &CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData);
    click(ui.frame_FindLargeFiles_AppsButton, &CMainForm::ResponeTopBotton_FindLargeFilesScan_Apps);
    click(ui.frame_FindLargeFiles_UserDataBackButton, &CMainForm::ResponeTopBotton_FindLargeFilesScan_BackButton);
    click(ui.frame_FindLargeFiles_AppsBackButton, &CMainForm::ResponeTopBotton_FindLargeFilesScan_BackButton);
    click(ui.frame_FindLargeFiles_UserDataAbove100RemoveButton,
          &CMainForm::ResponeTopBotton_FindLargeFilesScan_UserDataAbove100RemoveButton);
    click(ui.frame_FindLargeFiles_UserData2to100RemoveButton,
          &CMainForm::ResponeTopBotton_FindLargeFilesScan_UserData2to100RemoveButton);
    click(ui.frame_FindLargeFiles_UserAppAbove100RemoveButton,
          &CMainForm::ResponeTopBotton_FindLargeFilesScan_UserAppAbove100RemoveButton);
    click(ui.frame_FindLargeFiles_UserApp2To100RemoveButton,
          &CMainForm::ResponeTopBotton_FindLargeFilesScan_UserApp2To100RemoveButton);
    ui.frame_FindLargeFiles_UserDataAbove100RemoveButton->hide();
    ui.frame_FindLargeFiles_UserAppAbove100RemoveButton->hide();
    itemClick(ui.frame_FindLargeFiles_UserDataAbove100, &CMainForm::FindLargeFiles_UserDataAbove100TabelWidget);
    itemClick(ui.frame_FindLargeFiles_UserData2TO100_2, &CMainForm::FindLargeFiles_UserData2TO100TabelWidget);
    itemClick(ui.frame_FindLargeFiles_UserAppAbove100, &CMainForm::FindLargeFiles_UserAppAbove100TabelWidget);
    itemClick(ui.frame_FindLargeFiles_UserApp2TO100_2, &CMainForm::FindLargeFiles_UserAppa2TO100TabelWidget);

    // One-Click Copy page: every choice starts on.
    click(ui.frame_OneClickCopy_BtnScan, &CMainForm::ResponeTopBotton_OneClickCopyScan);
    m_bCameraRoll = true;
    click(ui.frame_OneClickCopy_CameraRollState, &CMainForm::OneClickCopy_CameraRoll);
    m_bPhotoLibrary = true;
    click(ui.frame_OneClickCopy_PhotoLibraryState, &CMainForm::OneClickCopy_PhotoLibrary);
    m_bMusic = true;
    click(ui.frame_OneClickCopy_MusicState, &CMainForm::OneClickCopy_Music);
    m_bPhotoStream = true;
    click(ui.frame_OneClickCopy_PhotoStreamState, &CMainForm::OneClickCopy_PhotoStream);
    m_bVideos = true;
    click(ui.frame_OneClickCopy_VideosState, &CMainForm::OneClickCopy_Videos);
    m_bContacts = true;
    click(ui.frame_OneClickCopy_ContactsState, &CMainForm::OneClickCopy_Contacts);
    m_bMessages = true;
    click(ui.frame_OneClickCopy_MessagesState, &CMainForm::OneClickCopy_Messages);
    m_bReminders = true;
    click(ui.frame_OneClickCopy_RemindersState, &CMainForm::OneClickCopy_Reminders);
    m_bCallLogs = true;
    click(ui.frame_OneClickCopy_CalllogsState, &CMainForm::OneClickCopy_CallLogs);
    m_bNotes = true;
    click(ui.frame_OneClickCopy_NotesState, &CMainForm::OneClickCopy_Notes);
    m_bBookmark = true;
    click(ui.frame_OneClickCopy_BookmarksState, &CMainForm::OneClickCopy_Bookmark);
}

// ---- Chrome ----

void CMainForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_ptDragPos = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void CMainForm::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && m_ptDragPos.y() >= 1 && m_ptDragPos.y() <= 27) {
        move(event->globalPos() - m_ptDragPos);
        event->accept();
    }
}

void CMainForm::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    m_ptDragPos = QPoint(0, 0);
}

void CMainForm::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

void CMainForm::setVisible(bool visible)
{
    if (visible && m_pDeferredPolish) {
        m_pDeferredPolish->ShowFirst([this] { QDialog::setVisible(true); });
        return;
    }
    QDialog::setVisible(visible);
}

void CMainForm::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QBrush(QPixmap(QStringLiteral(":/Skin/MainTop.png"))));
    painter.drawRect(0, 0, width(), 142);
}

void CMainForm::closeEvent(QCloseEvent* event)
{
    if (!CloseAgreedTo()) {
        event->ignore();
        return;
    }
    AgreeToClose();
    m_bInCloseEvent = true;
    QDialog::closeEvent(event);
    m_bInCloseEvent = false;
}

void CMainForm::AgreeToClose()
{
    // A loop running inside a slot sees the flag at its next row; a copy
    // under way ends at its next block.
    m_bStop = true;
    m_bCloseAgreed = true;
    m_bDocumentReadStop = true;
    SetStopOnWorkers();
}

void CMainForm::EndNow()
{
    m_bEndNow = true;
    AgreeToClose();
    // Off the screen at once, with whatever it shows above it (the wait
    // dialog, a question: each answered as closed). Not through close():
    // a close under way (its question up) would take this one for itself.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible())
            child->hide();
    hide();
}

void CMainForm::reject()
{
    // Escape closes the window as the close button does, and stops what
    // runs as it does once agreed to.
    if (!m_bInCloseEvent) {
        if (!CloseAgreedTo())
            return;
        AgreeToClose();
    }
    QDialog::reject();
}

bool CMainForm::CloseAgreedTo()
{
    // Asked once: a close agreed to (a later one comes while the work it
    // stopped winds down), or a signal, even one that came while the
    // question was up, is not asked again.
    return m_bEndNow || m_bCloseAgreed || ConfirmCloseWhileBackingUp() || m_bEndNow;
}

bool CMainForm::IsOneClickCopyRunning() const
{
    return m_pOneClickCopyBackupThread || !m_bOneClickCopyDocumentsDone
           || (m_pScanOneClickCopyThread && m_pScanOneClickCopyThread->isRunning());
}

bool CMainForm::IsRestoring() const
{
    for (CPrivacyCleanUpThread* t : findChildren<CPrivacyCleanUpThread*>())
        if (t->isRunning() && t->IsRestoring())
            return true;
    return false;
}

QString CMainForm::CloseQuestion() const
{
    bool backingUp = false;
    for (CBackupThread* t : findChildren<CBackupThread*>())
        backingUp = backingUp || t->isRunning();
    if (IsRestoring())
        return tr("The device is being restored. Closing now waits until the restore has finished. Close Tarnwick?");
    // Before its restore the clean-up has changed nothing on the device.
    if (IsPrivacyCleanUpRunning())
        return tr("The Privacy clean-up is running. Closing now stops it, and nothing is removed from the device. "
                  "Close Tarnwick?");
    if (IsOneClickCopyRunning())
        return tr("One-Click Copy is running. Closing now stops it; the file being copied is not kept. "
                  "Close Tarnwick?");
    if (backingUp)
        return tr("A backup of the device is running. Closing now ends it. Close Tarnwick?");
    // An export or a removal is a loop of the window's own, which this
    // question holds up while it is asked: the words say so.
    if (m_nExportLoops > 0)
        return tr("An export is running; it waits while this question is open. Closing now stops it; the file "
                  "being copied is not kept. Close Tarnwick?");
    if (m_nRemoveLoops > 0)
        return tr("Files are being removed from the device; the removal waits while this question is open. "
                  "Closing now stops before the next one. Close Tarnwick?");
    return QString();
}

bool CMainForm::ConfirmCloseWhileBackingUp()
{
    // The question follows what runs while it is up: it changes with it,
    // and once nothing runs it goes, and the close goes ahead.
    if (Prompt()->AskWhile(this, tr("Tarnwick"), [this] { return CloseQuestion(); }) == IPrompt::Answer::Cancel)
        return false;
    if (IsRestoring()) {
        OpenWaitDialog();
        m_pWaitOper->SetText(tr("Waiting for the restore of the device to finish..."));
        // Until its end has been handled too (the page, the scans' backups).
        while ((IsRestoring() || IsPrivacyCleanUpRunning()) && !m_bEndNow) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        CloseWaitDialog();
    } else if (m_pPrivacyCleanUpThread) {
        // Its backup or its edit ends within a step, undone, and its fresh
        // backup goes; the window's end waits for that, off the screen.
        m_pPrivacyCleanUpThread->Stop();
    }
    return true;
}

// ---- Navigation ----

void CMainForm::HideAllPages()
{
    // A page is about to be shown: it is polished first.
    if (m_pDeferredPolish)
        m_pDeferredPolish->Finish();
    m_pBtnDeviceStatus->SetSelected(false);
    m_pBtnPrivacyClean->SetSelected(false);
    m_pBtnSystemCleaner->SetSelected(false);
    m_pBtnFindLargeFiles->SetSelected(false);
    m_pBtnOneClickCopy->SetSelected(false);

    ui.frame_DeviceStatus->hide();
    ui.frame_DiskManager->hide();
    ui.frame_AppCleaner->hide();
    ui.frame_FindLargeFiles->hide();
    ui.frame_OneClickCopy->hide();
    ui.frame_SystemClean->hide();
    ui.frame_PrivacyClean->hide();
}

void CMainForm::ResponeTopBotton_DeviceStatus()
{
    RereadBlankDevice();
    HideAllPages();
    m_pBtnDeviceStatus->SetSelected(true);
    ui.frame_DeviceStatus->show();
    ui.frame_DeviceStatus->setGeometry(ui.LblNoDevice->x(), ui.LblNoDevice->y(), width(), 491);
}

void CMainForm::ResponeTopBotton_DiskManager()
{
    RereadBlankDevice();
    HideAllPages();
    ui.frame_DiskManager->show();
}

void CMainForm::ResponeTopBotton_PrivacyClean()
{
    HideAllPages();
    m_pBtnPrivacyClean->SetSelected(true);
    ui.frame_PrivacyClean->show();
}

void CMainForm::ResponeTopBotton_SystemCleaner()
{
    HideAllPages();
    m_pBtnSystemCleaner->SetSelected(true);
    ui.frame_SystemClean->show();
}

void CMainForm::ResponeTopBotton_AppClenner()
{
    HideAllPages();
    ui.frame_AppCleaner->show();
}

void CMainForm::ResponeTopBotton_FindLargreFiles()
{
    HideAllPages();
    m_pBtnFindLargeFiles->SetSelected(true);
    ui.frame_FindLargeFiles->show();
}

void CMainForm::ResponeTopBotton_OneClickCopy()
{
    HideAllPages();
    m_pBtnOneClickCopy->SetSelected(true);
    ui.frame_OneClickCopy->show();
}

void CMainForm::ResponeMainLeftClick(int nType)
{
    Q_UNUSED(nType);
    // The secondary panels are not built by any flow of the window; hiding
    // passes over those that do not exist.
    HideSecondaryPanels();
}

void CMainForm::UpdateDeviceUI(bool connected)
{
    if (m_pDeferredPolish)
        m_pDeferredPolish->Finish();
    ShowTopButtons(connected);
    if (!connected)
        PlacePagesWithoutDevice();
}

void CMainForm::ShowTopButtons(bool shown)
{
    for (CommonButton* button :
         {m_pBtnDeviceStatus, m_pBtnPrivacyClean, m_pBtnSystemCleaner, m_pBtnFindLargeFiles, m_pBtnOneClickCopy})
        button->setVisible(shown);
}

void CMainForm::PlacePagesWithoutDevice()
{
    const int w = width();
    const QPoint p = ui.LblNoDevice->pos();
    const QSize pageSize(w - 1, 492);
    const QRect origin(0, 0, w - 1, 492);
    auto pageAtOrigin = [&](QWidget* page) {
        page->setFixedSize(pageSize);
        page->setGeometry(origin);
    };
    auto topPage = [&](QWidget* page) {
        page->hide();
        page->setFixedSize(pageSize);
        page->setGeometry(ui.frame_DeviceStatus->geometry());
    };

    ui.frame_DeviceStatus->hide();
    ui.frame_DeviceStatus->setFixedSize(pageSize);
    ui.frame_DeviceStatus->setGeometry(p.x(), p.y(), w, 491);

    topPage(ui.frame_DiskManager);
    for (QWidget* page : {static_cast<QWidget*>(ui.frame_DiskManager_Scan), static_cast<QWidget*>(ui.frame_DiskManager_Photo),
                          static_cast<QWidget*>(ui.frame_DiskManager_Music), static_cast<QWidget*>(ui.frame_DiskManager_Videos),
                          static_cast<QWidget*>(ui.frame_DiskManager_Books), static_cast<QWidget*>(ui.frame_DiskManager_UserApp),
                          static_cast<QWidget*>(ui.frame_DiskManager_SystemApp),
                          static_cast<QWidget*>(ui.frame_DiskManager_UserData)})
        pageAtOrigin(page);

    topPage(ui.frame_AppCleaner);
    for (QWidget* page : {static_cast<QWidget*>(ui.frame_AppCleaner_DocumentData), static_cast<QWidget*>(ui.frame_AppCleaner_Cache),
                          static_cast<QWidget*>(ui.frame_AppCleaner_Cookies), static_cast<QWidget*>(ui.frame_AppCleaner_JunkFiles)})
        pageAtOrigin(page);

    for (QWidget* page :
         {static_cast<QWidget*>(ui.frame_SystemClean_DiagnosticUsageData), static_cast<QWidget*>(ui.frame_SystemClean_TempFiles),
          static_cast<QWidget*>(ui.frame_SystemClean_UserStorage), static_cast<QWidget*>(ui.frame_SystemClean_iTunesPhotoCaches),
          static_cast<QWidget*>(ui.frame_SystemClean_SyncFailedfiles), static_cast<QWidget*>(ui.frame_PrivacyCleanupView)})
        pageAtOrigin(page);

    for (QWidget* frame : {static_cast<QWidget*>(ui.frame_PrivacyMessage), static_cast<QWidget*>(ui.frame_PrivacyMessageAttachment)}) {
        frame->setFixedSize(771, 417);
        frame->move(288, 0);
    }
    for (QWidget* frame : {static_cast<QWidget*>(ui.frame_PrivacyCallHistory), static_cast<QWidget*>(ui.frame_PrivacyGPSLocation),
                           static_cast<QWidget*>(ui.frame_PrivacyWifi), static_cast<QWidget*>(ui.frame_PrivacyWebContent),
                           static_cast<QWidget*>(ui.frame_PrivacySafariHistory)}) {
        frame->setFixedSize(771, 420);
        frame->move(288, 0);
    }
    for (QWidget* frame : {static_cast<QWidget*>(ui.frame_PrivacySafariHistory), static_cast<QWidget*>(ui.frame_PrivacyWebContent),
                           static_cast<QWidget*>(ui.frame_PrivacyWifi), static_cast<QWidget*>(ui.frame_PrivacyGPSLocation),
                           static_cast<QWidget*>(ui.frame_PrivacyCallHistory), static_cast<QWidget*>(ui.frame_PrivacyMessageAttachment),
                           static_cast<QWidget*>(ui.frame_PrivacyMessage), static_cast<QWidget*>(ui.frame_PrivacyCleanupView)})
        frame->hide();
    // The one header caption wider than a default column.
    ui.frame_PrivacySafariTableWidget->setColumnWidth(0, 150);

    topPage(ui.frame_FindLargeFiles);
    pageAtOrigin(ui.frame_FindLargeFiles_UserData);
    pageAtOrigin(ui.frame_FindLargeFiles_Apps);
    ui.frame_FindLargeFiles_BtnRemove->setGeometry(ui.frame_FindLargeFiles_BtnScan->geometry());

    topPage(ui.frame_OneClickCopy);
    topPage(ui.frame_SystemClean);
    topPage(ui.frame_PrivacyClean);
    // The tables are on hidden pages: styled once the window is on the
    // screen. Once: a style set stays, and setting it again on every
    // phone's leave kept the window waiting a tenth to a quarter of a second.
    if (!m_bPageTablesStyled) {
        m_bPageTablesStyled = true;
        m_pDeferredPolish->Defer([this] { StylePageTables(); });
    }
}

void CMainForm::StylePageTables()
{
    CAppHelper* helper = CAppHelper::Instance();
    for (QTableView* table : {static_cast<QTableView*>(ui.frame_DiskManager_PhotoTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_MusicTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_VideosTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_BooksTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_UserAppTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_SystemAppTableWidget),
                              static_cast<QTableView*>(ui.frame_DiskManager_UserDataTableWidget),
                              static_cast<QTableView*>(ui.frame_PrivacyContactTableWidget),
                              static_cast<QTableView*>(ui.frame_PrivacyMessageTableWidget),
                              static_cast<QTableView*>(ui.frame_PrivacySMSAttachTableWidget),
                              static_cast<QTableView*>(ui.frame_PrivacyWebContentTableWidget),
                              static_cast<QTableView*>(ui.frame_PrivacyCallTableWidget),
                              static_cast<QTableView*>(ui.frame_SystemClean_UserDataTableWidget),
                              static_cast<QTableView*>(ui.frame_SystemClean_DownTempTableWidget),
                              static_cast<QTableView*>(ui.frame_SystemClean_UserStorageTableWidget),
                              static_cast<QTableView*>(ui.frame_SystemClean_iTunesPhotoCacheTableWidget),
                              static_cast<QTableView*>(ui.frame_SystemClean_iTunesSyncFailTableWidget),
                              static_cast<QTableView*>(ui.frame_AppCleaner_DocumentDataTableWidget),
                              static_cast<QTableView*>(ui.frame_AppCleaner_CacheTableWidget),
                              static_cast<QTableView*>(ui.frame_AppCleaner_CookiesTableWidget),
                              static_cast<QTableView*>(ui.frame_AppCleaner_JunkFilesTableWidget),
                              static_cast<QTableView*>(ui.frame_FindLargeFiles_UserDataAbove100),
                              static_cast<QTableView*>(ui.frame_FindLargeFiles_UserData2TO100_2),
                              static_cast<QTableView*>(ui.frame_FindLargeFiles_UserAppAbove100),
                              static_cast<QTableView*>(ui.frame_FindLargeFiles_UserApp2TO100_2)})
        helper->StyleTableWidget(table);
}

// ---- Title bar ----

void CMainForm::ResponeBtnClose()
{
    // The close event sets the stop flag, unless the user stays.
    close();
}

void CMainForm::ResponeBtnMin()
{
    setWindowState(Qt::WindowMinimized);
}

void CMainForm::ResponeBtnSet()
{
    auto* dialog = new COptionForm(this);
    dialog->exec();
    delete dialog;
}

} // namespace amd
