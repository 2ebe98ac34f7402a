/*
 * Turns registry events into Qt signals and, on its own thread, loads the platform libraries and
 * subscribes to device notifications.
 */
#include "device/DeviceCallBack.h"

#include "device/PlatformLibraries.h"

namespace amd {

// It has no parent, so whoever creates it must delete it.
CDeviceCallBack::CDeviceCallBack() : QObject(nullptr) {}
CDeviceCallBack::~CDeviceCallBack() = default;

void CDeviceCallBack::OnDeviceAttached(int nIndex)
{
    // Emitted on the notification thread that called the listener.
    emit signalDeviceConnect(nIndex);
}

void CDeviceCallBack::OnDeviceDetached(int nIndex)
{
    emit signalDeviceDisconnect(nIndex);
}

void CDeviceCallBack::OnDeviceServiceChanged(bool missing)
{
    emit signalDeviceServiceChanged(missing);
}

// The parent argument is ignored; the thread is created without one.
CInitItunesThread::CInitItunesThread(QObject* /*parent*/) : QThread(nullptr) {}
CInitItunesThread::~CInitItunesThread() = default;

void CInitItunesThread::run()
{
    LoadCoreFoundation();
    LoadMobileDevice();
    LoadAirTrafficHost();
    DeviceManager* manager = DeviceManager::Instance();
    // The listener is set before subscribing, so the first notifications already reach it. It is
    // null if SetDeviceCallBack was never called.
    manager->SetNotify(m_pCallBack);
    // With either library unbound there is no subscription and no message.
    if (IsCoreFoundationBound() && IsMobileDeviceBound()) manager->Subscribe();
}

}  // namespace amd
