#include "device/AfcService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QFile>

#include "device/CFConvert.h"
#include "device/PlatformLibraries.h"

namespace amd {

namespace {

constexpr int kUnbound = kAFCNotConnected;
constexpr unsigned int kBlock = 4096;

CFStringRef Utf8String(const char* text)
{
    return CF_CALL(nullptr, CFStringCreateWithCString, DefaultAllocator(), text, kCFStringEncodingUTF8);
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
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_pAfcConnection) MD_CALL(kUnbound, AFCConnectionClose, m_pAfcConnection);
    m_pAfcConnection = nullptr;
}

bool AfcService::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pAfcConnection != nullptr;
}

int AfcService::OpenConnection(CFStringRef serviceName, int nIndex)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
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

CFMutableArrayRef AfcService::ListDirectory(const char* path, std::vector<std::string>* undecodable)
{
    if (!path) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return nullptr;
    afc_directory* dir = nullptr;
    if (MD_CALL(kUnbound, AFCDirectoryOpen, m_pAfcConnection, path, &dir) != 0) return nullptr;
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

CFMutableDictionaryRef AfcService::FileInfo(const char* path)
{
    if (!path) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return nullptr;
    afc_dictionary* info = nullptr;
    if (MD_CALL(kUnbound, AFCFileInfoOpen, m_pAfcConnection, path, &info) != 0) return nullptr;
    CFMutableDictionaryRef dict = CF_CALL(nullptr, CFDictionaryCreateMutable, DefaultAllocator(), 0,
                                          DictionaryKeyCallBacks(), DictionaryValueCallBacks());
    if (dict) {
        for (;;) {
            char* key = nullptr;
            char* value = nullptr;
            if (MD_CALL(kUnbound, AFCKeyValueRead, info, &key, &value) != 0 || !key || !value || !*key || !*value)
                break;
            CFStringRef k = Utf8String(key);
            CFStringRef v = Utf8String(value);
            if (k && v) CF_CALL_VOID(CFDictionaryAddValue, dict, k, v);
            CFSafeRelease(k);
            CFSafeRelease(v);
        }
    }
    MD_CALL(kUnbound, AFCKeyValueClose, info);
    return dict;
}

afc_file_ref AfcService::OpenFile(const char* path, unsigned long long mode)
{
    if (!path) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return 0;
    afc_file_ref ref = 0;
    if (MD_CALL(kUnbound, AFCFileRefOpen, m_pAfcConnection, path, mode, &ref) != 0) return 0;
    return ref;
}

int AfcService::CloseFile(afc_file_ref ref)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!ref || !m_pAfcConnection) return 1;
    return MD_CALL(kUnbound, AFCFileRefClose, m_pAfcConnection, ref);
}

int AfcService::CopyToLocal(const char* devicePath, const char* localPath)
{
    if (!devicePath || !localPath) return 1;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    afc_file_ref ref = OpenFile(devicePath, kAFCFileModeRead);
    if (!ref) return 1;
    FILE* file = std::fopen(localPath, "wb");
    if (!file) {
        CloseFile(ref);
        return 1;
    }
    unsigned char buffer[kBlock];
    uint64_t total = 0;
    bool complete = true;
    for (;;) {
        unsigned int length = kBlock;
        int rc = MD_CALL(kUnbound, AFCFileRefRead, m_pAfcConnection, ref, buffer, &length);
        if (rc == kAFCEndOfData) break;
        if (rc != 0) {
            complete = false;
            break;
        }
        if (length == 0) break;
        if (std::fwrite(buffer, 1, length, file) != length) {
            complete = false;
            break;
        }
        total += length;
    }
    CloseFile(ref);
    if (std::fclose(file) != 0) complete = false;
    return complete && total > 0 ? 0 : 1;
}

int AfcService::CopyToLocal(const QString& devicePath, const QString& localPath)
{
    return CopyToLocal(devicePath.toUtf8().constData(), QFile::encodeName(localPath).constData());
}

int AfcService::CopyToDevice(const char* localPath, const char* devicePath)
{
    if (!devicePath || !localPath) return 1;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return 1;
    // The PC file first: a file that cannot be read must not cost the
    // device file its contents.
    FILE* file = OpenLocalForReading(localPath);
    if (!file) return 1;
    afc_file_ref ref = OpenFile(devicePath, kAFCFileModeWrite);
    if (!ref) {
        std::fclose(file);
        return 1;
    }
    unsigned char buffer[kBlock];
    uint64_t total = 0;
    bool complete = true;
    for (;;) {
        size_t n = std::fread(buffer, 1, kBlock, file);
        if (n == 0) {
            if (std::ferror(file)) complete = false;
            break;
        }
        if (MD_CALL(kUnbound, AFCFileRefWrite, m_pAfcConnection, ref, buffer, static_cast<unsigned int>(n)) != 0) {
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
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return kAFCNotConnected;
    return MD_CALL(kUnbound, AFCRemovePath, m_pAfcConnection, path);
}

int AfcService::RenamePath(const char* from, const char* to)
{
    if (!from || !to) return kAFCInvalidArgument;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return kAFCNotConnected;
    return MD_CALL(kUnbound, AFCRenamePath, m_pAfcConnection, from, to);
}

int AfcService::MakeDirectory(const char* path)
{
    if (!path) return kAFCInvalidArgument;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return kAFCNotConnected;
    return MD_CALL(kUnbound, AFCDirectoryCreate, m_pAfcConnection, path);
}

std::vector<unsigned char> AfcService::ReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    afc_file_ref ref = OpenFile(path, kAFCFileModeRead);
    if (!ref) return bytes;
    unsigned char buffer[kBlock];
    for (;;) {
        unsigned int length = kBlock;
        if (MD_CALL(kUnbound, AFCFileRefRead, m_pAfcConnection, ref, buffer, &length) != 0 || length == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + length);
    }
    CloseFile(ref);
    return bytes;
}

int AfcService::WriteFile(const char* path, const std::vector<unsigned char>& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    afc_file_ref ref = OpenFile(path, kAFCFileModeWrite);
    if (!ref) return 1;
    int rc = 0;
    // Writes go in blocks: the platform's length is 32-bit.
    for (size_t done = 0; done < bytes.size() && rc == 0;) {
        unsigned int n = static_cast<unsigned int>(std::min<size_t>(bytes.size() - done, 1u << 20));
        rc = MD_CALL(kUnbound, AFCFileRefWrite, m_pAfcConnection, ref, bytes.data() + done, n);
        done += n;
    }
    CloseFile(ref);
    return rc;
}

int AfcService::TransferApplication(CFStringRef packagePath, am_device_progress_callback callback)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pAfcConnection) return kAFCNotConnected;
    return MD_CALL(kUnbound, AMDeviceTransferApplication, m_pAfcConnection, packagePath, nullptr, callback, nullptr);
}

AppDirService::AppDirService() = default;
AppDirService::~AppDirService() = default;

int AppDirService::Open(int nIndex, CFStringRef bundleId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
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
