#include "app/SingleInstance.h"

#include <unistd.h>

namespace tw {

namespace {
QString PerUser(const char* key)
{
    return QLatin1String(key) + QLatin1Char('-') + QString::number(::getuid());
}
}  // namespace

QString InstanceSemaphoreKey()
{
    return PerUser(kInstanceSemaphoreKey);
}

QString InstanceMemoryKey()
{
    return PerUser(kInstanceMemoryKey);
}

SingleInstanceGuard::SingleInstanceGuard()
    : m_semaphore(InstanceSemaphoreKey(), 1, QSystemSemaphore::Open),
      m_memory(InstanceMemoryKey())
{
}

bool SingleInstanceGuard::Acquire()
{
    m_semaphore.acquire();
    bool created = m_memory.create(1, QSharedMemory::ReadWrite);
    if (!created && m_memory.error() == QSharedMemory::AlreadyExists) {
        // System V segments outlive a killed process. Attaching and
        // detaching removes a segment that nobody else is attached to, so a
        // marker left by a crashed instance does not block this start; a
        // live instance stays attached and keeps its marker.
        QSharedMemory stale{InstanceMemoryKey()};
        if (stale.attach()) stale.detach();
        created = m_memory.create(1, QSharedMemory::ReadWrite);
    }
    m_semaphore.release();
    return created;
}

}  // namespace tw
