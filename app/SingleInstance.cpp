#include "app/SingleInstance.h"

#include "app/PrivateFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw {

namespace {

// A folder that only this user can change: a folder of the user's own,
// writable by nobody else. Reached through links: a home or cache folder
// that leads elsewhere is the user's own setup, and what counts is the
// folder it leads to.
bool IsClosedToOthers(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's home as the password database names it: the same whatever
// HOME says. TARNWICK_ACCOUNT_HOME names another (every test runs with one
// of its own, as no test may touch the user's home).
QString AccountHome()
{
    const QString named = qEnvironmentVariable("TARNWICK_ACCOUNT_HOME");
    if (!named.isEmpty())
        return named;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QString();
    return QFile::decodeName(found->pw_dir);
}

// The word the lock's holder adds to its line once it is ending.
const char kEndingWord[] = "ending";
// How often a start waiting for an ending instance looks again.
constexpr int kLookEveryMs = 20;

bool HolderIsEnding(int fd)
{
    char line[64] = {};
    const ssize_t n = ::pread(fd, line, sizeof line - 1, 0);
    return n > 0 && QByteArray(line, int(n)).trimmed().endsWith(kEndingWord);
}

// The guard's private folder, empty when none can be had. One per user,
// fixed by the user id alone, wherever the program is started from (with
// XDG_RUNTIME_DIR or without, another HOME or cache folder, su, ssh, cron):
// "Tarnwick" in the cache folder of the account's home. The home and its
// cache folder are the user's own and closed to others' writes; the folder
// itself is never a link, and is made 0700.
QString GuardFolder()
{
    const QString home = AccountHome();
    if (!IsClosedToOthers(home))
        return QString();
    const QString cache = home + QStringLiteral("/.cache");
    ::mkdir(QFile::encodeName(cache).constData(), 0700);
    if (!IsClosedToOthers(cache))
        return QString();
    const QString folder = cache + QStringLiteral("/Tarnwick");
    return amd::MakePrivateFolder(folder) ? folder : QString();
}

// A socket's address; false when the path does not fit in one.
bool SocketAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray native = QFile::encodeName(path);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (native.isEmpty() || size_t(native.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, native.constData(), size_t(native.size()));
    return true;
}

// The process at the other end of a connected socket is this user's.
bool PeerIsOwnUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

}  // namespace

QString InstanceLockPath()
{
    const QString folder = GuardFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.lock");
}

QString InstanceSocketPath()
{
    const QString folder = GuardFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.sock");
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_fd >= 0) ::close(m_fd);
}

void SingleInstanceGuard::MarkEnding()
{
    if (m_fd < 0)
        return;
    // Longer than the line it replaces, written over it in one call: a
    // reader sees the one or the other.
    const QByteArray line = QByteArray::number(static_cast<qint64>(::getpid())) + ' ' + kEndingWord + '\n';
    ssize_t ignored = ::pwrite(m_fd, line.constData(), static_cast<size_t>(line.size()), 0);
    (void)ignored;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::Acquire(int endingWaitMs, const std::function<void()>& whileWaiting)
{
    const QString path = InstanceLockPath();
    if (path.isEmpty()) return Outcome::Unguarded;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::Unguarded;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Outcome::Unguarded;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0)
            break;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::Unguarded;
        }
        // Held by an instance that runs, or by one that is ending: that one
        // is gone in a moment.
        if (!HolderIsEnding(fd)) {
            ::close(fd);
            return Outcome::AlreadyRunning;
        }
        if (waited.elapsed() >= endingWaitMs) {
            ::close(fd);
            return Outcome::StillEnding;
        }
        if (whileWaiting)
            whileWaiting();
        ::usleep(kLookEveryMs * 1000);
    }
    // Who holds it, for a person (or a test) looking; the lock is what counts.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
        (void)ignored;
    }
    m_fd = fd;
    return Outcome::Acquired;
}

bool AskRunningInstanceForward(const QString& socketPath)
{
    sockaddr_un address;
    if (!SocketAddress(socketPath, &address))
        return false;
    // Only a socket of this user's own: another account's, or a link, is
    // not the running instance's.
    struct stat st {};
    if (::lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Never waits: a running instance takes the connection at once, and a
    // socket whose queue is full has nobody answering it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool asked = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       PeerIsOwnUser(fd);
    ::close(fd);
    return asked;
}

CComeForwardListener::CComeForwardListener(QObject* parent) : QObject(parent) {}

CComeForwardListener::~CComeForwardListener()
{
    Stop();
}

bool CComeForwardListener::Listen(const QString& socketPath)
{
    sockaddr_un address;
    if (m_fd >= 0 || !SocketAddress(socketPath, &address))
        return false;
    // What lies under the name is a socket an instance that died left
    // behind (the guard is this one's): it goes. Anything else stays, and
    // nothing listens.
    struct stat st {};
    if (::lstat(address.sun_path, &st) == 0 && (!S_ISSOCK(st.st_mode) || ::unlink(address.sun_path) != 0))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_strPath = socketPath;
    m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CComeForwardListener::Accept);
    return true;
}

void CComeForwardListener::Accept()
{
    for (;;) {
        const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0)
            return;
        const bool own = PeerIsOwnUser(peer);
        ::close(peer);
        if (own)
            emit comeForward();
    }
}

void CComeForwardListener::Stop()
{
    if (m_fd < 0)
        return;
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(QFile::encodeName(m_strPath).constData());
}

void BringForward(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    // A question it asks stays above it, and answers first.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    } else {
        window->activateWindow();
    }
}

}  // namespace tw
