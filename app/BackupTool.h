// The platform backup tool's executable name, shared by the code that starts
// it and the code that ends it.
#pragma once

#include "platform/registry/Registry.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw {

inline constexpr char kBackupToolName[] = "AppleMobileBackup";

// The tool's error text (exit code 9) for a device whose "Encrypt local
// backup" setting is on: its backups cannot be read here, so none is made.
inline constexpr char kEncryptedBackupError[] =
    "ERROR:Backups of this device are encrypted (\"Encrypt local backup\" is on)";

// The tool's error text (exit code 5) for a restore the device refuses
// because Find My iPhone is on; every other failed restore has its own text.
inline constexpr char kRestoreRefusedError[] = "ERROR:Restore failed: Find My iPhone must be turned off";

// A restore of only some files of a backup: the backup folder handed to
// "--restore" holds this list beside its manifest (docs/backup-tool.md).
// The tool then writes back only the files under "Write", removes only
// those under "Remove", and touches nothing else on the device. Each entry
// carries the SHA-1 the file had in the backup as it was made (before it
// was edited): a file whose copy on the device no longer has it changed on
// the device since, and the tool restores nothing, exits with
// kRestoreChangedExitCode and names the files after kRestoreChangedError.
inline constexpr char kRestoreListName[] = "RestoreOnly.plist";
inline constexpr int kRestoreChangedExitCode = 10;
inline constexpr char kRestoreChangedError[] = "ERROR:Changed on the device since the backup: ";

// Where the tool journals each restore into a device image while it runs,
// below the user's data location (QStandardPaths::GenericDataLocation): a
// journal left there belongs to a restore that was cut short, which the
// tool's "--recover" finishes or undoes (docs/backup-tool.md).
inline constexpr char kRestoreJournalFolder[] = "Tarnwick/restores";
inline constexpr char kRestoreJournalSuffix[] = ".journal";

// The tool's exit code when no attached device has the id it was given
// (also when the device went while it ran).
inline constexpr int kNoDeviceExitCode = 2;

// True when the registry's mobile-device library is the one for real
// phones: then the tool serves the phones usbmuxd sees, else device images.
inline bool BackupToolServesPhones()
{
    const std::string library =
        twreg::ReadString("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL");
    const std::string name = library.substr(library.find_last_of('/') + 1);
    return name == "libMobileDeviceUsb.so";
}

// The tool's warning (exit code 0) for each file the device could not send
// during a backup, followed by "domain-relative path (the device's words)":
// the backup holds everything else.
inline constexpr char kUnsentFileWarning[] = "WARNING:The device could not send ";

// The running children of this process whose executable name equals the
// tool's name, ignoring case (a name that only begins with it does not
// count). Only these may ever be ended: never a process found by name alone.
std::vector<pid_t> FindOwnBackupToolChildren();

}  // namespace tw
