// Shared set-up of the worker tests: one registry file and devices folder per
// test process, the platform libraries bound once through the library-loading
// thread, and helpers to attach a fresh device image and wait for its index.
#pragma once

#include "tests/support/Waits.h"
#include "app/AppHelper.h"
#include "device/AfcService.h"
#include "device/DeviceCallBack.h"
#include "device/DeviceManager.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestDevices.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace wt {

class Env {
public:
    static Env& Get()
    {
        static Env* env = new Env; // lives to the end of the process, like the device callback
        return *env;
    }

    bool ok() const { return m_ok; }
    QString devicesDir() const { return m_tmp.filePath("devices"); }
    QString scratch(const QString& name) const { return m_tmp.filePath(name); }
    amd::CDeviceCallBack* callBack() { return m_callBack; }

    // A fresh image with the given name (detached until Attach).
    twdev::DeviceImage NewImage(const QString& name)
    {
        return twdev::DeviceImage::Create(devicesDir(), name);
    }

    // Attaches the image and returns the index the registry gave it, or -1.
    int Attach(twdev::DeviceImage& img)
    {
        int index = -1;
        QObject ctx; // lives on this thread: the signal arrives queued
        QObject::connect(m_callBack, &amd::CDeviceCallBack::signalDeviceConnect, &ctx,
                         [&index](int n) { index = n; });
        if (!img.Attach())
            return -1;
        m_attached.append(img.Path());
        WaitFor([&index] { return index >= 0; });
        return index;
    }

    bool Detach(twdev::DeviceImage& img)
    {
        bool gone = false;
        QObject ctx;
        QObject::connect(m_callBack, &amd::CDeviceCallBack::signalDeviceDisconnect, &ctx, [&gone](int) { gone = true; });
        if (!img.Detach())
            return false;
        return WaitFor([&gone] { return gone; });
    }

    // Detaches whatever a test left attached (a failed check skips its own
    // detach), so the next test starts from no device.
    void DetachAll()
    {
        for (const QString& path : m_attached) {
            twdev::DeviceImage img(path);
            if (img.IsValid() && img.IsAttached())
                Detach(img);
        }
        m_attached.clear();
    }

    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = twtest::kEventMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }

private:
    Env()
    {
        m_ok = m_tmp.isValid() && QDir().mkpath(devicesDir());
        const QString ini = twtest::WriteTestRegistry(m_tmp.filePath("registry.ini"), devicesDir());
        m_ok = m_ok && !ini.isEmpty();
        qputenv("TARNWICK_REGISTRY", QFile::encodeName(ini));
        twreg::Reload();
        CAppHelper::Instance(); // made on the GUI thread, before any worker
        m_callBack = new amd::CDeviceCallBack();
        auto* loader = new amd::CInitItunesThread();
        loader->SetDeviceCallBack(m_callBack);
        loader->start();
        m_ok = m_ok && loader->wait(twtest::kEventMs);
    }

    QTemporaryDir m_tmp;
    QStringList m_attached;
    bool m_ok = false;
    amd::CDeviceCallBack* m_callBack = nullptr;
};

// Relative path -> contents of every file below root, and "dir" markers for
// folders (so empty folders count too).
inline QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        const QFileInfo fi(path);
        if (fi.isDir() && !fi.isSymLink()) {
            out.insert(rel + "/", "dir");
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out.insert(rel, f.readAll());
        }
    }
    return out;
}

// The window's wait: start, then process events and look at done until set.
template <typename Thread>
inline bool RunAndWait(Thread& thread, int timeoutMs = twtest::kEventMs)
{
    thread.start(QThread::InheritPriority);
    QElapsedTimer timer;
    timer.start();
    while (!thread.IsDone()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return thread.wait(timeoutMs);
}

} // namespace wt
