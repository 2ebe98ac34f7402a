// Which mobile-device library a test runs on.
//
// By default the simulated library, which serves the device image folders
// itself. With TARNWICK_TEST_DEVICE=usb (the "_usb" variants CTest runs),
// the library on libimobiledevice, talking to our test device server
// (tests/testdevice) through a usbmuxd socket of this process: the server
// serves the same image folders, so a test's images, markers and
// assertions stay the same. The server runs once per test process and ends
// with it. See docs/test-device.md.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/Waits.h"
#include "platform/api/MobileDeviceApi.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>

namespace twtest {

inline bool UsbDevices()
{
    return qgetenv("TARNWICK_TEST_DEVICE") == "usb";
}

// The file name of the mobile-device library under test, in <exe>/../lib/.
inline QString MobileDeviceLibraryName()
{
    return UsbDevices() ? QStringLiteral("libMobileDeviceUsb.so") : QStringLiteral("libMobileDevice.so");
}

// The test device server for one devices folder.
class TestDeviceServer {
public:
    static TestDeviceServer& Get()
    {
        static auto* server = new TestDeviceServer;  // lives as long as the process, like the library's threads
        return *server;
    }

    // Starts serving devicesDir (once; a later folder replaces the first)
    // and points libusbmuxd at us. False when the server did not come up.
    // A running server is told to serve the later folder as a new one
    // would, which spares a test of many cases a start per case.
    bool Serve(const QString& devicesDir)
    {
        const QString folder = QDir(devicesDir).absolutePath();
        if (m_process.state() == QProcess::Running && folder == m_folder) return true;
        if (m_process.state() == QProcess::Running) {
            QDir().mkpath(folder);
            if (Ask({{QStringLiteral("MessageType"), QStringLiteral("TarnwickServe")},
                     {QStringLiteral("Devices"), folder}})) {
                m_folder = folder;
                return true;
            }
        }
        Stop();
        if (!m_socketDir.isValid()) return false;
        QDir().mkpath(folder);
        m_folder = folder;
        m_socket = m_socketDir.filePath(QStringLiteral("usbmuxd"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(TW_TEST_DEVICE_SERVER), QStringLiteral("--socket"), m_socket,
                         QStringLiteral("--devices"), folder});
        if (!m_process.waitForStarted(twtest::kEventMs)) return false;
        // It prints "ready" once its socket takes connections.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(twtest::kEventMs)) return false;
        }
        if (m_process.readLine().trimmed() != "ready") return false;
        qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(m_socket));
        return true;
    }

    // Makes the server look at the markers now instead of at its next poll;
    // it has sent its plug and unplug events when this returns.
    bool Rescan() { return Ask({{QStringLiteral("MessageType"), QStringLiteral("TarnwickRescan")}}); }

    // Stops the server's usbmuxd side as usbmuxd stopping does (its socket
    // and every connection through it go), or starts it again at the same
    // address; true once the socket is gone or takes connections again.
    bool SetDaemonRunning(bool running)
    {
        if (m_process.state() != QProcess::Running) return false;
        ::kill(pid_t(m_process.processId()), running ? SIGUSR2 : SIGUSR1);
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(kEventMs)) {
            if (Answers() == running) return true;
            ::usleep(20000);
        }
        return false;
    }

private:
    // Sends the server one request of ours; true once it answered that it
    // was done.
    bool Ask(const QVariantMap& request)
    {
        if (m_socket.isEmpty()) return false;
        int fd = -1;
        bool ok = Connect(&fd);
        if (fd < 0) return false;
        const QByteArray body = twdev::ToPlist(request);
        // usbmuxd's header: length, version 1, plist message 8, tag; little-endian.
        const uint32_t header[4] = {uint32_t(16 + body.size()), 1, 8, 1};
        ok = ok && ::send(fd, header, sizeof header, MSG_NOSIGNAL) == ssize_t(sizeof header) &&
             ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL) == ssize_t(body.size());
        uint32_t reply[4] = {};
        ok = ok && ::recv(fd, reply, sizeof reply, MSG_WAITALL) == ssize_t(sizeof reply) && reply[0] >= 16;
        if (ok) {
            QByteArray rest(int(reply[0] - 16), '\0');
            ok = ::recv(fd, rest.data(), size_t(rest.size()), MSG_WAITALL) == ssize_t(rest.size());
            bool parsed = false;
            const QVariant answer = twdev::FromPlist(rest, &parsed);
            ok = ok && parsed && answer.toMap().value(QStringLiteral("Number"), -1).toInt() == 0;
        }
        ::close(fd);
        return ok;
    }

    // Whether something takes connections on the socket.
    bool Answers() const
    {
        int fd = -1;
        const bool ok = Connect(&fd);
        if (fd >= 0) ::close(fd);
        return ok;
    }

    // Opens a socket in *fd (-1 when none could be made) and connects it
    // to the server's usbmuxd address.
    bool Connect(int* fd) const
    {
        *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (*fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_socket);
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        return ::connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess m_process;
    // A socket's path holds at most 107 bytes: the socket lies at the top of
    // the test's own folder, not below the folders a fixture nests in it,
    // so that a longer TMPDIR still leaves room.
    static QString SocketBase()
    {
        const QString root = QFile::decodeName(qgetenv("TARNWICK_TEST_ROOT"));
        return root.isEmpty() ? QDir::tempPath() : root;
    }
    QTemporaryDir m_socketDir{SocketBase() + QStringLiteral("/mux-XXXXXX")};
    QString m_folder;
    QString m_socket;
};

// The test registry of twdev::WriteRegistryFile, naming the library under
// test; on the usb variant the test device server starts serving devicesDir.
inline QString WriteTestRegistry(const QString& iniPath, const QString& devicesDir,
                                 const QString& platformBackupDir = QString())
{
    if (UsbDevices() && !TestDeviceServer::Get().Serve(devicesDir)) return QString();
    return twdev::WriteRegistryFile(iniPath, devicesDir, platformBackupDir, MobileDeviceLibraryName());
}

// Makes the library under test see attach and detach markers now (the
// simulator's rescan, or the test device server's); null when neither is
// there.
inline std::function<void()> DeviceRescanner()
{
    if (UsbDevices()) return [] { TestDeviceServer::Get().Rescan(); };
    const QByteArray lib =
        QFile::encodeName(QDir::cleanPath(QString::fromStdString(twreg::ExecutableDir()) + "../lib/libMobileDevice.so"));
    void* handle = dlopen(lib.constData(), RTLD_NOW | RTLD_NOLOAD);
    auto rescan = handle ? reinterpret_cast<TwSimRescanNow_t>(dlsym(handle, "TwSimRescanNow")) : nullptr;
    if (handle) dlclose(handle);
    if (!rescan) return nullptr;
    return [rescan] { rescan(); };
}

}  // namespace twtest
