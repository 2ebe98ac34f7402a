// What the fuzz targets of the program's readers share: an offscreen
// application for the tables they fill, and a backup folder of their own.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace twfuzz {

inline void StartApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Without one Qt makes a runtime folder of its own in the shared
    // temporary folder and leaves it there.
    static QTemporaryDir runtime;
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    static QApplication app(argc, argv);
}

// A fresh, empty backup folder.
inline QString BackupFolder()
{
    static QTemporaryDir dir;
    const QString folder = dir.filePath("backup");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

inline bool Write(const QString& path, const uint8_t* data, size_t size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

}  // namespace twfuzz
