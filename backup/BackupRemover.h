// Removes the backups the program made only to be read (a Privacy Clean
// scan's, a One-Click Copy run's) on a thread of its own: a backup holds a
// file for every photo of the phone, and removing tens of thousands of them
// takes seconds that the window must not wait for. The window owns the one
// remover and ends it before it goes.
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
    // Finish(0): what is left goes at the next start.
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

    // Lets the removals asked for end within ms, then ends the one under way
    // before its next file and joins the thread. What is left keeps its
    // mark and goes at the next start. Nothing is removed afterwards.
    void Finish(int ms) { m_thread.Finish(ms); }

private:
    void Queue(HeldBackup backup);

    CJobThread m_thread;
};

}  // namespace tw
