// Device backups with the platform's backup tool: CBackupThread makes the
// backup folder and runs the tool for one device; CClearBackupThread removes
// the backup folders again.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <vector>

class QProcess;

namespace tw {

// Our own registry value (key kBackupDriveKey, value kBackupDriveRootValue):
// a folder used as the "drive" that receives "Pellory_Backup/" instead of
// the volume with the most free space. Empty or missing: automatic.
inline constexpr const char* kBackupDriveKey = "SOFTWARE\\Tarnwick";
inline constexpr const char* kBackupDriveRootValue = "BackupDriveRoot";

// Where the backup tool lies when the registry does not lead to it (used
// whether or not it exists there).
inline constexpr const char* kBackupToolFallbackPath = "/usr/lib/tarnwick/AppleMobileBackup";

// The folder under which backups are made (one folder per backup).
inline constexpr const char* kBackupFolderName = "Pellory_Backup";

// How long a run of the backup tool may take before it is ended.
inline constexpr int kBackupToolTimeoutMs = 86400000;

// The roots considered for backups, in order: the override when set, else
// the user's home and then every writable local volume, each volume once
// (the first root on it). The preferred one is the first with the most
// free bytes; with none, the home folder. Each root ends with "/". A backup
// goes to the first root, in order of free space, whose "Pellory_Backup" is
// (or can be made) the user's own private folder.
QString BackupDriveRoot();
// Each volume once among roots, as the first of them that lies on it; a
// root that cannot be looked at is left out.
QStringList OneRootPerVolume(const QStringList& roots);

// A device id that is safe as one path component (letters, digits, "-").
bool IsPlainDeviceId(const QString& id);

// Backups made only for the program's own reading carry a mark beside them
// (folder = the time-stamped folder + device id, as PrepareBackup returns
// it): a Privacy Clean scan's (and the clean-up's own), and a One-Click Copy
// run's. After a successful clean-up every scan backup of that device, on
// every root backups are made on, goes, since it holds what the user erased.
// RemoveBackup removes one backup with everything it left beside it;
// RemoveLeftoverReadingBackups every marked one (what a killed program left
// behind). All of them remove only inside our own private folders and
// never through a link; false when something could not be removed.
void MarkPrivacyScanBackup(const QString& backupFolder);
void MarkOneClickCopyBackup(const QString& backupFolder);
bool RemovePrivacyScanBackups(const QString& deviceId);
bool RemoveBackup(const QString& backupFolder);
bool RemoveLeftoverReadingBackups();

// Whose backup a removal takes: one of this program's (made by this process,
// or by one that has ended), or one that a program left behind, which is
// never one that a running process (this one included) holds.
enum class Whose { Ours, Leftover };

// One backup taken in hand for its removal: its time-stamped folder is
// opened when the removal is decided, and everything is removed through
// that folder, so that what goes is that backup and never one made later
// under the same name (a new backup in the same second, once the first's
// folder has gone). Holding costs a few calls, whatever the backup's size;
// the removal may run later, on another thread.
class HeldBackup {
public:
    HeldBackup() = default;
    ~HeldBackup();
    HeldBackup(HeldBackup&& other) noexcept;
    HeldBackup& operator=(HeldBackup&& other) noexcept;
    HeldBackup(const HeldBackup&) = delete;
    HeldBackup& operator=(const HeldBackup&) = delete;

    bool IsHeld() const { return m_fd >= 0; }
    // The backup folder: time-stamped folder + "/" + device id.
    QString Folder() const { return m_strStamp + QLatin1Char('/') + m_strId; }

private:
    friend HeldBackup HoldStampEntries(const QString& stampFolder, const QString& id, Whose whose);
    friend bool RemoveHeldBackup(const HeldBackup& backup, const std::atomic<bool>* stop);
    friend void RemoveHeldPrivateDatabases(const HeldBackup& backup);
    int m_fd = -1;  // the time-stamped folder
    QString m_strStamp;
    QString m_strId;
};

// A backup folder as PrepareBackup returned it; not held when it is not in
// one of our own private folders (or gone).
HeldBackup HoldBackup(const QString& backupFolder);
// Every backup marked as made only to be read that a killed or closed
// program left behind; none that a running process holds.
std::vector<HeldBackup> HoldLeftoverReadingBackups();
// Every Privacy Clean scan backup of the device, on every root backups are
// made on; *allHeld (may be null) false when one could not be held (another
// running instance holds it).
std::vector<HeldBackup> HoldPrivacyScanBackups(const QString& deviceId, bool* allHeld = nullptr);
// Removes the held backup's databases of contacts, messages, calls and
// notes alone: a few files, whatever the backup's size.
void RemoveHeldPrivateDatabases(const HeldBackup& backup);
// Removes the held backup with everything it left beside it, and its
// time-stamped folder when nothing else is left there. Once *stop turns true
// it ends before the next entry: what is left keeps its mark (removed last)
// and goes at the next start. False when something is left.
[[nodiscard]] bool RemoveHeldBackup(const HeldBackup& backup, const std::atomic<bool>* stop = nullptr);

// A restore the tool did not finish (the tool or the machine stopped during
// it) left its journal: the tool's recovery finishes or undoes it, so that
// the device is whole and no copy of what the user erased stays on it. It
// runs at the program's start beside the window, which tells its outcome
// when it could not finish one (a journal it set aside, named with its path
// and what on the device may be incomplete).
class CRestoreRecovery : public QObject {
    Q_OBJECT
public:
    explicit CRestoreRecovery(QObject* parent = nullptr);
    // Lets a recovery under way end (it is short); one that does not is ended.
    ~CRestoreRecovery() override;

    // Starts the tool's recovery when a journal is there; false when there
    // is nothing to recover (finished() then never comes).
    bool Start();
    bool IsFinished() const { return m_finished; }
    bool IsSucceeded() const { return m_finished && m_errorText.isEmpty(); }
    // Why the recovery failed, in the tool's words.
    QString GetErrorText() const { return m_errorText; }

signals:
    void finished();

private:
    QProcess* m_process = nullptr;
    bool m_finished = false;
    QString m_errorText;
};

// The outcome of one run of the backup tool.
enum class BackupToolResult {
    NotRun,      // nothing started yet, or the device id was unusable
    Success,     // the tool ended normally with exit code 0
    NotStarted,  // the tool is missing or could not be executed
    Crashed,     // the tool was ended by a signal (also when ended from outside)
    TimedOut,    // the tool ran past the time limit and was ended
    Failed,      // the tool ended with a non-zero exit code
};

// Runs the tool with args and waits up to timeoutMs, ending it early when
// stop() turns true; fills *exitCode and *errorText (its standard error).
// Used by the backup and the privacy clean-up threads on their own thread.
BackupToolResult RunBackupTool(const QString& toolPath, const QStringList& args, int timeoutMs,
                               const std::atomic<bool>* stop, int* exitCode, QString* errorText);

}  // namespace tw

class CBackupThread : public QThread {
    Q_OBJECT
public:
    explicit CBackupThread(QObject* parent = nullptr);
    // Ends a tool that still runs (our own child only) and waits for the run.
    ~CBackupThread() override;

    void SetLongOptions(bool longOptions);
    // Finds the tool (registry "InstallDir" of the mobile-device support,
    // else the fixed fallback), keeps and returns its path.
    QString GetBackupToolPath();
    // Keeps the device id, makes a fresh backup root and returns the folder
    // the tool will write this device's backup to: root + device id. An id
    // that is not a plain id, or no private folder for the backup on any
    // root, gives an empty text and a run that fails (GetErrorText says why).
    QString PrepareBackup(const QString& platformBackupRoot, const QString& deviceId);
    QString GetToolPath() const;
    // Ends a running backup: the tool (our own child) is ended, the run
    // fails and leaves nothing behind.
    void Stop() { m_bStop.store(true); }

    // The command line that run() passes to the tool.
    QStringList ToolArguments() const;

    // Results, valid once signalFinish has been emitted.
    tw::BackupToolResult GetResult() const { return m_result.load(); }
    bool IsSucceeded() const { return m_result.load() == tw::BackupToolResult::Success; }
    int GetExitCode() const { return m_exitCode.load(); }
    QString GetErrorText() const;
    // The files the device could not send during a backup that succeeded
    // without them, each as the tool names it with the device's words.
    QStringList GetUnsentFiles() const;
    // The "domain-relative path" a line of GetUnsentFiles names.
    static QString UnsentFileLabel(const QString& line);
    // Why the tool failed, in its words (empty when it gave none).
    QString GetFailureReason() const;
    // The tool reported a locked device or the backup error -35.
    bool IsDeviceLocked() const;
    bool IsBackupError35() const;
    // The device's backups are encrypted ("Encrypt local backup" is on):
    // the tool made none, since nothing of it could be read.
    bool IsBackupEncrypted() const;

signals:
    // Emitted once at the end of every run, whatever the result.
    void signalFinish();

protected:
    void run() override;

private:
    void CreateBackupRoot();

    QString m_strDeviceId;
    QString m_strBackupRoot;
    QString m_strRootProblem;  // why no backup root could be made
    QString m_strToolPath;
    bool m_bLongOptions = false;

    std::atomic<tw::BackupToolResult> m_result{tw::BackupToolResult::NotRun};
    std::atomic<int> m_exitCode{0};
    QString m_strErrorText;  // written by run() before signalFinish
    std::atomic<bool> m_bStop{false};
};

class CClearBackupThread : public QThread {
    Q_OBJECT
public:
    explicit CClearBackupThread(QObject* parent = nullptr);
    ~CClearBackupThread() override;

    void Stop() { m_bStop.store(true); }
    void ClearBackups();
    void RemoveFolder(const QString& folder);

protected:
    void run() override;

private:
    std::atomic<bool> m_bStop{false};
};
