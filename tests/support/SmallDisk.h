#pragma once
// A small disk under one folder, as the export code asks about free room
// (amd::SetPcDisks): its capacity less what lies below the folder, a copy
// on its way included. Other paths are answered by their own disk. One at a
// time, for the life of the object.

#include "device/LocalFile.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

namespace twtest {

class SmallDisk : public amd::IPcDisks {
public:
    // fragment: the disk's fragment size; each file takes its size rounded
    // up to it, as a real file system gives room.
    SmallDisk(const QString& folder, qint64 capacity, qint64 fragment = 1)
        : m_folder(folder), m_capacity(capacity), m_fragment(fragment)
    {
        amd::SetPcDisks(this);
    }
    ~SmallDisk() override { amd::SetPcDisks(nullptr); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    long long FreeBytes(const QByteArray& path, const struct statvfs* disk) override
    {
        if (!Holds(path))
            return IPcDisks::FreeBytes(path, disk);
        long long used = 0;
        QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += (it.fileInfo().size() + m_fragment - 1) / m_fragment * m_fragment;
        }
        return qMax(0LL, m_capacity - used);
    }
    long long Fragment(const QByteArray& path, const struct statvfs* disk) override
    {
        return Holds(path) ? m_fragment : IPcDisks::Fragment(path, disk);
    }

private:
    bool Holds(const QByteArray& path) const { return QFile::decodeName(path).startsWith(m_folder); }

    const QString m_folder;
    const qint64 m_capacity;
    const qint64 m_fragment;
};

}  // namespace twtest
