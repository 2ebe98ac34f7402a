// Helpers shared by the device-layer tests: a registry file of our own and
// capture of what the device layer prints on standard output.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include "platform/registry/Registry.h"
#include "tests/support/TestDevices.h"

namespace twtest {

// Writes a registry file into folder and points the registry module at it.
// mobileDeviceKey picks where the library paths go: "Shared" or the parent key.
// Without mobileDeviceLib: the library under test (TestDevices.h).
inline QString WriteRegistry(const QString& folder, const QString& devicesDir, const QString& mobileDeviceLib,
                             bool underShared = true)
{
    const QString lib = QDir::cleanPath(QString::fromStdString(twreg::ExecutableDir()) + "../lib") + "/";
    if (mobileDeviceLib.isEmpty() && UsbDevices() && !TestDeviceServer::Get().Serve(devicesDir)) return QString();
    const QString md = mobileDeviceLib.isEmpty() ? lib + MobileDeviceLibraryName() : mobileDeviceLib;
    const QString mdKey = underShared ? "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared"
                                      : "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support";
    QString text;
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\n";
    text += "InstallDir=" + lib + "\n";
    text += "[HKEY_LOCAL_MACHINE\\" + mdKey + "]\n";
    text += "iTunesMobileDeviceDLL=" + md + "\n";
    text += "AirTrafficHostDLL=" + lib + "libAirTrafficHost.so\n";
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Simulator]\n";
    text += "DevicesDir=" + devicesDir + "\n";
    const QString file = folder + "/registry.ini";
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    out.write(text.toUtf8());
    out.close();
    qputenv("TARNWICK_REGISTRY", QFile::encodeName(file));
    twreg::Reload();
    return file;
}

inline std::string LibraryPath(const char* name)
{
    return QFile::encodeName(QDir::cleanPath(QString::fromStdString(twreg::ExecutableDir()) + "../lib/" + name))
        .toStdString();
}

// An export of an already loaded platform library (diagnostics), or null.
inline void* PlatformSymbol(const char* library, const char* symbol)
{
    void* handle = dlopen(LibraryPath(library).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* address = dlsym(handle, symbol);
    dlclose(handle);
    return address;
}

// Captures standard output (the device layer's "* " lines) while alive.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    ~StdoutCapture() { Stop(); }
    QByteArray Stop()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            dup2(m_saved, fileno(stdout));
            close(m_saved);
            m_saved = -1;
            QFile in(m_file.fileName());
            if (in.open(QIODevice::ReadOnly)) m_text = in.readAll();
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_text;
};

}  // namespace twtest
