// Attach and detach reach the window as Qt signals; the library-loading
// thread binds the platform libraries and subscribes.
#pragma once

#include <QObject>
#include <QThread>

#include "device/DeviceManager.h"

namespace amd {

// Emits its signals on the library's notification thread; connect them
// with automatic (hence queued) connections from the GUI thread.
class CDeviceCallBack : public QObject, public DeviceNotify {
    Q_OBJECT
public:
    CDeviceCallBack();
    ~CDeviceCallBack() override;

    void OnDeviceAttached(int nIndex) override;
    void OnDeviceDetached(int nIndex) override;
    void OnDeviceServiceChanged(bool missing) override;

signals:
    void signalDeviceConnect(int nIndex);
    void signalDeviceDisconnect(int nIndex);
    void signalDeviceServiceChanged(bool missing);
};

// Loads the three libraries, hands the callback to the registry and
// subscribes (only when the core-foundation and mobile-device libraries
// are bound). Failures are silent.
class CInitItunesThread : public QThread {
    Q_OBJECT
public:
    explicit CInitItunesThread(QObject* parent = nullptr);
    ~CInitItunesThread() override;

    void SetDeviceCallBack(CDeviceCallBack* callBack) { m_pCallBack = callBack; }

protected:
    void run() override;

private:
    CDeviceCallBack* m_pCallBack = nullptr;
};

}  // namespace amd
