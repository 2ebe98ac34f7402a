// The One-Click Copy page: a backup of the device, then the media copier,
// then the documents read from the backup (MainFormExports.cpp).

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include "backup/BackupRemover.h"
#include "backup/BackupThread.h"
#include "backup/JobThread.h"
#include "backup/ReaderSupport.h"
#include "widgets/OptionForm.h"
#include "workers/DeviceWalk.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMovie>
#include <QTimer>

#include <atomic>

namespace amd {

namespace {

// The guard ends a backup tool still running this long after the start.
constexpr qint64 kBackupGuardMs = 600000;

qint64 MonotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

QString ToggleStyle(const char* image)
{
    const QString url = QStringLiteral("url(:/Skin/") + QLatin1String(image) + QStringLiteral(")");
    return QStringLiteral("QPushButton{background:transparent;border:transparent;background-image: ") + url +
           QStringLiteral(";}QPushButton::hover{background-image: ") + url +
           QStringLiteral(";}QPushButton::Pressed{background-image: ") + url + QStringLiteral(";}");
}

} // namespace

// ---- Toggles and status labels

void CMainForm::SetOneClickCopyButtonState(QPushButton* button, bool* flag)
{
    *flag = !*flag;
    // button_off.png draws the switch on: it marks a chosen category.
    button->setStyleSheet(ToggleStyle(*flag ? "button_off.png" : "button_on.png"));
}

void CMainForm::OneClickCopy_CameraRoll()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_CameraRollState, &m_bCameraRoll);
}

void CMainForm::OneClickCopy_PhotoLibrary()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_PhotoLibraryState, &m_bPhotoLibrary);
}

void CMainForm::OneClickCopy_Music()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_MusicState, &m_bMusic);
}

void CMainForm::OneClickCopy_PhotoStream()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_PhotoStreamState, &m_bPhotoStream);
}

void CMainForm::OneClickCopy_Videos()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_VideosState, &m_bVideos);
}

void CMainForm::OneClickCopy_Contacts()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_ContactsState, &m_bContacts);
}

void CMainForm::OneClickCopy_Messages()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_MessagesState, &m_bMessages);
}

void CMainForm::OneClickCopy_Reminders()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_RemindersState, &m_bReminders);
}

void CMainForm::OneClickCopy_CallLogs()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_CalllogsState, &m_bCallLogs);
}

void CMainForm::OneClickCopy_Notes()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_NotesState, &m_bNotes);
}

void CMainForm::OneClickCopy_Bookmark()
{
    SetOneClickCopyButtonState(ui.frame_OneClickCopy_BookmarksState, &m_bBookmark);
}

void CMainForm::ShowWaitGif(QLabel* label, const bool* flag)
{
    if (!*flag) {
        label->hide();
        return;
    }
    // One movie for every waiting label of the window.
    if (!m_pWaitMovie) {
        m_pWaitMovie = new QMovie(QStringLiteral(":/Skin/Wait.gif"), QByteArray(), this);
        // Its frames are kept once read: a movie that reads its file again
        // starts a new image reader at every loop, and each start waits for
        // a lock that the readers decoding a phone's pictures beside the
        // window take for every picture.
        m_pWaitMovie->setCacheMode(QMovie::CacheAll);
    }
    label->setMovie(m_pWaitMovie);
    label->show();
    m_pWaitMovie->start();
}

void CMainForm::ShowDoneMark(QLabel* label)
{
    // A mark says what was copied of the phone the page shows: a run whose
    // phone has gone marks nothing (its message tells what it copied).
    if (!PagesShow(m_oneClickCopyPhone))
        return;
    label->setFixedSize(19, 19);
    label->setPixmap(QPixmap(QStringLiteral(":/Skin/ok.png")));
}

void CMainForm::ResetOneClickCopyMarks()
{
    // The marks of a run tell what it copied of the phone shown: a phone
    // shown anew, even the same one, has not been copied. A run still under
    // way for a phone that went puts no mark here afterwards.
    for (QLabel* label :
         {ui.frame_OneClickCopy_CameraRollGIF, ui.frame_OneClickCopy_PhotoLibraryGIF, ui.frame_OneClickCopy_MusicGIF,
          ui.frame_OneClickCopy_PhotoStreamGIF, ui.frame_OneClickCopy_VideosGIF, ui.frame_OneClickCopy_ContactsGIF,
          ui.frame_OneClickCopy_MessagesGIF, ui.frame_OneClickCopy_NotesGIF, ui.frame_OneClickCopy_CalllogsGIF,
          ui.frame_OneClickCopy_BookMarkGIF, ui.frame_OneClickCopy_RemindersGIF}) {
        label->clear();
        label->hide();
    }
}

// ---- The run

QString CMainForm::OneClickCopyExportFolder(QString* problem)
{
    // A folder that cannot be made (or is a link), or that takes no file,
    // leaves nothing to write into: *problem names it and why.
    const QString folder =
        MakeExportFolder(COptionForm::ExportPath(), QStringLiteral("Tarnwick/OneClickCopy"), problem);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

QString CMainForm::OneClickCopyRunFolder(QString* problem)
{
    problem->clear();
    RunFolders& folders = *m_pOneClickCopyFolders;
    const QString wanted = QDir::cleanPath(COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy"));
    // The folder the run made: it is written into as long as it is there,
    // and never made again once the user has moved it away.
    if (!folders.Root().isEmpty() && folders.Root() == wanted) {
        if (folders.Gone(wanted)) {
            *problem = PcFolderProblemText(wanted, ENOENT);
            return QString();
        }
        return wanted + QLatin1Char('/');
    }
    const QString folder = OneClickCopyExportFolder(problem);
    if (folder.isEmpty() || !folders.SetRoot(folder)) {
        folders.Clear();
        return QString();
    }
    return folders.Root() + QLatin1Char('/');
}

void CMainForm::ResponeTopBotton_OneClickCopyScan()
{
    // One run at a time; the controls come back when it has ended.
    if (m_pOneClickCopyBackupThread || !m_bOneClickCopyDocumentsDone)
        return;
    // A folder that can take no file is named before the device is backed
    // up: the run would copy nothing.
    QString problem;
    m_pOneClickCopyFolders->Clear();
    if (OneClickCopyRunFolder(&problem).isEmpty()) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("One-Click Copy cannot start. %1").arg(problem));
        return;
    }
    m_listOneClickCopyShortfalls.clear();
    m_listOneClickCopyNotes.clear();
    m_strOneClickCopyDiskFull.clear();
    m_nOneClickCopyNoRoom = 0;
    m_nOneClickCopyNoRoomBytes = 0;
    m_nOneClickCopyDocumentKindsCopied = 0;
    m_bCloseAgreed = false;
    m_bDocumentReadStop = false;
    m_oneClickCopyPhone = ShownPhone();
    ui.frame_OneClickCopy_BtnScan->setEnabled(false);
    for (QPushButton* toggle :
         {ui.frame_OneClickCopy_CameraRollState, ui.frame_OneClickCopy_PhotoLibraryState, ui.frame_OneClickCopy_MusicState,
          ui.frame_OneClickCopy_PhotoStreamState, ui.frame_OneClickCopy_VideosState, ui.frame_OneClickCopy_ContactsState,
          ui.frame_OneClickCopy_MessagesState, ui.frame_OneClickCopy_RemindersState, ui.frame_OneClickCopy_CalllogsState,
          ui.frame_OneClickCopy_NotesState, ui.frame_OneClickCopy_BookmarksState})
        toggle->setEnabled(false);

    ShowWaitGif(ui.frame_OneClickCopy_CameraRollGIF, &m_bCameraRoll);
    ShowWaitGif(ui.frame_OneClickCopy_PhotoLibraryGIF, &m_bPhotoLibrary);
    ShowWaitGif(ui.frame_OneClickCopy_MusicGIF, &m_bMusic);
    ShowWaitGif(ui.frame_OneClickCopy_MessagesGIF, &m_bMessages);
    ShowWaitGif(ui.frame_OneClickCopy_RemindersGIF, &m_bReminders);
    ShowWaitGif(ui.frame_OneClickCopy_CalllogsGIF, &m_bCallLogs);
    ShowWaitGif(ui.frame_OneClickCopy_PhotoStreamGIF, &m_bPhotoStream);
    ShowWaitGif(ui.frame_OneClickCopy_VideosGIF, &m_bVideos);
    ShowWaitGif(ui.frame_OneClickCopy_ContactsGIF, &m_bContacts);
    ShowWaitGif(ui.frame_OneClickCopy_NotesGIF, &m_bNotes);
    ShowWaitGif(ui.frame_OneClickCopy_BookMarkGIF, &m_bBookmark);

    auto* thread = new CBackupThread(this);
    connect(thread, &CBackupThread::signalFinish, this, &CMainForm::ResponeTopBotton_OneClickCopyScan_BackupFinish);
    thread->SetLongOptions(false);
    m_strBackupPath = thread->PrepareBackup(m_strBackupRootPath, m_strDeviceUDID);
    // The documents are read from this run's own backup, whatever another
    // page does with m_strBackupPath meanwhile.
    m_strOneClickCopyBackupFolder = m_strBackupPath;
    tw::MarkOneClickCopyBackup(m_strOneClickCopyBackupFolder);
    m_bOneClickCopyBackupOk = false;
    m_bOneClickCopyDocumentsDone = false;
    m_pOneClickCopyBackupThread = thread;
    thread->start(QThread::InheritPriority);

    if (!m_pOneClickCopyTimer) {
        m_pOneClickCopyTimer = new QTimer(this);
        connect(m_pOneClickCopyTimer, &QTimer::timeout, this, &CMainForm::SlotTimer);
    }
    m_timeOneClickCopyStart = QTime::currentTime();
    m_nOneClickCopyStartMs = MonotonicMs();
    m_pOneClickCopyTimer->start(1000);
}

void CMainForm::SlotTimer()
{
    // Counted on a monotonic clock, so a run across midnight is guarded too.
    if (MonotonicMs() - m_nOneClickCopyStartMs <= kBackupGuardMs)
        return;
    // Only this run's backup, through its own thread: it ends its tool and
    // reports the end as a failed backup.
    if (m_pOneClickCopyBackupThread && m_pOneClickCopyBackupThread->isRunning())
        m_pOneClickCopyBackupThread->Stop();
    if (m_pOneClickCopyTimer)
        m_pOneClickCopyTimer->stop();
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_BackupFinish()
{
    auto* thread = qobject_cast<CBackupThread*>(sender());
    if (!thread)
        thread = m_pOneClickCopyBackupThread;
    if (!thread || thread != m_pOneClickCopyBackupThread)
        return;
    m_pOneClickCopyBackupThread = nullptr;
    thread->wait();  // the signal is the run's last step
    m_bOneClickCopyBackupOk = thread->IsSucceeded();
    // Nothing left to guard.
    if (m_pOneClickCopyTimer)
        m_pOneClickCopyTimer->stop();

    m_bOneClickCopyBackupLocked = !m_bOneClickCopyBackupOk && thread->IsDeviceLocked();
    m_bOneClickCopyBackupEncrypted = !m_bOneClickCopyBackupOk && thread->IsBackupEncrypted();
    // The backup went on without the files the device could not send: the
    // closing message names them; a failed backup gives the tool's reason.
    if (m_bOneClickCopyBackupOk)
        m_listOneClickCopyShortfalls << thread->GetUnsentFiles();
    else if (!m_bOneClickCopyBackupLocked && !m_bOneClickCopyBackupEncrypted && !thread->GetFailureReason().isEmpty())
        m_listOneClickCopyShortfalls << thread->GetFailureReason();

    // The documents first: they are small, kept nowhere else on the
    // computer, and a disk without room for everything takes them before
    // the media take the rest. The media follow once they are written.
    m_bOneClickCopyDocumentsDone = false;
    m_bOneClickCopyDocumentsStarted = false;
    RunOneClickCopyDocuments();
}

void CMainForm::StartOneClickCopyMedia()
{
    // The run's folder as its start made it (or the one a changed setting
    // names now). One moved away since is not made again: the copier finds
    // it gone, copies nothing and counts what it did not copy.
    QString problem;
    QString folder = OneClickCopyRunFolder(&problem);
    if (folder.isEmpty() && !m_pOneClickCopyFolders->Root().isEmpty())
        folder = m_pOneClickCopyFolders->Root() + QLatin1Char('/');
    // The copier of an earlier run has sent its last signal; let it return.
    m_pScanOneClickCopyThread->wait();
    m_pScanOneClickCopyThread->SetDestination(folder);
    m_pScanOneClickCopyThread->SetRunFolders(*m_pOneClickCopyFolders);
    // The file service is the phone's only while the pages show it.
    const bool phoneGone = !PagesShow(m_oneClickCopyPhone);
    m_pScanOneClickCopyThread->SetAfcService(phoneGone ? std::shared_ptr<AfcService>() : m_pAfcService);
    m_pScanOneClickCopyThread->SetPhone(phoneGone ? std::shared_ptr<DeviceEntry>() : m_oneClickCopyPhone.spEntry);
    m_pScanOneClickCopyThread->m_bCameraRoll = m_bCameraRoll;
    m_pScanOneClickCopyThread->m_bPhotoLibrary = m_bPhotoLibrary;
    m_pScanOneClickCopyThread->m_bMusic = m_bMusic;
    m_pScanOneClickCopyThread->m_bPhotoStream = m_bPhotoStream;
    m_pScanOneClickCopyThread->m_bVideos = m_bVideos;
    // No folder to write into ends the run before its first file, and the
    // message says why; so does a phone that went, or a close agreed to.
    m_pScanOneClickCopyThread->SetStop(folder.isEmpty() || phoneGone || OneClickCopyDocumentsMustStop());
    if (folder.isEmpty() && m_strOneClickCopyDiskFull.isEmpty())
        m_strOneClickCopyDiskFull = problem;
    // The copier's end ends the run.
    connect(m_pScanOneClickCopyThread, &QThread::finished, this, &CMainForm::ResponeOneClickCopy_CopierFinished,
            Qt::UniqueConnection);
    m_bOneClickCopyMediaStarted = true;
    m_pScanOneClickCopyThread->start(QThread::InheritPriority);
}

void CMainForm::EndOneClickCopyKind(QLabel* label, const QString& strKind, int nFailed, bool bCutShort,
                                    const QString& strProblem, const QStringList& unread, int nUnreadFolders,
                                    int nCopied)
{
    if (nFailed <= 0 && nUnreadFolders <= 0 && !bCutShort && strProblem.isEmpty() && unread.isEmpty()) {
        ShowDoneMark(label);
        return;
    }
    // No mark: neither the wait animation nor the done tick.
    label->clear();
    label->hide();
    // What could not be read from the device, by name; a run cut short by
    // the phone's leave names the phone.
    const QString left = bCutShort ? LeftPhoneName() : QString();
    const QString unreadText =
        unread.isEmpty() && left.isEmpty()
            ? QString()
            : QLatin1Char(' ') + walk::Unread::TextFor(unread, unread.size(), false, false, left);
    // A kind of which nothing was copied is told so, with why; one partly
    // copied keeps its counts, and why follows them. One cut short counts
    // every file it did not copy, those it never reached too.
    if (!strProblem.isEmpty() && nCopied <= 0 && (!bCutShort || nFailed <= 0)) {
        m_listOneClickCopyShortfalls
            << (bCutShort ? tr("%1: stopped before every file was copied. %2") : tr("%1: not copied. %2"))
                   .arg(strKind, strProblem) + unreadText;
        return;
    }
    // Files are counted; a folder that could not be listed holds files
    // nobody knows the number of, and is told as a folder.
    QStringList parts;
    if (bCutShort)
        parts << tr("stopped before every file was copied");
    if (nFailed > 0)
        parts << (bCutShort ? tr("%n file(s) were not copied", nullptr, nFailed)
                            : tr("%n file(s) could not be copied", nullptr, nFailed));
    if (nUnreadFolders > 0)
        parts << tr("%n folder(s) could not be read, so their files were not copied", nullptr, nUnreadFolders);
    if (parts.isEmpty())
        parts << (strProblem.isEmpty() ? tr("not every file was copied") : tr("copied as far as it could be read"));
    m_listOneClickCopyShortfalls << strKind + QStringLiteral(": ") + parts.join(QStringLiteral("; ")) +
                                        QLatin1Char('.') +
                                        (strProblem.isEmpty() ? QString() : QLatin1Char(' ') + strProblem) +
                                        unreadText;
}

void CMainForm::EndOneClickCopyMediaKind(QLabel* label, const QString& strKind, int nKind)
{
    const auto kind = CScanOneClickCopyThread::Kind(nKind);
    CScanOneClickCopyThread* copier = m_pScanOneClickCopyThread;
    // What fitted was copied; the files left for room are told once for
    // the run, with what they need and the room there is.
    const int noRoom = copier->NoRoomCount(kind);
    m_nOneClickCopyNoRoom += noRoom;
    m_nOneClickCopyNoRoomBytes += copier->NoRoomBytes(kind);
    QString problem = copier->KindProblem(kind);
    if (problem.isEmpty() && noRoom > 0)
        problem = tr("Not enough room for %n file(s).", nullptr, noRoom);
    // The run's folder moved away: said once, first; each kind counts what
    // it did not copy.
    const QString gone = copier->FolderGoneProblem();
    if (!gone.isEmpty() && m_strOneClickCopyDiskFull.isEmpty())
        m_strOneClickCopyDiskFull = gone;
    // The camera roll's recorded videos are not part of One-Click Copy:
    // its mark is for the photos, and the message says so, and how many
    // of them are the motion of a Live Photo, whose photo was copied.
    if (kind == CScanOneClickCopyThread::kCameraRollKind && copier->MoviesLeftOut() > 0) {
        const int live = copier->LiveMotionsLeftOut();
        m_listOneClickCopyNotes
            << (live > 0 ? tr("Camera Roll: %n recorded video(s) (.MOV) were not copied, %1 of them the motion of "
                              "Live Photos; One-Click Copy copies the camera roll's photos only.",
                              nullptr, copier->MoviesLeftOut())
                               .arg(live)
                         : tr("Camera Roll: %n recorded video(s) (.MOV) were not copied; One-Click Copy copies the "
                              "camera roll's photos only.",
                              nullptr, copier->MoviesLeftOut()));
    }
    if (copier->TimesNotKept(kind) > 0)
        m_listOneClickCopyNotes << strKind + QStringLiteral(": ") + TimesNotKeptText(copier->TimesNotKept(kind));
    EndOneClickCopyKind(label, strKind, copier->FailureCount(kind), copier->WasCutShort(kind), problem,
                        copier->UnreadPaths(kind), copier->UnreadFolderCount(kind), copier->CopiedCount(kind));
}

bool CMainForm::OneClickCopyDocumentsMustStop() const
{
    // A disk without room for some files does not stop them: the media
    // left out were large, the documents are small, and each meets the
    // disk for itself.
    return m_bCloseAgreed || m_bClosing;
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_CarmerRollFinish()
{
    EndOneClickCopyMediaKind(ui.frame_OneClickCopy_CameraRollGIF, tr("Camera Roll"),
                             CScanOneClickCopyThread::kCameraRollKind);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoLibraryFinish()
{
    EndOneClickCopyMediaKind(ui.frame_OneClickCopy_PhotoLibraryGIF, tr("Photo Library"),
                             CScanOneClickCopyThread::kPhotoLibraryKind);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_PhotoStreamFinish()
{
    EndOneClickCopyMediaKind(ui.frame_OneClickCopy_PhotoStreamGIF, tr("Photo Stream"),
                             CScanOneClickCopyThread::kPhotoStreamKind);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_MusicFinish()
{
    EndOneClickCopyMediaKind(ui.frame_OneClickCopy_MusicGIF, tr("Music"), CScanOneClickCopyThread::kMusicKind);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_VideosFinish()
{
    EndOneClickCopyMediaKind(ui.frame_OneClickCopy_VideosGIF, tr("Videos"), CScanOneClickCopyThread::kVideoKind);
}

void CMainForm::ResponeOneClickCopy_CopierFinished()
{
    // Only the copier of the run, once: its kinds' ends came before this.
    if (!m_bOneClickCopyMediaStarted)
        return;
    m_bOneClickCopyMediaStarted = false;
    EndOneClickCopyRun();
}

struct CMainForm::OneClickCopyDocumentStep {
    // The document kinds, in the order they are read and written: each is
    // read from the backup beside the window, put in its row store a slice
    // of the window's time at a time, and its documents written beside the
    // window.
    struct Kind {
        bool bChosen;
        QLabel* label;
        QString strKind;
        // Reads the kind from the backup into the reader (beside the
        // window: no widget): what of it could not be read.
        std::function<QString(CBackupReader*)> fnRead;
        // Puts what was read into its row stores: how many rows it read.
        std::function<int(CBackupReader*)> fnFill;
        // The documents of what was read.
        DocumentBatch (CMainForm::*documents)(const QString&);
        // Whether what its reader read is its own also when it names a
        // problem: the contacts and messages readers keep the persons and
        // conversations they read when only a part of them (pictures,
        // phone numbers, attachments) is damaged, and keep none when their
        // own table is. The other readers keep nothing of theirs then (the
        // bookmarks' fixed rows are not the phone's).
        bool bKeepsWhatWasRead;
        void (CMainForm::*finish)();
    };
    QList<Kind> kinds;
    int next = 0;
    QString folder;  // the run's export folder, ending with "/"; "" when there is none
    CBackupReader* reader = nullptr;
};

void CMainForm::RunOneClickCopyDocuments()
{
    // Once per run.
    if (m_bOneClickCopyDocumentsDone || m_bOneClickCopyDocumentsStarted)
        return;
    m_bOneClickCopyDocumentsStarted = true;

    QString problem;
    const QString folder = OneClickCopyRunFolder(&problem);
    if (folder.isEmpty() && m_strOneClickCopyDiskFull.isEmpty())
        m_strOneClickCopyDiskFull = problem;
    // Of the run's phone: another may be shown by now.
    const QString version = m_oneClickCopyPhone.strVersion;
    const QString backup = m_strOneClickCopyBackupFolder;
    using Kind = CBackupReader::Kind;
    const std::function<bool()> mustStop = [this] { return OneClickCopyDocumentsMustStop(); };
    // A kind read by one reader call and filled into one row store.
    using Read = std::function<void(CBackupReader*, const QString&)>;
    auto plain = [&](const Read& read, Kind kind, QTableWidget* table) {
        return std::make_pair(std::function<QString(CBackupReader*)>([read, backup](CBackupReader* reader) {
                                  read(reader, backup);
                                  return reader->LastError();
                              }),
                              std::function<int(CBackupReader*)>([kind, table, mustStop](CBackupReader* reader) {
                                  return reader->Fill(kind, table, nullptr, mustStop);
                              }));
    };
    auto step = std::make_shared<OneClickCopyDocumentStep>();
    const auto contacts = plain([](CBackupReader* r, const QString& b) { r->ReadContacts(b); }, Kind::Contacts, m_pContactsTable);
    const auto messages = plain([](CBackupReader* r, const QString& b) { r->ReadMessages(b); }, Kind::Conversations, m_pMessagesTable);
    const auto notes = plain([](CBackupReader* r, const QString& b) { r->ReadNotes(b); }, Kind::Notes, m_pNoteTable);
    const auto calls = plain([](CBackupReader* r, const QString& b) { r->ReadCallHistory(b); }, Kind::Calls, m_pCallHistoryTable);
    const auto bookmarks = plain([](CBackupReader* r, const QString& b) { r->ReadBookmarks(b); }, Kind::Bookmarks, m_pBookMarkTable);
    QTableWidget* calendarTable = m_pCalenderTable;
    QTableWidget* remindersTable = m_pRemindersTable;
    step->kinds = {
        {m_bContacts, ui.frame_OneClickCopy_ContactsGIF, tr("Contacts"),
         [readContacts = contacts.first, backup](CBackupReader* reader) {
             qDebug() << "m_strBackupPath :" << backup;
             return readContacts(reader);
         },
         contacts.second, &CMainForm::ExportContacts, true, &CMainForm::ResponeTopBotton_OneClickCopyScan_ContactFinish},
        {m_bMessages, ui.frame_OneClickCopy_MessagesGIF, tr("Messages"), messages.first, messages.second,
         &CMainForm::ExportMessages, true, &CMainForm::ResponeTopBotton_OneClickCopyScan_MessageFinish},
        {m_bNotes, ui.frame_OneClickCopy_NotesGIF, tr("Notes"), notes.first, notes.second, &CMainForm::ExportNotes,
         false, &CMainForm::ResponeTopBotton_OneClickCopyScan_NoteFinish},
        {m_bCallLogs, ui.frame_OneClickCopy_CalllogsGIF, tr("Call logs"), calls.first, calls.second,
         &CMainForm::ExportCallLogs, false, &CMainForm::ResponeTopBotton_OneClickCopyScan_CallHistoryFinish},
        {m_bBookmark, ui.frame_OneClickCopy_BookMarkGIF, tr("Safari Bookmarks"), bookmarks.first, bookmarks.second,
         &CMainForm::ExportSafariBookmarks, false, &CMainForm::ResponeTopBotton_OneClickCopyScan_BookMarkFinish},
        {m_bReminders, ui.frame_OneClickCopy_RemindersGIF, tr("Reminders"),
         [backup, version](CBackupReader* reader) {
             reader->ReadCalendar(backup, version);
             const QString calendar = reader->LastError();
             reader->ReadReminders(backup);
             const QString reminders = reader->LastError();
             return calendar == reminders || reminders.isEmpty()
                        ? calendar
                        : (calendar.isEmpty() ? reminders : calendar + QLatin1Char(' ') + reminders);
         },
         [calendarTable, remindersTable, mustStop](CBackupReader* reader) {
             const int events = reader->Fill(Kind::Calendar, calendarTable, nullptr, mustStop);
             return events + reader->Fill(Kind::Reminders, remindersTable, nullptr, mustStop);
         },
         &CMainForm::ExportReminders, false, &CMainForm::ResponeTopBotton_OneClickCopyScan_CalenderFinish},
    };

    if (!m_bOneClickCopyBackupOk) {
        // No backup to read: the chosen document kinds end without a mark
        // and the closing message names them.
        QStringList notCopied;
        for (const OneClickCopyDocumentStep::Kind& kind : qAsConst(step->kinds)) {
            if (!kind.bChosen)
                continue;
            kind.label->clear();
            kind.label->hide();
            notCopied << kind.strKind;
        }
        if (!notCopied.isEmpty())
            m_listOneClickCopyShortfalls.prepend(
                m_bOneClickCopyBackupEncrypted
                    ? EncryptedBackupText(tr("these were not copied: %1").arg(notCopied.join(QStringLiteral(", "))))
                    : (m_bOneClickCopyBackupLocked
                           ? tr("The device could not be backed up because it is locked, so these were not copied: %1.")
                           : tr("The device could not be backed up, so these were not copied: %1."))
                          .arg(notCopied.join(QStringLiteral(", "))));
        EndOneClickCopyDocuments();
        return;
    }

    // A reader of its own: the Privacy Clean tables, its message viewer and
    // its clean-up keep pairing their rows with the window's reader.
    if (!m_pDocumentReader) {
        m_pDocumentReader = std::make_unique<CBackupReader>();
        m_pDocumentReader->SetDisposal(&Disposer());
    }
    CBackupReader* reader = m_pDocumentReader.get();
    reader->CheckIosVersion(version);
    reader->SetStop(&m_bDocumentReadStop);
    step->reader = reader;
    step->folder = folder;
    // Messages and calls are named from the contacts: read them also when
    // the contacts themselves are not copied (no table shows them then).
    if (!m_bContacts && (m_bMessages || m_bCallLogs) && !OneClickCopyDocumentsMustStop()) {
        RunBesideWindow([reader, backup] { reader->ReadContacts(backup); },
                        [this, step] { NextOneClickCopyDocumentKind(step); });
        return;
    }
    NextOneClickCopyDocumentKind(step);
}

void CMainForm::NextOneClickCopyDocumentKind(const std::shared_ptr<OneClickCopyDocumentStep>& step)
{
    while (step->next < step->kinds.size()) {
        const int index = step->next++;
        const OneClickCopyDocumentStep::Kind& kind = step->kinds.at(index);
        if (!kind.bChosen)
            continue;
        // A close ends the step: the kinds not reached are not copied.
        if (OneClickCopyDocumentsMustStop()) {
            EndOneClickCopyKind(kind.label, kind.strKind, 0, true);
            continue;
        }
        // No folder to write into (named first in the message): nothing
        // of the kind was begun.
        if (step->folder.isEmpty()) {
            EndOneClickCopyKind(kind.label, kind.strKind, 0, false, tr("The export folder cannot be written."));
            continue;
        }
        auto problem = std::make_shared<QString>();
        CBackupReader* reader = step->reader;
        RunBesideWindow([read = kind.fnRead, reader, problem] { *problem = read(reader); },
                        [this, step, index, problem] { OneClickCopyDocumentRead(step, index, *problem); });
        return;
    }
    EndOneClickCopyDocuments();
}

void CMainForm::OneClickCopyDocumentRead(const std::shared_ptr<OneClickCopyDocumentStep>& step, int nKind,
                                         const QString& strProblem)
{
    const OneClickCopyDocumentStep::Kind& kind = step->kinds.at(nKind);
    // A kind whose data could not be read from the backup (damaged, or
    // not there) has not been copied, whatever its page says. What was
    // read of a kind partly damaged (a picture table, the phone numbers)
    // is still written, and the message names what it lacks; nothing else
    // is written of a kind whose reader named a problem, since an empty
    // page would say there was nothing.
    const int read = kind.fnFill(step->reader);
    if (OneClickCopyDocumentsMustStop() || !(strProblem.isEmpty() || (kind.bKeepsWhatWasRead && read > 0))) {
        OneClickCopyDocumentsWritten(step, nKind, strProblem, DocumentWriteResult());
        return;
    }
    auto batch = std::make_shared<const DocumentBatch>((this->*kind.documents)(step->folder));
    auto written = std::make_shared<DocumentWriteResult>();
    const std::atomic<bool>* stop = &m_bDocumentReadStop;
    RunBesideWindow([batch, written, stop] { *written = WriteDocuments(*batch, *stop); },
                    [this, step, nKind, strProblem, written] {
                        OneClickCopyDocumentsWritten(step, nKind, strProblem, *written);
                    });
}

void CMainForm::OneClickCopyDocumentsWritten(const std::shared_ptr<OneClickCopyDocumentStep>& step, int nKind,
                                             const QString& strProblem, const DocumentWriteResult& written)
{
    const OneClickCopyDocumentStep::Kind& kind = step->kinds.at(nKind);
    // Left out for room: told once for the run, with what they need.
    m_nOneClickCopyNoRoom += written.nNoRoom;
    m_nOneClickCopyNoRoomBytes += written.nNoRoomBytes;
    const bool stopped = OneClickCopyDocumentsMustStop();
    if (written.nFailed == 0 && written.strProblem.isEmpty() && strProblem.isEmpty() && !stopped) {
        ++m_nOneClickCopyDocumentKindsCopied;
        (this->*kind.finish)();
    } else {
        // What the PC could not take is said in its words, after what the
        // backup lacked.
        QString problem = strProblem;
        if (!written.strProblem.isEmpty() && !problem.contains(written.strProblem))
            problem = problem.isEmpty() ? written.strProblem : problem + QLatin1Char(' ') + written.strProblem;
        if (written.nWritten > 0)
            ++m_nOneClickCopyDocumentKindsCopied;
        EndOneClickCopyKind(kind.label, kind.strKind, written.nFailed, stopped, problem, {}, 0, written.nWritten);
    }
    NextOneClickCopyDocumentKind(step);
}

void CMainForm::EndOneClickCopyDocuments()
{
    ReleaseOneClickCopyDocuments();
    StartOneClickCopyMedia();
}

void CMainForm::RemoveOneClickCopyBackup()
{
    m_pBackupRemover->Remove(m_strOneClickCopyBackupFolder);
    m_strOneClickCopyBackupFolder.clear();
}

void CMainForm::ReleaseOneClickCopyDocuments()
{
    RemoveOneClickCopyBackup();
    // The documents' rows and records were only the way to their files.
    Disposer().TakeRows({m_pContactsTable, m_pMessagesTable, m_pNoteTable, m_pCallHistoryTable, m_pBookMarkTable,
                         m_pCalenderTable, m_pRemindersTable});
    if (m_pDocumentReader)
        m_pDocumentReader->ClearRecords();
}

void CMainForm::RunBesideWindow(std::function<void()> work, std::function<void()> then)
{
    // The window outlives every job: its end finishes them before it goes,
    // and drops a continuation that was not handled by then. The
    // continuation stays here: what it holds (the work's result among it)
    // is freed where it is used, not by the documents' thread once the
    // window is done with it.
    const quint64 id = ++m_nBesideWindowLast;
    m_besideWindowThen.emplace(id, std::move(then));
    const bool posted = m_pDocumentJobs->Post([this, work = std::move(work), id](const std::atomic<bool>&) mutable {
        work();
        // What the work held goes here, before the window goes on.
        work = nullptr;
        emit signalBesideWindowDone(id);
    });
    if (!posted)
        m_besideWindowThen.erase(id);
}

void CMainForm::BesideWindowDone(quint64 id)
{
    const auto it = m_besideWindowThen.find(id);
    if (it == m_besideWindowThen.end())
        return;
    const std::function<void()> then = std::move(it->second);
    m_besideWindowThen.erase(it);
    then();
}

void CMainForm::EndOneClickCopyRun()
{
    ReleaseOneClickCopyDocuments();
    m_pOneClickCopyFolders->Clear();
    m_bOneClickCopyDocumentsDone = true;
    if (m_strOneClickCopyDiskFull.isEmpty() && m_nOneClickCopyNoRoom > 0) {
        m_strOneClickCopyDiskFull =
            NoRoomText(QDir::cleanPath(COptionForm::ExportPath() + QStringLiteral("/Tarnwick/OneClickCopy")),
                       m_nOneClickCopyNoRoomBytes);
    }
    if (!m_strOneClickCopyDiskFull.isEmpty())
        m_listOneClickCopyShortfalls.prepend(m_strOneClickCopyDiskFull);
    // A run that copied nothing says so, not that it missed a part.
    const bool copiedAny =
        m_nOneClickCopyDocumentKindsCopied > 0 || (m_pScanOneClickCopyThread && m_pScanOneClickCopyThread->CopiedCount() > 0);
    const QString shortfalls =
        (copiedAny ? tr("One-Click Copy did not copy everything:") : tr("One-Click Copy copied nothing:")) +
        QLatin1Char('\n') + m_listOneClickCopyShortfalls.join(QLatin1Char('\n'));
    QString text = m_listOneClickCopyShortfalls.isEmpty() ? QString() : shortfalls;
    // What the run leaves out by design is said too, after what it missed.
    if (!m_listOneClickCopyNotes.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + m_listOneClickCopyNotes.join(QLatin1Char('\n'));
    // Its phone went during the run: the page (now another phone's, or
    // none's) has no marks of it, so the message names the phone and says
    // how the run ended.
    // (The run can end before the window hears of the unplug that cut it.)
    const bool phoneLeft =
        !PagesShow(m_oneClickCopyPhone) || DeviceManager::Instance()->HasLeft(m_oneClickCopyPhone.spEntry);
    if (phoneLeft)
        text = tr("%1 during One-Click Copy.").arg(PhoneGoneText(m_oneClickCopyPhone)) + QLatin1Char('\n') +
               (text.isEmpty() ? tr("Everything chosen was copied all the same.") : text);
    // After an agreed close nobody is there to read it.
    if (!text.isEmpty() && !m_bClosing && !m_bCloseAgreed)
        Prompt()->Warn(this, tr("Tarnwick"), text);
    m_listOneClickCopyShortfalls.clear();
    m_listOneClickCopyNotes.clear();
    m_strOneClickCopyDiskFull.clear();
    // Ready for the next run.
    ui.frame_OneClickCopy_BtnScan->setEnabled(true);
    for (QPushButton* toggle :
         {ui.frame_OneClickCopy_CameraRollState, ui.frame_OneClickCopy_PhotoLibraryState, ui.frame_OneClickCopy_MusicState,
          ui.frame_OneClickCopy_PhotoStreamState, ui.frame_OneClickCopy_VideosState, ui.frame_OneClickCopy_ContactsState,
          ui.frame_OneClickCopy_MessagesState, ui.frame_OneClickCopy_RemindersState, ui.frame_OneClickCopy_CalllogsState,
          ui.frame_OneClickCopy_NotesState, ui.frame_OneClickCopy_BookmarksState})
        toggle->setEnabled(true);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_ContactFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_ContactsGIF);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_MessageFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_MessagesGIF);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_NoteFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_NotesGIF);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_CallHistoryFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_CalllogsGIF);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_BookMarkFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_BookMarkGIF);
}

void CMainForm::ResponeTopBotton_OneClickCopyScan_CalenderFinish()
{
    ShowDoneMark(ui.frame_OneClickCopy_RemindersGIF);
}

void CMainForm::slotPhotoVideoFinish() {}

} // namespace amd
