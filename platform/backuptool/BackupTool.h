// The backup tool's logic, kept apart from main() so that it reads as one
// unit: argument parsing, backup and restore.
#pragma once

#include <QString>
#include <QStringList>

namespace twbackup {

// Exit codes (0 success; everything else is a failure).
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitNoDevice = 2,
    kExitLocked = 3,
    kExitBackupError = 4,
    kExitRestoreRefused = 5,
    kExitIo = 6,
    kExitBadBackup = 7,
};

enum class Mode { None, Backup, Restore };

struct Options {
    Mode mode = Mode::None;
    bool quiet = false;
    QString root;    // backup: the folder that receives <root>/<device id>
    QString target;  // the device's unique id
    QString source;  // restore: the backup folder
};

bool ParseArguments(const QStringList& args, Options* options, QString* error);
// True for system versions 10 to 21, whose backups carry Manifest.db and
// keep files in two-character sub-folders.
bool UsesManifestDb(const QString& productVersion);

int RunBackup(const Options& options);
int RunRestore(const Options& options);
// Parses args (without the program name) and runs; returns the exit code.
int Run(const QStringList& args);

}  // namespace twbackup
