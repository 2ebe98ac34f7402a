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
    SmallDisk(const QString& folder, qint64 capacity)
    {
        Folder() = folder;
        Capacity() = capacity;
        amd::SetFreeBytesQuery(&Free);
    }
    ~SmallDisk()
    {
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
                used += it.fileInfo().size();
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
