// Measures, on a simulated device: copying one large file to the PC and back
// through the file service, and a System Cleaner scan over many small files.
//
//   build/bin/bench_transfer [megabytes=256] [files=5000]
#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/DeviceCallBack.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"
#include "workers/ScanSystemCleanThread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Polls the condition while running the Qt event loop, so queued signals reach their lambdas on
// this thread; gives false once more than timeoutMs have passed, and true at once if the condition
// already holds.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void Report(const char* what, qint64 ms, double amount, const char* unit)
{
    // An elapsed time of 0 ms counts as 1 ms, so the rate never divides by zero: 256 MB in 0 ms
    // prints 256000.0 MB/s.
    const double seconds = ms > 0 ? ms / 1000.0 : 0.001;
    std::printf("%-34s %8lld ms  %10.1f %s/s\n", what, static_cast<long long>(ms), amount / seconds, unit);
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets QApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int files = argc > 2 ? QByteArray(argv[2]).toInt() : 5000;

    QTemporaryDir tmp;
    const QString devices = tmp.filePath("devices");
    QDir().mkpath(devices);
    // The registry file names the temporary devices folder and is exported through the environment
    // before Reload reads it.
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(twdev::WriteRegistryFile(tmp.filePath("registry.ini"), devices)));
    twreg::Reload();
    CAppHelper::Instance();

    twdev::DeviceImage image = twdev::DeviceImage::Create(devices, "bench");
    // One 1 MiB block written megabytes times, so the big file holds exactly megabytes MiB.
    QByteArray block(1 << 20, 'x');
    {
        QFile big(image.HostPath("/Downloads/big.bin"));
        QDir().mkpath(QFileInfo(big.fileName()).path());
        if (!big.open(QIODevice::WriteOnly)) return 1;
        for (qint64 i = 0; i < megabytes; ++i) big.write(block);
    }
    // Small files go 100 to a folder: i=250 becomes /general_storage/d2/f250.bin.
    for (int i = 0; i < files; ++i)
        image.AddFile(QStringLiteral("/general_storage/d%1/f%2.bin").arg(i / 100).arg(i), QByteArray(512, 'y'));

    auto* callBack = new amd::CDeviceCallBack();
    int index = -1;
    // index stays -1 until the callback reports a device, which is what the wait below checks for.
    QObject::connect(callBack, &amd::CDeviceCallBack::signalDeviceConnect, &app, [&index](int n) { index = n; });
    auto* loader = new amd::CInitItunesThread();
    loader->SetDeviceCallBack(callBack);
    loader->start();
    loader->wait();
    image.Attach();
    if (!WaitFor([&index] { return index >= 0; }, 20000)) {
        std::fprintf(stderr, "device not reported\n");
        return 1;
    }

    amd::AfcService afc;
    if (afc.Init(index) != 0) return 1;
    QElapsedTimer timer;
    const QString local = tmp.filePath("big.bin");
    timer.start();
    int rc = afc.CopyToLocal(QStringLiteral("/Downloads/big.bin"), local);
    Report("copy to PC", timer.elapsed(), double(megabytes), "MB");
    timer.restart();
    // Both copies' results are ORed, so a failure of either is reported once, without telling
    // which.
    rc |= afc.CopyToDevice(local, QStringLiteral("/Downloads/big2.bin"));
    Report("copy to device", timer.elapsed(), double(megabytes), "MB");
    if (rc != 0) std::fprintf(stderr, "a copy failed (%d)\n", rc);

    amd::CScanSystemCleanThread scan;
    int found = 0;
    bool finished = false;
    QObject::connect(&scan, &amd::CScanSystemCleanThread::signalSystemCleanNode, &app,
                     [&found](SystemCleanAllFileInfo* info, int) { ++found; delete info; });
    QObject::connect(&scan, &amd::CScanSystemCleanThread::signalSystemCleanFinish, &app, [&finished] { finished = true; });
    scan.SetDeviceIndex(index);
    scan.SetScanFlags(false, false, true, false, false);
    timer.restart();
    scan.start();
    // A timeout here is not treated as failure: the rate uses whatever count arrived, and wait
    // then joins the thread before the image is detached.
    WaitFor([&finished] { return finished; }, 600000);
    Report("System Cleaner scan (files)", timer.elapsed(), double(found), "files");
    scan.wait();
    image.Detach();
    // Exit code 2 means the scan counted a different number of files than were created; setup
    // failures exit with 1.
    return found == files ? 0 : 2;
}
