// The phone's media library (a SQLite database copied from it), read by
// the program's own reader.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "workers/MediaLibraryReader.h"
#include "workers/ScanRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath("MediaLibrary.sqlitedb");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    f.close();
    amd::media::ReadLibrary(nullptr, path, true, [](PRTranMusicNode* record) { delete record; });
    QFile::remove(path);
    return 0;
}
