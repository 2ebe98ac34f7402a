// Device file service (AFC): the media file system ("com.apple.afc"), or one
// app's container through the house-arrest service (AppDirService).
//
// Device paths are 8-bit UTF-8 texts, "/" separated, absolute within the
// service's root. PC paths are 8-bit texts in the form QFile::encodeName
// gives (the QString overloads do that conversion).
//
// One object may be shared by several threads: every call on its connection
// is serialised by a lock inside the service, and a listing or a whole copy
// runs as one unit.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "device/BaseService.h"

namespace amd {

class AfcService : public BaseService {
public:
    AfcService();
    ~AfcService() override;

    // Binds and opens "com.apple.afc": 0, 1 for an unknown index, or the
    // platform's code.
    int Init(int nIndex) override;
    // The same with "com.apple.afc2".
    int InitAfc2(int nIndex);

    bool IsOpen() const;

    // Entry names (UTF-8 strings, no "." or "..") in the device's order; a
    // new array owned by the caller, or null when the folder cannot be opened.
    // A name that is not valid UTF-8 cannot be a string: it goes, as the
    // device gave it, to *undecodable when that is given.
    CFMutableArrayRef ListDirectory(const char* path, std::vector<std::string>* undecodable = nullptr);
    // "st_ifmt", "st_size", ... as strings; new, owned by the caller; null
    // when the path does not exist.
    CFMutableDictionaryRef FileInfo(const char* path);

    // 0 when the whole file was copied and it held at least one byte; 1
    // otherwise (also for an empty file, which is still created). The PC
    // file is created only after the device file opened.
    int CopyToLocal(const char* devicePath, const char* localPath);
    int CopyToLocal(const QString& devicePath, const QString& localPath);
    // 0 when the whole file was copied and it held at least one byte; 1
    // otherwise. The PC file is opened first: when it cannot be read the
    // device file is left as it was.
    int CopyToDevice(const char* localPath, const char* devicePath);
    int CopyToDevice(const QString& localPath, const QString& devicePath);

    int RemovePath(const char* path);
    int RenamePath(const char* from, const char* to);
    int MakeDirectory(const char* path);

    // AFC file references: 1 read, 2 write (create or truncate).
    afc_file_ref OpenFile(const char* path, unsigned long long mode);  // 0 on failure
    int CloseFile(afc_file_ref ref);                                    // 1 when ref or connection is empty
    std::vector<unsigned char> ReadFile(const char* path);              // empty when it cannot be opened
    int WriteFile(const char* path, const std::vector<unsigned char>& bytes);

    int TransferApplication(CFStringRef packagePath, am_device_progress_callback callback);

protected:
    int OpenConnection(CFStringRef serviceName, int nIndex);

    mutable std::recursive_mutex m_lock;
    afc_connection* m_pAfcConnection;
};

// The same operations on one app's container, where "/" is the container.
class AppDirService : public AfcService {
public:
    AppDirService();
    ~AppDirService() override;

    // Binds and, in one session, starts the container service for the
    // bundle id and opens the connection on it.
    int Open(int nIndex, CFStringRef bundleId);
};

}  // namespace amd
