// AFC file access over libimobiledevice's AFC client.
//
// A connection wraps the AFC client of one started service (com.apple.afc,
// or house arrest's container). Calls on it may come from several threads:
// they share the connection's lock, the close takes it alone, so a client
// is never freed under a call. Listing and file information are read whole
// and handed out one entry per call, as our interface has it.
#include "platform/imobiledevice/UsbDevice.h"

#include "platform/common/AfcLists.h"
#include "platform/common/AfcStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace twusb;

namespace {

constexpr uint32_t kConnectionMagic = 0x55414331u;  // "UAC1"

}  // namespace

struct afc_connection {
    uint32_t magic = kConnectionMagic;
    am_device* device = nullptr;
    int socket = -1;
    ino_t inode = 0;
    dev_t dev = 0;
    std::shared_mutex lock;  // calls share it; the close holds it alone
    std::shared_ptr<ServiceClients> clients;  // null once closed
    // Set at the first call that found the connection broken (dropped by
    // the phone, or out of step after a read that timed out): nothing more
    // goes over it, and later calls fail at once.
    std::atomic<bool> broken{false};
};

namespace {

struct ConnectionTable {
    std::mutex lock;
    std::unordered_set<afc_connection*> all;  // never freed: a closed connection only fails
};

ConnectionTable& Connections()
{
    static ConnectionTable* t = new ConnectionTable;
    return *t;
}

// A call on a connection: rc is 0 and client set while the shared lock is held.
struct AfcCall {
    int rc = kAFCInvalidArgument;
    afc_client_t client = nullptr;
    am_device* device = nullptr;
    afc_connection* connection = nullptr;
    std::shared_lock<std::shared_mutex> lock;

    // Our code for the wire's; a connection that breaks answers only once
    // the program has heard of an unplug that caused it (waited for once:
    // a phone that merely dropped the service sends no such notice).
    int Result(afc_error_t error) const
    {
        int code = AfcResult(error);
        if (code == kAFCNotConnected && connection && !connection->broken.exchange(true)) AwaitDetachNotice(device);
        return code;
    }
};

AfcCall Begin(afc_connection* c)
{
    AfcCall call;
    if (!c) return call;
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.all.count(c)) return call;
    }
    call.lock = std::shared_lock<std::shared_mutex>(c->lock);
    call.rc = kAFCNotConnected;
    call.device = c->device;
    call.connection = c;
    if (c->broken.load()) return call;
    if (!c->device->attached) AwaitDetachNotice(c->device);
    if (!c->clients || !c->clients->afc || !c->device->attached) return call;
    // The service socket must still be the one the connection was opened on.
    struct stat st {};
    if (fstat(c->socket, &st) != 0 || st.st_ino != c->inode || st.st_dev != c->dev) return call;
    call.client = c->clients->afc;
    call.rc = kAFCSuccess;
    return call;
}

// A call that names a path: also refuses ".." that climbs above the root.
AfcCall BeginPath(afc_connection* c, const char* path)
{
    if (!path) return AfcCall();
    if (LeavesRoot(path)) {
        AfcCall refused;
        refused.rc = kAFCPermissionDenied;
        return refused;
    }
    return Begin(c);
}

// Pairs of a key/value list as libimobiledevice returns it; frees the list.
std::vector<std::pair<std::string, std::string>> TakePairs(char** list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; list && list[i] && list[i + 1]; i += 2) out.emplace_back(list[i], list[i + 1]);
    if (list) afc_dictionary_free(list);
    return out;
}

// A key/value list that a call returned, as our dictionary in *out; the
// list is freed either way.
int PairsResult(const AfcCall& call, afc_error_t error, char** list, afc_dictionary** out)
{
    int rc = call.Result(error);
    if (rc == kAFCSuccess && !list) rc = kAFCObjectNotFound;
    if (rc) {
        if (list) afc_dictionary_free(list);
        return rc;
    }
    auto* d = new afc_dictionary;
    d->entries = TakePairs(list);
    *out = d;
    return kAFCSuccess;
}

}  // namespace

extern "C" {

int AFCConnectionOpen(int socket, unsigned int, afc_connection** connection)
{
    if (!connection) return kAFCInvalidArgument;
    *connection = nullptr;
    ServiceRef svc;
    if (!FindService(socket, &svc) || !svc.clients || !svc.clients->afc) return kAFCInvalidArgument;
    if (!svc.device->attached) return kAFCNotConnected;
    auto* c = new afc_connection;
    c->device = svc.device;
    c->socket = socket;
    c->inode = svc.inode;
    c->dev = svc.dev;
    c->clients = svc.clients;
    ConnectionTable& t = Connections();
    std::lock_guard<std::mutex> g(t.lock);
    t.all.insert(c);
    *connection = c;
    return kAFCSuccess;
}

int AFCConnectionClose(afc_connection* connection)
{
    {
        ConnectionTable& t = Connections();
        std::lock_guard<std::mutex> g(t.lock);
        if (!connection || !t.all.count(connection)) return kAFCInvalidArgument;
    }
    std::shared_ptr<ServiceClients> clients;
    {
        std::unique_lock<std::shared_mutex> g(connection->lock);
        clients.swap(connection->clients);
    }
    // The service's own reference goes when the program closes its socket.
    return clients ? kAFCSuccess : kAFCNotConnected;
}

int AFCDeviceInfoOpen(afc_connection* connection, afc_dictionary** info)
{
    if (!info) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    char** list = nullptr;
    afc_error_t error = afc_get_device_info(call.client, &list);
    return PairsResult(call, error, list, info);
}

int AFCDirectoryOpen(afc_connection* connection, const char* path, afc_directory** dir)
{
    if (!dir) return kAFCInvalidArgument;
    *dir = nullptr;
    AfcCall call = BeginPath(connection, path);
    if (call.rc) return call.rc;
    char** list = nullptr;
    int rc = call.Result(afc_read_directory(call.client, path, &list));
    if (rc) {
        if (list) afc_dictionary_free(list);
        return rc;
    }
    auto* out = new afc_directory;
    for (size_t i = 0; list && list[i]; ++i) {
        // A name is one component: anything else from the phone is not a
        // name we could follow.
        if (!*list[i] || std::strchr(list[i], '/')) continue;
        out->names.emplace_back(list[i]);
    }
    if (list) afc_dictionary_free(list);
    out->folder = path;
    *dir = out;
    return kAFCSuccess;
}

int AFCDirectoryRead(afc_connection* connection, afc_directory* dir, char** name)
{
    if (!twafc::IsList(dir) || !name) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    twafc::NextName(dir, name);
    return kAFCSuccess;
}

// AFC's listing holds names only: each entry's information is one more
// request to the phone, made here as AFCFileInfoOpen makes it.
int AFCDirectoryReadWithInfo(afc_connection* connection, afc_directory* dir, char** name, afc_dictionary** info)
{
    if (!twafc::IsList(dir) || !name || !info) return kAFCInvalidArgument;
    *info = nullptr;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    twafc::NextName(dir, name);
    if (!*name || std::strcmp(*name, ".") == 0 || std::strcmp(*name, "..") == 0) return kAFCSuccess;
    std::string path = dir->folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += *name;
    if (LeavesRoot(path.c_str())) return kAFCSuccess;
    char** list = nullptr;
    const afc_error_t error = afc_get_file_info(call.client, path.c_str(), &list);
    const int rc = PairsResult(call, error, list, info);
    // An entry without information is passed over; a connection that broke ends the listing.
    return rc == kAFCNotConnected ? rc : kAFCSuccess;
}

int AFCDirectoryClose(afc_connection*, afc_directory* dir)
{
    return twafc::Close(dir);
}

int AFCDirectoryCreate(afc_connection* connection, const char* path)
{
    AfcCall call = BeginPath(connection, path);
    if (call.rc) return call.rc;
    return call.Result(afc_make_directory(call.client, path));
}

int AFCRemovePath(afc_connection* connection, const char* path)
{
    AfcCall call = BeginPath(connection, path);
    if (call.rc) return call.rc;
    return call.Result(afc_remove_path(call.client, path));
}

int AFCRenamePath(afc_connection* connection, const char* from, const char* to)
{
    if (!from || !to) return kAFCInvalidArgument;
    if (LeavesRoot(to)) return kAFCPermissionDenied;
    AfcCall call = BeginPath(connection, from);
    if (call.rc) return call.rc;
    return call.Result(afc_rename_path(call.client, from, to));
}

int AFCLinkPath(afc_connection* connection, long long linkType, const char* target, const char* linkName)
{
    if (!target || !*target) return kAFCInvalidArgument;
    if (linkType != kAFCHardLink && linkType != kAFCSymLink) return kAFCInvalidArgument;
    if (linkType == kAFCHardLink && LeavesRoot(target)) return kAFCPermissionDenied;
    AfcCall call = BeginPath(connection, linkName);
    if (call.rc) return call.rc;
    // A symbolic link's target is stored as given, like any file's contents.
    return call.Result(afc_make_link(call.client, linkType == kAFCSymLink ? AFC_SYMLINK : AFC_HARDLINK, target, linkName));
}

int AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info)
{
    if (!info) return kAFCInvalidArgument;
    *info = nullptr;
    AfcCall call = BeginPath(connection, path);
    if (call.rc) return call.rc;
    char** list = nullptr;
    afc_error_t error = afc_get_file_info(call.client, path, &list);
    return PairsResult(call, error, list, info);
}

int AFCKeyValueRead(afc_dictionary* info, char** key, char** value)
{
    return twafc::NextPair(info, key, value);
}

int AFCKeyValueClose(afc_dictionary* info)
{
    return twafc::Close(info);
}

int AFCFileRefOpen(afc_connection* connection, const char* path, unsigned long long mode, afc_file_ref* ref)
{
    if (!ref) return kAFCInvalidArgument;
    *ref = 0;
    afc_file_mode_t wire;
    switch (mode) {
    case kAFCFileModeRead: wire = AFC_FOPEN_RDONLY; break;
    case kAFCFileModeWrite: wire = AFC_FOPEN_WRONLY; break;      // create or truncate
    case kAFCFileModeReadWrite: wire = AFC_FOPEN_RW; break;      // create, no truncation
    default: return kAFCInvalidArgument;
    }
    AfcCall call = BeginPath(connection, path);
    if (call.rc) return call.rc;
    uint64_t handle = 0;
    int rc = call.Result(afc_file_open(call.client, path, wire, &handle));
    if (rc) return rc;
    if (!handle) return kAFCUnknownError;
    *ref = handle;
    return kAFCSuccess;
}

int AFCFileRefRead(afc_connection* connection, afc_file_ref ref, void* buffer, unsigned int* length)
{
    if (!length || (!buffer && *length)) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) {
        *length = 0;
        return call.rc;
    }
    if (*length == 0) return kAFCSuccess;
    uint32_t got = 0;
    int rc = call.Result(afc_file_read(call.client, ref, static_cast<char*>(buffer), *length, &got));
    *length = rc ? 0 : got;
    return rc;
}

int AFCFileRefWrite(afc_connection* connection, afc_file_ref ref, const void* buffer, unsigned int length)
{
    if (!buffer && length) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    const char* p = static_cast<const char*>(buffer);
    while (length > 0) {
        uint32_t written = 0;
        int rc = call.Result(afc_file_write(call.client, ref, p, length, &written));
        if (rc) return rc;
        if (written == 0 || written > length) return kAFCIOError;
        p += written;
        length -= written;
    }
    return kAFCSuccess;
}

int AFCFileRefSeek(afc_connection* connection, afc_file_ref ref, long long offset, unsigned long long whence)
{
    if (whence > 2) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    return call.Result(afc_file_seek(call.client, ref, offset, static_cast<int>(whence)));
}

int AFCFileRefTell(afc_connection* connection, afc_file_ref ref, unsigned long long* offset)
{
    if (!offset) return kAFCInvalidArgument;
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    uint64_t at = 0;
    int rc = call.Result(afc_file_tell(call.client, ref, &at));
    if (!rc) *offset = at;
    return rc;
}

int AFCFileRefSetFileSize(afc_connection* connection, afc_file_ref ref, unsigned long long size)
{
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    return call.Result(afc_file_truncate(call.client, ref, size));
}

int AFCFileRefLock(afc_connection* connection, afc_file_ref ref, unsigned long long operation)
{
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    return call.Result(afc_file_lock(call.client, ref, (operation & 2) ? AFC_LOCK_EX : AFC_LOCK_SH));
}

int AFCFileRefUnlock(afc_connection* connection, afc_file_ref ref)
{
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    return call.Result(afc_file_lock(call.client, ref, AFC_LOCK_UN));
}

int AFCFileRefClose(afc_connection* connection, afc_file_ref ref)
{
    AfcCall call = Begin(connection);
    if (call.rc) return call.rc;
    return call.Result(afc_file_close(call.client, ref));
}

int AMDeviceTransferApplication(afc_connection* connection, CFStringRef path, CFDictionaryRef,
                                am_device_progress_callback, void*)
{
    return twafc::StagePackage(connection, Utf8(path));
}

}  // extern "C"
