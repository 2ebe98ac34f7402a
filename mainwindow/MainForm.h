#pragma once
// The program's one window: a frameless dialog holding every page (Device
// Status, Disk Manager, System Cleaner, Find Large Files, Privacy Clean,
// One-Click Copy and the unreached App Cleaner page), the state those pages
// share and the workers that do their device work.

#include "device/BaseInfo.h"
#include "forms/TarnwickForm.h"
#include "workers/ScanRecords.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <atomic>
#include <functional>
#include <map>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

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
class CDeferredPolish;
class CBackupReader;
namespace tw {
class CBackupRemover;
class CJobThread;
}
namespace twbackup {
class RepeatedTextItems;
}
class CNoteTableWidget;
class CCallHistoryTableWidget;
class CBookMarkTableWidget;
class CRemindersTableWidget;
class CCalenderTableWidget;
class CContactsTableWidget;
class CMessagesTableWidget;
class PelloryContactNode;
class PRMessageNode;
// Privacy Clean, the message viewer, the backup page and One-Click Copy.
class CBackupThread;
class CPrivacyCleanUpThread;
class CChatCell;
class PRMessageItem;
class UFProgress;
class QScrollArea;
class TestMwPrivacy;
class TestMwOneClickCopy;
class TestExportFacts;
class UFProgress;

// File-browser panels (System Library, app containers, photo thumbnails,
// Temp/Caches/Cookies, music and video) and the media-library reader.
class CSystemLibraryTreeWidget;
class CSystemLibraryTableWidget;
class CAppTreeWidget;
class CAppTableWidget;
class CTempTreeWidget;
class CCacheTreeWidget;
class CCookTreeWidget;
class CTempTableWidget;
class CCacheTableWidget;
class CCookTableWidget;
class CMusicTableWidget;
class CVideoTableWidget;
class CThumWidget;
class TestMwPanels;
// Disk Manager.
class TestMwDisk;
class TestWalkFailures;
class TestHeldAnswers;
class TestPanelListings;
class TestPageTruth;
class TestPhoneLeft;
class TestWindowAnswers;
class TestMainWindowLifetime;
class TestEndedBySignal;
namespace twdb {
class Connection;
}

namespace amd {

namespace walk {
class Unread;
}

class AfcService;
class AppDirService;
struct ExportOutcome;
class ExportNames;
class RunFolders;
class BaseInfo;
class CStatusRead;
class CPhoneReader;
class CPageDisposer;
struct DeviceStatus;
class CDeviceCallBack;
class CInitItunesThread;
class CScanDiskManagerThread;
class CScanAppCleanerThread;
class CScanSystemCleanThread;
class CScanFindFileLargerThread;
class CScanOneClickCopyThread;
class CPreviewCopyThread;
class CAppCleanerOperThread;
class CUseDataOperThread;
class CFolderCopyThread;
class CAppCopyThread;
class CAppFolderCleanThread;
class CFolderWalkThreadBase;
class CUserDataWalkThread;
struct UserDataListing;
struct ListingJob;
struct PhoneFileJob;
struct PhoneFileResult;
namespace walk {
struct ListedEntry;
}
class CSystemCleanUpOperThread;
class CFileOperThreadBase;
struct DeviceEntry;

class CMainForm : public QDialog {
    Q_OBJECT
public:
    // When the pages (all but the chrome and the Device Status page) are
    // made: with the window, or just after its first paint, so that a start
    // draws the window without waiting for pages nobody sees yet. A page
    // about to be shown, a device or a closing window finds them made.
    enum class Pages { WithWindow, AfterFirstPaint };
    explicit CMainForm(QWidget* parent = nullptr, Pages pages = Pages::WithWindow);
    ~CMainForm() override;
    bool PagesMade() const { return m_bPagesMade; }
    // Everything the pages gave up (a phone's rows and records) has been
    // freed beside the window.
    bool PageRecordsFreed() const;
    // What an earlier run left (killed, or closed before its removals had
    // ended) goes, beside the window: the backups made only to be read, the
    // hidden folders of exports it was building and the part copies of the
    // files it was writing. Only while no other instance runs.
    void RemoveLeftovers();
    // A termination signal (a logout, Ctrl+C): the close the user agreed
    // to, without the question and without waiting for a restore (its
    // journal finishes or undoes it). Every job stops as OK on the close
    // question stops it, and the window leaves the screen at once.
    void EndNow();

    // The shared export and remove loop. A page describes its table, its
    // worker and how a row's record becomes a job; the loop does the rest
    // (walk, wait dialog progress, stop flag, hiding removed rows, counting
    // failures). Public so that every page file of the window uses the same
    // one.
    struct FileJob {
        QString strName;        // shown in the wait dialog
        quint64 nSize = 0;      // taken off the category total after a removal
        bool bRefused = false;  // the job cannot be run (e.g. an unsafe name): a failure
        // An export's run of names: the worker places its file by the PC
        // paths handed out so far and adds its own.
        ExportNames* pExportNames = nullptr;
    };
    struct FileLoop {
        QTableWidget* pTable = nullptr;
        int nIndexColumn = 0;
        bool bRemove = false;        // removal: hide the row and subtract its size
        bool bAllRows = false;       // every visible row, else the selected visible rows
        bool bVisibleCount = false;  // count visible rows only (and stop with the flag)
        bool bShowName = true;
        bool bApps = false;  // the rows are apps: the closing message says "app(s)"
        bool bBooks = false; // the rows are books (folders of files): it says "book(s)"
        CFileOperThreadBase* pWorker = nullptr;
        // Configures the worker for the record at this list position (its
        // mode setter last) and fills in the job; false skips the row (no
        // such record).
        std::function<bool(int nRecord, FileJob& job)> fnSetup;
        // Takes a removed record's size off the category total.
        std::function<void(quint64 nSize)> fnRemoved;
        // An export's PC folder: a disk without room for some of its files
        // is named by it.
        QString strTarget;
    };
    struct FileLoopResult {
        int nProcessed = 0;
        int nFailed = 0;  // failed jobs, and the rows a stop left undone
        QStringList notShared;  // apps whose files the phone refused to open
        bool bStopped = false;  // stop flag, page reset, closing or a device that stopped answering
        QStringList failedItems;  // what could not be carried out, by name (the first few)
        QList<int> failedCauses;  // why each of failedItems failed (a PhoneFailure; none: could not be read)
        QStringList pcFailedItems;  // what the PC could not take, by name and why (the first few)
        int nNoRoom = 0;          // items the disk had no room for (among nFailed)
        qint64 nNoRoomBytes = 0;  // what they need
        QString strDiskFull;      // where the disk had no room, how much was needed and is free; else empty
        QString strPcProblem;     // the first PC folder that could not be written, and why
        QString strListLacks;     // what the scan that made the list could not read (an export of every row)
        int nTimesNotKept = 0;    // files and folders written without the phone's modification time
    };

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The first show leaves the hidden pages' polish until after the first paint.
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the dialog too: it asks as closing does.
    void reject() override;

signals:
    // From the documents' thread: the work numbered id has ended.
    void signalBesideWindowDone(quint64 id);

private slots:
    // Runs and frees the continuation of the work numbered id.
    void BesideWindowDone(quint64 id);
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
    void InitTitleBar();
    void MakePages();
    void InitFormData();
    void InitDeviceNotify();
    void InitConnect();
    void InitChatPanel();
    void StopWorkers();
    void SetStopOnWorkers();

    // Chrome and navigation.
    void UpdateDeviceUI(bool connected);
    void ShowTopButtons(bool shown);
    // Where the pages wait, hidden, while no device is attached.
    void PlacePagesWithoutDevice();
    // The tables of the pages: their header font and style, scroll bars and selection.
    void StylePageTables();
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

    // Device status: the texts and figures read off the GUI thread
    // (status) of the device of pInfo.
    void LoadDeviceStatus(BaseInfo* pInfo, const DeviceStatus& status);
    // A phone is read on the reader's thread, in turn with any other,
    // each read within the answer bound from its start; the window shows
    // it when it could be read.
    void StartStatusRead(int nDeviceIndex);
    void StatusReadEnded(const std::shared_ptr<CStatusRead>& read);
    // Whether a read of that phone (of any phone for -1) is queued or under way.
    bool StatusReadPending(int nDeviceIndex = -1) const;
    void ShowDevice(const std::shared_ptr<CStatusRead>& read);
    // Reads the next attached phone after nAfter (in index order, round
    // the list), or says that none is attached; nothing while one is shown
    // or read.
    void ReadNextPhone(int nAfter);
    // The phone shown leaves the window (it left, or can no longer be
    // read): the no-device view, its jobs stopped.
    void HideDevice();
    // A phone read past the answer bound: said so, and asked again shortly.
    void PhoneIsSilent(int nDeviceIndex);
    void StopStatusReads();
    bool PhoneShown() const { return m_nDeviceIndex >= 0; }
    // The phone a job was started for, as the pages showed it then. What
    // the job brings back (rows, records, marks, counts) lands on a page
    // only while the pages still show that phone; a message about it once
    // it has gone names it, whichever phone is shown by then.
    struct JobPhone {
        quint64 nShowing = 0;  // which showing of a phone (m_nShowing)
        QString strName;       // the name the window showed it under
        QString strVersion;    // its system version, which lays out its backups
        std::shared_ptr<DeviceEntry> spEntry;
    };
    JobPhone ShownPhone() const { return {m_nShowing, m_strDeviceName, m_strProductVersion, m_spDeviceEntry}; }
    bool PagesShow(const JobPhone& phone) const { return PhoneShown() && phone.nShowing == m_nShowing; }
    // Why the pages no longer show the job's phone, as a message starts it:
    // "<name> was unplugged", or "<name> can no longer be read" for one
    // still attached (it stopped answering, or was locked).
    QString PhoneGoneText(const JobPhone& phone) const;
    // The pages give up everything of the phone they showed: every page's
    // rows, records, totals, previews and marks (their memory goes back),
    // and the jobs still running for it find that their phone is no longer
    // shown. Done as the phone leaves the window and as another is shown.
    void ClearPagesOfPhone();
    // Bumped with every phone shown and every leave.
    quint64 m_nShowing = 0;
    // The line under "Connecting Device": what the user has to do to reach
    // the phone; empty restores the plain request to plug it in.
    void ShowDeviceHint(const QString& text);
    // After the device library started and whenever usbmuxd stops or starts
    // answering: says so while nothing reports devices.
    void CheckDeviceService();
    // A phone attached but not readable yet: says why (nReason, the
    // interface's code) and asks it again shortly.
    void WaitForDevice(int nDeviceIndex, int nReason);
    void StopWaitingForDevice();
    // On coming back to a page: a phone shown without its values is read again.
    void RereadBlankDevice();
    // A phone restarts once it has taken a backup back. Its own leave during
    // a clean-up's restore, or soon after the restore succeeded, is that
    // restart: the no-device view says so (the notice) until the phone is
    // back, another phone is shown, the restore failed or the notice's time
    // is up. The notice is that phone's alone, by its unique id; it keeps
    // no other phone from being read and shown.
    // The shown phone leaves: the notice stands when the leave is its restart.
    void RaiseRestartNotice(const QString& strUDID, const QString& strName);
    // A clean-up of that phone ended, its restore done or not.
    void RestoreEnded(const QString& strUDID, bool bRestored);
    // The notice goes; what the line said before comes back, and the next
    // phone attached is read.
    void EndRestartNotice();
    QString m_strRestoredUDID;      // restored while shown: its leave is awaited
    QElapsedTimer m_timeRestored;   // since that restore ended
    QString m_strRestartUDID;       // the phone of the notice, "" when none stands
    QString m_strRestartName;       // its name as the notice shows it
    QString m_strRestartNotice;     // its text
    QTimer* m_pRestartNoticeTimer = nullptr;
    int m_nWaitingDeviceIndex = -1;
    QTimer* m_pDeviceRetryTimer = nullptr;
    std::unique_ptr<CPhoneReader> m_pPhoneReader;  // made with the first read, stopped with the window
    std::vector<std::shared_ptr<CStatusRead>> m_statusReads;  // queued or under way, one per phone
    bool m_bRereadingDevice = false;
    QString m_strPlugHint;
    QRect m_rectPlugHint;
    void DrawDiskUsageBar(qint64 nUsed, qint64 nFree);
    void MakeTempFolders();

    // Pages reset on attach and their sub-page switches.
    void ResetDiskManagerPage();
    void ResetAppCleanerPage();
    void ResetSystemCleanPage();
    void ResetFindLargeFilesPage();
    void ShowDiskManagerPage(int nPage);
    void ClearDiskPreview(int nPage);
    // Hands the copy of a preview's device file (into the temporary photo
    // folder under strLocalName) to the preview worker; the ticket its
    // picture will come back with, 0 when none will.
    quint64 PostPreview(const QString& strDevicePath, const QString& strLocalName);
    void ResponePreviewReady(quint64 nTicket, const QImage& image, const QString& strNote);
    CPreviewCopyThread* m_pPreviewCopyThread = nullptr;
    quint64 m_nPreviewTickets = 0;
    quint64 m_nPhotoPreviewTicket = 0; // the picture the photo page waits for
    quint64 m_nBookPreviewTicket = 0;
    quint64 m_nAttachPreviewTicket = 0; // the message attachment previewed
    QString m_strAttachPreviewRelative; // its path on the device
    void ShowAttachmentPreview(const QImage& image, const QString& strNote);
    void ShowAppCleanerPage(int nPage);
    void ShowFindLargeFilesPage(int nPage);
    void ShowLargeFilesTiles();

    // The shared export and remove loop.
public:
    // The question before a removal; names: the selected rows it removes
    // (none: the question for one file, or a whole category), books: they
    // are books.
    bool ConfirmRemove(const QStringList& names = {}, bool bBooks = false);
    // The names (first column) of the visible selected rows of a table.
    static QStringList SelectedNames(QTableWidget* table, int nIndexColumn);
    // The question before a removal that deletes nFiles files and uninstalls
    // the named apps: "Uninstall <app> and its data?" for apps, the count of
    // files when bCountFiles; with neither, ConfirmRemove's question.
    bool ConfirmRemoval(int nFiles, const QStringList& apps, bool bCountFiles);
    // List positions (Index column) of the visible selected rows of a table.
    static QList<int> SelectedRecords(QTableWidget* table, int nIndexColumn);
    bool CheckSelection(QTableWidget* table, bool bRemove);
    static void SetProgressBySize(QProgressBar* bar, qint64 nSize);
    // Asks for a folder and makes "<chosen>/<relative>" in it; empty when the
    // chooser was cancelled. A folder that cannot be made shows up later as
    // failed copies.
    QString ChooseExportFolder(const QString& strRelative);
    // Counts the rows, then walks them, one worker job per row; the caller
    // opens and closes the wait dialog.
    FileLoopResult RunFileLoop(const FileLoop& loop);
    // Tells the user once how many items of a loop failed (and, after a
    // removal, how many the phone did not answer for); notShared names the
    // apps whose files the phone does not share.
    void ReportLoopFailures(int nFailed, bool bRemove, bool bApps = false, const QStringList& notShared = {},
                            bool bBooks = false);
    QString LoopFailureText(int nFailed, bool bRemove, bool bApps, bool bBooks = false) const;
    // The end of a loop for the user: a full disk, the count of what
    // failed and what it was.
    void ReportLoopResult(const FileLoopResult& result, bool bRemove, bool bApps = false, bool bBooks = false);
    // The items of a loop that failed, each list under the words of its
    // cause.
    static QStringList FailedItemLines(const FileLoopResult& result, bool bRemove);
    void OpenWaitDialog();
    void CloseWaitDialog();
    // True when a table has a row the user can see.
    static bool HasVisibleRows(QTableWidget* table);
    // Every page's overview tile shows its page as it is now, after a scan,
    // a removal, a detach or a re-attach alike: the total that is left
    // (nothing for 0), an empty bar when nothing is left, and an arrow that
    // leads to the page only while it has rows to show.
    void ShowTile(QLabel* label, QPushButton* arrow, QProgressBar* bar, qint64 total,
                  std::initializer_list<QTableWidget*> tables);
    // A kind's walk has ended: its label shows the total, marked as missing
    // a part unless the walk read all of it (and stays so marked whenever
    // the total is shown again), and its bar is full only when it did.
    void EndWalkTotal(QLabel* label, QProgressBar* bar, qint64 total, bool complete);
    // The text of a total for label: marked when its last walk missed a part.
    static QString WalkTotalText(QLabel* label, qint64 total);
    // What the walk that filled a kind's table could not read (its unread
    // text), kept with the table for an export of every row.
    static void SetListLacks(QTableWidget* table, const QString& unreadText);
    static QString ListLacks(const QTableWidget* table);
    // A page reset: the label shows no total, and no walk's mark is kept.
    static void ClearWalkTotal(QLabel* label);
    // Says what a walk could not read, on screen and on stderr (what: the
    // kind, as the page names it). Once the page's phone has left, only the
    // first walk cut short says so: one message tells the leave.
    void ReportUnread(const QString& what, const QString& unreadText);
    // The name of the phone whose page this is, once it has left (the
    // window shows no phone, or the device list already lost it): a walk
    // that ends then names it. Empty while the phone is there.
    QString LeftPhoneName() const;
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
        ~CActionScope()
        {
            // A device that stopped answering in this action may answer
            // again: the next action tries it anew.
            if (--m_pForm->m_nLoopDepth == 0) {
                m_pForm->m_bDeviceNotAnswering = false;
                m_pForm->m_strLoopPhoneGone.clear();
            }
        }
        bool IsFirst() const { return m_bFirst; }
        CActionScope(const CActionScope&) = delete;
        CActionScope& operator=(const CActionScope&) = delete;

    private:
        CMainForm* m_pForm;
        bool m_bFirst;
    };
    // The PC path that exporting a device file named name into folder asks
    // for: one safe component, inside the folder (the export itself moves to
    // "_1", ... rather than overwrite). Empty when no safe path exists.
    static QString ExportFilePath(const QString& folder, const QString& name);
    // The file name a song or video is exported under: its title with the
    // extension of the device file (an ".m4a" stays ".m4a").
    static QString MediaExportName(const QString& title, const QString& devicePath);
    // Bumped whenever a page's table and records are replaced (attach, page
    // reset), so a loop or scan started earlier knows its rows are gone.
    quint64 PageGeneration() const { return m_nPageGeneration; }

private:
    // What a category of the System Cleaner and App Cleaner pages has on
    // either page: its running total and its widgets.
    struct CleanCategory {
        qint64* pTotal;
        QTableWidget* pTable;
        QProgressBar* pBar;
        QLabel* pLabel;
        QPushButton* pArrow;
        QFrame* pDetail;
        QCheckBox* pCheck;
        QString strExportFolder;
    };
    using CleanCategoryOf = std::function<CleanCategory(int)>;
    // Helpers of the two cleaner pages, over their categories nFirst..nLast.
    void ResetCleanCategories(int nFirst, int nLast, const CleanCategoryOf& fnCategory);
    void ShowCleanCategoryTotals(int nFirst, int nLast, const CleanCategoryOf& fnCategory);
    // Adds a scanned record's size to a running total and shows it.
    void CountSizeRecord(qint64* pTotal, QProgressBar* pBar, QLabel* pLabel, quint64 nSize);
    void CleanCategoryExportSlot(QTableWidget* pTable, const std::function<void()>& fnExport);
    // A removal asked for by a button: the selection (unless bAll), the
    // user's confirmation, then fnRemove under the wait dialog.
    // fnConfirm replaces ConfirmRemove when given.
    void ConfirmedRemoveSlot(QTableWidget* pTable, bool bAll, const std::function<FileLoopResult()>& fnRemove,
                             const std::function<bool()>& fnConfirm = nullptr);
    // With nothing left afterwards, pScanButton (when given) is offered
    // again in place of the remove button.
    void RemoveAllCleanCategories(QPushButton* pRemoveButton, int nFirst, int nLast, const CleanCategoryOf& fnCategory,
                                  const std::function<FileLoopResult(int)>& fnRemove,
                                  QPushButton* pScanButton = nullptr);
    // Names a file job; on an export (strTarget given) also finds its PC
    // path. False when no safe path exists or the record is one the scan
    // could not handle (bUnhandled): the job is then refused.
    bool StartFileJob(const QString& strName, quint64 nSize, const QString& strTarget, ExportNames* pTaken,
                      FileJob& job, QString* pLocal, bool bUnhandled = false);
    // The export of a cleaner category's selected rows: into a folder the
    // user picks below strRoot + the category's folder.
    void ExportCleanCategory(const CleanCategory& c, const QString& strRoot, const FileLoop& loop,
                             const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup);
    // Exports the selected rows of a category into strTarget, under the wait
    // dialog; fnSetup gets the folder and the names already taken in it.
    void RunExportLoop(FileLoop loop, const QString& strTarget,
                       const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup);
    // Lets a scan thread's earlier run end; false when the window closes or
    // the page is reset meanwhile.
    bool WaitForScanEnd(QThread* pThread, quint64 nGeneration);
    // A removal of the selected (or all) rows of a category.
    FileLoopResult RunRemoveLoop(FileLoop loop, qint64* pTotal);

    // System Cleaner.
    struct SystemCleanCategory : CleanCategory {
        QList<SystemCleanAllFileInfo*>* pList;
    };
    SystemCleanCategory SystemCleanCategoryOf(int nCategory);
    FileLoop SystemCleanLoop(QTableWidget* pTable, bool bAll);
    // A job of the System Cleaner's worker: an export to strTarget, or a
    // removal when strTarget is empty.
    bool SystemCleanJob(QList<SystemCleanAllFileInfo*>* list, int record, const QString& strTarget,
                        ExportNames* pTaken, FileJob& job);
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
    // The cells of each photo row, made as its record comes in while the
    // window waits on the scan: the fill at the scan's end only puts them in
    // place. Entry i belongs to record i of the list, made for it alone.
    struct PreparedPhotoRow {
        const DiskManagerPhotoInfo* record = nullptr;
        QVector<QTableWidgetItem*> cells;  // one per column, the Index last
    };
    QVector<PreparedPhotoRow> m_preparedPhotoRows;
    // Photo records as the scan thread hands them over, taken by the window
    // for all that came meanwhile: a run of thousands of photos wakes the
    // window a few times, not once per photo. The thread asks for a take
    // only when none is due; a take spends a slice of the window's time at
    // most and, while records come, has the next one follow on a timer, so
    // the window's own timers and events keep their turns. At the scan's
    // end the rest is taken at once, its cells left to the fill, which
    // lets the window turn as it goes.
    std::mutex m_photoInboxLock;
    QVector<DiskManagerPhotoInfo*> m_photoInbox;
    bool m_bPhotoTakeDue = false;  // under the lock: a take is asked for or on its timer
    void PostPhotoRecord(DiskManagerPhotoInfo* pInfo);  // on the scan thread
    void TakePhotoRecords(bool bAtEnd = false);
    std::unique_ptr<twbackup::RepeatedTextItems> m_pPreparedPhotoAlbums;  // every photo of a folder shows its album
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
    // Entries of m_mapUserDataItem the walk could not handle (a name that is
    // not valid UTF-8, a folder below the depth limit): listed, never acted on.
    QSet<QString> m_setUnhandledUserData;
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
    // The phone that left whose leave a walk's message has told already:
    // the kinds cut short after it say nothing more.
    std::weak_ptr<DeviceEntry> m_unplugTold;
    CDeviceCallBack* m_pDeviceCallBack = nullptr;
    int m_nDeviceIndex = -1;  // the phone shown; -1 while none is
    QStringList m_listThumbNames;
    CWaitOper* m_pWaitOper = nullptr;
    CDeferredPolish* m_pDeferredPolish = nullptr;
    bool m_bPagesMade = false;
    bool m_bPageTablesStyled = false;
    int m_nLargeUserDataTable = 0;
    int m_nLargeAppTable = 0;
    QString m_strBackupToolPath;

    // Lifetime bookkeeping of this program (not of any page).
    CInitItunesThread* m_pInitItunesThread = nullptr;
    bool m_bWinsockStarted = false;
    bool m_bClosing = false;
    // While a backup or restore, a clean-up, One-Click Copy or an export
    // runs, closing asks first; a restore is then waited for (ending it
    // part-way would leave the device half restored), a clean-up that has
    // not begun its restore is stopped. False when the user chose to stay.
    bool ConfirmCloseWhileBackingUp();
    // What closing asks as things stand now; empty while nothing runs that
    // a close would stop or wait for.
    QString CloseQuestion() const;
    // A clean-up's restore has started (its backup and edit are not one).
    bool IsRestoring() const;
    bool IsOneClickCopyRunning() const;
    bool m_bInCloseEvent = false;
    // What a close does once it is agreed to: every job told to stop, long
    // work on the window's own thread (a loop inside a slot) at its next
    // item. The close button's OK and a termination signal both come here.
    void AgreeToClose();
    // Whether a close goes ahead: asked unless already agreed to.
    bool CloseAgreedTo();
    // A close was asked for and agreed to.
    bool m_bCloseAgreed = false;
    // The program ends at once (EndNow): nothing is asked or waited for.
    bool m_bEndNow = false;
    int m_nLoopDepth = 0;
    // The device stopped answering during the current action: its loops
    // end at once, and the closing message says why.
    bool m_bDeviceNotAnswering = false;
    // The phone a loop of the current action worked on, when it was
    // unplugged during it: the closing message names it (another phone may
    // be shown by then).
    QString m_strLoopPhoneGone;
    int m_nExportLoops = 0; // export loops running (nested in event processing)
    int m_nRemoveLoops = 0; // removal loops running, likewise
    // Removals since the last report whose answer never came (the phone was
    // unplugged or stopped answering mid-call): the phone may have carried
    // them out, so they are not failures, and the next scan shows them.
    int m_nRemovalsUnanswered = 0;
    quint64 m_nPageGeneration = 0;
    // System Cleaner scan runs whose records must be dropped: the page was
    // reset while they ran.
    int m_nSysScanStaleRuns = 0;
    bool m_bSysScanRunning = false;

    // ---- Privacy Clean, the message viewer, the backup page and One-Click Copy ----
    friend class ::TestMwPrivacy;
    friend class ::TestMwOneClickCopy;
    friend class ::TestExportFacts;

private slots:
    // Privacy Clean views that no control of the window reaches.
    void ResponePrivacySafariCleanButton();
    void ResponePrivacyWifiCleanUpButton();
    void ResponePrivacyGPSLocationCleanButton();
    // Message viewer.
    void ChatTabelViewItem(QTableWidgetItem* pItem);
    void loadCell(int iHeight, int nStartIndex);
    void SlotChatMore();
    void SMSAttachTabelViewItem(QTableWidgetItem* pItem);
    // Backup page (built by InitBackupPanel only).
    void ResoneBackup();
    void ResponeBackupTimeout();
    void ResoneBackupFinish();
    void ResponeScanTimeout();
    void ResponeBackupPanel_BackupFinish();
    // One-Click Copy documents and the copier's end.
    void ResponeTopBotton_OneClickCopyScan_ContactFinish();
    void ResponeTopBotton_OneClickCopyScan_MessageFinish();
    void ResponeTopBotton_OneClickCopyScan_NoteFinish();
    void ResponeTopBotton_OneClickCopyScan_CallHistoryFinish();
    void ResponeTopBotton_OneClickCopyScan_BookMarkFinish();
    void ResponeTopBotton_OneClickCopyScan_CalenderFinish();
    void ResponeOneClickCopy_CopierFinished();
    void slotPhotoVideoFinish();

public:
    // The One-Click Copy documents, built from text taken from a backup:
    // every value is escaped for its format, and the place markers of a
    // template are filled in one pass (a value holding "%2" stays as it is).
    static QString HtmlEscape(const QString& text);
    // Replaces %1..%n of tmpl by values[0..n-1] in one left-to-right pass.
    static QString FillTemplate(const QString& tmpl, const QStringList& values);
    // One vCard 3.0 of a contact: N (family;given;...), FN, ORG, TITLE, one
    // TEL per number, one EMAIL per address, URL and NOTE as the reader has
    // them, and photo, the picture's stored bytes (see ReadStoredPicture)
    // typed by what they are; values escaped as vCard text, lines folded
    // at 75 octets, each ended by CR LF; in UTF-8.
    static QByteArray VCardText(const PelloryContactNode& contact, const QByteArray& photo = QByteArray());
    // What names a card (its FN): the person's name, or the company, the
    // first e-mail address or number; "" when it has none of them.
    static QString CardName(const PelloryContactNode& contact);
    // A table page: caption, header row and one row per entry of rows
    // (each the cells of one row, unescaped).
    static QString TablePageText(const QString& caption, const QStringList& headings,
                                 const QList<QStringList>& rows);
    // The chat page of one conversation; owner captions what the owner sent.
    static QString ChatPageText(const PRMessageNode* conversation, const QString& owner);
    static QString WrapChatText(const QString& text);
    // The line above a message's bubble in the viewer (cell's time line).
    static QString ChatCaption(const CChatCell* cell, const PRMessageItem* item);
    // Places bytes in folder as name + extension (made one safe component)
    // the way exports are placed: kept when that file holds them already,
    // else under the first free "_1", "_2", ... (names: the run's names so
    // far). The path, or "" on failure.
    // *pOutcome (may be null) tells how the placing went (why it failed).
    static QString WriteExportFile(const QString& folder, const QString& name, const QString& fallback,
                                   const QString& extension, const QByteArray& bytes,
                                   ExportNames* names = nullptr, ExportOutcome* pOutcome = nullptr);
    // The documents of one kind to write: built and written beside the
    // window (WriteDocuments), each from what it owns or points to in the
    // run's reader, never from a widget.
    struct DocumentBatch {
        struct Document {
            QString name;       // the file's name without its extension
            QString fallback;   // the name when name is empty
            QString extension;
            std::function<QByteArray()> bytes;
        };
        QString folder;          // "" when it could not be made
        QString strProblem;      // why the folder could not be made, or the rows be taken
        bool bNumbered = true;   // a second document of a name gets "_1", ...
        int nFailedBefore = 0;   // documents not reached while the rows were taken
        std::vector<Document> documents;
    };
    // What a batch's writing did: the documents written and not, the room
    // those left for room need, and why the first one not written was not.
    struct DocumentWriteResult {
        int nWritten = 0;
        int nFailed = 0;
        int nNoRoom = 0;
        qint64 nNoRoomBytes = 0;
        QString strProblem;
    };
    // Writes a batch (any thread): stop ends it between two documents, and
    // each not written counts; so does the rest of a folder that went.
    static DocumentWriteResult WriteDocuments(const DocumentBatch& batch, const std::atomic<bool>& stop);

private:
    // Privacy Clean.
    void ResetPrivacyPage();
    void ShowPrivacyView(QWidget* view);
    // The eight views of the result view.
    QList<QWidget*> PrivacyViews() const;
    void SetPrivacyCleanUpEnabled(bool enabled);
    void ReturnToPrivacyStartView();
    // The start view's controls shown (start view) or hidden (result view).
    void SetPrivacyStartViewShown(bool shown);
    // Back to the start view without showing the page.
    void ResetPrivacyViews();
    void HidePrivacyStatusLabels();
    void SetPrivacyOptionsEnabled(bool bEnabled);
    void ShowPrivacyWorking();
    bool IsPrivacyCleanUpRunning() const;
    // The scan button is enabled only when a press can start a scan: a
    // phone shown, and no backup, reading or clean-up under way.
    void UpdatePrivacyScanButton();
    // The scan's backup goes once it is no longer needed (a new scan, a
    // detach); while a clean-up runs, at the clean-up's end.
    void DiscardPrivacyScanBackup();
    // The scan's rows, the reader's records and what the viewer shows of
    // them go (a read under way keeps its records until it ends).
    void DropPrivacyScan();
    // The scan's read has ended (beside the window): its rows go into the
    // tables unless the scan is no longer the page's.
    void PrivacyScanRead(std::shared_ptr<CBackupReader> read, const QStringList& unreadable, const QString& folder);
    // Why a backup of an encrypting device was not made, what could not be
    // done for it (lost), and how to turn the encryption off.
    static QString EncryptedBackupText(const QString& lost);
    // Message viewer.
    void ResetChatView();
    // Backup page.
    void InitBackupPanel();
    // One-Click Copy.
    void SetOneClickCopyButtonState(QPushButton* button, bool* flag);
    void ShowWaitGif(QLabel* label, const bool* flag);
    void ShowDoneMark(QLabel* label);
    void ResetOneClickCopyMarks();
    // The export folder of One-Click Copy, made; "" when it cannot be
    // (*problem: the folder and why).
    QString OneClickCopyExportFolder(QString* problem);
    // The run's export folder: made and taken at its start; later in the
    // run the same folder, never made again (a folder moved away or removed
    // meanwhile is "" and *problem says it no longer exists). A setting
    // changed meanwhile gives the new folder.
    QString OneClickCopyRunFolder(QString* problem);
    // The document step: each chosen kind is read from the run's backup and
    // its documents written, both beside the window; the window goes on
    // with the next kind as each ends, and with the media once all have.
    void RunOneClickCopyDocuments();
    struct OneClickCopyDocumentStep;
    void NextOneClickCopyDocumentKind(const std::shared_ptr<OneClickCopyDocumentStep>& step);
    void OneClickCopyDocumentRead(const std::shared_ptr<OneClickCopyDocumentStep>& step, int nKind,
                                  const QString& strProblem);
    void OneClickCopyDocumentsWritten(const std::shared_ptr<OneClickCopyDocumentStep>& step, int nKind,
                                      const QString& strProblem, const DocumentWriteResult& written);
    // The documents are written: the backup goes, and the media follow.
    void EndOneClickCopyDocuments();
    // The media copier, into the run's folder.
    void StartOneClickCopyMedia();
    // The run's documents' rows and records, and its backup, go.
    void ReleaseOneClickCopyDocuments();
    // The end of one kind: the done mark when its source was read and all of
    // it was copied, else no mark and a line for the message at the end of
    // the run (strProblem: why the source could not be read).
    // unread: device paths that could not be read; nUnreadFolders of them
    // are folders, whose files are not known and so not counted as files.
    // nCopied: its files that were copied; a kind partly copied keeps its
    // counts, whatever strProblem says.
    void EndOneClickCopyKind(QLabel* label, const QString& strKind, int nFailed, bool bCutShort,
                             const QString& strProblem = QString(), const QStringList& unread = QStringList(),
                             int nUnreadFolders = 0, int nCopied = 0);
    void EndOneClickCopyMediaKind(QLabel* label, const QString& strKind, int nKind);
    // The end of the run: one message for what failed, the controls back.
    void EndOneClickCopyRun();
    // The run's backup, made only for its documents, goes once they are written.
    void RemoveOneClickCopyBackup();
    // Runs work on the documents' own thread (a backup read, documents built
    // and written: a conversation of tens of thousands of messages makes a
    // page of megabytes), then then on the window's thread, as an event of
    // its own: the window handles its events meanwhile in its own loop.
    // work owns what it uses (no reference to a caller's stack) and touches
    // no widget; then checks the run's state where it goes on. Nothing runs
    // once the window has ended its jobs.
    void RunBesideWindow(std::function<void()> work, std::function<void()> then);
    // The continuations of RunBesideWindow by the number their work reports
    // back: they are made, run and freed on the window's thread only, never
    // on the thread that ran the work.
    std::map<quint64, std::function<void()>> m_besideWindowThen;
    quint64 m_nBesideWindowLast = 0;
    // The documents of each kind, to be written beside the window.
    DocumentBatch ExportContacts(const QString& strExportFolder);
    DocumentBatch ExportMessages(const QString& strExportFolder);
    DocumentBatch ExportNotes(const QString& strExportFolder);
    DocumentBatch ExportCallLogs(const QString& strExportFolder);
    DocumentBatch ExportSafariBookmarks(const QString& strExportFolder);
    DocumentBatch ExportReminders(const QString& strExportFolder);
    // Heading k shows table column columns[k] (column k when not given).
    DocumentBatch ExportTablePage(const QString& strExportFolder, const QString& strSubFolder,
                                  const QString& strSuffix, const QStringList& headings, QTableWidget* table,
                                  const QVector<int>& columns = {});
    // The folder of a document kind, made below the run's folder; "" when
    // it cannot be (*problem names it and why).
    QString DocumentFolder(const QString& strExportFolder, const QString& strSubFolder, QString* problem);

    // Removes the backups made only to be read, off the window's thread:
    // the program's remover, which outlives the window.
    tw::CBackupRemover* m_pBackupRemover = nullptr;
    // Frees what the pages give up (a phone's rows and records) a slice of
    // the window's time at a time.
    std::unique_ptr<CPageDisposer> m_pPageDisposer;
    CPageDisposer& Disposer();
    // Builds and writes One-Click Copy's documents, off the window's thread.
    std::unique_ptr<tw::CJobThread> m_pDocumentJobs;

    // Privacy Clean: the backup being made, the one the tables were read
    // from (the clean-up edits and restores exactly that one) and the
    // device it belongs to.
    CBackupThread* m_pPrivacyBackupThread = nullptr;
    QString m_strPrivacyScanFolder;
    QString m_strPrivacyDeviceUDID;
    QString m_strPrivacyBackupFolder;  // empty unless the last scan's backup succeeded
    JobPhone m_privacyPhone;           // the phone of the scan, or of the clean-up, under way or last run
    // On another phone's Privacy page, while a clean-up runs: whose clean-up
    // keeps its Scan grey (made on first use).
    QLabel* m_pPrivacyBusyNote = nullptr;
    bool m_bPrivacyReading = false;  // the scan's backup is read, or its rows put in the tables
    // Set when what the scan's read beside the window brings is no longer
    // wanted (its phone left, a close): the read ends at its next step.
    std::atomic<bool> m_bPrivacyReadStop{false};
    CPrivacyCleanUpThread* m_pPrivacyCleanUpThread = nullptr;
    // The view of the result view shown when Remove All was pressed: it
    // comes back when the clean-up fails.
    QWidget* m_pPrivacyViewBeforeCleanUp = nullptr;
    bool m_bDiscardPrivacyScanAfterCleanUp = false;

    // Message viewer.
    QLabel* m_pChatPanel = nullptr;
    QScrollArea* m_pChatScrollArea = nullptr;
    QWidget* m_pChatContent = nullptr;
    QPushButton* m_pBtnChatMore = nullptr;
    QLabel* m_pChatTopImage = nullptr;
    QLabel* m_pChatAvatar = nullptr;
    QList<CChatCell*> m_listChatCells;
    QVector<PRMessageItem*> m_vecChatItems;
    int m_nChatNextIndex = 0;
    int m_nChatNextY = 103;
    bool m_bChatLoading = false;
    quint64 m_nChatGeneration = 0;  // bumped whenever the shown messages are replaced

    // Backup page.
    QLabel* m_pBackupPanel = nullptr;
    QLabel* m_pBackupStartView = nullptr;
    QLabel* m_pBackupProgressView = nullptr;
    QLabel* m_pLabelBackupProgress = nullptr;
    QLabel* m_pBackupFinishView = nullptr;
    QTimer* m_pBackupTimer = nullptr;
    double m_dBackupProgress = 0;
    CommonButton* m_pBtnBackup = nullptr;
    UFProgress* m_pBackupProgressBar = nullptr;
    CBackupThread* m_pBackupPageThread = nullptr;
    QString m_strBackupPageFolder;
    double m_dScanProgress = 0;
    UFProgress* m_pScanProgressBar = nullptr;
    QTimer* m_pScanTimer = nullptr;

    // One-Click Copy: the run's backup and the reader of its documents (its
    // own, so that the Privacy Clean tables keep the records they show).
    CBackupThread* m_pOneClickCopyBackupThread = nullptr;
    QString m_strOneClickCopyBackupFolder;
    bool m_bOneClickCopyBackupOk = false;
    bool m_bOneClickCopyBackupLocked = false;
    bool m_bOneClickCopyBackupEncrypted = false;
    bool m_bOneClickCopyDocumentsDone = true;   // the run has ended
    bool m_bOneClickCopyDocumentsStarted = false;
    bool m_bOneClickCopyMediaStarted = false;   // the run's copier started; its end ends the run
    std::unique_ptr<RunFolders> m_pOneClickCopyFolders;  // the folders of the run under way
    QStringList m_listOneClickCopyShortfalls;  // one line per kind that failed
    int m_nOneClickCopyDocumentKindsCopied = 0;  // document kinds of the run written, whole or in part
    QString m_strOneClickCopyDiskFull;         // a folder that takes no file: said first
    int m_nOneClickCopyNoRoom = 0;             // files of the run the disk had no room for
    qint64 m_nOneClickCopyNoRoomBytes = 0;     // what they need
    QStringList m_listOneClickCopyNotes;       // what the run left out by design (the camera roll's videos)
    // The documents step ends at its next file: the window is closing.
    bool OneClickCopyDocumentsMustStop() const;
    qint64 m_nOneClickCopyStartMs = 0;  // monotonic clock
    JobPhone m_oneClickCopyPhone;        // the phone of the run under way or last run
    std::unique_ptr<CBackupReader> m_pDocumentReader;
    // Set by a close: the documents' read beside the window ends at its next step.
    std::atomic<bool> m_bDocumentReadStop{false};
    // ---- end of Privacy Clean and One-Click Copy ----

    // ---- File-browser panels and the media-library reader ----
    // None of this is reached from the window's controls; the panels are
    // built only by InitSecondaryPanels.
    friend class ::TestMwPanels;

private slots:
    // System Library browser.
    void TreeItemItemMenu1Item_SystenLibrary(bool checked);
    void TreeItemItemMenu2Item_SystenLibrary(bool checked);
    void TreeItemItemExpandItem_SystenLibrary(QTreeWidgetItem* item);
    void ItemClicked_SystenLibrary(QTableWidgetItem* item);
    void AddFile_SystenLibrary(bool checked);
    void Deleted_SystenLibrary(bool checked);
    void ExportSelect_SystenLibrary(bool checked);
    void ExportAll_SystenLibrary(bool checked);
    // App container browser.
    void TreeItemItemClicked_App(QTreeWidgetItem* item, int nIndex);
    void TreeItemItemExpandItem_App(QTreeWidgetItem* item);
    void TreeItemItemMenu1Item_App(bool checked);
    void TreeItemItemMenu2Item_App(bool checked);
    void ItemClicked_App(QTableWidgetItem* item);
    void AddFile_App(bool checked);
    void Deleted_App(bool checked);
    void ExportSelect_App(bool checked);
    void ExportAll_App(bool checked);
    // Photo thumbnail panel.
    void ResponePhotoExportFile(QString strSrcPath, QString strDestPath);
    // Temp, Caches and Cookies browsers.
    void TreeItemItemClicked_TempFiles(QTreeWidgetItem* item, int nIndex);
    void TreeItemItemExpandItem_Temp(QTreeWidgetItem* item);
    void TreeItemItemMenu1Item_TempFiles(bool checked);
    void TreeItemItemMenu2Item_TempFiles(bool checked);
    void ItemClicked_Temp(QTableWidgetItem* item);
    void Clean_TempFiles(bool checked);
    void Export_TempFiles(bool checked);
    void TreeItemItemClicked_CacheFiles(QTreeWidgetItem* item, int nIndex);
    void TreeItemItemExpandItem_Caches(QTreeWidgetItem* item);
    void TreeItemItemMenu1Item_CachesFiles(bool checked);
    void TreeItemItemMenu2Item_CachesFiles(bool checked);
    void Clean_CacheFiles(bool checked);
    void Export_CacheFiles(bool checked);
    void TreeItemItemClicked_CookieFiles(QTreeWidgetItem* item, int nIndex);
    void TreeItemItemExpandItem_Cookies(QTreeWidgetItem* item);
    void TreeItemItemMenu1Item_CookieFiles(bool checked);
    void TreeItemItemMenu2Item_CookieFiles(bool checked);
    void Clean_CookieFiles(bool checked);
    void Export_CookieFiles(bool checked);
    // Music and video panels.
    void TreeItemItemMenu1Item_Music(bool checked);
    void TreeItemItemMenu2Item_Music(bool checked);
    void TreeItemItemMenu3Item_Music(bool checked);
    void TreeItemItemMenu4Item_Music(bool checked);
    void TreeItemItemMenu5Item_Music(bool checked);
    void TreeItemItemMenu1Item_Video(bool checked);
    void TreeItemItemMenu2Item_Video(bool checked);
    void TreeItemItemMenu3Item_Video(bool checked);
    void TreeItemItemMenu4Item_Video(bool checked);
    void TreeItemItemMenu5Item_Video(bool checked);

private:
    using PanelFileMap = QMap<QTreeWidgetItem*, QStringList>;
    using PanelBundleMap = QMap<QTreeWidgetItem*, CFStringRef>;

    // Building and hiding.
    void InitSecondaryPanels();
    void HideSecondaryPanels();
    void InitSystemLibraryPanel();
    void InitSparePanel();
    void InitBlankPanel();
    void InitAppPanel();
    void InitPhotoThumbPanel();
    void InitMusicPanel();
    void InitVideoPanel();
    void InitTempPanel();
    void InitCachesPanel();
    void InitCookiesPanel();
    QLabel* MakePanelLabel(QWidget* parent, const char* image, const QRect& geometry);

    // Shared by the panels' tables: rows of "path|size|name" entries, and the
    // hidden column that lets the export/remove loop find a row's file.
    void FillPanelFileTable(QTableWidget* table, const QStringList& entries);
    void AddMediaPanelRow(QTableWidget* table, const QString& title, const QString& artist, const QString& album,
                          const QString& duration, const QString& sizeText, const QString& devicePath);
    QString ChoosePanelExportFolder();
    // One export (strChosen, the PC folder) or removal (strChosen empty) of
    // a panel table's rows. fnName gives a row's file name (null: column 0);
    // fnPoint points the worker at the row's file and, on an export, its PC
    // path (empty on a removal). Exports show the wait dialog.
    FileLoopResult RunPanelRows(QTableWidget* table, int nIndexColumn, bool bAll, bool bShowName,
                                const QString& strChosen, CFileOperThreadBase* pWorker,
                                const std::function<QString(int)>& fnName,
                                const std::function<void(int, const QString&, const QString&)>& fnPoint);
    // Point the panels' workers at one device file; an empty strLocal
    // removes it, else it is copied there.
    void PointUseDataWorker(const std::shared_ptr<AfcService>& afc, const QString& strDevice, const QString& strLocal);
    void PointAppWorker(CFStringRef bundle, const QString& strDevice, const QString& strLocal);

    // System Library browser.
    void LoadSystemLibraryTable(QTreeWidgetItem* item);
    void ExportSystemLibraryFiles(bool bAll);
    // Copies a device folder with all below it into a new folder for it
    // below m_strSystemLibraryExportDir, or removes it from the device, on
    // the folder worker (see RunFolderWalk).
    FileLoopResult CopyOrDeleteDeviceDir(const char* path, bool bDelete);
    // Runs a worker's job (a folder walk, or a batch of files), as its
    // setters left it, off the window's thread, while the window handles
    // its events; a stop, a detach or a close stops it, and a close asks
    // first. What it could not do is named, strWhat when a stop left it
    // unfinished.
    FileLoopResult RunFolderWalk(CFileOperThreadBase* pWorker, bool bRemove, const QString& strWhat);
    // Tells the user once what a folder walk could not do, by name.
    void ReportFolderWalk(const FileLoopResult& result, bool bRemove);
    // The worker that empties app folders (made at its first use).
    CAppFolderCleanThread* AppFolderCleaner();

    // App container browser.
    void LoadAppDir_AllDir(QTreeWidgetItem* item, PanelFileMap* files, PanelBundleMap* bundles);
    void LoadAppTable(QTreeWidgetItem* item);
    void ExportAppFiles(bool bAll);
    // Copies a container folder into a new folder for it below
    // m_strUserAppExportRoot, on the app folder worker.
    FileLoopResult CopyAppDir(const char* path, CFStringRef bundleId);
    void ExpandAppChildren(QTreeWidgetItem* item, PanelFileMap* files, PanelBundleMap* bundles);
    // The folder load of every item given that has no child yet: its
    // sub-folders become child items with its bundle id, its files its
    // entries in files. Listed off the window's thread, one run per app.
    void LoadAppFolders(const QList<QTreeWidgetItem*>& items, PanelFileMap* files, PanelBundleMap* bundles);
    // The name a panel's tree goes by in what the user is told.
    QString PanelName(const QTreeWidget* tree) const;

    // Temp, Caches and Cookies browsers.
    void LoadTempTree();
    void LoadCachesTree();
    void LoadCookiesTree();
    void LoadFolderTree(const char* folder, QTreeWidget* tree, PanelFileMap* files, PanelBundleMap* bundles);
    void CirceAppTree(const char* folder, QTreeWidget* tree, PanelFileMap* files, PanelBundleMap* bundles);
    void TransferAppSubDir(CFStringRef bundleId, QString folder, QString fallback, bool bClean);
    // Copies a container folder below m_strAppDirExportRoot, or empties it
    // (files go, folders stay), on a folder worker.
    FileLoopResult CopyOrDeleteAppDir(CFStringRef bundleId, const char* folder, bool bClean);
    void CleanOrExportAppFiles(QString strFilePath, QTreeWidgetItem* item, int nBrowser, bool bClean);
    // The files directly in a folder, listed as job says (its one folder,
    // no level below), as "path|size|name" entries; false when the folder
    // could not be listed (the user is told under what).
    bool ListFolderFiles(ListingJob job, const QString& what, QStringList* entries);
    // A job listing the folders alone (no level below) through the
    // window's service, or in the container of bundle when that is given.
    ListingJob PanelListingJob(const QStringList& folders, CFStringRef bundle) const;
    // Lists job's folders off the window's thread and hands back every
    // listing in order once the walk has ended. What it could not read is
    // named to the user under what: folders and entries the phone did not
    // answer for, names that cannot be a path, folders too deep to enter.
    // False, with nothing handed back, when nothing was listed: no phone,
    // or the run was cut short (a stop, a detach, another phone shown, a
    // close), which then names what it was to list.
    bool ListPanelFolders(ListingJob job, const QString& what, QVector<UserDataListing>* listings);
    // A job for one file instead of folders, through the window's service
    // or in the container of bundle when that is given.
    ListingJob PanelFileJob(PhoneFileJob file, CFStringRef bundle) const;
    // Reads, copies or writes job's file off the window's thread, as
    // ListPanelFolders lists, and names a file it could not read in the
    // same way (a file written is its caller's to name). False, with an
    // empty result, when there was no phone, another walk was under way,
    // or the run was cut short; a late answer is then dropped.
    bool RunPhoneFile(ListingJob job, const QString& what, PhoneFileResult* result);
    // A device file copied to local (at most maxBytes) for the window to
    // show or read; true when it came whole from the phone still shown.
    bool FetchPanelFile(const QString& device, const QString& local, CFStringRef bundle, const QString& what,
                        qint64 maxBytes);
    // The PC file copied to device (in the container of bundle when given);
    // a copy that failed is named to the user. True when it was copied.
    bool PutPanelFile(const QString& file, const QString& device, CFStringRef bundle);
    bool RunPanelJob(ListingJob job, const QString& what, QVector<UserDataListing>* listings,
                     PhoneFileResult* file);
    // Lists folder and all below it through the caller's service (the walk
    // is done with it before this returns), as ListPanelFolders does, and
    // hands take every file it could read; false when nothing was listed.
    bool ForEachListedFile(AfcService* service, const QString& folder, const QString& what,
                           const std::function<void(const walk::ListedEntry&)>& take);
    PanelFileMap* FolderFilesOf(int nBrowser);
    PanelBundleMap* FolderBundlesOf(int nBrowser);
    QTableWidget* FolderTableOf(int nBrowser);
    // True once the stop flag is set, the window closes or the page was
    // reset since generation was taken.
    bool PanelStopped(quint64 generation) const;
    void ShowFolderFiles(QTreeWidgetItem* item, QTableWidget* table, PanelFileMap* files);
    void FolderTreeAction(QTreeWidget* tree, PanelBundleMap* bundles, const char* fallback, bool bClean);
    void FolderTableAction(QTreeWidget* tree, QTableWidget* table, int nBrowser, bool bClean);

    // Music and video panels.
    void DeleteMediaPanelFiles(QTableWidget* table);
    void ExportMediaPanelFiles(QTableWidget* table, bool bAll);

    // Media-library reader and older scans.
    void LoadMediaLibrary(const QString& strDatabase);
    void QueryMediaItemIds(const twdb::Connection& db, const QString& strItemId, PRTranMusicNode* record);
    QString QueryAlbumName(const twdb::Connection& db, const QString& strAlbumId);
    QString QueryArtistName(const twdb::Connection& db, const QString& strArtistId);
    QString QueryItemPath(const twdb::Connection& db, const QString& strItemId);
    void FillMediaLibraryTable(QList<PRTranMusicNode*>* list, QTableWidget* table, qint64* total,
                               QProgressBar* bar, QLabel* label, QPushButton* button);
    void ScanPhotoFolders(const QString& strFolder, const QString& strPattern, const QString& strAlbum);
    void ScanPhotoFolder(const QString& strFolder, const QString& strAlbum);
    // The photo records of several folders, listed in one run.
    void ScanPhotoFolderList(const QStringList& folders, const QString& strAlbum);
    quint64 GetAppSizeFromMetadata(const QString& strAppFolder);
    void CalcDeviceDirSize(AfcService* service, const QString& strFolder, qint64& nTotal);
    QString ScanAppBundles(AfcService* service);
    void CopyPhotoThumbs();

    // Panel members; all null until InitSecondaryPanels builds the panels.
    QLabel* m_pLabelFileTransfer = nullptr;
    QLabel* m_pLabelFileClean = nullptr;
    QLabel* m_pLabelBackupGround = nullptr;
    QLabel* m_pLabelBackupBrowser = nullptr;
    QLabel* m_pSystemLibraryPanel = nullptr;
    QLabel* m_pSystemLibraryLogo = nullptr;
    CSystemLibraryTreeWidget* m_pSystemLibraryTree = nullptr;
    CSystemLibraryTableWidget* m_pSystemLibraryTable = nullptr;
    QString m_strSystemLibraryExportDir;
    QLabel* m_pAppPanel = nullptr;
    CAppTreeWidget* m_pAppTree = nullptr;
    CAppTableWidget* m_pAppTable = nullptr;
    QLabel* m_pAppLogo = nullptr;
    // Also written by the Disk Manager's user-app export for its own use.
    QString m_strUserAppExportRoot;
    CThumWidget* m_pPhotoThumbWidget = nullptr;
    QLabel* m_pMusicPanel = nullptr;
    CMusicTableWidget* m_pMusicTable = nullptr;
    QLabel* m_pVideoPanel = nullptr;
    CVideoTableWidget* m_pVideoTable = nullptr;
    QLabel* m_pTempPanel = nullptr;
    QLabel* m_pTempLogo = nullptr;
    CTempTreeWidget* m_pTempTree = nullptr;
    CTempTableWidget* m_pTempTable = nullptr;
    QLabel* m_pCachesPanel = nullptr;
    QLabel* m_pCachesLogo = nullptr;
    CCacheTreeWidget* m_pCachesTree = nullptr;
    CCacheTableWidget* m_pCachesTable = nullptr;
    QLabel* m_pCookiesPanel = nullptr;
    QLabel* m_pCookiesLogo = nullptr;
    CCookTreeWidget* m_pCookiesTree = nullptr;
    CCookTableWidget* m_pCookiesTable = nullptr;
    QLabel* m_pSparePanel = nullptr;
    QLabel* m_pSpareLogo = nullptr;
    CTempTreeWidget* m_pSpareTree = nullptr;
    CTempTableWidget* m_pSpareTable = nullptr;
    QLabel* m_pBlankPanel = nullptr;
    // Tree maps of the panels; made by their builders, kept for the window's life.
    std::unique_ptr<PanelFileMap> m_pMapAppFiles;
    std::unique_ptr<PanelBundleMap> m_pMapAppBundles;
    std::unique_ptr<PanelFileMap> m_pMapTempFiles;
    std::unique_ptr<PanelBundleMap> m_pMapTempBundles;
    std::unique_ptr<PanelFileMap> m_pMapCachesFiles;
    std::unique_ptr<PanelBundleMap> m_pMapCachesBundles;
    std::unique_ptr<PanelFileMap> m_pMapCookiesFiles;
    std::unique_ptr<PanelBundleMap> m_pMapCookiesBundles;
    QString m_strAppDirExportRoot;
    // ---- end of the file-browser panels ----

    // ---- Find Large Files, App Cleaner and the disk-usage summary ----
    friend class FindLargeFilesTestAccess;
    class CAppUninstallThread;

private slots:
    void ResponeFindFileLargeUserDataNode(FindLargeFileInfo* pInfo);
    void Respone_FindFileLargeUserData_Scan();
    void ResponeFindFileLargeUserAppNode(AppCleanerAllFileInfo* pInfo);
    void Respone_FindFileLargeUserApp_Scan();
    void ResponeAppCleanerNode(AppCleanerAllFileInfo* pInfo, int nfs);
    void Respone_AppCleaner_Scan();
    // Disk-usage summary and fix; nothing in the window reaches them.
    void ResponeFix();
    void ResponeTimerDeivceInfo();

private:
    // Find Large Files.
    void LoadLargeFileSetting();
    void ReadLargeFileThreshold();
    void ClearLargeUserData();
    void AddLargeUserDataRecord(FindLargeFileInfo* pInfo);
    void AddLargeAppRecord(AppCleanerAllFileInfo* pInfo);
    void FillLargeUserDataTable(QList<FindLargeFileInfo*>* pList, QTableWidget* pTable);
    void FillLargeAppTable(QList<AppCleanerAllFileInfo*>* pList, QTableWidget* pTable);
    QList<FindLargeFileInfo*>* LargeUserDataListOf(QTableView* table);
    QList<AppCleanerAllFileInfo*>* LargeAppListOf(QTableView* table);
    // The selected rows of one table; the caller opens and closes the dialog.
    FileLoopResult RemoveLargeAppFiles(QTableView* table);
    FileLoopResult RemoveLargeUserDataFiles(QTableView* table);
    void RemoveLargeUserDataSlot(QTableWidget* table, bool bCheckSelection);
    void RemoveLargeAppSlot(QTableWidget* table);
    // The files and the apps that the selected rows of a Find Large Files
    // app table stand for (a row without a bundle id is a whole app).
    void LargeAppSelection(QTableWidget* table, int* pFiles, QStringList* pApps);
    // The large files of one app's container below dir, listed through
    // service off the window's thread, into the app lists.
    void ScanLargeAppDir(AppDirService* service, QString dir, QString appName, CFStringRef bundleId);

    // App Cleaner.
    struct AppCleanerCategory : CleanCategory {
        QList<AppCleanerAllFileInfo*>* pList;
    };
    AppCleanerCategory AppCleanerCategoryOf(int nCategory);
    FileLoop AppCleanerLoop(QTableWidget* pTable, bool bAll);
    bool AppCleanerJob(QList<AppCleanerAllFileInfo*>* list, int record, const QString& strTarget,
                       ExportNames* pTaken, FileJob& job);
    void ClearAppCleanerList();
    void FillAppCleanerTables(QList<AppCleanerAllFileInfo*>* pList, QTableWidget* pTable, QProgressBar* pBar,
                              QPushButton* pArrow, qint64 nTotal);
    void ExportAppCleanerFiles(int nCategory);
    FileLoopResult RemoveAppCleanerFiles(int nCategory, bool bAll);
    void AppCleanerExportSlot(int nCategory);
    void AppCleanerRemoveSlot(int nCategory, bool bAll);
    void AppCleanerShowDetail(int nCategory);
    void AddAppCleanerRecord(AppCleanerAllFileInfo* pInfo, int nCategory);

    // Disk-usage summary and fix.
    void ShowScanResult();
    qint64 GetPhysicalSize(const std::string& description);
    qint64 GetPhysicalSizeByKey(const std::string& description, const QString& key);
    void UpdateDiskUsageDetail(qint64 nMusic, qint64 nPhoto, qint64 nMovie, qint64 nApp, qint64 nOther,
                               qint64 nAvailable);

    // Large-file scan runs whose records must be dropped: the page was reset
    // (a new device) while they ran. A run ends with its last finish signal.
    int m_nLargeScanStaleRuns = 0;
    bool m_bLargeScanRunning = false;
    bool m_bLargeScanApps = false;
    // The same for the App Cleaner scanner.
    int m_nAppScanStaleRuns = 0;
    bool m_bAppScanRunning = false;
    // Whole-app rows of Find Large Files are removed by uninstalling the app.
    CAppUninstallThread* m_pAppUninstallThread = nullptr;
    // The summary's widgets: no flow makes them (its progress bar and timer
    // are the backup page's m_pScanProgressBar and m_pScanTimer).
    QLabel* m_pLblScanResult = nullptr;
    QLabel* m_pLblWasteSummary = nullptr;
    QWidget* m_pScanResultPanel = nullptr;
    QWidget* m_pScanActivityWidget = nullptr;
    CAppFolderCleanThread* m_pAppFolderCleanThread = nullptr;
    // The shown phone's disk usage as its status read gave it (all zeros
    // when it sent none): the breakdown asks the phone nothing itself.
    DiskUsage m_shownDiskUsage;
    // ---- end of Find Large Files, App Cleaner and the disk-usage summary ----

    // ---- Disk Manager: scan, overview and the detail pages ----
    friend class ::TestMwDisk;
    friend class ::TestWalkFailures;
    friend class ::TestHeldAnswers;
    friend class ::TestPanelListings;
    friend class ::TestPageTruth;
    friend class ::TestPhoneLeft;
    friend class ::TestWindowAnswers;
    friend class ::TestMainWindowLifetime;
    friend class ::TestEndedBySignal;
    class CDiskAppUninstallThread;

private slots:
    // The scan thread's records and the ends of its kinds.
    void ResponeDiskManagerPhotoInfoNode(DiskManagerPhotoInfo* pInfo);
    void Respone_DiskManager_ScanPhoto();
    void ResponeDiskManagerMusicVideoNode(PRTranMusicNode* pNode, bool bMusic);
    void Respone_DiskManager_ScanMusicVideo();
    void ResponeDiskManagerBookNode(DiskManagerBooksInfo* pInfo);
    void Respone_DiskManager_ScanBook();
    void ResponeDiskManagerUserAppNode(DiskManagerUserAppInfo* pInfo);
    void ResponeDiskManagerSystenAppNode(DiskManagerSystemAppInfo* pInfo);
    void Respone_DiskManager_ScanApp();

public:
    // Walks the device folder named by the item's status tip below the item
    // (one child per sub-folder, the folder's "path|size|name" file entries
    // stored in m_mapUserDataItem) and moves the Disk Manager's User Data
    // total, bar and label. The walk runs on the listing thread while the
    // window handles its events; it ends at the stop flag or an attach. The
    // caller must not delete the item's tree while it runs
    // (IsUserDataWalkRunning: any listing walk). False when the walk could
    // not read all of it (it says what it missed), or another listing walk
    // was under way.
    bool LoadUserDataDir(QTreeWidgetItem* item);
    bool IsUserDataWalkRunning() const { return m_nUserDataWalks > 0; }
    // Takes a "path|size|name" entry apart; a "|" inside the name or path
    // does not confuse it (the path always ends with "/" + name).
    static bool SplitUserDataEntry(const QString& entry, QString* path, QString* sizeDigits, QString* name);

private:
    // Scan start and overview.
    void DiskManagerKindScan(unsigned nKinds, unsigned nSignals);
    void RequestDiskScan(unsigned nKinds, unsigned nSignals);
    void StartPendingDiskScan();
    void ConnectDiskScanSignals(unsigned nSignals);
    void OnDiskScanThreadFinished();
    // The arrows of the kinds given (a mask of the scan's kinds; all by default).
    void DisableDiskManagerArrows(unsigned nKinds = ~0u);
    void ClearPhotoList();
    void ClearMusicVideoList();
    void PreparePhotoRow(const DiskManagerPhotoInfo* info, int position);
    void FreePreparedPhotoRows();
    void ClearBookList();
    void ClearAppList();
    void ClearDiskKind(QTableWidget* pTable, QLabel* pLabel, QProgressBar* pBar);
    // What a kind lacks, for the user: the problem of the source it read,
    // what its scan could not read, and that the list was cut short as it
    // was shown (bFilled false); empty when it was read and shown in full.
    QString DiskKindLacks(const walk::Unread& unread, const QString& problem, bool bFilled) const;
    // The user-data walk handles the window's events: the phone may have
    // left (or the window begun to close) meanwhile, and the page was reset
    // for it. Nothing of the walk is put on the page after that.
    bool DiskPageResetSince(quint64 nResets) const;
    // A kind's end: its total and bar (done only without lacks), and what
    // its table lacks.
    void EndDiskKind(QLabel* pLabel, QProgressBar* pBar, QTableWidget* pTable, qint64 nTotal,
                     const QString& strLacks);
    // How a kind's fill ended. PageGone: the page is no longer the fill's
    // (the phone left and the page was reset, a new scan cleared the kind,
    // or the window closes) while the fill handled the window's events; the
    // fill left the table, total and bar as they were then, and the kind's
    // end puts nothing on the page, no mark either.
    enum class [[nodiscard]] DiskFill { Filled, CutShort, PageGone };
    // Fills a kind's table under its fill guard: fnRow puts record i's cells
    // in row i (false: no such record); the index cell and the bar follow.
    // With bStopFlag the stop flag, and a record missing, cut the table at
    // the row reached (CutShort). The bar, and pLabel with the size *pTotal
    // that the rows add up (when given), show the progress whenever the
    // window handles its events, and at the end.
    DiskFill FillDiskKindRows(quint64 nGeneration, QTableWidget* pTable, int n, int nIndexColumn, QProgressBar* pBar,
                              bool bStopFlag, const std::function<bool(int)>& fnRow, QLabel* pLabel = nullptr,
                              const qint64* pTotal = nullptr);
    DiskFill FillMusicVideoTable(QList<PRTranMusicNode*>* pList, QTableWidget* pTable, qint64* pTotal,
                                 QProgressBar* pBar, QLabel* pLabel);
    // User data.
    void LoadUserDataTree();
    // The file entries of the tree's folders go (with the tree's items).
    void DropUserDataEntries();
    // What the window keeps of the user-data walk under way: the tree item
    // of every folder listed so far, and whether it found a file.
    struct UserDataWalk;
    // What the window keeps of a listing walk under way (RunListingWalk):
    // its run, the listings not taken yet, and whether its end came.
    struct ListingRun;
    // The thread of every listing walk, made at its first use.
    CUserDataWalkThread* ListingWalker();
    // Runs job on the listing thread to its end while the window handles
    // its events: take gets the listings as they come, in order, a slice
    // of the window's time at a time (it leaves in run what it did not
    // take). Once run's stale says the walk is no longer wanted, it is
    // stopped and what it still sends is dropped. One walk at a time:
    // false, and nothing run, when another is under way.
    bool RunListingWalk(ListingRun& run, ListingJob job, const std::function<void(ListingRun&)>& take);
    // One folder's listing from the walk thread, kept for the walk's loop.
    void TakeUserDataListing(const UserDataListing& listing);
    // Takes kept listings for a slice of the window's time: their
    // sub-folders become child items, their files the items' entries.
    void AddUserDataListings(UserDataWalk& state);
    void ShowUserDataSize();
    // The shared loop for one export or removal of a Disk Manager page.
    void DiskManagerExport(QTableWidget* pTable, int nIndexColumn, bool bAllRows, bool bCheckSelection,
                           const QString& strRelative, CFileOperThreadBase* pWorker,
                           const std::function<bool(int, const QString&, ExportNames*, FileJob&)>& fnSetup,
                           QString* pKeptRoot = nullptr);
    // A file job of the user-data worker: an export to strTarget, or a
    // removal when strTarget is empty.
    bool DiskManagerFileJob(const QString& strTarget, ExportNames* pTaken, const QString& strName, quint64 nSize,
                            const QString& strDevicePath, FileJob& job, bool bUnhandled = false);
    bool UserDataJob(const QString& strEntry, const QString& strTarget, ExportNames* pTaken, FileJob& job);
    bool BookJob(QList<DiskManagerBooksInfo*>* list, int record, bool bDelete, FileJob& job);
    // nPreviewPage: the kind page whose preview is cleared after a removal
    // (0 for none); fnConfirm replaces ConfirmRemove when given.
    void DiskManagerRemove(QTableWidget* pTable, int nIndexColumn, CFileOperThreadBase* pWorker,
                           const std::function<bool(int, FileJob&)>& fnSetup,
                           const std::function<void(quint64)>& fnRemoved, int nPreviewPage,
                           const std::function<bool()>& fnConfirm = nullptr);
    void ExportMusicVideo(bool bMusic, bool bAllRows);
    void RemoveMusicVideo(bool bMusic);
    void ExportPhotos(bool bAllRows);
    void ExportBooks(bool bAllRows);
    void ExportUserApps(bool bAllRows);

    // Which of the scan thread's nine signals are connected (each once).
    unsigned m_nDiskScanConnected = 0;
    // A run was started and its thread has not reported its end yet.
    bool m_bDiskScanRunning = false;
    // The records of the run under way belong to a device no longer shown.
    bool m_bDiskScanDropping = false;
    // Kinds and signals asked for while a run was under way; started at its end.
    unsigned m_nDiskScanPendingKinds = 0;
    unsigned m_nDiskScanPendingSignals = 0;
    // Bumped by every clear of a kind list: a fill still walking it stops.
    quint64 m_nDiskListGeneration = 0;
    // Bumped by every page reset (attach): walks of the old device stop.
    quint64 m_nDiskPageResets = 0;
    int m_nUserDataWalks = 0;
    bool m_bUserDataLoading = false;
    CUserDataWalkThread* m_pUserDataWalkThread = nullptr;
    ListingRun* m_pListingRun = nullptr;  // the listing walk under way, else null
    // The entries listed in the user-data table, by the row's Index cell.
    QStringList m_listUserDataRows;
    CDiskAppUninstallThread* m_pDiskAppUninstallThread = nullptr;
    // ---- end of the Disk Manager ----
};

} // namespace amd
