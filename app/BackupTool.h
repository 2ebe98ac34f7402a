// The platform backup tool's executable name, shared by the code that starts
// it and the code that ends it.
#pragma once

#include <sys/types.h>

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

// The tool's warning (exit code 0) for each file the device could not send
// during a backup, followed by "domain-relative path (the device's words)":
// the backup holds everything else.
inline constexpr char kUnsentFileWarning[] = "WARNING:The device could not send ";

// The running children of this process whose executable name equals the
// tool's name, ignoring case (a name that only begins with it does not
// count). Only these may ever be ended: never a process found by name alone.
std::vector<pid_t> FindOwnBackupToolChildren();

}  // namespace tw
