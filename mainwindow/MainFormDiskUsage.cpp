// A quick device check: the "app issues" summary, the fix that empties the
// caches, cookies and temporary folders of every user app, and the breakdown
// of the data partition from the device's asset metrics. Nothing in the
// window reaches these yet; they are kept ready for a way in.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"

#include "widgets/UFProgress.h"

#include <QTimer>

#include <limits>

namespace amd {

namespace {

// The number of a description line such as
//   "Photo_PhysicalSize" = <CFNumber 0x.. [0x..]>{value = +1000, type = kCFNumberSInt64Type}
// It starts two characters after "{value =" (a blank and the sign) and ends
// before ", type = "; anything that is not a number there counts as 0.
qint64 NumberOfLine(const QString& line)
{
    const int v = line.indexOf(QLatin1String("{value ="));
    const int t = line.indexOf(QLatin1String(", type = "));
    if (v < 0 || t < 0 || t - v - 10 <= 0)
        return 0;
    bool ok = false;
    const qint64 value = line.mid(v + 10, t - v - 10).toLongLong(&ok);
    return ok ? value : 0;
}

QStringList DescriptionLines(const std::string& description)
{
    return QString::fromStdString(description).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void CMainForm::ShowScanResult()
{
    // The widgets are made only by a way in that does not exist yet; the
    // summary fills those that are there.
    if (m_pScanTimer)
        m_pScanTimer->stop();
    if (m_pScanResultPanel)
        m_pScanResultPanel->show();
    if (m_pScanProgressBar)
        m_pScanProgressBar->hide();
    if (m_pScanActivityWidget)
        m_pScanActivityWidget->hide();

    const qint64 total = m_nWasteSize3 + m_nWasteSize2 + m_nWasteSize1;
    const int count = m_nWasteCount3 + m_nWasteCount2 + m_nWasteCount1;
    const QString size = CAppHelper::Instance()->SizeText(quint64(qMax<qint64>(total, 0)));
    if (m_pLblScanResult) {
        m_pLblScanResult->setText(
            QStringLiteral("<font color=\"#F9D039\">") + QString::number(count)
            + QStringLiteral("</font> app issues are affecting your iDevice system performance and wasting "
                             "<font color=\"#F9D039\">")
            + size
            + QStringLiteral("</font> disk space on your iDevice, Fix now to speed up and revive your iDevice."));
    }
    if (m_pLblWasteSummary) {
        m_pLblWasteSummary->setText(QStringLiteral("There is ") + size
                                    + QStringLiteral(" wasting in your iPhone Device. Free your space, will turn "
                                                     "up your iPhone speeds."));
    }
}

void CMainForm::ResponeFix()
{
    // The wait dialog is application-modal: no second action starts inside.
    CActionScope scope(this);
    if (!scope.IsFirst() || m_nDeviceIndex < 0)
        return;
    m_pWaitOper->show();
    // Every user app's folders are emptied on the folder worker: files go,
    // sub-folders are emptied but stay, and the folders themselves stay.
    CAppFolderCleanThread* cleaner = AppFolderCleaner();
    cleaner->SetDeviceIndex(m_nDeviceIndex);
    cleaner->SetApp(nullptr, QString());
    cleaner->SetFolders({QByteArrayLiteral("/Library/Cookies"), QByteArrayLiteral("/Library/Caches"),
                         QByteArrayLiteral("/tmp")});  // clears done and stop: last
    const FileLoopResult result = RunFolderWalk(cleaner, true, tr("The apps' caches, cookies and temporary files"));
    CloseWaitDialog();
    ReportFolderWalk(result, true);
}

qint64 CMainForm::GetPhysicalSize(const std::string& description)
{
    qint64 sum = 0;
    for (const QString& line : DescriptionLines(description)) {
        if (m_bStop)
            break;
        if (line.contains(QLatin1String("_PhysicalSize")))
            sum += NumberOfLine(line);
    }
    return sum;
}

qint64 CMainForm::GetPhysicalSizeByKey(const std::string& description, const QString& key)
{
    bool armed = false;
    for (const QString& line : DescriptionLines(description)) {
        if (m_bStop)
            break;
        if (line.contains(key))
            armed = true;
        if (armed && line.contains(QLatin1String("_PhysicalSize")))
            return NumberOfLine(line);
    }
    return 0;
}

void CMainForm::ResponeTimerDeivceInfo()
{
    if (!m_pDeviceInfo)
        return;
    // The figures the phone's status read gave, off the window's thread and
    // within its bound: the window never waits on the phone here.
    const amd::DiskUsage usage = m_shownDiskUsage;
    const qint64 available = usage.AmountDataAvailable;
    if (m_bStop)
        return;
    CFDictionaryRef metrics = m_pDeviceInfo->AssetMetrics();
    if (!metrics)
        return;
    if (m_pDeviceInfoTimer)
        m_pDeviceInfoTimer->stop();

    // The figures are the device's: sums are taken in 128 bits and brought
    // back into range.
    __int128 photo = 0, movie = 0, music = 0, app = 0, userData = 0;
    for (const auto& entry : CFDictionaryToMap(metrics)) {
        if (m_bStop)
            break;
        const std::string& key = entry.first;
        if (key == "Photo") {
            const std::string text = CFToStdString(entry.second);
            photo += GetPhysicalSizeByKey(text, QStringLiteral("CameraRoll"));
            photo += GetPhysicalSizeByKey(text, QStringLiteral("Photo"));
        } else if (key == "Application") {
            app = GetPhysicalSize(CFToStdString(entry.second));
        } else if (key == "Media") {
            const std::string text = CFToStdString(entry.second);
            movie += GetPhysicalSizeByKey(text, QStringLiteral("Movie"));
            music += GetPhysicalSizeByKey(text, QStringLiteral("Music"));
        } else if (key == "UserData") {
            userData = GetPhysicalSize(CFToStdString(entry.second));
        }
    }
    Q_UNUSED(userData);
    const __int128 other = __int128(usage.TotalDataCapacity) - usage.TotalDataAvailable - app - photo - movie - music;
    auto clamp = [](__int128 v) { return qint64(qBound<__int128>(0, v, std::numeric_limits<qint64>::max())); };
    UpdateDiskUsageDetail(clamp(music), clamp(photo), clamp(movie), clamp(app), clamp(other), available);
}

void CMainForm::UpdateDiskUsageDetail(qint64 nMusic, qint64 nPhoto, qint64 nMovie, qint64 nApp, qint64 nOther,
                                      qint64 nAvailable)
{
    // No widget shows the breakdown yet.
    Q_UNUSED(nMusic);
    Q_UNUSED(nPhoto);
    Q_UNUSED(nMovie);
    Q_UNUSED(nApp);
    Q_UNUSED(nOther);
    Q_UNUSED(nAvailable);
}

} // namespace amd
