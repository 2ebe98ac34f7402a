// Removes the backups the program made only to be read (a Privacy Clean
// scan's, a One-Click Copy run's) on a thread of its own: a backup holds a
// file for every photo of the phone, and removing tens of thousands of them
// takes seconds that the window must not wait for. The program has one
// remover (ProgramRemover), which outlives the window: the window hands it
// its last backups as it goes, and the program ends only once they are gone
// (WaitIdle), its window off the screen meanwhile.
//
// A removal is decided on the caller's thread: the backup is held there
// (tw::HoldBackup, a few calls whatever its size), so that a backup made
// afterwards under the same name is never what goes. The files go on the
// remover's thread, one backup after the other in the order asked.
#pragma once

#include "backup/JobThread.h"

#include <QString>

#include <utility>

namespace tw {

class HeldBackup;

class CBackupRemover {
public:
    CBackupRemover() = default;
    // Finish(-1): every removal asked for runs to its end.
    ~CBackupRemover();

    // Holds backupFolder (as PrepareBackup gave it) now and removes it on the
    // remover's thread; a folder that is not ours, or gone, is left alone.
    void Remove(const QString& backupFolder);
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

    // Lets the removals asked for end within ms, then ends the one under way
    // before its next file and joins the thread. What is left keeps its
    // mark and goes at the next start. Nothing is removed afterwards.
    void Finish(int ms) { m_thread.Finish(ms); }

private:
    void Queue(HeldBackup backup);

    CJobThread m_thread;
};

// The program's one remover, made on first use. Whatever it was given goes
// before the process ends: its destructor (at the process's end) waits for
// every removal; a kill or a crash leaves the rest to the next start.
CBackupRemover& ProgramRemover();

}  // namespace tw
