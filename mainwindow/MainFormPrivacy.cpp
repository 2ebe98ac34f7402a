// The Privacy Clean page, its message viewer and the backup page.
//
// A scan backs the device up and reads the backup into the page's tables;
// the clean-up backs the device up afresh, deletes from that backup the
// ticked records it still finds as the scan read them, and restores it to
// the device. A backup that failed is reported and leaves nothing to clean.

#include "mainwindow/MainForm.h"

#include "backup/ReaderSupport.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/RestoreRecoveryNotice.h"
#include "mainwindow/ViewSwitch.h"

#include "app/BackupTool.h"
#include "app/Picture.h"
#include "backup/BackupRemover.h"
#include "backup/BackupThread.h"
#include "backup/ReaderSupport.h"
#include "backup/PrivacyCleanUpThread.h"
#include "widgets/ChatCell.h"
#include "widgets/UFProgress.h"
#include "workers/PreviewCopyThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

namespace amd {

namespace {

const char kFindMyPhoneText[] =
    "To use the Privacy Cleaner feature, Tarnwick requires to disable Find My iPhone/iPad/iPod touch option on your "
    "device: Turn off Find My iPhone/iPad from Settings > iCloud";

constexpr int kChatPageSize = 15;
constexpr int kChatFirstY = 103;

// A picture from a file relative to the program's own folder, else the
// compiled-in skin of the same name, else none. The folder the program was
// started in may be anyone's and is never read; the file is decoded as
// every outside picture is, within the same bounds.
QPixmap FilePicture(const QString& relative, const char* skin = nullptr)
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
    QPixmap pixmap = QPixmap::fromImage(QFileInfo(path).isFile() ? tw::DecodePicture(path, QSize()) : QImage());
    if (pixmap.isNull() && skin)
        pixmap.load(QStringLiteral(":/Skin/") + QLatin1String(skin));
    return pixmap;
}

} // namespace

// ---- Privacy Clean

void CMainForm::ResetPrivacyPage()
{
    // A scan lists only what this run reads: nothing of an earlier scan is
    // left to stand for a kind this backup lacks.
    DropPrivacyScan();
}

// The start view's own controls. They lie above the result view in the
// layout, so they are hidden while it is shown.
void CMainForm::SetPrivacyStartViewShown(bool shown)
{
    for (QWidget* w : {static_cast<QWidget*>(ui.label_40), static_cast<QWidget*>(ui.label_41),
                       static_cast<QWidget*>(ui.label_privacyClean), static_cast<QWidget*>(ui.frame_PrivacyCleanScan),
                       static_cast<QWidget*>(ui.fram_PrivacyContactCheckBox), static_cast<QWidget*>(ui.fram_PrivacyMessageCheckBox),
                       static_cast<QWidget*>(ui.fram_PrivacyMessageAttCheckBox),
                       static_cast<QWidget*>(ui.fram_PrivacyWebCacheCheckBox), static_cast<QWidget*>(ui.fram_PrivacyCallCheckBox)})
        w->setVisible(shown);
}

void CMainForm::HidePrivacyStatusLabels()
{
    for (QLabel* label : {ui.ContactCleanUpGIF, ui.CallHistoryCleanUpGIF, ui.WebCacheCleanUpGIF, ui.MessageCleanUpGIF,
                          ui.MessageAttachCleanUpGIF})
        label->hide();
}

QString CMainForm::EncryptedBackupText(const QString& lost)
{
    return tr("The backups of this device are encrypted (its \"Encrypt local backup\" setting is on), so %1.\n\n"
              "Turn \"Encrypt local backup\" off with the device's backup password: in iTunes or Finder on a "
              "computer, or on this one with \"idevicebackup2 -i encryption off\" (Debian package "
              "libimobiledevice-utils). If the password is forgotten, \"Reset All Settings\" on the device (under "
              "Settings > General) turns it off. Then try again.")
        .arg(lost);
}

bool CMainForm::IsPrivacyCleanUpRunning() const
{
    return m_pPrivacyCleanUpThread != nullptr;
}

void CMainForm::UpdatePrivacyScanButton()
{
    ui.frame_PrivacyCleanScan->setEnabled(PhoneShown() && !m_pPrivacyBackupThread && !IsPrivacyCleanUpRunning() &&
                                          !m_bPrivacyReading);
    // A clean-up of a phone no longer shown (it restarts after its restore,
    // or another was shown meanwhile) keeps Scan grey on the page of the
    // phone shown now: the page says whose it is, and the working marks,
    // which are that phone's, are not shown on this one's page.
    const bool othersCleanUp = IsPrivacyCleanUpRunning() && PhoneShown() && !PagesShow(m_privacyPhone);
    if (othersCleanUp) {
        HidePrivacyStatusLabels();
        if (!m_pPrivacyBusyNote) {
            m_pPrivacyBusyNote = new QLabel(ui.frame_PrivacyClean);
            m_pPrivacyBusyNote->setObjectName(QStringLiteral("PrivacyBusyNote"));
            m_pPrivacyBusyNote->setTextFormat(Qt::PlainText);
            m_pPrivacyBusyNote->setWordWrap(true);
            m_pPrivacyBusyNote->setAlignment(Qt::AlignCenter);
            m_pPrivacyBusyNote->setStyleSheet(QStringLiteral("QLabel{background:transparent;}"));
            m_pPrivacyBusyNote->setGeometry(210, 290, 640, 60);
        }
        m_pPrivacyBusyNote->setText(
            tr("The clean-up of %1 is running. A scan of this phone can start once it has ended.")
                .arg(m_privacyPhone.strName));
    }
    if (m_pPrivacyBusyNote)
        m_pPrivacyBusyNote->setVisible(othersCleanUp);
}

// A scan's backup holds every private database of the device and was made
// only to be read: nothing of it stays once the tables no longer need it.
void CMainForm::DiscardPrivacyScanBackup()
{
    if (IsPrivacyCleanUpRunning()) {
        m_bDiscardPrivacyScanAfterCleanUp = true;
        return;
    }
    m_bDiscardPrivacyScanAfterCleanUp = false;
    // A backup still being made is ended; its run removes what it wrote.
    // One being read is given up, and goes once its read has ended.
    if (m_pPrivacyBackupThread) {
        m_pPrivacyBackupThread->Stop();
    } else if (m_bPrivacyReading) {
        m_bPrivacyReadStop = true;
    } else {
        m_pBackupRemover->Remove(m_strPrivacyScanFolder);
        m_strPrivacyScanFolder.clear();
    }
    m_strPrivacyBackupFolder.clear();
}

// The five check boxes that choose what a scan reads.
void CMainForm::SetPrivacyOptionsEnabled(bool bEnabled)
{
    for (QCheckBox* box : {ui.fram_PrivacyContactCheckBox, ui.fram_PrivacyMessageCheckBox,
                           ui.fram_PrivacyMessageAttCheckBox, ui.fram_PrivacyWebCacheCheckBox,
                           ui.fram_PrivacyCallCheckBox})
        box->setEnabled(bEnabled);
}

// The page is backing the device up: its choices are fixed and the five
// status labels play the wait animation, as during a scan.
void CMainForm::ShowPrivacyWorking()
{
    static const bool kWait = true;
    SetPrivacyOptionsEnabled(false);
    for (QLabel* label : {ui.ContactCleanUpGIF, ui.CallHistoryCleanUpGIF, ui.WebCacheCleanUpGIF, ui.MessageCleanUpGIF,
                          ui.MessageAttachCleanUpGIF}) {
        label->show();
        ShowWaitGif(label, &kWait);
    }
}

void CMainForm::ResponeFrame_PrivacyCleanScan()
{
    // One backup at a time, none while a clean-up restores the device, none
    // while the tables are being read, and none without a phone.
    if (m_pPrivacyBackupThread || IsPrivacyCleanUpRunning() || m_bPrivacyReading || !PhoneShown())
        return;
    // The previous scan's backup is replaced by this one.
    DiscardPrivacyScanBackup();
    ResetPrivacyPage();
    ShowPrivacyWorking();

    auto* thread = new CBackupThread(this);
    connect(thread, &CBackupThread::signalFinish, this, &CMainForm::ResponePrivacyScan_BackupFinish);
    thread->SetLongOptions(false);
    m_strBackupToolPath = thread->GetBackupToolPath();
    m_strBackupPath = thread->PrepareBackup(m_strBackupRootPath, m_strDeviceUDID);
    // A successful clean-up removes the backups marked as Privacy Clean's.
    if (!m_strBackupPath.isEmpty())
        tw::MarkPrivacyScanBackup(m_strBackupPath);
    // What the tables will show from now on belongs to this backup; the
    // previous one is no longer offered for a clean-up.
    m_strPrivacyScanFolder = m_strBackupPath;
    m_strPrivacyDeviceUDID = m_strDeviceUDID;
    m_privacyPhone = ShownPhone();
    m_strPrivacyBackupFolder.clear();
    m_pPrivacyBackupThread = thread;
    UpdatePrivacyScanButton();
    thread->start(QThread::InheritPriority);
}

void CMainForm::ResponePrivacyScan_BackupFinish()
{
    auto* thread = qobject_cast<CBackupThread*>(sender());
    if (!thread)
        thread = m_pPrivacyBackupThread;
    if (!thread || thread != m_pPrivacyBackupThread)
        return;
    m_pPrivacyBackupThread = nullptr;
    // Pressable again once the tables are read, whichever way this ends.
    auto scanButton = qScopeGuard([this] { UpdatePrivacyScanButton(); });
    thread->wait();  // the signal is the run's last step
    const QString folder = m_strPrivacyScanFolder;

    // The One-Click Copy export folder is made here too; a run checks it
    // again and says what is wrong with it.
    QString unused;
    // Not while a One-Click Copy runs: the folder it made is its own, and
    // one the user moved away meanwhile is not made again.
    if (!IsOneClickCopyRunning())
        OneClickCopyExportFolder(&unused);
    // The viewer shows records of the reader that is about to re-read.
    ResetChatView();

    // The scan's phone left, or another is shown: nothing of it is listed
    // on the page, now another phone's or none's, and its backup goes. So
    // after a close, with nobody to tell.
    auto endForPhoneGone = [&] {
        DropPrivacyScan();
        m_pBackupRemover->Remove(folder);
        m_strPrivacyScanFolder.clear();
        HidePrivacyStatusLabels();
        SetPrivacyOptionsEnabled(true);
        ui.label_privacyClean->show();
        if (!m_bClosing && !m_bCloseAgreed)
            Prompt()->Warn(this, tr("Tarnwick"),
                           tr("%1 during the Privacy Clean scan, so its privacy data is not listed.")
                               .arg(PhoneGoneText(m_privacyPhone)));
    };
    if (!PagesShow(m_privacyPhone)) {
        endForPhoneGone();
        return;
    }
    if (!thread->IsSucceeded()) {
        // Nothing of a failed backup is listed or offered for a clean-up,
        // nor are the earlier scan's records kept, which nothing shows now.
        DropPrivacyScan();
        HidePrivacyStatusLabels();
        SetPrivacyOptionsEnabled(true);
        ui.label_privacyClean->show();
        if (!m_bClosing)
            Prompt()->Warn(this, tr("Tarnwick"),
                           thread->IsDeviceLocked()
                               ? tr("The device could not be backed up because it is locked. Unlock the device "
                                    "and scan again.")
                           : thread->IsBackupEncrypted()
                               ? EncryptedBackupText(tr("its contacts, messages and calls cannot be listed or cleaned"))
                               : tr("The device could not be backed up, so its privacy data cannot be listed or "
                                    "cleaned. Please scan again.") +
                                     // Why: the program's own reason (no private folder for
                                     // it) or the tool's.
                                     (thread->GetResult() == tw::BackupToolResult::NotRun
                                          ? QStringLiteral("\n") + thread->GetErrorText()
                                      : thread->GetFailureReason().isEmpty()
                                          ? QString()
                                          : QStringLiteral("\n") + thread->GetFailureReason()));
        return;
    }

    ui.label_privacyClean->hide();
    m_bPrivacyReading = true;
    m_bPrivacyReadStop = false;
    // Pressable again once the tables are read: the read's continuation
    // says so.
    scanButton.dismiss();
    // The backup is read beside the window, by a reader of the read's own:
    // the window's reader keeps what the tables show until the read hands
    // its records over. What could not be read, reader by reader: each
    // read starts with an empty error of its own.
    auto read = std::make_shared<CBackupReader>();
    read->CheckIosVersion(m_strProductVersion);
    read->SetStop(&m_bPrivacyReadStop);
    auto unreadable = std::make_shared<QStringList>();
    // Files the device could not send: the backup went on without them.
    const QStringList unsent = thread->GetUnsentFiles();
    qDebug() << "m_strBackupPath :" << folder;
    RunBesideWindow(
        [read, unreadable, folder] {
            auto noteFailure = [&] {
                if (read->LastReadFailed())
                    *unreadable << read->LastError();
            };
            read->ReadManifest(folder);
            noteFailure();
            // Contacts first: the message and call readers take names from them.
            read->ReadContacts(folder);
            noteFailure();
            read->ReadMessages(folder);
            noteFailure();
            read->ReadCallHistory(folder);
            noteFailure();
        },
        [this, read, unreadable, unsent, folder]() mutable {
            PrivacyScanRead(std::move(read), *unreadable + unsent, folder);
        });
}

void CMainForm::PrivacyScanRead(std::shared_ptr<CBackupReader> read, const QStringList& unreadable,
                                const QString& folder)
{
    const auto scanButton = qScopeGuard([this] { UpdatePrivacyScanButton(); });
    // A reader goes beside the window, with whatever it still holds.
    auto letGo = [this](std::shared_ptr<CBackupReader> reader) {
        auto* gone = new std::shared_ptr<CBackupReader>(std::move(reader));
        if (!m_pDocumentJobs->Post([gone](const std::atomic<bool>&) { delete gone; }))
            delete gone;
    };
    // The phone left, another is shown, the window closes, or a newer scan
    // dropped this one: what the read brings is not shown.
    const std::function<bool()> stale = [this, folder] {
        return m_bClosing || m_bCloseAgreed || !PagesShow(m_privacyPhone) || m_strPrivacyScanFolder != folder ||
               m_bPrivacyReadStop;
    };
    if (!stale()) {
        m_pBackupReader->TakeRead(*read);
        // The rows go into the tables a slice of the window's time at a time.
        using Kind = CBackupReader::Kind;
        for (const auto& [kind, table] :
             {std::make_pair(Kind::Attachments, ui.frame_PrivacySMSAttachTableWidget),
              std::make_pair(Kind::WebContent, ui.frame_PrivacyWebContentTableWidget),
              std::make_pair(Kind::Contacts, ui.frame_PrivacyContactTableWidget),
              std::make_pair(Kind::Conversations, ui.frame_PrivacyMessageTableWidget),
              std::make_pair(Kind::Calls, ui.frame_PrivacyCallTableWidget)})
            if (!stale())
                (void)m_pBackupReader->Fill(kind, table, nullptr, stale);
    }
    letGo(std::move(read));
    m_bPrivacyReading = false;
    if (stale()) {
        // The scan's phone left or another is shown: nothing of it is
        // listed on the page, and its backup goes. So after a close, with
        // nobody to tell.
        DropPrivacyScan();
        m_pBackupRemover->Remove(folder);
        if (m_strPrivacyScanFolder == folder)
            m_strPrivacyScanFolder.clear();
        HidePrivacyStatusLabels();
        SetPrivacyOptionsEnabled(true);
        ui.label_privacyClean->show();
        if (!m_bClosing && !m_bCloseAgreed && !PagesShow(m_privacyPhone))
            Prompt()->Warn(this, tr("Tarnwick"),
                           tr("%1 during the Privacy Clean scan, so its privacy data is not listed.")
                               .arg(PhoneGoneText(m_privacyPhone)));
        return;
    }

    ui.frame_PrivacyGPSTableWidget->setColumnCount(2);
    ui.frame_PrivacyWifiTableWidget->setColumnCount(2);
    m_strPrivacyBackupFolder = folder;
    SetPrivacyStartViewShown(false);
    ui.frame_PrivacyCleanupView->show();
    // Every scan opens on the first category, whichever the last one showed.
    ShowPrivacyView(ui.frame_PrivacyContactTableWidget);
    HidePrivacyStatusLabels();
    if (!unreadable.isEmpty() && !m_bClosing)
        Prompt()->Warn(this, tr("Tarnwick"),
                       tr("Part of the device's data could not be read from its backup:") +
                           QStringLiteral("\n") + unreadable.join(QStringLiteral("\n")));
}

void CMainForm::DropPrivacyScan()
{
    // A read still under way brings nothing for the page any more.
    m_bPrivacyReadStop = true;
    ResetChatView();
    Disposer().TakeRows({ui.frame_PrivacyContactTableWidget, ui.frame_PrivacyMessageTableWidget,
                         ui.frame_PrivacyCallTableWidget, ui.frame_PrivacySMSAttachTableWidget,
                         ui.frame_PrivacyWebContentTableWidget});
    if (m_pBackupReader)
        m_pBackupReader->ClearRecords();
    ui.lab_PrivacySMSAttachImage->clear();
    m_nAttachPreviewTicket = 0;
}

void CMainForm::SetPrivacyCleanUpEnabled(bool enabled)
{
    ui.frame_PrivacyCleanRemoveAllButton->setEnabled(enabled);
    ui.frame_PrivacyContactTableWidget->setEnabled(enabled);
    for (QWidget* frame : {static_cast<QWidget*>(ui.frame_PrivacyMessage), static_cast<QWidget*>(ui.frame_PrivacyMessageAttachment),
                           static_cast<QWidget*>(ui.frame_PrivacyCallHistory), static_cast<QWidget*>(ui.frame_PrivacyGPSLocation),
                           static_cast<QWidget*>(ui.frame_PrivacyWifi), static_cast<QWidget*>(ui.frame_PrivacyWebContent),
                           static_cast<QWidget*>(ui.frame_PrivacySafariHistory)})
        frame->setEnabled(enabled);
}

void CMainForm::ResponeFrame_PrivacyCleanRemoveAll()
{
    if (IsPrivacyCleanUpRunning() || m_bPrivacyReading || !PhoneShown())
        return;
    // Only a backup that was made whole and read can be edited and restored.
    if (m_strPrivacyBackupFolder.isEmpty()) {
        Prompt()->Warn(this, tr("Tarnwick"), tr("There is no complete backup to clean. Please scan the device first."));
        return;
    }
    // The backup goes back to the device it was made of, and to no other.
    if (m_strDeviceUDID != m_strPrivacyDeviceUDID) {
        Prompt()->Warn(this, tr("Tarnwick"),
                       tr("The scanned backup belongs to another device. Please scan the attached device first."));
        return;
    }

    auto* thread = new CPrivacyCleanUpThread(this);
    // The ticked rows and what identifies their records are taken here, on
    // the GUI thread; the thread touches neither the tables nor the reader.
    thread->SetBackupReader(m_pBackupReader);
    thread->SetTables(ui.frame_PrivacyContactTableWidget, ui.frame_PrivacyMessageTableWidget,
                      ui.frame_PrivacySMSAttachTableWidget, ui.frame_PrivacyWebContentTableWidget,
                      ui.frame_PrivacyCallTableWidget);
    const PrivacyCleanUpSelection selection = thread->GetSelection();
    // Nothing ticked, nothing to do: the phone is neither backed up nor
    // restored, and the rows stay for the ticks.
    if (selection.contacts.isEmpty() && selection.conversations.isEmpty() && selection.calls.isEmpty() &&
        selection.files.isEmpty()) {
        delete thread;
        Prompt()->Warn(this, tr("Tarnwick"),
                       tr("Nothing is ticked, so nothing was removed. Tick the contacts, messages, attachments, web "
                          "content or calls to remove, then press Remove All."));
        return;
    }
    // A phone removes files (attachments, thumbnails) only in a restore of
    // the whole backup; what changes on it during that restore is lost.
    if (tw::BackupToolServesPhones() && (!selection.files.isEmpty() || !selection.conversations.isEmpty())
        && !Prompt()->Confirm(this, tr("Tarnwick"),
                              tr("Removing messages and files restores the whole backup to the phone, which then "
                                 "restarts. Do not use the phone until it has restarted: what changes on it before "
                                 "then is lost. Continue?"))) {
        delete thread;
        return;
    }
    // The page turns from the result view to its working start view in one
    // switch.
    CViewSwitch view(ui.frame_PrivacyClean);
    SetPrivacyCleanUpEnabled(false);
    connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, this,
            &CMainForm::ResponePrivacyScan_CleanUpFinish);
    connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, this,
            &CMainForm::ResponeSignaleTurnOffFindMyPhone);
    // The backup the tables were read from: the clean-up makes a fresh one
    // beside it and finds the ticked records there.
    m_strBackupPath = m_strPrivacyBackupFolder;
    thread->SetBackupFolder(m_strBackupPath);
    thread->SetRestoreToolPath(m_strBackupToolPath);
    thread->SetDeviceId(m_strPrivacyDeviceUDID);
    m_privacyPhone = ShownPhone();
    m_pPrivacyCleanUpThread = thread;
    // The start view with its status labels working, as during a scan; the
    // result view comes back if the clean-up fails.
    m_pPrivacyViewBeforeCleanUp = nullptr;
    for (QWidget* view : PrivacyViews())
        if (!view->isHidden())
            m_pPrivacyViewBeforeCleanUp = view;
    ResetPrivacyViews();
    ShowPrivacyWorking();
    thread->start(QThread::InheritPriority);
}

void CMainForm::ResetPrivacyViews()
{
    for (QWidget* frame : {static_cast<QWidget*>(ui.frame_PrivacyMessage), static_cast<QWidget*>(ui.frame_PrivacyMessageAttachment),
                           static_cast<QWidget*>(ui.frame_PrivacyCallHistory), static_cast<QWidget*>(ui.frame_PrivacyGPSLocation),
                           static_cast<QWidget*>(ui.frame_PrivacyWifi), static_cast<QWidget*>(ui.frame_PrivacyWebContent),
                           static_cast<QWidget*>(ui.frame_PrivacySafariHistory)})
        frame->hide();
    ui.frame_PrivacyCleanupView->hide();
    SetPrivacyStartViewShown(true);
    const bool idle = !m_pPrivacyBackupThread;
    SetPrivacyOptionsEnabled(idle);
    // A clean-up still running keeps its controls disabled: a second one
    // must not edit and restore the same backup beside it.
    SetPrivacyCleanUpEnabled(!IsPrivacyCleanUpRunning());
    UpdatePrivacyScanButton();
}

void CMainForm::ReturnToPrivacyStartView()
{
    ResetPrivacyViews();
    ui.frame_PrivacyClean->show();
}

void CMainForm::Responeframe_PrivacyCleanBackButton()
{
    ReturnToPrivacyStartView();
}

void CMainForm::ResponePrivacyScan_CleanUpFinish()
{
    auto* thread = qobject_cast<CPrivacyCleanUpThread*>(sender());
    if (!thread)
        thread = m_pPrivacyCleanUpThread;
    if (!thread || thread == m_pPrivacyCleanUpThread)
        m_pPrivacyCleanUpThread = nullptr;
    // The scans' backups are gone with what they held: a new clean-up needs a new scan.
    m_strPrivacyBackupFolder.clear();
    m_bDiscardPrivacyScanAfterCleanUp = false;
    HidePrivacyStatusLabels();
    // The page back at its start view, in place: the window stays on the
    // view of what is attached now, the page of a phone that left is not
    // shown again.
    ResetPrivacyViews();
    const bool restored = thread && thread->IsRestored();
    RestoreEnded(m_strPrivacyDeviceUDID, restored);
    if (!thread || m_bClosing)
        return;
    QStringList notes;
    // The phone left before this end (a phone restarts once it has taken
    // the backup back): what became of it is told by its name.
    if (!PagesShow(m_privacyPhone))
        notes << (restored ? tr("%1 during the clean-up's restore. The restore was completed: the ticked items were "
                                "removed from it.")
                           : tr("%1 during the clean-up. Nothing needed to be restored to it."))
                                 .arg(PhoneGoneText(m_privacyPhone));
    const QStringList left = thread->GetRecordsLeft();
    if (!left.isEmpty())
        notes << tr("These ticked items changed or are gone since the scan, so they were left as they are on the "
                    "device (scan again to remove them): %1")
                     .arg(left.join(QStringLiteral(", ")));
    if (!thread->AreScanBackupsRemoved())
        notes << tr("The backups made for the scan could not all be removed from this computer.");
    if (!notes.isEmpty())
        Prompt()->Warn(this, tr("Tarnwick"), notes.join(QStringLiteral("\n")));
}

void CMainForm::ResponeSignaleTurnOffFindMyPhone()
{
    auto* thread = qobject_cast<CPrivacyCleanUpThread*>(sender());
    if (!thread)
        thread = m_pPrivacyCleanUpThread;
    if (!thread || thread == m_pPrivacyCleanUpThread)
        m_pPrivacyCleanUpThread = nullptr;
    HidePrivacyStatusLabels();
    UpdatePrivacyScanButton();
    RestoreEnded(m_strPrivacyDeviceUDID, false);
    // The device went while the clean-up ran: the scan's backup goes now.
    if (m_bDiscardPrivacyScanAfterCleanUp)
        DiscardPrivacyScanBackup();
    // Back to the ticked rows, for another try.
    if (!m_strPrivacyBackupFolder.isEmpty()) {
        SetPrivacyStartViewShown(false);
        ui.frame_PrivacyCleanupView->show();
        ShowPrivacyView(m_pPrivacyViewBeforeCleanUp ? m_pPrivacyViewBeforeCleanUp : ui.frame_PrivacyContactTableWidget);
    }
    SetPrivacyCleanUpEnabled(true);
    const CPrivacyCleanUpThread::Result result = thread ? thread->GetResult() : CPrivacyCleanUpThread::Result::NotRun;
    // A clean-up stopped by the close (only a close stops one) has nothing
    // to tell.
    if (m_bClosing || m_bCloseAgreed || result == CPrivacyCleanUpThread::Result::Stopped)
        return;
    const QString detail = thread ? thread->GetErrorText() : QString();
    QString text = QString::fromLatin1(kFindMyPhoneText);
    if (result == CPrivacyCleanUpThread::Result::Disconnected) {
        // Another phone may be shown by now: the message names the one that went.
        text = tr("%1 during the clean-up, so nothing was removed from it.").arg(PhoneGoneText(m_privacyPhone));
    } else if (result == CPrivacyCleanUpThread::Result::DeviceChanged) {
        text = tr("These files changed on the device while the clean-up ran, so nothing was restored and the device "
                  "keeps them as they are: %1\nScan again to remove the ticked items from the device as it is now.")
                   .arg(detail);
    } else if (thread && thread->GetResult() == CPrivacyCleanUpThread::Result::BackupFailed) {
        text = thread->IsDeviceLocked()
                   ? tr("The device could not be backed up because it is locked, so nothing was removed. Unlock "
                        "the device and try again.")
               : thread->IsBackupEncrypted()
                   ? EncryptedBackupText(tr("nothing can be removed from it"))
                   : tr("The device could not be backed up, so nothing was removed.") + QStringLiteral("\n") + detail;
    } else if (thread && !detail.contains(QLatin1String(tw::kRestoreRefusedError))) {
        // Only the device's own refusal of the restore means Find My iPhone
        // is on; any other failure is told in the tool's own words.
        text = thread->GetResult() == CPrivacyCleanUpThread::Result::RestoreFailed
                   ? tr("The cleaned backup could not be restored to the device.")
                   // The backup could not be edited: the device was left as it was.
                   : tr("The privacy data could not be removed from the backup; nothing was restored to the device.");
        if (!detail.isEmpty())
            text += QStringLiteral("\n") + detail;
    }
    // Another phone, or none, is shown by now: the message names the one
    // the clean-up was for.
    if (result != CPrivacyCleanUpThread::Result::Disconnected && !PagesShow(m_privacyPhone))
        text = tr("%1 during the clean-up.").arg(PhoneGoneText(m_privacyPhone)) + QStringLiteral("\n") + text;
    Prompt()->Warn(this, QStringLiteral("Tarnwick"), text);
}

QList<QWidget*> CMainForm::PrivacyViews() const
{
    return {ui.frame_PrivacyContactTableWidget, ui.frame_PrivacyMessage,    ui.frame_PrivacyMessageAttachment,
            ui.frame_PrivacyWebContent,         ui.frame_PrivacyCallHistory, ui.frame_PrivacySafariHistory,
            ui.frame_PrivacyWifi,               ui.frame_PrivacyGPSLocation};
}

void CMainForm::ShowPrivacyView(QWidget* view)
{
    for (QWidget* w : PrivacyViews())
        if (w != view)
            w->hide();
    view->show();
}

void CMainForm::ResponePrivacyContactCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacyContactTableWidget);
}

void CMainForm::ResponePrivacyMessageCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacyMessage);
}

void CMainForm::ResponePrivacyMessageAttachCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacyMessageAttachment);
}

void CMainForm::ResponePrivacyWebCacheCleanUpButton()
{
    ShowPrivacyView(ui.frame_PrivacyWebContent);
}

void CMainForm::ResponePrivacyCallLogCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacyCallHistory);
}

void CMainForm::ResponePrivacySafariCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacySafariHistory);
}

void CMainForm::ResponePrivacyWifiCleanUpButton()
{
    ShowPrivacyView(ui.frame_PrivacyWifi);
}

void CMainForm::ResponePrivacyGPSLocationCleanButton()
{
    ShowPrivacyView(ui.frame_PrivacyGPSLocation);
}

// ---- Message viewer

void CMainForm::InitChatPanel()
{
    connect(ui.frame_PrivacySMSAttachTableWidget, &QTableWidget::itemClicked, this,
            &CMainForm::SMSAttachTabelViewItem);
    connect(ui.frame_PrivacyMessageTableWidget, &QTableWidget::itemClicked, this, &CMainForm::ChatTabelViewItem);

    CAppHelper* helper = CAppHelper::Instance();
    // The panel fills its frame and no more: a scroll area taller than the
    // frame hides its lower part, scroll bar included, where nothing can
    // reach it.
    const QSize panel = ui.ScanFrame_ChatPanel->size().boundedTo(QSize(400, 456));
    m_pChatPanel = new QLabel(ui.ScanFrame_ChatPanel);
    m_pChatPanel->setGeometry(QRect(QPoint(0, 0), panel));
    m_pChatPanel->setFixedSize(panel);
    m_pChatPanel->setStyleSheet(QStringLiteral("background:transparent;"));

    m_pChatScrollArea = new QScrollArea(m_pChatPanel);
    m_pChatScrollArea->setGeometry(QRect(QPoint(0, 0), panel));
    m_pChatScrollArea->setFixedSize(panel);
    m_pChatScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pChatScrollArea->setStyleSheet(QStringLiteral("background:transparent;"));
    helper->StyleVerticalScrollBar(m_pChatScrollArea->verticalScrollBar());
    helper->StyleHorizontalScrollBar(m_pChatScrollArea->horizontalScrollBar());

    m_pChatContent = new QWidget();
    m_pChatContent->setFixedSize(380, panel.height() - 2 * m_pChatScrollArea->frameWidth());
    m_pChatContent->setStyleSheet(QStringLiteral("background:transparent;"));
    QPalette palette = m_pChatContent->palette();
    palette.setColor(QPalette::Window, QColor(59, 59, 59, 255));
    m_pChatContent->setPalette(palette);
    m_pChatScrollArea->setWidget(m_pChatContent);

    m_pBtnChatMore = new QPushButton(tr("more..."), m_pChatContent);
    m_pBtnChatMore->setFixedSize(100, 27);
    // A face and label of its own: the panel's transparent background would
    // otherwise leave a black box with no visible text.
    m_pBtnChatMore->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(236, 236, 236); color: rgb(51, 51, 51); border: 1px solid rgb(160, 160, 160); "
        "border-radius: 4px; }"
        "QPushButton:hover { background-color: rgb(248, 248, 248); }"
        "QPushButton:pressed { background-color: rgb(214, 214, 214); }"));
    m_pBtnChatMore->setFocusPolicy(Qt::NoFocus);
    // Nothing to page through before a conversation is shown.
    m_pBtnChatMore->hide();
    connect(m_pBtnChatMore, &QPushButton::clicked, this, &CMainForm::SlotChatMore);

    m_pChatTopImage = new QLabel(m_pChatContent);
    m_pChatTopImage->setGeometry(0, 0, 400, 83);
    m_pChatTopImage->setPixmap(FilePicture(QStringLiteral("Resources/ChatTopBg.PNG")));

    m_pChatAvatar = new QLabel(m_pChatContent);
    m_pChatAvatar->setGeometry(0, 0, 77, 68);

    m_nChatNextIndex = 0;
    m_nChatNextY = kChatFirstY;
}

void CMainForm::ResetChatView()
{
    // A layout still running sees the new generation and stops.
    ++m_nChatGeneration;
    m_vecChatItems.clear();
    for (CChatCell* cell : qAsConst(m_listChatCells))
        cell->hide();
    if (m_pBtnChatMore)
        m_pBtnChatMore->hide();
    m_nChatNextIndex = 0;
    m_nChatNextY = kChatFirstY;
}

void CMainForm::ChatTabelViewItem(QTableWidgetItem* pItem)
{
    // While the backup is being read the reader's lists are being rebuilt.
    if (!pItem || m_bPrivacyReading || !m_pBackupReader)
        return;
    m_bChatLoading = true;
    ResetChatView();

    QTableWidgetItem* keyItem = ui.frame_PrivacyMessageTableWidget->item(pItem->row(), 2);
    const QStringList key = keyItem ? keyItem->text().split(QLatin1Char('|')) : QStringList();
    bool ok = false;
    const int position = key.size() == 2 ? key.at(1).toInt(&ok) : -1;
    PRMessageNode* node = nullptr;
    bool withPicture = false;
    if (ok && key.at(0) == QLatin1String("0")) {
        const QList<PRMessageNode*>* list = m_pBackupReader->GetConversationList();
        if (list && position >= 0 && position < list->size())
            node = list->at(position);
        withPicture = true;
    } else if (ok && key.at(0) == QLatin1String("1")) {
        if (position >= 0 && position < m_vecMessageNodes.size())
            node = m_vecMessageNodes.at(position);
    }
    if (node) {
        m_vecChatItems = node->GetItems();
        if (withPicture) {
            QImage picture = node->GetImage() ? *node->GetImage() : QImage();
            if (picture.isNull())
                picture = FilePicture(QStringLiteral("Skin/ContactIcon.PNG"), "ContactIcon.PNG").toImage();
            if (!picture.isNull())
                m_pChatAvatar->setPixmap(
                    QPixmap::fromImage(picture.scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            m_pChatAvatar->setGeometry(10, 0, 77, 68);
        }
        m_nChatNextY = kChatFirstY;
        loadCell(kChatFirstY, 0);
        // A conversation opens at its start, not where the last one was
        // scrolled to.
        m_pChatScrollArea->verticalScrollBar()->setValue(0);
    }
    m_bChatLoading = false;
}

// The line above a bubble: its date and, for what someone else wrote, who
// that was (in a group chat every member's bubbles look alike), cut to
// leave the date in view. Cut in the middle: members' numbers often share
// their first digits, and the last ones tell them apart.
QString CMainForm::ChatCaption(const CChatCell* cell, const PRMessageItem* item)
{
    const QString date = QStringLiteral("  ") + item->GetDate();
    if (item->GetDirection() == QLatin1String("Send") || item->GetSender().isEmpty())
        return date;
    const QLabel* line = cell->Panel()->TimeLabel();
    const QFontMetrics metrics(line->font());
    const int room = line->width() - metrics.horizontalAdvance(QStringLiteral("  ") + date);
    return QStringLiteral("  ") + metrics.elidedText(item->GetSender(), Qt::ElideMiddle, qMax(0, room)) + date;
}

void CMainForm::loadCell(int iHeight, int nStartIndex)
{
    const quint64 generation = m_nChatGeneration;
    m_pBtnChatMore->hide();
    int y = iHeight;
    int shown = 0;
    for (int j = nStartIndex; j < m_vecChatItems.size(); ++j) {
        ++shown;
        QCoreApplication::processEvents();
        // Another conversation (or a new backup) replaced these messages
        // while events were processed; its own layout takes over.
        if (generation != m_nChatGeneration || m_bClosing)
            return;
        const PRMessageItem* item = m_vecChatItems.at(j);
        if (item) {
            CChatCell* cell = nullptr;
            if (j < m_listChatCells.size()) {
                cell = m_listChatCells.at(j);
                cell->Clear();
            } else {
                cell = new CChatCell(m_pChatContent);
                m_listChatCells.append(cell);
            }
            cell->SetSide(true);
            cell->setGeometry(0, y, 241, 100);
            cell->SetTime(ChatCaption(cell, item));
            // The sender whole, where the line has no room for it.
            cell->Panel()->TimeLabel()->setToolTip(item->GetDirection() == QLatin1String("Send") ? QString()
                                                                                                 : item->GetSender());
            if (item->GetDirection() == QLatin1String("Send")) {
                cell->SetSide(false);
                cell->SetAvatar(nullptr);
                cell->setGeometry(140, y, 241, 100);
            }
            cell->SetText(item->GetText());
            cell->show();
            y += cell->GetHeight() + 20;
        }
        if (shown == kChatPageSize && j < m_vecChatItems.size() - 1) {
            m_nChatNextIndex = j + 1;
            y += 50;
            m_pBtnChatMore->show();
            m_pBtnChatMore->raise();
            m_pBtnChatMore->move(4, y - 30);
            break;
        }
    }
    m_nChatNextY = y - 50;
    // At least as tall as what the scroll area shows, else as tall as the
    // page laid out: the scroll bar then reaches the last message.
    const int shownHeight = m_pChatScrollArea->height() - 2 * m_pChatScrollArea->frameWidth();
    m_pChatContent->setFixedHeight(qMax(y, shownHeight));
}

void CMainForm::SlotChatMore()
{
    loadCell(m_nChatNextY, m_nChatNextIndex);
}

void CMainForm::SMSAttachTabelViewItem(QTableWidgetItem* pItem)
{
    if (!pItem || m_bPrivacyReading || !m_pBackupReader)
        return;
    const int row = pItem->row();
    if (row < 0)
        return;
    const QList<PRItemNode*>* list = m_pBackupReader->GetAttachmentList();
    if (!list || row >= list->size() || !list->at(row))
        return;
    const PRItemNode* node = list->at(row);

    // Decoded by the preview worker, straight to the preview size (an
    // attachment may be huge, or hostile): the window shows nothing until
    // its picture comes, and a later click wins.
    ui.lab_PrivacySMSAttachImage->clear();
    m_strAttachPreviewRelative = node->GetRelativePath();
    m_nAttachPreviewTicket = 0;
    if (!m_pPreviewCopyThread)
        return;
    CPreviewCopyThread::Job job;
    job.ticket = ++m_nPreviewTickets;
    job.localPath = node->GetFilePath();
    job.boxWidth = 240;
    job.boxHeight = 180;
    m_nAttachPreviewTicket = job.ticket;
    m_pPreviewCopyThread->Post(std::move(job));
}

void CMainForm::ShowAttachmentPreview(const QImage& image, const QString& strNote)
{
    m_nAttachPreviewTicket = 0;
    if (!image.isNull()) {
        ui.lab_PrivacySMSAttachImage->setPixmap(
            QPixmap::fromImage(image.scaled(240, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        return;
    }
    // A picture that gave none (a HEIC photo) says so; anything else shows
    // the mark of its kind.
    if (!strNote.isEmpty()) {
        ui.lab_PrivacySMSAttachImage->setWordWrap(true);
        ui.lab_PrivacySMSAttachImage->setAlignment(Qt::AlignCenter);
        ui.lab_PrivacySMSAttachImage->setText(strNote);
        return;
    }
    static const char* const kMediaMarks[] = {"mov", "aac", "m4a", "mp3", "mp4", "aiff", "wav"};
    bool media = false;
    for (const char* mark : kMediaMarks)
        media = media || m_strAttachPreviewRelative.contains(QLatin1String(mark), Qt::CaseInsensitive);
    ui.lab_PrivacySMSAttachImage->setPixmap(
        FilePicture(media ? QStringLiteral("Skin/videoImg.PNG") : QStringLiteral("Skin/documentImg.PNG")));
}

// ---- Backup page (no control of the window leads to it)

void CMainForm::InitBackupPanel()
{
    CAppHelper* helper = CAppHelper::Instance();
    auto captionLook = [helper](QLabel* label) {
        label->setFont(helper->SharedFont(false, 10));
        label->setPalette(helper->SharedTextPalette(131, 143, 166));
    };

    m_pBackupPanel = new QLabel(this);
    m_pBackupPanel->setGeometry(215, 94, 819, 540);
    auto* background = new QLabel(m_pBackupPanel);
    background->setGeometry(0, 0, 819, 540);
    background->setPixmap(QPixmap(QStringLiteral(":/Skin/BackupDeviceBG.PNG")));

    m_pBackupStartView = new QLabel(m_pBackupPanel);
    m_pBackupStartView->setGeometry(0, 0, 819, 540);
    auto* location = new QLabel(m_pBackupStartView);
    location->setGeometry(100, 490, 100, 30);
    location->setText(tr("Backup Location: "));
    captionLook(location);
    m_strBackupRootPath = m_pBackupReader ? m_pBackupReader->GetBackupRootPath() : QString();
    auto* line = new QLineEdit(m_pBackupStartView);
    line->setGeometry(203, 494, 332, 25);
    line->setFont(helper->MakeTahomaFont(false, 9));
    line->setText(m_strBackupRootPath);
    line->setReadOnly(true);
    m_pBtnBackup = new CommonButton(11, m_pBackupStartView, QString(), 90, 30);
    m_pBtnBackup->setGeometry(550, 492, 90, 30);
    connect(m_pBtnBackup, &QPushButton::clicked, this, &CMainForm::ResoneBackup);

    m_pBackupProgressView = new QLabel(m_pBackupPanel);
    m_pBackupProgressView->setGeometry(0, 0, 819, 540);
    m_pBackupProgressView->hide();
    m_pBackupProgressBar = new UFProgress(550, 11, m_pBackupProgressView);
    m_pBackupProgressBar->setGeometry(100, 510, 550, 30);
    m_pLabelBackupProgress = new QLabel(m_pBackupProgressView);
    m_pLabelBackupProgress->setGeometry(100, 484, 300, 30);
    m_pLabelBackupProgress->setTextFormat(Qt::PlainText); // it carries the device's name
    captionLook(m_pLabelBackupProgress);

    m_pBackupTimer = new QTimer(this);
    connect(m_pBackupTimer, &QTimer::timeout, this, &CMainForm::ResponeBackupTimeout);

    m_pBackupFinishView = new QLabel(m_pBackupPanel);
    m_pBackupFinishView->setGeometry(0, 0, 819, 540);
    m_pBackupFinishView->hide();
    auto* finishPicture = new QLabel(m_pBackupFinishView);
    finishPicture->setGeometry(80, 484, 44, 44);
    finishPicture->setPixmap(QPixmap(QStringLiteral(":/Skin/BackupDeviceFinish.PNG")));
    auto* finishText = new QLabel(m_pBackupFinishView);
    finishText->setGeometry(140, 480, 400, 40);
    finishText->setText(tr("The backup is complete, you can view the backup files by clicking the ") +
                        QStringLiteral("\"Browse Backup\"") + tr(" button."));
    captionLook(finishText);
    finishText->setWordWrap(true);
    auto* browse = new CommonButton(12, m_pBackupFinishView, QString(), 122, 28);
    browse->setGeometry(550, 492, 90, 30);
    connect(browse, &QPushButton::clicked, this, &CMainForm::ResoneBackupFinish);
}

void CMainForm::ResoneBackup()
{
    if (m_strDeviceUDID.isEmpty() || m_pBackupPageThread)
        return;
    m_dBackupProgress = 0;
    // The window is its parent, so closing the window waits for the backup.
    auto* thread = new CBackupThread(this);
    m_strBackupPageFolder = thread->PrepareBackup(m_strBackupRootPath, m_strDeviceUDID);
    thread->SetLongOptions(false);
    connect(thread, &CBackupThread::signalFinish, this, &CMainForm::ResponeBackupPanel_BackupFinish);
    m_pBackupPageThread = thread;
    thread->start(QThread::InheritPriority);
    if (m_pBackupTimer)
        m_pBackupTimer->start(1000);
    if (m_pLabelBackupProgress)
        m_pLabelBackupProgress->setText(QStringLiteral("Backup ") + m_strDeviceName + QStringLiteral("'s Device"));
    if (m_pBackupFinishView)
        m_pBackupFinishView->hide();
    if (m_pBackupProgressView)
        m_pBackupProgressView->show();
    if (m_pBackupStartView)
        m_pBackupStartView->hide();
}

void CMainForm::ResponeBackupPanel_BackupFinish()
{
    auto* thread = qobject_cast<CBackupThread*>(sender());
    if (!thread)
        thread = m_pBackupPageThread;
    if (!thread || thread != m_pBackupPageThread)
        return;
    m_pBackupPageThread = nullptr;
    thread->wait();
    if (m_pBackupTimer)
        m_pBackupTimer->stop();
    if (m_pBackupProgressView)
        m_pBackupProgressView->hide();
    if (thread->IsSucceeded()) {
        if (m_pBackupProgressBar)
            m_pBackupProgressBar->SetValue(100);
        if (m_pBackupFinishView)
            m_pBackupFinishView->show();
        return;
    }
    if (m_pBackupStartView)
        m_pBackupStartView->show();
    if (!m_bClosing)
        Prompt()->Warn(this, tr("Tarnwick"), tr("The device could not be backed up."));
}

void CMainForm::ResponeBackupTimeout()
{
    const double p = m_dBackupProgress;
    double step = 3;
    if (p > 30 && p < 50)
        step = 1;
    else if (p >= 50 && p < 70)
        step = 0.7;
    else if (p >= 70 && p < 80)
        step = 0.4;
    else if (p >= 80 && p < 99)
        step = 0.1;
    m_dBackupProgress = qMin(p + step, 99.0);
    if (m_pBackupProgressBar)
        m_pBackupProgressBar->SetValue(int(m_dBackupProgress));
}

void CMainForm::ResoneBackupFinish()
{
    // The folder the backup page's backup was written to.
    const QString folder = m_strBackupPageFolder.isEmpty() ? m_strBackupRootPath + QLatin1Char('/') + m_strDeviceUDID
                                                           : m_strBackupPageFolder;
    Q_UNUSED(folder);
}

void CMainForm::ResponeScanTimeout()
{
    const double p = m_dScanProgress;
    double step = 0.01;
    if (p <= 30)
        step = 0.6;
    else if (p <= 50)
        step = 0.2;
    else if (p <= 70)
        step = 0.1;
    else if (p <= 90)
        step = 0.04;
    m_dScanProgress = p + step;
    if (m_pScanProgressBar)
        m_pScanProgressBar->SetValue(int(m_dScanProgress));
}

void ShowRestoreRecovery(QWidget* window, tw::CRestoreRecovery* recovery)
{
    const QPointer<QWidget> shown(window);
    auto show = [shown, recovery] {
        if (!shown || recovery->IsSucceeded())
            return;
        Prompt()->Warn(shown, QCoreApplication::translate("CMainForm", "Tarnwick"),
                       QCoreApplication::translate("CMainForm", "A restore to a device that was cut short could not be "
                                                                "finished or undone at the start:")
                           + QStringLiteral("\n") + recovery->GetErrorText());
    };
    if (recovery->IsFinished())
        show();
    else
        QObject::connect(recovery, &tw::CRestoreRecovery::finished, window, show);
}

} // namespace amd
