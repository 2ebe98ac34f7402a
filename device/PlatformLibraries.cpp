/*
 * Loads three platform libraries at run time and fills the global function tables with their entry
 * points. A Load function returns 0 at once when its table is already bound. Otherwise it reads an
 * install location from the registry, opens the library by full path with dlopen, and runs a
 * binder. The binder looks up every listed entry with dlsym and then sets the table's atomic flag
 * with release order, which the Is...Bound checks read with acquire order. The array and
 * dictionary helpers give null or zero for a null argument without calling into the library.
 */
#include "device/PlatformLibraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include <QFile>
#include <QString>

#include "platform/registry/Registry.h"

// Filled by the binders below. An entry that dlsym cannot find is set to null.
CoreFoundationTable CoreFoundationFunctions;
MobileDeviceTable MobileDeviceFunctions;
AirTrafficTable AirTrafficFunctions;

namespace amd {

namespace detail {
std::atomic<bool> g_cfBound{false};
std::atomic<bool> g_mdBound{false};
std::atomic<bool> g_atBound{false};
}  // namespace detail

namespace {

const char* const kAppSupportKey = "SOFTWARE\\Apple Inc.\\Apple Application Support";
const char* const kMobileDeviceSharedKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
const char* const kMobileDeviceKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support";
// Linux name of "CoreFoundation.dll".
const char* const kCoreFoundationFile = "libCoreFoundation.so";

// Buffer length in UTF-16 units; QueryValueW receives it in bytes, 1024 units giving 2048.
constexpr uint32_t kValueUnits = 1024;

// Reads a registry text value: first the key in the normal view, then
// fallbackKey in the 64-bit view. 0 or the registry's code.
long ReadRegistryPath(const char* key, const char* fallbackKey, const char* valueName, std::u16string* out)
{
    twreg::HKEY hKey = nullptr;
    long rc = twreg::OpenKey(twreg::LocalMachine(), key, twreg::KEY_READ_, &hKey);
    if (rc != twreg::ERROR_SUCCESS_) {
        // Only when the default view fails is fallbackKey tried in the 64-bit view, and that
        // second failure's code is returned.
        rc = twreg::OpenKey(twreg::LocalMachine(), fallbackKey, twreg::KEY_READ_ | twreg::KEY_WOW64_64KEY_, &hKey);
        if (rc != twreg::ERROR_SUCCESS_) return rc;
    }
    char16_t buffer[kValueUnits];
    std::memset(buffer, 0, sizeof(buffer));
    uint32_t size = sizeof(buffer);
    rc = twreg::QueryValueW(hKey, valueName, buffer, &size);
    twreg::CloseKey(hKey);
    if (rc != twreg::ERROR_SUCCESS_) return rc;
    // Forcing the last unit to zero means a value that fills all 2048 bytes still ends inside the
    // buffer, so the string stops at no more than 1023 units.
    buffer[kValueUnits - 1] = 0;
    *out = std::u16string(buffer);
    return 0;
}

void* OpenLibrary(const std::u16string& path)
{
    QByteArray native = QFile::encodeName(QString::fromUtf16(path.data(), static_cast<int>(path.size())));
    // An empty encoded path gives null without calling dlopen.
    if (native.isEmpty()) return nullptr;
    // RTLD_NOW resolves every symbol at open, so a library with unresolved ones fails here.
    // RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
    return dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
}

// Opens the library at path and binds its table: the binder's code, or -1
// when the library cannot be opened.
int OpenAndBind(const std::u16string& path, int (*bind)(void*))
{
    void* module = OpenLibrary(path);
    if (!module) return -1;
    // The handle is not closed here, because the bound entries point into the module.
    return bind(module);
}

int LoadByPath(const char* key, const char* fallbackKey, const char* valueName, int (*bind)(void*))
{
    std::u16string path;
    long rc = ReadRegistryPath(key, fallbackKey, valueName, &path);
    // A registry failure returns the registry's code unchanged. After that, -1 means dlopen failed
    // and 0 means the binder ran.
    if (rc != 0) return static_cast<int>(rc);
    return OpenAndBind(path, bind);
}

char16_t FoldCase(char16_t c)
{
    // Each UTF-16 unit is folded on its own, so only characters inside a single unit match without
    // case.
    return QChar(c).toLower().unicode();
}

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

}  // namespace

// Turns name into the string passed to dlsym and casts the result to name##_t. It needs a variable
// named module in scope, which the binder's parameter supplies.
#define TW_BIND_ENTRY(table, name) table.name = reinterpret_cast<name##_t>(dlsym(module, #name));
#define TW_BIND_CF(name) TW_BIND_ENTRY(CoreFoundationFunctions, name)
#define TW_BIND_MD(name) TW_BIND_ENTRY(MobileDeviceFunctions, name)
#define TW_BIND_AT(name) TW_BIND_ENTRY(AirTrafficFunctions, name)

// A binder looks every entry of its table up in the module (a missing one
// stays null) and then marks the table bound.
#define TW_DEFINE_BINDER(Function, ENTRIES, BIND_ONE, boundFlag) \
    int Function(void* module)                                  \
    {                                                           \
        ENTRIES(BIND_ONE)                                       \
        detail::boundFlag.store(true, std::memory_order_release); \
        return 0;                                               \
    }

// Every binder returns 0, so a null entry is not an error here. After a successful dlopen the Load
// call reports success.
TW_DEFINE_BINDER(BindCoreFoundationFunctions, TW_CF_ENTRIES, TW_BIND_CF, g_cfBound)
TW_DEFINE_BINDER(BindMobileDeviceFunctions, TW_MD_ENTRIES, TW_BIND_MD, g_mdBound)
TW_DEFINE_BINDER(BindAirTrafficFunctions, TW_AT_ENTRIES, TW_BIND_AT, g_atBound)

bool IsCoreFoundationBound() { return detail::g_cfBound.load(std::memory_order_acquire); }
bool IsMobileDeviceBound() { return detail::g_mdBound.load(std::memory_order_acquire); }
bool IsAirTrafficBound() { return detail::g_atBound.load(std::memory_order_acquire); }

int LoadCoreFoundation()
{
    if (IsCoreFoundationBound()) return 0;
    std::u16string folder;
    // The same key is passed as its fallback, so a failed open is retried in the 64-bit view of
    // that key.
    long rc = ReadRegistryPath(kAppSupportKey, kAppSupportKey, "InstallDir", &folder);
    if (rc != 0) return static_cast<int>(rc);

    // The support folder would join the search path; the library itself is
    // loaded by its full path, so the process environment stays untouched
    // (setting it from this thread would race with every getenv).
    const char* current = std::getenv("PATH");
    std::u16string pathValue = current ? QString::fromLocal8Bit(current).toStdU16String() : std::u16string();
    AddToPathVariable(pathValue, folder);

    std::u16string file = folder;
    // A slash is added only when one is missing. For example, "/opt/x" gives
    // "/opt/x/libCoreFoundation.so".
    if (!file.empty() && file.back() != u'/') file += u'/';
    file += QString::fromLatin1(kCoreFoundationFile).toStdU16String();
    return OpenAndBind(file, BindCoreFoundationFunctions);
}

int LoadMobileDevice()
{
    if (IsMobileDeviceBound()) return 0;
    // Both of these Load functions read different values under the same two keys.
    return LoadByPath(kMobileDeviceSharedKey, kMobileDeviceKey, "iTunesMobileDeviceDLL", BindMobileDeviceFunctions);
}

int LoadAirTrafficHost()
{
    if (IsAirTrafficBound()) return 0;
    return LoadByPath(kMobileDeviceSharedKey, kMobileDeviceKey, "AirTrafficHostDLL", BindAirTrafficFunctions);
}

int AddToPathVariable(std::u16string& pathValue, const std::u16string& folder, char16_t separator)
{
    // An empty variable returns -1 and stays empty, without folder being added.
    if (pathValue.empty()) return -1;
    size_t start = 0;
    // start <= size lets an empty last piece after a trailing separator be compared too. With ':'
    // and "a:b", the pieces "a" and "b" are checked, and folder "c" gives "a:b:c".
    while (start <= pathValue.size()) {
        size_t end = pathValue.find(separator, start);
        if (end == std::u16string::npos) end = pathValue.size();
        if (EqualIgnoringCase(pathValue.substr(start, end - start), folder)) return 0;
        start = end + 1;
    }
    pathValue += separator;
    pathValue += folder;
    return 0;
}

CFAllocatorRef DefaultAllocator()
{
    // The table holds the address of the exported constant. Null when unbound, otherwise the value
    // is read through that address.
    kCFAllocatorDefault_t address = TW_CF(kCFAllocatorDefault);
    return address ? *address : nullptr;
}

CFTypeRef NullObject()
{
    kCFNull_t address = TW_CF(kCFNull);
    return address ? static_cast<CFTypeRef>(*address) : nullptr;
}

const CFArrayCallBacks* ArrayCallBacks() { return TW_CF(kCFTypeArrayCallBacks); }
const CFDictionaryKeyCallBacks* DictionaryKeyCallBacks() { return TW_CF(kCFTypeDictionaryKeyCallBacks); }
const CFDictionaryValueCallBacks* DictionaryValueCallBacks() { return TW_CF(kCFTypeDictionaryValueCallBacks); }

CFStringRef ConstString(const char* text)
{
    return CF_CALL(nullptr, __CFStringMakeConstantString, text);
}

void CFSafeRelease(CFTypeRef value)
{
    if (value) CF_CALL_VOID(CFRelease, value);
}

CFIndex CFArrayCount(CFArrayRef array)
{
    if (!array) return 0;
    return CF_CALL(0, CFArrayGetCount, array);
}

CFTypeRef CFArrayAt(CFArrayRef array, CFIndex index)
{
    // The index is checked against the count first, so a negative or too large index gives null.
    if (!array || index < 0 || index >= CFArrayCount(array)) return nullptr;
    return CF_CALL(nullptr, CFArrayGetValueAtIndex, array, index);
}

CFTypeRef CFDictValue(CFDictionaryRef dict, const char* key)
{
    if (!dict || !key) return nullptr;
    // The key goes through ConstString on every call, and a null result from it gives null.
    CFStringRef k = ConstString(key);
    if (!k) return nullptr;
    return CF_CALL(nullptr, CFDictionaryGetValue, dict, k);
}

}  // namespace amd
