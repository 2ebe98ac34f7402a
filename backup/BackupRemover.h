// Removes the backups the program made only to be read (a Privacy Clean
// scan's, a One-Click Copy run's) on a thread of its own: a backup holds a
// file for every photo of the phone, and removing tens of thousands of them
// takes seconds that the window must not wait for. The program has one
// remover (ProgramRemover), which outlives the window: the window hands it
// its last backups as it goes, and the program ends once they are gone
// (End), its window off the screen meanwhile.
//
// A removal is decided on the caller's thread: the backup is held there
// (tw::HoldBackup, a few calls whatever its size), so that a backup made
// afterwards under the same name is never what goes. The files go on the
// remover's thread, one backup after the other in the order asked.
#pragma once

#include "backup/JobThread.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tw {

class HeldBackup;

class CBackupRemover {
public:
    // Holds backupFolder (as PrepareBackup gave it) now and removes it on the
    // remover's thread; a folder that is not ours, or gone, is left alone.
    // Any thread.
    void Remove(const QString& backupFolder);
    // The same for every Privacy Clean scan backup of the device.
    void RemovePrivacyScans(const QString& deviceId);
    // The same for every backup marked as made only to be read: what an
    // earlier run left when it was killed, or closed before its removals
    // had ended. Only while no other instance of the program runs.
    void RemoveLeftovers();
    // Another removal of what the program made for itself and no longer
    // needs, in turn with the backups; it ends early once stop turns true.
    void RemoveOther(CJobThread::Job removal) { (void)m_thread.Post(std::move(removal)); }

    // No backup waits or is being removed.
    bool IsIdle() { return m_thread.IsIdle(); }
    // Returns once every removal asked for so far has ended.
    void WaitIdle() { m_thread.WaitIdle(); }

    // The program's end: waits for every removal asked for. Once hurry()
    // turns true (a termination signal: the program must end within
    // seconds), the private databases of every backup not yet begun go at
    // once, the removals get kHurriedEndMs more, and the one under way then
    // ends before its next file. What is left keeps its mark and goes at
    // the next start. Removals asked for later still run.
    void End(const std::function<bool()>& hurry);
    static constexpr int kHurriedEndMs = 2000;

    // Lets the removals asked for end within ms, then ends the one under way
    // before its next file and joins the thread. What is left keeps its
    // mark and goes at the next start. Nothing is removed afterwards.
    void Finish(int ms) { m_thread.Finish(ms); }

private:
    struct Pending;
    void Queue(HeldBackup backup);

    // The backups handed over whose removal has not begun.
    std::mutex m_pendingLock;
    std::vector<std::shared_ptr<Pending>> m_pending;
    CJobThread m_thread;
};

// The program's one remover, made on first use. The program ends it
// (End) once its window has gone; a kill or a crash leaves the rest to the
// next start.
CBackupRemover& ProgramRemover();

}  // namespace tw
