#pragma once
// The program's one window: a frameless dialog holding every page (Device
// Status, Disk Manager, System Cleaner, Find Large Files, Privacy Clean,
// One-Click Copy and the unreached App Cleaner page), the state those pages
// share and the workers that do their device work.

#include "forms/ui_Tarnwick.h"
#include "workers/ScanRecords.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <memory>

class QMovie;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QTreeWidgetItem;
class QThread;
class QLabel;
class QFrame;
class QWidget;

class CommonButton;
class CWaitOper;
class CBackupReader;
class CNoteTableWidget;
class CCallHistoryTableWidget;
class CBookMarkTableWidget;
class CRemindersTableWidget;
class CCalenderTableWidget;
class CContactsTableWidget;
class CMessagesTableWidget;
class PelloryContactNode;
class PRMessageNode;

namespace amd {

class AfcService;
class BaseInfo;
class CDeviceCallBack;
class CInitItunesThread;
class CScanDiskManagerThread;
class CScanAppCleanerThread;
class CScanSystemCleanThread;
class CScanFindFileLargerThread;
class CScanOneClickCopyThread;
class CAppCleanerOperThread;
class CUseDataOperThread;
class CFolderCopyThread;
class CAppCopyThread;
class CSystemCleanUpOperThread;
class CFileOperThreadBase;
struct DeviceEntry;

class CMainForm : public QDialog {
    Q_OBJECT
public:
    explicit CMainForm(QWidget* parent = nullptr);
    ~CMainForm() override;

    // The shared export and remove loop. A page describes its table, its
    // worker and how a row's record becomes a job; the loop does the rest
    // (walk, wait dialog progress, stop flag, hiding removed rows, counting
    // failures). Public so that every page file of the window uses the same
    // one.
    struct FileJob {
        QString strName;        // shown in the wait dialog
        quint64 nSize = 0;      // taken off the category total after a removal
        bool bRefused = false;  // the job cannot be run (e.g. an unsafe name): a failure
    };
    struct FileLoop {
        QTableWidget* pTable = nullptr;
        int nIndexColumn = 0;
        bool bRemove = false;        // removal: hide the row and subtract its size
        bool bAllRows = false;       // every visible row, else the selected visible rows
        bool bVisibleCount = false;  // count visible rows only (and stop with the flag)
        bool bShowName = true;
        CFileOperThreadBase* pWorker = nullptr;
        // Configures the worker for the record at this list position (its
        // mode setter last) and fills in the job; false skips the row (no
        // such record).
        std::function<bool(int nRecord, FileJob& job)> fnSetup;
        // Takes a removed record's size off the category total.
        std::function<void(quint64 nSize)> fnRemoved;
    };
    struct FileLoopResult {
        int nProcessed = 0;
        int nFailed = 0;
        bool bStopped = false;  // stop flag, page reset or closing
    };

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Device.
    void DeviceConnect(int nDeviceIndex);
    void DeviceDisconnect(int nDeviceIndex);

    // Title bar and navigation.
    void ResponeBtnClose();
    void ResponeBtnMin();
    void ResponeBtnSet();
    void ResponeTopBotton_DeviceStatus();
    void ResponeTopBotton_DiskManager();
    void ResponeTopBotton_PrivacyClean();
    void ResponeTopBotton_SystemCleaner();
    void ResponeTopBotton_AppClenner();
    void ResponeTopBotton_FindLargreFiles();
    void ResponeTopBotton_OneClickCopy();
    void ResponeMainLeftClick(int nType);

    // Device Status page: entries into the Disk Manager.
    void ResponeTopFrame_Device_PhotoButton();
    void ResponeTopFrame_Device_MusicButton();
    void ResponeTopFrame_Device_VideoButton();
    void ResponeTopFrame_Device_BookButton();
    void ResponeTopFrame_Device_UserAppButton();
    void ResponeTopFrame_Device_SystemAppButton();
    void ResponeTopFrame_Device_UserDataButton();

    // Disk Manager page.
    void ResponeTopBotton_DiskManagerScan();
    void ResponeTopBotton_DiskManagerScan_PhotoButton();
    void ResponeTopBotton_DiskManagerScan_MusicButton();
    void ResponeTopBotton_DiskManagerScan_VideoButton();
    void ResponeTopBotton_DiskManagerScan_BooksButton();
    void ResponeTopBotton_DiskManagerScan_UserAppButton();
    void ResponeTopBotton_DiskManagerScan_SystemAppButton();
    void ResponeTopBotton_DiskManagerScan_UserDataButton();
    void ResponeTopBotton_DiskManagerScan_BackButton();
    void DiskManagerScan_PhotoTabelWidget(QTableWidgetItem* item);
    void ResponeTopBotton_DiskManagerScan_PhotoExportButton();
    void ResponeTopBotton_DiskManagerScan_PhotoExportAllButton();
    void ResponeTopBotton_DiskManagerScan_PhotoRemoveButton();
    void DiskManagerScan_MusicTabelWidget(QTableWidgetItem* item);
    void ResponeTopBotton_DiskManagerScan_MusicExportButton();
    void ResponeTopBotton_DiskManagerScan_MusicExportAllButton();
    void ResponeTopBotton_DiskManagerScan_MusicRemoveButton();
    void DiskManagerScan_VideosTabelWidget(QTableWidgetItem* item);
    void ResponeTopBotton_DiskManagerScan_VideosExportButton();
    void ResponeTopBotton_DiskManagerScan_VideosExportAllButton();
    void ResponeTopBotton_DiskManagerScan_VideosRemoveButton();
    void DiskManagerScan_BooksTabelWidget(QTableWidgetItem* item);
    void ResponeTopBotton_DiskManagerScan_BooksExportButton();
    void ResponeTopBotton_DiskManagerScan_BooksExportAllButton();
    void ResponeTopBotton_DiskManagerScan_BooksRemoveButton();
    void DiskManagerScan_UserAppTabelWidget(QTableWidgetItem* item);
    void ResponeTopBotton_DiskManagerScan_UserAppExportButton();
    void ResponeTopBotton_DiskManagerScan_UserAppExportAllButton();
    void ResponeTopBotton_DiskManagerScan_UserAppRemoveButton();
    void ResponeTopBotton_DiskManagerScan_UserDataExportButton();
    void ResponeTopBotton_DiskManagerScan_UserDataRemoveButton();
    void ResponeTopBotton_DiskManagerScan_UserData(QTreeWidgetItem* item, int column);

    // App Cleaner page.
    void ResponeTopBotton_AppCleanerScan();
    void ResponeTopBotton_AppCleanerRemoveAll();
    void ResponeTopBotton_AppCleanerScan_DocumentButton();
    void ResponeTopBotton_AppCleanerScan_AppCleanerButton();
    void ResponeTopBotton_AppCleanerScan_AppCookiesButton();
    void ResponeTopBotton_AppCleanerScan_AppJunkFilesButton();
    void ResponeTopBotton_AppCleanerScan_BackButton();
    void ResponeTopBotton_AppCleanerScan_DocumentDataExportButton();
    void ResponeTopBotton_AppCleanerScan_DocumentDataRemoveButton();
    void ResponeTopBotton_AppCleanerScan_DocumentDataRemoveAllButton();
    void ResponeTopBotton_AppCleanerScan_CacheExportButton();
    void ResponeTopBotton_AppCleanerScan_CacheRemoveButton();
    void ResponeTopBotton_AppCleanerScan_CacheRemoveAllButton();
    void ResponeTopBotton_AppCleanerScan_CookiesExportButton();
    void ResponeTopBotton_AppCleanerScan_CookiesRemoveButton();
    void ResponeTopBotton_AppCleanerScan_CookiesRemoveAllButton();
    void ResponeTopBotton_AppCleanerScan_JunkFilesExportButton();
    void ResponeTopBotton_AppCleanerScan_JunkFilesRemoveButton();
    void ResponeTopBotton_AppCleanerScan_JunkFilesRemoveAllButton();

    // System Cleaner page.
    void ResponeTopBotton_SystemCleanScan();
    void ResponeSystemCleanNode(SystemCleanAllFileInfo* pinfo, int nfs);
    void Respone_SystemClean_Scan();
    void ResponeTopBotton_SystemCleanRemoveAll();
    void ResponeTopBotton_SystemCleanScan_BackButton();
    void ResponeTopBotton_SystemCleanScan_UserDataButton();
    void ResponeTopBotton_SystemClean_UserDataExportButton();
    void ResponeTopBotton_SystemClean_UserDataRemoveButton();
    void ResponeTopBotton_SystemClean_UserDataRemoveAllButton();
    void ResponeTopBotton_SystemCleanScan_DownTempButton();
    void ResponeTopBotton_SystemClean_DownTempExportButton();
    void ResponeTopBotton_SystemClean_DownTempRemoveButton();
    void ResponeTopBotton_SystemClean_DownTempRemoveAllButton();
    void ResponeTopBotton_SystemCleanScan_UserStorageButton();
    void ResponeTopBotton_SystemClean_UserStorageExportButton();
    void ResponeTopBotton_SystemClean_UserStorageRemoveButton();
    void ResponeTopBotton_SystemClean_UserStorageRemoveAllButton();
    void ResponeTopBotton_SystemCleanScan_iTunesPhotoCacheButton();
    void ResponeTopBotton_SystemClean_iTunesPhotoCacheExprotButton();
    void ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveButton();
    void ResponeTopBotton_SystemClean_iTunesPhotoCacheRemoveAllButton();
    void ResponeTopBotton_SystemCleanScan_iTunesSyncFailButton();
    void ResponeTopBotton_SystemClean_iTunesSyncFailExprotButton();
    void ResponeTopBotton_SystemClean_iTunesSyncFailRemoveButton();
    void ResponeTopBotton_SystemClean_iTunesSyncFailRemoveAllButton();

    // Privacy Clean page.
    void ResponeFrame_PrivacyCleanScan();
    void ResponeFrame_PrivacyCleanRemoveAll();
    void ResponePrivacyContactCleanButton();
    void ResponePrivacyMessageCleanButton();
    void ResponePrivacyMessageAttachCleanButton();
    void ResponePrivacyWebCacheCleanUpButton();
    void ResponePrivacyCallLogCleanButton();
    void Responeframe_PrivacyCleanBackButton();
    void ResponePrivacyScan_BackupFinish();
    void ResponePrivacyScan_CleanUpFinish();
    void ResponeSignaleTurnOffFindMyPhone();

    // Find Large Files page.
    void ResponeTopBotton_FindLargeFilesScan();
    void ResponeTopBotton_FindLargeFilesRemove();
    void ResponeTopBotton_FindLargeFilesScan_UserData();
    void ResponeTopBotton_FindLargeFilesScan_Apps();
    void ResponeTopBotton_FindLargeFilesScan_BackButton();
    void ResponeTopBotton_FindLargeFilesScan_UserDataAbove100RemoveButton();
    void ResponeTopBotton_FindLargeFilesScan_UserData2to100RemoveButton();
    void ResponeTopBotton_FindLargeFilesScan_UserAppAbove100RemoveButton();
    void ResponeTopBotton_FindLargeFilesScan_UserApp2To100RemoveButton();
    void FindLargeFiles_UserDataAbove100TabelWidget(QTableWidgetItem* item);
    void FindLargeFiles_UserData2TO100TabelWidget(QTableWidgetItem* item);
    void FindLargeFiles_UserAppAbove100TabelWidget(QTableWidgetItem* item);
    void FindLargeFiles_UserAppa2TO100TabelWidget(QTableWidgetItem* item);

    // One-Click Copy page.
    void ResponeTopBotton_OneClickCopyScan();
    void OneClickCopy_CameraRoll();
    void OneClickCopy_PhotoLibrary();
    void OneClickCopy_Music();
    void OneClickCopy_PhotoStream();
    void OneClickCopy_Videos();
    void OneClickCopy_Contacts();
    void OneClickCopy_Messages();
    void OneClickCopy_Reminders();
    void OneClickCopy_CallLogs();
    void OneClickCopy_Notes();
    void OneClickCopy_Bookmark();
    void ResponeTopBotton_OneClickCopyScan_BackupFinish();
    void ResponeTopBotton_OneClickCopyScan_CarmerRollFinish();
    void ResponeTopBotton_OneClickCopyScan_PhotoLibraryFinish();
    void ResponeTopBotton_OneClickCopyScan_PhotoStreamFinish();
    void ResponeTopBotton_OneClickCopyScan_MusicFinish();
    void ResponeTopBotton_OneClickCopyScan_VideosFinish();
    void SlotTimer();

private:
    // Construction.
    void InitFormData();
    void InitDeviceNotify();
    void InitConnect();
    void InitChatPanel();
    void StopWorkers();
    void SetStopOnWorkers();

    // Chrome and navigation.
    void UpdateDeviceUI(bool connected);
    void HideAllPages();

    // Result tables.
    void SetTableStyle(QTableView* table);
    // The common style, then the given column widths (from column 0 on) and
    // the hidden columns.
    void SetUpTable(QTableView* table, std::initializer_list<int> widths, std::initializer_list<int> hidden);
    void InitPhotoTable();
    void InitMusicVideoTables();
    void InitBooksTable();
    void InitAppTables();
    void InitUserDataTable();
    void InitAppCleanerTable(QTableView* table);
    void InitSystemCleanTable(QTableView* table);
    void InitFindLargeFilesTables();

    // Device status.
    void LoadDeviceStatus(BaseInfo* pInfo);
    void DrawDiskUsageBar(qint64 nUsed, qint64 nFree);
    void MakeTempFolders();

    // Pages reset on attach and their sub-page switches.
    void ResetDiskManagerPage();
    void ResetAppCleanerPage();
    void ResetSystemCleanPage();
    void ResetFindLargeFilesPage();
    void ShowDiskManagerPage(int nPage);
    void ShowAppCleanerPage(int nPage);
    void ShowFindLargeFilesPage(int nPage);

    // The shared export and remove loop.
public:
    bool ConfirmRemove();
    bool CheckSelection(QTableWidget* table, bool bRemove);
    static void SetProgressBySize(QProgressBar* bar, qint64 nSize);
    // Asks for a folder and makes "<chosen>/<relative>" in it; empty when the
    // chooser was cancelled. A folder that cannot be made shows up later as
    // failed copies.
    QString ChooseExportFolder(const QString& strRelative);
    // Counts the rows, then walks them, one worker job per row; the caller
    // opens and closes the wait dialog.
    FileLoopResult RunFileLoop(const FileLoop& loop);
    // Tells the user once how many items of a loop failed.
    void ReportLoopFailures(int nFailed, bool bRemove);
    void OpenWaitDialog();
    void CloseWaitDialog();
    // True while a loop runs; a second export or removal does not start inside it.
    bool IsLoopRunning() const { return m_nLoopDepth > 0; }
    // Held by every export and removal action for its whole run; an action
    // whose scope is not the first one returns at once.
    class CActionScope {
    public:
        explicit CActionScope(CMainForm* form) : m_pForm(form), m_bFirst(form->m_nLoopDepth == 0)
        {
            ++m_pForm->m_nLoopDepth;
        }
        ~CActionScope() { --m_pForm->m_nLoopDepth; }
        bool IsFirst() const { return m_bFirst; }
        CActionScope(const CActionScope&) = delete;
        CActionScope& operator=(const CActionScope&) = delete;

    private:
        CMainForm* m_pForm;
        bool m_bFirst;
    };
    // The PC path for exporting a device file named name into folder: one
    // safe component, inside the folder, never overwriting an earlier file.
    // Empty when no safe path exists.
    static QString ExportFilePath(const QString& folder, const QString& name, QSet<QString>* taken);
    // Bumped whenever a page's table and records are replaced (attach, page
    // reset), so a loop or scan started earlier knows its rows are gone.
    quint64 PageGeneration() const { return m_nPageGeneration; }

private:
    // System Cleaner.
    struct SystemCleanCategory {
        qint64* pTotal;
        QList<SystemCleanAllFileInfo*>* pList;
        QTableWidget* pTable;
        QProgressBar* pBar;
        QLabel* pLabel;
        QPushButton* pArrow;
        QFrame* pDetail;
        QCheckBox* pCheck;
        QString strExportFolder;
    };
    SystemCleanCategory SystemCleanCategoryOf(int nCategory);
    void FillSystemCleanTable(QList<SystemCleanAllFileInfo*>* pList, QTableWidget* pTable, QProgressBar* pBar,
                              QPushButton* pArrow, qint64 nTotal);
    void ShowSystemCleanOverview(bool bShow);
    void ExportSystemCleanFiles(int nCategory);
    // Returns the loop's result; the caller reports failures.
    FileLoopResult RemoveSystemCleanFiles(int nCategory, bool bAll);
    void SystemCleanExportSlot(int nCategory);
    void SystemCleanRemoveSlot(int nCategory, bool bAll);
    void SystemCleanShowDetail(int nCategory);

    // Members, in the order of their first use.
    QPoint m_ptDragPos;
    Ui_TarnwickClass ui;
    QTimer* m_pDeviceInfoTimer = nullptr;
    BaseInfo* m_pDeviceInfo = nullptr;
    CommonButton* m_pBtnClose = nullptr;
    CommonButton* m_pBtnMin = nullptr;
    CommonButton* m_pBtnDeviceStatus = nullptr;
    CommonButton* m_pBtnPrivacyClean = nullptr;
    CommonButton* m_pBtnSystemCleaner = nullptr;
    CommonButton* m_pBtnFindLargeFiles = nullptr;
    CommonButton* m_pBtnOneClickCopy = nullptr;
    QString m_strDeviceUDID;
    QString m_strTempPhotoDir;
    QString m_strTempAppDir;
    QString m_strTempOtherDir;
    bool m_bCameraRoll = true;
    bool m_bPhotoLibrary = true;
    bool m_bMusic = true;
    bool m_bPhotoStream = true;
    bool m_bVideos = true;
    bool m_bContacts = true;
    bool m_bMessages = true;
    bool m_bReminders = true;
    bool m_bCallLogs = true;
    bool m_bNotes = true;
    bool m_bBookmark = true;
    QMovie* m_pWaitMovie = nullptr;
    qint64 m_nPhotoSize = 0;
    QList<DiskManagerPhotoInfo*>* m_listPhotoInfo = nullptr;
    CScanDiskManagerThread* m_pScanDiskManagerThread = nullptr;
    qint64 m_nMusicSize = 0;
    QList<PRTranMusicNode*>* m_listMusic = nullptr;
    qint64 m_nVideoSize = 0;
    QList<PRTranMusicNode*>* m_listVideo = nullptr;
    qint64 m_nBooksSize = 0;
    QList<DiskManagerBooksInfo*>* m_listBooks = nullptr;
    qint64 m_nUserAppSize = 0;
    QList<DiskManagerUserAppInfo*>* m_listUserApp = nullptr;
    qint64 m_nSystemAppSize = 0;
    QList<DiskManagerSystemAppInfo*>* m_listSystemApp = nullptr;
    qint64 m_nUserDataSize = 0;
    QMap<QTreeWidgetItem*, QStringList>* m_mapUserDataItem = nullptr;
    CAppCopyThread* m_pAppCopyThread = nullptr;
    qint64 m_nAppDocumentSize = 0;
    QList<AppCleanerAllFileInfo*>* m_listAppDocument = nullptr;
    qint64 m_nAppCacheSize = 0;
    QList<AppCleanerAllFileInfo*>* m_listAppCache = nullptr;
    qint64 m_nAppCookiesSize = 0;
    QList<AppCleanerAllFileInfo*>* m_listAppCookies = nullptr;
    qint64 m_nAppJunkFilesSize = 0;
    QList<AppCleanerAllFileInfo*>* m_listAppJunkFiles = nullptr;
    CScanAppCleanerThread* m_pScanAppCleanerThread = nullptr;
    CAppCleanerOperThread* m_pAppCleanerOperThread = nullptr;
    CSystemCleanUpOperThread* m_pSystemCleanUpOperThread = nullptr;
    CFolderCopyThread* m_pFolderCopyThread = nullptr;
    QString m_strBooksExportRoot;
    CScanSystemCleanThread* m_pScanSystemCleanThread = nullptr;
    qint64 m_nSysDiagnosticSize = 0;
    QList<SystemCleanAllFileInfo*>* m_listSysDiagnostic = nullptr;
    qint64 m_nSysTempFilesSize = 0;
    QList<SystemCleanAllFileInfo*>* m_listSysTempFiles = nullptr;
    qint64 m_nSysUserStorageSize = 0;
    QList<SystemCleanAllFileInfo*>* m_listSysUserStorage = nullptr;
    qint64 m_nSysPhotoCacheSize = 0;
    QList<SystemCleanAllFileInfo*>* m_listSysPhotoCache = nullptr;
    qint64 m_nSysSyncFailedSize = 0;
    QList<SystemCleanAllFileInfo*>* m_listSysSyncFailed = nullptr;
    int m_nLargeFileMinMB = 2;
    qint64 m_nLargeUserDataSize = 0;
    QList<FindLargeFileInfo*>* m_listLargeUserDataAbove100 = nullptr;
    QList<FindLargeFileInfo*>* m_listLargeUserData2To100 = nullptr;
    qint64 m_nLargeAppSize = 0;
    QList<AppCleanerAllFileInfo*>* m_listLargeAppAbove100 = nullptr;
    QList<AppCleanerAllFileInfo*>* m_listLargeApp2To100 = nullptr;
    CScanFindFileLargerThread* m_pScanFindFileLargerThread = nullptr;
    CUseDataOperThread* m_pUseDataOperThread = nullptr;
    QString m_strBackupPath;
    QVector<PelloryContactNode*> m_vecContactNodes;
    QVector<PRMessageNode*> m_vecMessageNodes;
    CScanOneClickCopyThread* m_pScanOneClickCopyThread = nullptr;
    CNoteTableWidget* m_pNoteTable = nullptr;
    CCallHistoryTableWidget* m_pCallHistoryTable = nullptr;
    CBookMarkTableWidget* m_pBookMarkTable = nullptr;
    CRemindersTableWidget* m_pRemindersTable = nullptr;
    CCalenderTableWidget* m_pCalenderTable = nullptr;
    CContactsTableWidget* m_pContactsTable = nullptr;
    CMessagesTableWidget* m_pMessagesTable = nullptr;
    CBackupReader* m_pBackupReader = nullptr;
    QTimer* m_pOneClickCopyTimer = nullptr;
    QTime m_timeOneClickCopyStart;
    QString m_strDeviceName;
    QString m_strProductVersion;
    qint64 m_nWasteSize1 = 0;
    int m_nWasteCount1 = 0;
    qint64 m_nWasteSize2 = 0;
    int m_nWasteCount2 = 0;
    qint64 m_nWasteSize3 = 0;
    int m_nWasteCount3 = 0;
    bool m_bStop = false;
    QString m_strBackupRootPath;
    std::shared_ptr<AfcService> m_pAfcService;
    std::shared_ptr<DeviceEntry> m_spDeviceEntry;  // keeps m_pDeviceInfo alive
    CDeviceCallBack* m_pDeviceCallBack = nullptr;
    int m_nDeviceIndex = -1;
    QStringList m_listThumbNames;
    CWaitOper* m_pWaitOper = nullptr;
    int m_nLargeUserDataTable = 0;
    int m_nLargeAppTable = 0;
    QString m_strBackupToolPath;

    // Lifetime bookkeeping of this program (not of any page).
    CInitItunesThread* m_pInitItunesThread = nullptr;
    bool m_bWinsockStarted = false;
    bool m_bClosing = false;
    int m_nLoopDepth = 0;
    quint64 m_nPageGeneration = 0;
    // System Cleaner scan runs whose records must be dropped: the page was
    // reset while they ran.
    int m_nSysScanStaleRuns = 0;
    bool m_bSysScanRunning = false;
};

} // namespace amd
