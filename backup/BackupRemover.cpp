#include "backup/BackupRemover.h"

#include "backup/BackupThread.h"

#include <memory>
#include <utility>

namespace tw {

CBackupRemover::~CBackupRemover()
{
    Finish(-1);
}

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

void CBackupRemover::RemoveLeftovers()
{
    for (HeldBackup& backup : HoldLeftoverReadingBackups())
        Queue(std::move(backup));
}

void CBackupRemover::Queue(HeldBackup backup)
{
    if (!backup.IsHeld())
        return;
    auto held = std::make_shared<HeldBackup>(std::move(backup));
    m_thread.Post([held](const std::atomic<bool>& stop) {
        // A backup that could not go whole keeps its mark: the next start
        // tries again.
        (void)RemoveHeldBackup(*held, &stop);
    });
}

}  // namespace tw
