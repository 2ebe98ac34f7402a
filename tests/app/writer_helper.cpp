// A process that writes beside the user's files as the program does and
// then waits (until its standard input closes, or it is killed): the
// start-up test kills it to leave what a killed program leaves, or keeps it
// running to stand for a live instance the guard does not see (one started
// by an older build, or elsewhere). Prints a line once it is in place:
//   part <file>        a file being copied to <file>: its part copy beside it
//   folder <folder>    a folder export being built for <folder>
//   backup <device id> a backup made only to be read (marked as a Privacy
//                      Clean scan's), on the drive the registry names: its
//                      folder
#include "backup/BackupReader.h"
#include "backup/BackupThread.h"
#include "device/LocalFile.h"
#include "workers/ExportFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void Ready(const QString& line)
{
    std::printf("%s\n", QFile::encodeName(line).constData());
    std::fflush(stdout);
}

void WaitForEndOfInput()
{
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString& what = args.at(1);
    const QString& where = args.at(2);
    if (what == QLatin1String("part")) {
        amd::LocalPartFile part;
        if (!part.Create(QFile::encodeName(where)) || !part.Write("half a photo", 12))
            return 1;
        Ready(where);
        WaitForEndOfInput();
        return 0;
    }
    if (what == QLatin1String("folder")) {
        amd::ExportFolderBuild build;
        if (!build.Create(where) || !Write(build.WorkPath() + QStringLiteral("/IMG_0001.JPG"), "jpeg"))
            return 1;
        Ready(build.WorkPath());
        WaitForEndOfInput();
        return 0;
    }
    if (what == QLatin1String("backup")) {
        CBackupThread backup;
        const QString folder = backup.PrepareBackup(QString(), where);
        if (folder.isEmpty() || !Write(folder + QStringLiteral("/Manifest.db"), "manifest") ||
            !Write(folder + QStringLiteral("/31/") + QLatin1String(CBackupReader::kAddressBookDb), "persons"))
            return 1;
        for (int n = 0; n < 100; ++n)
            if (!Write(folder + QStringLiteral("/%1/%2").arg(n % 16, 2, 16, QLatin1Char('0')).arg(n), "photo"))
                return 1;
        tw::MarkPrivacyScanBackup(folder);
        Ready(folder);
        WaitForEndOfInput();
        return 0;
    }
    return 2;
}
