// Attach, detach and the Device Status page.

#include "mainwindow/MainForm.h"

#include "backup/PrivacyCleanUpThread.h"
#include "mainwindow/MainFormIncludes.h"

#include "app/PrivateFolder.h"
#include "backup/PrivacyCleanUpThread.h"
#include "device/DeviceHandle.h"
#include "device/PlatformLibraries.h"

#include "platform/api/PhoneState.h"
#include "platform/common/DisplayName.h"

#include <QRegularExpression>
#include <QTimer>

namespace amd {

namespace {

// A lockdown value as text; empty when the device does not report it or
// reports something other than text.
QString ValueText(CFTypeRef value)
{
    const QString text = QString::fromStdString(CFStringToStdString(static_cast<CFStringRef>(value)));
    CFSafeRelease(value);
    return text;
}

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

const char kRestarting[] =
    "The restore succeeded: the iPhone restarts now and shows here again once it is back.";
// A phone restarts within moments of a restore; a detach long after it is
// the user's.
constexpr qint64 kRestartNoticeMs = 120000;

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

} // namespace

void CMainForm::ShowDeviceHint(const QString& text)
{
    if (m_strPlugHint.isNull()) {
        m_strPlugHint = ui.label_33->text();
        m_rectPlugHint = ui.label_33->geometry();
    }
    ui.label_33->setTextFormat(Qt::PlainText);
    ui.label_33->setWordWrap(true);
    ui.label_33->setText(text.isEmpty() ? m_strPlugHint : text);
    // A longer hint takes most of the page's width and two lines.
    const QRect& plain = m_rectPlugHint;
    ui.label_33->setGeometry(text.isEmpty() ? plain
                                            : QRect(plain.center().x() - 390, plain.y() - 5, 780, plain.height() * 2));
}

void CMainForm::CheckDeviceService()
{
    // Followed both ways: the text goes when usbmuxd answers again, and
    // never covers a phone that is shown or being waited for.
    const bool missing = DeviceManager::Instance()->DeviceServiceMissing();
    if (missing && DeviceManager::Instance()->Count() == 0)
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
        connect(m_pDeviceRetryTimer, &QTimer::timeout, this, [this] {
            const int index = m_nWaitingDeviceIndex;
            if (index >= 0 && DeviceManager::Instance()->FindEntry(index))
                DeviceConnect(index);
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
    if (m_bRereadingDevice || !m_spDeviceEntry || !m_strDeviceUDID.isEmpty())
        return;
    m_bRereadingDevice = true;
    const int index = m_spDeviceEntry->m_nIndex;
    const int ready = m_spDeviceEntry->m_pHandle ? m_spDeviceEntry->m_pHandle->CheckReady() : 0;
    if (ready == 0) {
        DeviceConnect(index);
    } else if (ready != kAMDDeviceDisconnectedError) {
        DeviceDisconnect(index);
        WaitForDevice(index, ready);
    }
    m_bRereadingDevice = false;
}

void CMainForm::DeviceConnect(int nDeviceIndex)
{
    std::shared_ptr<DeviceEntry> entry = DeviceManager::Instance()->FindEntry(nDeviceIndex);
    // A phone that cannot be read yet (it waits for its passcode or the
    // user's "Trust", or refuses a session) has nothing to show: the window
    // says why and asks it again until it can be read. usbmuxd's word that
    // the user tapped "Trust" also announces it anew.
    const int ready = entry && entry->m_pHandle ? entry->m_pHandle->CheckReady() : 0;
    if (ready != 0) {
        WaitForDevice(nDeviceIndex, ready);
        return;
    }
    if (m_nWaitingDeviceIndex == nDeviceIndex || !entry)
        StopWaitingForDevice();
    ShowDeviceHint(QString());
    ui.label_12->hide();
    ui.label_33->hide();
    m_nDeviceIndex = nDeviceIndex;

    if (!entry || !entry->m_pBaseInfo)
        return;

    UpdateDeviceUI(true);
    // Any loop or scan of the previous device is walking rows and records
    // that the resets below replace.
    ++m_nPageGeneration;
    ResetDiskManagerPage();
    ResetAppCleanerPage();
    ResetSystemCleanPage();
    ResetFindLargeFilesPage();
    ResetOneClickCopyMarks();
    m_bStop = false;
    m_spDeviceEntry = entry;
    LoadDeviceStatus(entry->m_pBaseInfo);
    const bool rereading = m_bRereadingDevice;
    m_bRereadingDevice = true;  // just read: showing the page reads nothing again
    ResponeTopBotton_DeviceStatus();
    m_bRereadingDevice = rereading;

    // Workers handed the previous service keep it alive until they let go.
    m_pAfcService = std::make_shared<AfcService>();
    if (m_mapUserDataItem)
        m_mapUserDataItem->clear();
    m_setUnhandledUserData.clear();
    m_pAfcService->Init(m_nDeviceIndex);
}

void CMainForm::DeviceDisconnect(int nDeviceIndex)
{
    if (nDeviceIndex == m_nWaitingDeviceIndex)
        StopWaitingForDevice();
    // A phone detaches right after it took a backup back, to restart: the
    // window says that the restore went well instead of asking for a phone.
    const bool running = m_pPrivacyCleanUpThread && m_pPrivacyCleanUpThread->IsRestored();
    const bool restarting = running || (m_timeRestored.isValid() && !m_timeRestored.hasExpired(kRestartNoticeMs));
    m_bRestartNoticed = running;
    m_timeRestored.invalidate();
    ShowDeviceHint(restarting ? QString::fromUtf8(kRestarting) : QString());
    ui.label_12->show();
    ui.label_33->show();
    UpdateDeviceUI(false);
    // The Privacy Clean page comes back at its start view, as after Back,
    // and the scan's backup of the device that went is no longer needed.
    ResetPrivacyViews();
    // A clean-up still backing the device up ends, and restores nothing.
    if (m_pPrivacyCleanUpThread)
        m_pPrivacyCleanUpThread->DeviceGone();
    DiscardPrivacyScanBackup();
    m_bStop = true;

    SetStopOnWorkers();
}

void CMainForm::LoadDeviceStatus(BaseInfo* pInfo)
{
    m_pDeviceInfo = pInfo;

    const QString name = QString::fromStdString(twname::ForDisplay(ValueText(pInfo->DeviceName()).toStdString()));
    ui.Frame_DeviceStatus_lblDeviceName->setText(name);
    const DiskUsage usage = pInfo->DiskUsage();
    CAppHelper* helper = CAppHelper::Instance();
    auto size = [helper](qint64 bytes) { return helper->SizeText(bytes > 0 ? quint64(bytes) : 0); };
    ui.Frame_DeviceStatus_Capacity->setText(size(usage.TotalDiskCapacity));

    const QString version = ValueText(pInfo->ProductVersion());
    ui.Frame_DeviceStatus_SoftwareVersion->setText(version);
    ui.Frame_DeviceStatus_SerialNumber->setText(ValueText(pInfo->SerialNumber()));
    ui.Frame_DeviceStatus_PhoneNumber->setText(ValueText(pInfo->PhoneNumber()));

    m_strDeviceUDID = ValueText(pInfo->UniqueDeviceId());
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
