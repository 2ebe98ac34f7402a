#pragma once
// A small disk under one folder, as the export code asks about free room
// (amd::SetFreeBytesQuery): its capacity less what lies below the folder,
// a copy on its way included. Other paths are answered by their own disk.
// One at a time, for the life of the object.

#include "device/LocalFile.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <sys/statvfs.h>

namespace twtest {

class SmallDisk {
public:
    // fragment: the disk's fragment size; each file takes its size rounded
    // up to it, as a real file system gives room.
    SmallDisk(const QString& folder, qint64 capacity, qint64 fragment = 1)
    {
        Folder() = folder;
        Capacity() = capacity;
        Fragment() = fragment;
        amd::SetFreeBytesQuery(&Free);
        amd::SetFragmentQuery(&FragmentAt);
    }
    ~SmallDisk()
    {
        amd::SetFragmentQuery(nullptr);
        amd::SetFreeBytesQuery(nullptr);
        Folder().clear();
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    static QString& Folder()
    {
        static QString folder;
        return folder;
    }
    static qint64& Fragment()
    {
        static qint64 fragment = 1;
        return fragment;
    }
    static long long FragmentAt(const QByteArray&) { return Fragment(); }
    static qint64& Capacity()
    {
        static qint64 capacity = 0;
        return capacity;
    }
    static long long Free(const QByteArray& path)
    {
        if (QFile::decodeName(path).startsWith(Folder())) {
            long long used = 0;
            QDirIterator it(Folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                used += (it.fileInfo().size() + Fragment() - 1) / Fragment() * Fragment();
            }
            return qMax(0LL, Capacity() - used);
        }
        struct statvfs disk {};
        if (::statvfs(path.constData(), &disk) != 0)
            return -1;
        return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
    }
};

}  // namespace twtest
