// Registry substitute: answers the same keys and value names as the
// Windows registry would, from a settings file of ours.
//
// The file is "registry.ini" beside the executable, or the file named by
// the environment variable TARNWICK_REGISTRY. Its format:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Apple Inc.\Apple Application Support]
//   InstallDir=/opt/tarnwick/lib/
//
// Lines starting with ';' or '#' are comments. When no file exists the
// built-in defaults point at our bundled platform libraries, backup tool and
// sample devices, found relative to the running executable (bin/ and lib/ of
// one tree). When a file exists it is the whole registry: a key it lacks is
// not found, which is how tests model a machine without the support
// software.
#pragma once

#include <cstdint>
#include <string>

namespace twreg {

struct KeyImpl;
using HKEY = KeyImpl*;

// Result codes as the Windows calls give them.
constexpr long ERROR_SUCCESS_ = 0;
constexpr long ERROR_FILE_NOT_FOUND_ = 2;
constexpr long ERROR_MORE_DATA_ = 234;

// Access masks; our single view answers both.
constexpr uint32_t KEY_READ_ = 0x20019;
constexpr uint32_t KEY_WOW64_64KEY_ = 0x0100;

// The one hive the program reads.
HKEY LocalMachine();

// Opens "SOFTWARE\..." (backslash separated) under root; 0 or 2.
long OpenKey(HKEY root, const std::string& subKey, uint32_t access, HKEY* result);
// Reads a text value as UTF-16 into buffer of *byteSize bytes, zero-terminated
// when it fits; *byteSize becomes the bytes the value needs. 0, 2 or 234.
long QueryValueW(HKEY key, const std::string& valueName, char16_t* buffer, uint32_t* byteSize);
// The same value as 8-bit UTF-8 text into a buffer of *byteSize bytes.
long QueryValueA(HKEY key, const std::string& valueName, char* buffer, uint32_t* byteSize);
long CloseKey(HKEY key);

// Convenience: the value as UTF-8 or empty when the key or value is missing.
std::string ReadString(const std::string& subKey, const std::string& valueName);

// Where the settings came from ("" when the defaults are in use).
std::string SettingsFile();
// Folder of the running executable, with a trailing '/'.
std::string ExecutableDir();

// Re-reads the settings file on the next call (tests switch files).
void Reload();

// Key and value names of our own (not the platform's) that the simulated
// platform and the backup code read.
inline constexpr const char* kSimulatorKey = "SOFTWARE\\Tarnwick\\Simulator";
inline constexpr const char* kDevicesDirValue = "DevicesDir";
inline constexpr const char* kPlatformBackupDirValue = "PlatformBackupDir";

}  // namespace twreg
