// A machine without the mobile-device library: the program starts, never
// hears of a device and nothing crashes.
#include <QtTest>

#include "tests/support/Waits.h"
#include "device/AfcService.h"
#include "device/AppService.h"
#include "device/BaseInfo.h"
#include "device/DeviceCallBack.h"
#include "device/PlatformLibraries.h"
#include "platform/devimage/DeviceImage.h"
#include "TestSupport.h"

using namespace amd;

class TestDeviceMissing : public QObject {
    Q_OBJECT
private slots:
    void noLibraryNoDevice();
};

void TestDeviceMissing::noLibraryNoDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString devices = dir.path() + "/devices";
    twtest::WriteRegistry(dir.path(), devices, dir.path() + "/no-such/libMobileDevice.so");
    twdev::DeviceImage image = twdev::DeviceImage::Create(devices, "phone");
    QVERIFY(image.Attach());

    CDeviceCallBack callBack;
    QSignalSpy connects(&callBack, &CDeviceCallBack::signalDeviceConnect);
    CInitItunesThread* loader = new CInitItunesThread(nullptr);
    loader->SetDeviceCallBack(&callBack);
    loader->start(QThread::InheritPriority);
    QVERIFY(loader->wait(twtest::kEventMs));
    delete loader;

    QVERIFY(IsCoreFoundationBound());
    QVERIFY(!IsMobileDeviceBound());
    QCOMPARE(LoadMobileDevice(), -1);

    // Even when the library is in the process (another component loaded
    // it), nothing was subscribed, so a scan reports nothing to us.
    void* md = dlopen(twtest::LibraryPath("libMobileDevice.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY(md);
    auto rescan = reinterpret_cast<TwSimRescanNow_t>(dlsym(md, "TwSimRescanNow"));
    QVERIFY(rescan);
    QCOMPARE(rescan(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(connects.count(), 0);
    QCOMPARE(DeviceManager::Instance()->Count(), 0);

    // Services fail cleanly: no device, no platform call.
    twtest::StdoutCapture capture;
    AfcService afc;
    QCOMPARE(afc.Init(0), 1);
    QVERIFY(!afc.ListDirectory("/"));
    QVERIFY(!afc.FileInfo("/"));
    QCOMPARE(afc.CopyToLocal("/a", QFile::encodeName(dir.path() + "/a").constData()), 1);
    QVERIFY(afc.RemovePath("/a") != 0);
    AppService apps;
    QCOMPARE(apps.Init(0), 1);
    QCOMPARE(apps.Uninstall(ConstString("com.example.x")), 1);
    AppRecord* head = apps.AppList();
    QVERIFY(head->m_pNext == head);
    FreeAppList(head);
    const QByteArray out = capture.Stop();
    QVERIFY2(out.contains("* Invalid device init\n"), out.constData());
    QVERIFY(!QFile::exists(dir.path() + "/a"));
}

QTEST_GUILESS_MAIN(TestDeviceMissing)
#include "tst_device_missing.moc"
