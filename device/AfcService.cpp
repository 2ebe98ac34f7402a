#include "device/AfcService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QFile>

#include "device/CFConvert.h"
#include "device/LocalFile.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

constexpr int kUnbound = kAFCNotConnected;
// Bytes moved per platform call of a copy.
constexpr unsigned int kBlock = 256u << 10;

CFStringRef Utf8String(const char* text)
{
    return CF_CALL(nullptr, CFStringCreateWithCString, DefaultAllocator(), text, kCFStringEncodingUTF8);
}

// Whether a device text can be a string; plain ASCII, what file information
// holds, needs no conversion to tell.
bool IsUtf8(const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            CFStringRef string = Utf8String(text);
            CFSafeRelease(string);
            return string != nullptr;
        }
    }
    return true;
}

// Opens a PC file for reading only when it is a regular file: a folder
// would open but fail at the first read.
FILE* OpenLocalForReading(const char* localPath)
{
    FILE* file = std::fopen(localPath, "rb");
    if (!file) return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace

AfcService::AfcService() : m_pAfcConnection(nullptr) {}

AfcService::~AfcService()
{
    std::lock_guard<FifoLock> guard(m_lock);
    if (m_pAfcConnection) MD_CALL(kUnbound, AFCConnectionClose, m_pAfcConnection);
    m_pAfcConnection = nullptr;
}

bool AfcService::IsOpen() const
{
    std::lock_guard<FifoLock> guard(m_lock);
    return m_pAfcConnection != nullptr;
}

int AfcService::OpenConnection(CFStringRef serviceName, int nIndex)
{
    std::lock_guard<FifoLock> guard(m_lock);
    int rc = BaseService::Init(nIndex);
    if (rc != 0) return rc;
    rc = StartService(serviceName);
    if (rc != 0) return rc;
    return MD_CALL(kUnbound, AFCConnectionOpen, m_nSocket, 0u, &m_pAfcConnection);
}

int AfcService::Init(int nIndex)
{
    return OpenConnection(ConstString("com.apple.afc"), nIndex);
}

int AfcService::InitAfc2(int nIndex)
{
    return OpenConnection(ConstString("com.apple.afc2"), nIndex);
}

template <typename Call>
int AfcService::Locked(int code, Call&& call)
{
    std::lock_guard<FifoLock> guard(m_lock);
    if (!m_pAfcConnection) return code;
    return Noted(call(m_pAfcConnection));
}

int AfcService::Noted(int rc)
{
    if (rc == kAFCNotConnected) m_bDeviceLost.store(true);
    return rc;
}

bool AfcService::IsDeviceLost() const
{
    return m_bDeviceLost.load();
}

// A listing and a file's information are short exchanges that the platform
// answers whole: each runs under the lock as one unit. Only file transfers
// give the lock up between their blocks.
CFMutableArrayRef AfcService::ListDirectory(const char* path, std::vector<std::string>* undecodable)
{
    if (!path) return nullptr;
    std::lock_guard<FifoLock> guard(m_lock);
    if (!m_pAfcConnection) return nullptr;
    afc_directory* dir = nullptr;
    if (Noted(MD_CALL(kUnbound, AFCDirectoryOpen, m_pAfcConnection, path, &dir)) != 0) return nullptr;
    CFMutableArrayRef array = CF_CALL(nullptr, CFArrayCreateMutable, DefaultAllocator(), 0, ArrayCallBacks());
    if (array) {
        for (;;) {
            char* name = nullptr;
            if (MD_CALL(kUnbound, AFCDirectoryRead, m_pAfcConnection, dir, &name) != 0 || !name || !*name) break;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            CFStringRef entry = Utf8String(name);
            if (!entry) {
                if (undecodable) undecodable->push_back(name);
                continue;
            }
            CF_CALL_VOID(CFArrayAppendValue, array, entry);
            CFSafeRelease(entry);
        }
    }
    MD_CALL(kUnbound, AFCDirectoryClose, m_pAfcConnection, dir);
    return array;
}

bool AfcService::ReadFileInfo(const char* path, const std::function<void(const char* key, const char* value)>& take)
{
    if (!path) return false;
    std::lock_guard<FifoLock> guard(m_lock);
    if (!m_pAfcConnection) return false;
    afc_dictionary* info = nullptr;
    if (Noted(MD_CALL(kUnbound, AFCFileInfoOpen, m_pAfcConnection, path, &info)) != 0) return false;
    for (;;) {
        char* key = nullptr;
        char* value = nullptr;
        if (MD_CALL(kUnbound, AFCKeyValueRead, info, &key, &value) != 0 || !key || !value || !*key || !*value) break;
        take(key, value);
    }
    MD_CALL(kUnbound, AFCKeyValueClose, info);
    return true;
}

CFMutableDictionaryRef AfcService::FileInfo(const char* path)
{
    if (!path) return nullptr;
    CFMutableDictionaryRef dict = CF_CALL(nullptr, CFDictionaryCreateMutable, DefaultAllocator(), 0,
                                          DictionaryKeyCallBacks(), DictionaryValueCallBacks());
    const bool found = ReadFileInfo(path, [&](const char* key, const char* value) {
        if (!dict) return;
        CFStringRef k = Utf8String(key);
        CFStringRef v = Utf8String(value);
        if (k && v) CF_CALL_VOID(CFDictionaryAddValue, dict, k, v);
        CFSafeRelease(k);
        CFSafeRelease(v);
    });
    if (!found) {
        CFSafeRelease(dict);
        return nullptr;
    }
    return dict;
}

bool AfcService::FileTypeAndSize(const char* path, std::string* ifmt, std::string* size)
{
    ifmt->clear();
    size->clear();
    return ReadFileInfo(path, [&](const char* key, const char* value) {
        // As FileInfo has them: the first of a repeated key, and nothing for
        // a value that is not UTF-8.
        std::string* into = std::strcmp(key, "st_ifmt") == 0 ? ifmt : std::strcmp(key, "st_size") == 0 ? size : nullptr;
        if (into && into->empty() && IsUtf8(value)) *into = value;
    });
}

afc_file_ref AfcService::OpenFile(const char* path, unsigned long long mode)
{
    if (!path) return 0;
    afc_file_ref ref = 0;
    if (Locked(kUnbound, [&](afc_connection* c) { return MD_CALL(kUnbound, AFCFileRefOpen, c, path, mode, &ref); }) != 0)
        return 0;
    return ref;
}

int AfcService::CloseFile(afc_file_ref ref)
{
    if (!ref) return 1;
    return Locked(1, [&](afc_connection* c) { return MD_CALL(kUnbound, AFCFileRefClose, c, ref); });
}

int AfcService::StreamFile(const char* devicePath, const ByteSink& sink, const std::atomic<bool>* stop)
{
    if (!devicePath) return kAFCInvalidArgument;
    afc_file_ref ref = 0;
    int rc = Locked(kUnbound,
                    [&](afc_connection* c) { return MD_CALL(kUnbound, AFCFileRefOpen, c, devicePath, kAFCFileModeRead, &ref); });
    if (rc != 0) return rc;
    if (!ref) return kAFCUnknownError;
    // One buffer per thread: large blocks keep the round trips few, and a
    // walk over many small files does not allocate one per file.
    thread_local std::vector<unsigned char> buffer(kBlock);
    for (;;) {
        if (stop && stop->load()) {
            rc = kStreamStopped;
            break;
        }
        unsigned int length = kBlock;
        rc = Locked(kUnbound, [&](afc_connection* c) {
            return MD_CALL(kUnbound, AFCFileRefRead, c, ref, buffer.data(), &length);
        });
        if (rc == kAFCEndOfData || (rc == 0 && length == 0)) {
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if (!sink(buffer.data(), length)) {
            rc = kStreamEndedBySink;
            break;
        }
    }
    CloseFile(ref);
    return rc;
}

int AfcService::CopyToLocal(const char* devicePath, const char* localPath, const std::atomic<bool>* stop)
{
    if (!devicePath || !localPath || !IsOpen()) return 1;
    LocalPartFile part;
    if (!part.Create(QByteArray(localPath))) return 1;
    uint64_t total = 0;
    const int rc = StreamFile(devicePath, [&](const unsigned char* data, size_t size) {
        total += size;
        return part.Write(data, size);
    }, stop);
    if (rc != 0 || !part.Replace(QByteArray(localPath))) return 1;
    return total > 0 ? 0 : 1;
}

int AfcService::CopyToLocal(const QString& devicePath, const QString& localPath, const std::atomic<bool>* stop)
{
    return CopyToLocal(devicePath.toUtf8().constData(), QFile::encodeName(localPath).constData(), stop);
}

int AfcService::CopyToDevice(const char* localPath, const char* devicePath)
{
    if (!devicePath || !localPath || !IsOpen()) return 1;
    // The PC file first: a file that cannot be read must not cost the
    // device file its contents.
    FILE* file = OpenLocalForReading(localPath);
    if (!file) return 1;
    afc_file_ref ref = OpenFile(devicePath, kAFCFileModeWrite);
    if (!ref) {
        std::fclose(file);
        return 1;
    }
    std::vector<unsigned char> buffer(kBlock);
    uint64_t total = 0;
    bool complete = true;
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, kBlock, file);
        if (n == 0) {
            if (std::ferror(file)) complete = false;
            break;
        }
        if (Locked(kUnbound, [&](afc_connection* c) {
                return MD_CALL(kUnbound, AFCFileRefWrite, c, ref, buffer.data(), static_cast<unsigned int>(n));
            }) != 0) {
            complete = false;
            break;
        }
        total += n;
    }
    if (CloseFile(ref) != 0) complete = false;
    std::fclose(file);
    return complete && total > 0 ? 0 : 1;
}

int AfcService::CopyToDevice(const QString& localPath, const QString& devicePath)
{
    return CopyToDevice(QFile::encodeName(localPath).constData(), devicePath.toUtf8().constData());
}

int AfcService::RemovePath(const char* path)
{
    if (!path) return kAFCInvalidArgument;
    return Locked(kAFCNotConnected, [&](afc_connection* c) { return MD_CALL(kUnbound, AFCRemovePath, c, path); });
}

int AfcService::RenamePath(const char* from, const char* to)
{
    if (!from || !to) return kAFCInvalidArgument;
    return Locked(kAFCNotConnected, [&](afc_connection* c) { return MD_CALL(kUnbound, AFCRenamePath, c, from, to); });
}

int AfcService::MakeDirectory(const char* path)
{
    if (!path) return kAFCInvalidArgument;
    return Locked(kAFCNotConnected, [&](afc_connection* c) { return MD_CALL(kUnbound, AFCDirectoryCreate, c, path); });
}

std::vector<unsigned char> AfcService::ReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    if (!path) return bytes;
    StreamFile(path, [&](const unsigned char* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    return bytes;
}

int AfcService::WriteFile(const char* path, const std::vector<unsigned char>& bytes)
{
    afc_file_ref ref = OpenFile(path, kAFCFileModeWrite);
    if (!ref) return 1;
    int rc = 0;
    // Writes go in blocks: the platform's length is 32-bit.
    for (size_t done = 0; done < bytes.size() && rc == 0;) {
        unsigned int n = static_cast<unsigned int>(std::min<size_t>(bytes.size() - done, kBlock));
        rc = Locked(kUnbound, [&](afc_connection* c) {
            return MD_CALL(kUnbound, AFCFileRefWrite, c, ref, bytes.data() + done, n);
        });
        done += n;
    }
    CloseFile(ref);
    return rc;
}

int AfcService::TransferApplication(CFStringRef packagePath, am_device_progress_callback callback)
{
    std::lock_guard<FifoLock> guard(m_lock);
    if (!m_pAfcConnection) return kAFCNotConnected;
    return MD_CALL(kUnbound, AMDeviceTransferApplication, m_pAfcConnection, packagePath, nullptr, callback, nullptr);
}

AppDirService::AppDirService() = default;
AppDirService::~AppDirService() = default;

int AppDirService::Open(int nIndex, CFStringRef bundleId)
{
    std::lock_guard<FifoLock> guard(m_lock);
    int rc = BaseService::Init(nIndex);
    if (rc != 0) return rc;
    return RunSession([&](am_device* device) {
        int socket = 0;
        int result = MD_CALL(kAMDUndefinedError, AMDeviceStartHouseArrestService, device, bundleId, nullptr, &socket,
                             nullptr);
        if (result != 0) return result;
        m_nSocket = socket;
        return MD_CALL(kUnbound, AFCConnectionOpen, m_nSocket, 0u, &m_pAfcConnection);
    });
}

}  // namespace amd
