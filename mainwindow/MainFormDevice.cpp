// Attach, detach and the Device Status page.

#include "mainwindow/MainForm.h"

#include "backup/PrivacyCleanUpThread.h"
#include "mainwindow/MainFormIncludes.h"

#include "app/PrivateFolder.h"
#include "app/SafePath.h"
#include "backup/BackupThread.h"
#include "backup/JobThread.h"
#include "backup/PrivacyCleanUpThread.h"
#include "device/DeviceHandle.h"
#include "device/PlatformLibraries.h"
#include "mainwindow/PhoneReader.h"

#include "platform/api/PhoneState.h"
#include "platform/common/DisplayName.h"

#include <QEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace amd {

namespace {

// Unique device ids are hex digits and dashes; anything else (a path
// separator, "..", spaces) must never become part of a PC path.
bool IsPlainDeviceId(const QString& id)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return plain.match(id).hasMatch();
}

const char kNoDeviceService[] =
    "usbmuxd does not answer, so no iPhone can be reached. Plug the iPhone in with its cable "
    "(usbmuxd starts by itself), or start it: sudo systemctl start usbmuxd";

const char kReading[] = "An iPhone is plugged in: reading it. It shows here in a moment.";

// The restart notice, by the phone's name: while its restore still runs
// (its outcome is not known yet), and once it succeeded.
const char kBeingRestored[] =
    "The cleaned backup is being restored to %1, which restarts once it has taken it back and shows here again "
    "once it is back.";
const char kRestarting[] = "The restore succeeded: %1 restarts now and shows here again once it is back.";
// A phone restarts within moments of a restore; a detach long after it is
// the user's. A notice stands no longer than that after the restore ended.
constexpr qint64 kRestartNoticeMs = 120000;
// The widest a phone's name is in the notice (its two lines hold the rest).
constexpr int kNoticeNameWidth = 300;

// How often a phone that cannot be read yet is asked again.
constexpr int kDeviceRetryMs = 1500;

// Disk figures come from the device: any of them may be negative or near
// the 64-bit limit. Sums and products are taken in 128 bits.
qint64 Used(qint64 capacity, qint64 available)
{
    return qMax<qint64>(capacity, 0) - qBound<qint64>(0, available, qMax<qint64>(capacity, 0));
}

int Share(qint64 part, __int128 whole, int scale)
{
    if (whole <= 0 || part <= 0)
        return 0;
    return int(qBound<__int128>(0, __int128(part) * scale / whole, scale));
}

// Keeps a one-line label's text within its width: a name too long for it
// ends in "…" at a letter's edge, again after every resize or font change,
// and the whole name is in the tooltip.
class ElideToWidth : public QObject {
public:
    static void Show(QLabel* label, const QString& text)
    {
        auto* elide = label->findChild<ElideToWidth*>(QString(), Qt::FindDirectChildrenOnly);
        if (!elide) {
            elide = new ElideToWidth(label);
            label->installEventFilter(elide);
        }
        elide->m_strFull = text;
        label->setToolTip(text);
        elide->Apply(label);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            Apply(static_cast<QLabel*>(watched));
        return false;
    }

private:
    explicit ElideToWidth(QLabel* label) : QObject(label) {}
    void Apply(QLabel* label) const
    {
        label->setText(label->fontMetrics().elidedText(m_strFull, Qt::ElideRight, label->contentsRect().width()));
    }
    QString m_strFull;
};

} // namespace

void CMainForm::ShowDeviceHint(const QString& text)
{
    if (m_strPlugHint.isNull()) {
        m_strPlugHint = ui.label_33->text();
        m_rectPlugHint = ui.label_33->geometry();
    }
    // Nothing else to say: a restart notice that stands, else the plain
    // request to plug a phone in.
    const QString shown = text.isEmpty() ? m_strRestartNotice : text;
    ui.label_33->setTextFormat(Qt::PlainText);
    ui.label_33->setWordWrap(true);
    ui.label_33->setText(shown.isEmpty() ? m_strPlugHint : shown);
    // A longer hint takes most of the page's width and two lines.
    const QRect& plain = m_rectPlugHint;
    ui.label_33->setGeometry(shown.isEmpty() ? plain
                                             : QRect(plain.center().x() - 390, plain.y() - 5, 780, plain.height() * 2));
}

void CMainForm::RaiseRestartNotice(const QString& strUDID, const QString& strName)
{
    // During its restore the outcome is not known yet; after it, only a
    // leave soon after the restore is its restart. Either way the leave
    // is the restart awaited: a later one is the user's.
    const bool restoring = m_pPrivacyCleanUpThread && !strUDID.isEmpty() && strUDID == m_strPrivacyDeviceUDID &&
                           m_pPrivacyCleanUpThread->IsRestoring();
    const bool restored = !strUDID.isEmpty() && strUDID == m_strRestoredUDID && m_timeRestored.isValid() &&
                          !m_timeRestored.hasExpired(kRestartNoticeMs);
    const qint64 left = restored ? kRestartNoticeMs - m_timeRestored.elapsed() : kRestartNoticeMs;
    if (!restoring && !restored)
        return;
    if (!m_pRestartNoticeTimer) {
        m_pRestartNoticeTimer = new QTimer(this);
        m_pRestartNoticeTimer->setSingleShot(true);
        connect(m_pRestartNoticeTimer, &QTimer::timeout, this, &CMainForm::EndRestartNotice);
    }
    m_strRestartUDID = strUDID;
    m_strRestartName = ui.label_33->fontMetrics().elidedText(strName, Qt::ElideRight, kNoticeNameWidth);
    m_strRestartNotice = QString::fromUtf8(restoring ? kBeingRestored : kRestarting).arg(m_strRestartName);
    // A restore still running has no time yet: its end starts it.
    if (restoring)
        m_pRestartNoticeTimer->stop();
    else
        m_pRestartNoticeTimer->start(int(qMax<qint64>(left, 0)));
}

void CMainForm::RestoreEnded(const QString& strUDID, bool bRestored)
{
    // Still shown: its restart is awaited for a while.
    if (bRestored && PagesShow(m_privacyPhone)) {
        m_strRestoredUDID = strUDID;
        m_timeRestored.start();
    }
    if (strUDID.isEmpty() || strUDID != m_strRestartUDID)
        return;
    // It left during the restore: the notice now says how it ended.
    if (!bRestored) {
        EndRestartNotice();
        return;
    }
    const bool said = !PhoneShown() && ui.label_33->text() == m_strRestartNotice;
    m_strRestartNotice = QString::fromUtf8(kRestarting).arg(m_strRestartName);
    m_pRestartNoticeTimer->start(int(kRestartNoticeMs));
    if (said)
        ShowDeviceHint(QString());
}

void CMainForm::EndRestartNotice()
{
    const bool said = !m_strRestartNotice.isEmpty() && ui.label_33->text() == m_strRestartNotice;
    m_strRestartUDID.clear();
    m_strRestartName.clear();
    m_strRestartNotice.clear();
    if (m_pRestartNoticeTimer)
        m_pRestartNoticeTimer->stop();
    if (PhoneShown())
        return;
    if (said) {
        ShowDeviceHint(QString());
        CheckDeviceService();
    }
    // Whatever else is attached is read, as after any leave.
    if (m_nWaitingDeviceIndex < 0)
        ReadNextPhone(-1);
}

void CMainForm::CheckDeviceService()
{
    // Followed both ways: the text goes when usbmuxd answers again, and
    // never covers a phone that is shown or being waited for.
    const bool missing = DeviceManager::Instance()->DeviceServiceMissing();
    // A phone restarting after its restore is said first: usbmuxd may end
    // with the last phone and starts again when it is back.
    if (missing && DeviceManager::Instance()->Count() == 0 && m_strRestartNotice.isEmpty())
        ShowDeviceHint(QString::fromUtf8(kNoDeviceService));
    else if (!missing && ui.label_33->text() == QString::fromUtf8(kNoDeviceService))
        ShowDeviceHint(QString());
}

void CMainForm::WaitForDevice(int nDeviceIndex, int nReason)
{
    if (nReason == kAMDDeviceDisconnectedError)
        return;  // its detach is on its way
    m_nWaitingDeviceIndex = nDeviceIndex;
    const std::string code = QStringLiteral("0x%1").arg(uint(nReason), 8, 16, QLatin1Char('0')).toStdString();
    QString text = QString::fromStdString(twphone::StateText(nReason, "The iPhone", code));
    if (nReason == kAMDPairingDialogResponsePendingError)
        text += QStringLiteral(" It shows here as soon as it is trusted.");
    ShowDeviceHint(text);
    if (!m_pDeviceRetryTimer) {
        m_pDeviceRetryTimer = new QTimer(this);
        m_pDeviceRetryTimer->setSingleShot(true);
        // Asked again in turn with any other phone attached, so that one
        // that cannot be read keeps no readable one from showing.
        connect(m_pDeviceRetryTimer, &QTimer::timeout, this, [this] {
            if (m_nWaitingDeviceIndex >= 0)
                ReadNextPhone(m_nWaitingDeviceIndex);
        });
    }
    m_pDeviceRetryTimer->start(kDeviceRetryMs);
}

void CMainForm::StopWaitingForDevice()
{
    m_nWaitingDeviceIndex = -1;
    if (m_pDeviceRetryTimer)
        m_pDeviceRetryTimer->stop();
}

void CMainForm::RereadBlankDevice()
{
    // The phone was shown but its values could not be read (it locked
    // between the check and the reads): coming back to the page reads it
    // again, or says why it cannot.
    if (m_bRereadingDevice || !PhoneShown() || !m_strDeviceUDID.isEmpty() || StatusReadPending())
        return;
    StartStatusRead(m_nDeviceIndex);
}

void CMainForm::StopStatusReads()
{
    // Joined here, before anything a read uses goes with the window.
    if (m_pPhoneReader)
        m_pPhoneReader->Stop();
    m_statusReads.clear();
}

bool CMainForm::StatusReadPending(int nDeviceIndex) const
{
    for (const std::shared_ptr<CStatusRead>& read : m_statusReads)
        if (nDeviceIndex < 0 || read->m_nIndex == nDeviceIndex)
            return true;
    return false;
}

void CMainForm::StartStatusRead(int nDeviceIndex)
{
    std::shared_ptr<DeviceEntry> entry = DeviceManager::Instance()->FindEntry(nDeviceIndex);
    if (!entry || !entry->m_pBaseInfo || StatusReadPending(nDeviceIndex))
        return;
    auto read = std::make_shared<CStatusRead>(nDeviceIndex);
    read->m_spEntry = entry;
    read->m_spAfc = std::make_shared<AfcService>();
    if (!m_pPhoneReader)
        m_pPhoneReader = std::make_unique<CPhoneReader>(
            this, [this](const std::shared_ptr<CStatusRead>& ended) { StatusReadEnded(ended); });
    m_statusReads.push_back(read);
    // While nothing else is said about a phone, the line says that one is
    // being read rather than asking for one.
    if (!PhoneShown() && m_nWaitingDeviceIndex < 0)
        ShowDeviceHint(QString::fromUtf8(kReading));
    m_pPhoneReader->Read(read);
}

void CMainForm::PhoneIsSilent(int nDeviceIndex)
{
    // A shown phone read again cannot be used as it is.
    if (PhoneShown() && nDeviceIndex == m_nDeviceIndex)
        HideDevice();
    if (PhoneShown())
        return;
    WaitForDevice(nDeviceIndex, kAMDReadError);
    ShowDeviceHint(QString::fromStdString(twphone::SilentText("The iPhone")));
}

void CMainForm::StatusReadEnded(const std::shared_ptr<CStatusRead>& read)
{
    const auto it = std::find(m_statusReads.begin(), m_statusReads.end(), read);
    if (it == m_statusReads.end())
        return;  // the reads were stopped meanwhile
    m_statusReads.erase(it);
    const int index = read->m_nIndex;
    const bool attached = DeviceManager::Instance()->FindEntry(index) != nullptr;
    const DeviceStatus& status = read->m_status;
    if (!attached) {
        // It left while it was read: its detach found nothing to undo.
        if (!PhoneShown())
            ReadNextPhone(index);
        return;
    }
    if (status.silent) {
        // Past its bound: it is asked again shortly, in turn with any
        // other phone.
        PhoneIsSilent(index);
        return;
    }
    if (status.ready != 0) {
        if (PhoneShown() && index == m_nDeviceIndex)
            HideDevice();
        if (!PhoneShown())
            WaitForDevice(index, status.ready);
        return;
    }
    if (PhoneShown() && index != m_nDeviceIndex)
        return;  // another phone was shown meanwhile: this one does not replace it
    ShowDevice(read);
}

void CMainForm::ReadNextPhone(int nAfter)
{
    if (PhoneShown() || StatusReadPending())
        return;
    const std::vector<int> indices = DeviceManager::Instance()->Indices();
    if (indices.empty()) {
        StopWaitingForDevice();
        ShowDeviceHint(QString());
        CheckDeviceService();
        return;
    }
    auto next = std::upper_bound(indices.begin(), indices.end(), nAfter);
    StartStatusRead(next != indices.end() ? *next : indices.front());
}

void CMainForm::DeviceConnect(int nDeviceIndex)
{
    // One phone's events touch only that phone: while another one is
    // shown, a phone that comes or becomes trusted changes nothing; one
    // that comes while another is read is read right after it. usbmuxd's
    // word that the user tapped "Trust" announces a phone anew.
    if (PhoneShown() && nDeviceIndex != m_nDeviceIndex)
        return;
    StartStatusRead(nDeviceIndex);
}

void CMainForm::ShowDevice(const std::shared_ptr<CStatusRead>& read)
{
    const int nDeviceIndex = read->m_nIndex;
    const std::shared_ptr<DeviceEntry>& entry = read->m_spEntry;
    StopWaitingForDevice();
    m_nDeviceIndex = nDeviceIndex;
    // The restored phone is back: its notice is over. Another phone shown
    // meanwhile leaves it standing, for as long as it stands: once no phone
    // is shown again, the window says that the restored one restarts.
    if (!m_strRestartUDID.isEmpty() && QString::fromStdString(read->m_status.udid) == m_strRestartUDID)
        EndRestartNotice();
    ShowDeviceHint(QString());
    ui.label_12->hide();
    ui.label_33->hide();

    UpdateDeviceUI(true);
    ClearPagesOfPhone();
    m_bStop = false;
    m_spDeviceEntry = entry;
    LoadDeviceStatus(entry->m_pBaseInfo, read->m_status);
    const bool rereading = m_bRereadingDevice;
    m_bRereadingDevice = true;  // just read: showing the page reads nothing again
    ResponeTopBotton_DeviceStatus();
    m_bRereadingDevice = rereading;

    // Workers handed the previous service keep it alive until they let go.
    // The new one was bound to the device while it was read.
    m_pAfcService = read->m_spAfc;
}

void CMainForm::ClearPagesOfPhone()
{
    // Any job, loop or scan of the phone the pages showed is walking rows
    // and records that the resets below drop, or still has results to
    // bring: from now on they find that its phone is no longer shown.
    ++m_nShowing;
    ++m_nPageGeneration;
    ResetDiskManagerPage();
    ResetAppCleanerPage();
    ResetSystemCleanPage();
    ResetFindLargeFilesPage();
    ResetOneClickCopyMarks();
    // The Privacy Clean page back at its start view, as after Back; the
    // scan's backup of the phone is no longer needed.
    ResetPrivacyViews();
    DiscardPrivacyScanBackup();
    DropPrivacyScan();
}

CPageDisposer& CMainForm::Disposer()
{
    if (!m_pPageDisposer) {
        m_pPageDisposer = std::make_unique<CPageDisposer>();
        // The heap is given back once the scans and reads beside the window,
        // which take memory of it, have ended: the window's thread then
        // finds no part of the heap in use by another.
        m_pPageDisposer->SetBusy([this] {
            for (const QThread* scan : {static_cast<QThread*>(m_pScanDiskManagerThread),
                                        static_cast<QThread*>(m_pScanSystemCleanThread),
                                        static_cast<QThread*>(m_pScanFindFileLargerThread),
                                        static_cast<QThread*>(m_pScanAppCleanerThread),
                                        static_cast<QThread*>(m_pScanOneClickCopyThread)})
                if (scan && scan->isRunning())
                    return true;
            return IsUserDataWalkRunning() || m_bPrivacyReading || !m_pDocumentJobs->IsIdle();
        });
    }
    return *m_pPageDisposer;
}

bool CMainForm::PageRecordsFreed() const
{
    return !m_pPageDisposer || m_pPageDisposer->IsIdle();
}

QString CMainForm::PhoneGoneText(const JobPhone& phone) const
{
    const bool left = !phone.spEntry || DeviceManager::Instance()->HasLeft(phone.spEntry);
    return left ? tr("%1 was unplugged").arg(phone.strName) : tr("%1 can no longer be read").arg(phone.strName);
}

void CMainForm::DeviceDisconnect(int nDeviceIndex)
{
    if (nDeviceIndex == m_nWaitingDeviceIndex)
        StopWaitingForDevice();
    if (!PhoneShown() || nDeviceIndex != m_nDeviceIndex) {
        // Not the phone shown: nothing on the window is its. With nothing
        // shown, the next phone attached is read (or the window asks for one).
        if (!PhoneShown() && m_nWaitingDeviceIndex < 0)
            ReadNextPhone(nDeviceIndex);
        return;
    }
    // A phone detaches once it took a backup back, to restart: the window
    // says so instead of asking for a phone, until it is back.
    RaiseRestartNotice(m_strDeviceUDID, m_strDeviceName);
    HideDevice();
    // Another phone attached, and readable, takes its place, also while
    // the notice stands.
    ReadNextPhone(nDeviceIndex);
}

void CMainForm::HideDevice()
{
    m_nDeviceIndex = -1;
    ClearPagesOfPhone();
    // Its restart was awaited only while it was shown.
    m_strRestoredUDID.clear();
    ShowDeviceHint(QString());
    ui.label_12->show();
    ui.label_33->show();
    UpdateDeviceUI(false);
    // A clean-up still backing the device up ends, and restores nothing.
    if (m_pPrivacyCleanUpThread)
        m_pPrivacyCleanUpThread->DeviceGone();
    // A One-Click Copy of it cannot back it up any more.
    if (m_pOneClickCopyBackupThread)
        m_pOneClickCopyBackupThread->Stop();
    m_bStop = true;

    SetStopOnWorkers();
}

void CMainForm::LoadDeviceStatus(BaseInfo* pInfo, const DeviceStatus& status)
{
    m_pDeviceInfo = pInfo;

    // What the phone refused, did not send or sent as something other than
    // text is unknown, not blank.
    const QString unknown = QStringLiteral("Unknown");
    auto text = [&unknown](const std::string& value) {
        return value.empty() ? unknown : QString::fromStdString(value);
    };
    // The tools call a phone by the same rule.
    const QString name = QString::fromStdString(twname::PhoneName(status.name, status.udid));
    ui.Frame_DeviceStatus_lblDeviceName->setTextFormat(Qt::PlainText);
    ElideToWidth::Show(ui.Frame_DeviceStatus_lblDeviceName, name);
    const DiskUsage usage = status.usage.value_or(DiskUsage());
    m_shownDiskUsage = usage;
    CAppHelper* helper = CAppHelper::Instance();
    auto size = [&](qint64 bytes) {
        return status.usage ? helper->SizeText(bytes > 0 ? quint64(bytes) : 0) : unknown;
    };
    ui.Frame_DeviceStatus_Capacity->setText(size(usage.TotalDiskCapacity));

    const QString version = QString::fromStdString(status.version);
    ui.Frame_DeviceStatus_SoftwareVersion->setText(text(status.version));
    ui.Frame_DeviceStatus_SerialNumber->setText(text(status.serial));
    ui.Frame_DeviceStatus_PhoneNumber->setText(text(status.phone));

    m_strDeviceUDID = QString::fromStdString(status.udid);
    m_strDeviceName = name;
    m_strProductVersion = version;

    const qint64 userUsed = Used(usage.TotalDataCapacity, usage.TotalDataAvailable);
    const qint64 systemUsed = Used(usage.TotalSystemCapacity, usage.TotalSystemAvailable);
    DrawDiskUsageBar(userUsed, usage.AmountDataAvailable);

    ui.Frame_DeviceFreeStorage->setText(size(usage.TotalDataAvailable) + QStringLiteral(" Free"));
    ui.frame_DiskManager_iOSFree->setText(QStringLiteral("iOS Free: ") + size(usage.TotalSystemAvailable));
    ui.frame_DiskManager_UserFree->setText(QStringLiteral("User  Free: ") + size(usage.TotalDataAvailable));
    ui.frame_DiskManager_iOSUsed->setText(QStringLiteral("iOS Used: ") + size(systemUsed));
    ui.frame_DiskManager_UserUsed->setText(QStringLiteral("User Used: ") + size(userUsed));

    // A capacity that could not be read shows an empty bar.
    ui.frame_DiskManager_UserPartition->setValue(Share(userUsed, usage.TotalDataCapacity, 100));
    ui.frame_DiskManager_iOSPartition->setValue(Share(systemUsed, usage.TotalSystemCapacity, 100));

    MakeTempFolders();

    m_nWasteSize1 = 0;
    m_nWasteCount1 = 0;
    m_nWasteSize2 = 0;
    m_nWasteCount2 = 0;
    m_nWasteSize3 = 0;
    m_nWasteCount3 = 0;
}

// The device's own folders for previews, icons and copied device files:
// <temp>/Tarnwick/<unique id>/{Photo,App,Other}, private to the user. A
// unique id that is not a plain id gives no folders at all.
void CMainForm::MakeTempFolders()
{
    m_strTempPhotoDir.clear();
    m_strTempAppDir.clear();
    m_strTempOtherDir.clear();
    if (!IsPlainDeviceId(m_strDeviceUDID)) {
        std::printf("* Refusing device id for temporary folders\n");
        return;
    }
    const QString root = PrivateTempFolder(m_strDeviceUDID);
    if (root.isEmpty())
        return;
    const QString photo = root + QStringLiteral("/Photo");
    const QString app = root + QStringLiteral("/App");
    const QString other = root + QStringLiteral("/Other");
    if (MakePrivateFolder(photo))
        m_strTempPhotoDir = photo;
    if (MakePrivateFolder(app))
        m_strTempAppDir = app;
    if (MakePrivateFolder(other))
        m_strTempOtherDir = other;
}

void CMainForm::DrawDiskUsageBar(qint64 nUsed, qint64 nFree)
{
    const qint64 a = qMax<qint64>(nUsed, 0);
    const qint64 b = qMax<qint64>(nFree, 0);
    if (a == 0 && b == 0) {
        // A device that reports no data partition has no bar; the previous
        // device's bar must not stay on screen.
        ui.Frame_DeviceStatus_MusicProgress->hide();
        ui.Frame_DeviceStatus_UnuseProgress->hide();
        return;
    }
    const int wa = Share(a, __int128(a) + b, 705);
    const int wb = Share(b, __int128(a) + b, 705);
    ui.Frame_DeviceStatus_MusicProgress->setFixedSize(wa, 12);
    ui.Frame_DeviceStatus_MusicProgress->move(190, 360);
    ui.Frame_DeviceStatus_MusicProgress->show();
    ui.Frame_DeviceStatus_UnuseProgress->setFixedSize(wb, 12);
    ui.Frame_DeviceStatus_UnuseProgress->move(190 + wa, 360);
    ui.Frame_DeviceStatus_UnuseProgress->show();
}

} // namespace amd
