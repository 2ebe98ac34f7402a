#include "backup/BackupRemover.h"

#include "backup/BackupThread.h"

#include <algorithm>
#include <utility>

namespace tw {

struct CBackupRemover::Pending {
    explicit Pending(HeldBackup b) : backup(std::move(b)) {}
    HeldBackup backup;
};

CBackupRemover& ProgramRemover()
{
    static CBackupRemover remover;
    return remover;
}

void CBackupRemover::Remove(const QString& backupFolder)
{
    if (!backupFolder.isEmpty())
        Queue(HoldBackup(backupFolder));
}

void CBackupRemover::RemovePrivacyScans(const QString& deviceId)
{
    for (HeldBackup& backup : HoldPrivacyScanBackups(deviceId))
        Queue(std::move(backup));
}

void CBackupRemover::RemoveLeftovers()
{
    for (HeldBackup& backup : HoldLeftoverReadingBackups())
        Queue(std::move(backup));
}

void CBackupRemover::Queue(HeldBackup backup)
{
    if (!backup.IsHeld())
        return;
    auto held = std::make_shared<Pending>(std::move(backup));
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending.push_back(held);
    }
    const bool posted = m_thread.Post([this, held](const std::atomic<bool>& stop) {
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), held), m_pending.end());
        }
        // A backup that could not go whole keeps its mark: the next start
        // tries again.
        (void)RemoveHeldBackup(held->backup, &stop);
    });
    if (!posted) {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), held), m_pending.end());
    }
}

void CBackupRemover::End(const std::function<bool()>& hurry)
{
    constexpr int kLookEveryMs = 50;
    while (!m_thread.WaitIdleFor(kLookEveryMs)) {
        if (!hurry || !hurry())
            continue;
        // The contacts, messages, calls and notes of every backup that
        // waits go first, here and now: a few files each.
        // (One that begins meanwhile takes them first itself: what one of
        // the two finds gone is passed over.)
        std::vector<std::shared_ptr<Pending>> waiting;
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            waiting = m_pending;
        }
        for (const std::shared_ptr<Pending>& pending : waiting)
            RemoveHeldPrivateDatabases(pending->backup);
        m_thread.Cut(kHurriedEndMs);
        return;
    }
}

}  // namespace tw
