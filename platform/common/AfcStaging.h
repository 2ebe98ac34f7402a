// AMDeviceTransferApplication of both mobile-device libraries: a package
// file goes to "/PublicStaging" over the library's own AFC calls, where the
// installation proxy picks it up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/api/MobileDeviceApi.h"

namespace twafc {

inline int StagePackage(afc_connection* connection, const std::string& local)
{
    // The staged name is the last part of local, so "/tmp/app.ipa" becomes
    // "/PublicStaging/app.ipa"; a path ending in "/" leaves an empty name and is refused.
    std::string base = local;
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return kAMDInvalidArgumentError;
    const int in = open(local.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only a regular file that opens is sent; the descriptor is closed before refusing.
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        return kAMDUnsupportedError;
    }
    int result = kAMDSuccess;
    afc_file_ref ref = 0;
    if (AFCDirectoryCreate(connection, "/PublicStaging") != 0 ||
        AFCFileRefOpen(connection, ("/PublicStaging/" + base).c_str(), kAFCFileModeWrite, &ref) != 0) {
        result = kAMDUndefinedError;
    } else {
        char buf[65536];
        ssize_t n;
        // The file goes in 64 KiB chunks; a write error stops the loop with n still positive.
        while ((n = read(in, buf, sizeof buf)) > 0) {
            if (AFCFileRefWrite(connection, ref, buf, static_cast<unsigned int>(n)) != 0) {
                result = kAMDWriteError;
                break;
            }
        }
        // This runs only when read failed, so it never overwrites a write error.
        if (n < 0) result = kAMDReadError;
        // The remote file is always closed; its failure counts only when nothing failed before.
        if (AFCFileRefClose(connection, ref) != 0 && result == kAMDSuccess) result = kAMDWriteError;
    }
    close(in);
    return result;
}

}  // namespace twafc
