// What a piece of work costs in memory, measured as a loaded machine cannot
// change it: how far the process's resident memory rises at its peak above
// where it stood when the measure started (pages, not time).
#pragma once

#include <QFile>
#include <QtGlobal>

#include <cstring>

#include <malloc.h>

namespace twtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class PeakMemory {
public:
    PeakMemory() { m_started = !kSanitized && Restart(); }
    // False when the peak cannot be measured here: no such files in /proc,
    // or a sanitizer's build, whose allocator keeps what is freed for a
    // while and pads every block.
    bool Started() const { return m_started; }
    // Starts again from here. Heap pages freed earlier go back first, so
    // that work which takes them again counts them.
    bool Restart()
    {
        malloc_trim(0);
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1) return false;
        reset.close();
        m_start = Status("VmRSS:");
        return m_start > 0;
    }
    // Bytes above the start at the highest point since.
    qint64 Growth() const { return Status("VmHWM:") - m_start; }

private:
    static qint64 Status(const char* key)
    {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(key)) return line.mid(int(strlen(key))).trimmed().split(' ').first().toLongLong() << 10;
        return -1;
    }

    qint64 m_start = 0;
    bool m_started = false;
};

}  // namespace twtest
