// The single-instance guard: a lock on a file in a folder private to the
// user. Another local account can neither take it nor block it (nothing of
// it lies in a folder others can write), and the lock goes with the process
// that held it, so one left by a crashed instance blocks no later start.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
class QWidget;

namespace tw {

// The lock file: "instance.lock" in one folder per user, fixed by the user
// id and not by the environment the program is started from:
// ".cache/Tarnwick" in the account's home as the password database names it
// (TARNWICK_ACCOUNT_HOME names another: the tests'). Each level is checked
// (a folder of the user's own, not writable by others, the home and its
// cache folder reached through links or not; the last a real folder, made
// 0700). Empty when no such folder can be had.
QString InstanceLockPath();

// Where the running instance listens for a second start: "instance.sock"
// beside the lock, in the same private folder. Empty when there is none.
QString InstanceSocketPath();

class SingleInstanceGuard {
public:
    enum class Outcome {
        Acquired,        // this is the one instance
        AlreadyRunning,  // another instance of this user holds the lock
        StillEnding,     // another instance is ending, and had not ended after a long wait
        Unguarded,       // no private folder or lock to be had: run without
    };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // An instance that is ending (its window closed) is waited for, up to
    // endingWaitMs, so that starting the program again right after closing
    // it opens the window. Meanwhile whileWaiting runs between two looks,
    // every few milliseconds (the splash screen repaints there).
    [[nodiscard]] Outcome Acquire(int endingWaitMs = kEndingWaitMs,
                                  const std::function<void()>& whileWaiting = nullptr);
    // Says that this instance is ending: from now on a new start waits for
    // it instead of giving up.
    void MarkEnding();

    // How long a start waits for an instance that is ending.
    static constexpr int kEndingWaitMs = 30000;

private:
    int m_fd = -1;  // holds the lock while open
};

// A second start asks the running instance to bring its window forward: it
// connects to the instance's socket, and the connection is the request.
// Only a socket of this user's own, in the guard's private folder, is
// connected to; true once the request was handed over.
bool AskRunningInstanceForward(const QString& socketPath = InstanceSocketPath());

// The running instance's side: listens on the socket while it runs, and
// says comeForward() for every connection of this user's own (a process of
// another account is turned away by its credentials, whatever reaches the
// socket). Listen only while holding the guard: a socket left by an
// instance that died is replaced.
class CComeForwardListener : public QObject {
    Q_OBJECT
public:
    explicit CComeForwardListener(QObject* parent = nullptr);
    ~CComeForwardListener() override;

    bool Listen(const QString& socketPath = InstanceSocketPath());
    // No second start is answered from now on (the instance is ending: a
    // start waits for it instead).
    void Stop();

signals:
    void comeForward();

private:
    void Accept();

    int m_fd = -1;
    QString m_strPath;
    QSocketNotifier* m_pNotifier = nullptr;
};

// Brings window forward: shown, no longer minimised, raised and active.
void BringForward(QWidget* window);

}  // namespace tw
