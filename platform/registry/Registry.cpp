/*
 * Answers registry-style queries from one in-memory map of lower-cased key paths to lower-cased
 * value names and their text. The first lookup fills the map under a single mutex, from the file
 * named by TARNWICK_REGISTRY or registry.ini beside the executable, or from built-in defaults when
 * that file cannot be opened. Reload only clears the loaded flag, so the next lookup reads
 * everything again. OpenKey only checks that the key path exists and hands out a heap KeyImpl that
 * CloseKey deletes, while the hive handle is one static object. QueryValueW and QueryValueA copy a
 * value out, W after converting it from UTF-8 to UTF-16, and report the size needed when the
 * buffer is missing or short.
 */
#include "platform/registry/Registry.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace twreg {

// A handle is just the key's path. Lookup compares it byte for byte with the map keys, so it must
// already be lower-cased; OpenKey builds it from the hive path plus the lower-cased sub key.
struct KeyImpl {
    std::string path;  // lower-cased full path, e.g. "hkey_local_machine\\software\\..."
};

namespace {

using Values = std::map<std::string, std::string>;  // lower-cased name -> value
using Keys = std::map<std::string, Values>;         // lower-cased key path -> values

const char* const kHiveName = "HKEY_LOCAL_MACHINE";

std::string Lower(std::string s)
{
    // Each byte goes through unsigned char because tolower is undefined for negative values; bytes
    // of multi-byte UTF-8 are left as they are in the default C locale.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s)
{
    // Strips spaces, tabs, CR and LF at both ends; a line made only of these becomes "".
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string ComputeExecutableDir()
{
    char buf[4096];
    // readlink does not add a terminator, so only the n bytes it reports are used; a failure falls
    // back to the current folder.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    // Keeps the trailing slash: "/opt/tw/bin/app" gives "/opt/tw/bin/".
    return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string DefaultDataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/Tarnwick";
    const char* home = std::getenv("HOME");
    // With HOME=/home/u and no XDG_DATA_HOME this gives "/home/u/.local/share/Tarnwick"; an unset
    // or empty HOME uses /tmp instead.
    return std::string(home && *home ? home : "/tmp") + "/.local/share/Tarnwick";
}

Keys Defaults()
{
    const std::string exe = ComputeExecutableDir();
    // Relative to the executable's folder, e.g. "/opt/tw/bin/" gives "/opt/tw/bin/../lib/"; the
    // path is not resolved further.
    const std::string lib = exe + "../lib/";
    Keys k;
    auto put = [&k](const std::string& key, const std::string& name, const std::string& value) {
        // Key path and value name are lower-cased the same way ParseFile does, so Lookup finds
        // defaults and file entries alike; the value keeps its case.
        k[Lower(std::string(kHiveName) + "\\" + key)][Lower(name)] = value;
    };
    put("SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir", lib);
    put("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "iTunesMobileDeviceDLL", lib + "libMobileDevice.so");
    put("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared", "AirTrafficHostDLL", lib + "libAirTrafficHost.so");
    put("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support", "InstallDir", exe);
    put(kSimulatorKey, kDevicesDirValue, exe + "../devices");
    put(kSimulatorKey, kPlatformBackupDirValue, DefaultDataHome() + "/MobileSync/Backup");
    return k;
}

bool ParseFile(const std::string& file, Keys* out)
{
    std::ifstream in(file);
    // Fails only when the file cannot be opened; an empty or comment-only file parses to an empty
    // registry, which then replaces every default.
    if (!in) return false;
    Keys keys;
    std::string line, current;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = Lower(Trim(line.substr(1, line.size() - 2)));
            // Creates the section even when no values follow, so OpenKey still finds a key given
            // only as a header.
            keys[current];
            continue;
        }
        size_t eq = line.find('=');
        // Lines with no '=' and lines before the first section header are dropped.
        if (eq == std::string::npos || current.empty()) continue;
        std::string name = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Quotes are removed only when both ends carry one: "\"Install Dir\"" becomes Install Dir.
        // A repeated name in one section keeps the later value.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        keys[current][Lower(name)] = value;
    }
    *out = std::move(keys);
    return true;
}

struct State {
    std::mutex lock;
    bool loaded = false;
    std::string file;
    Keys keys;
};

State& TheState()
{
    static State* s = new State;  // never destroyed: callers may run during exit
    return *s;
}

// Returns a copy so that callers never hold the lock while using values.
bool Lookup(const std::string& keyPath, const std::string& name, std::string* value, bool* keyExists)
{
    State& s = TheState();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.loaded) {
        // Cleared first so that SettingsFile reports "" whenever the defaults are in use, also
        // after a Reload whose file has gone.
        s.file.clear();
        const char* env = std::getenv("TARNWICK_REGISTRY");
        std::string candidate = (env && *env) ? std::string(env) : ComputeExecutableDir() + "registry.ini";
        Keys parsed;
        if (ParseFile(candidate, &parsed)) {
            s.file = candidate;
            s.keys = std::move(parsed);
        } else {
            s.keys = Defaults();
        }
        s.loaded = true;
    }
    auto it = s.keys.find(keyPath);
    // Set before the name test: OpenKey passes an empty name to ask only whether the key exists.
    if (keyExists) *keyExists = it != s.keys.end();
    if (it == s.keys.end() || name.empty()) return false;
    // Only the value name is lower-cased here; keyPath must arrive lower-cased already.
    auto v = it->second.find(Lower(name));
    if (v == it->second.end()) return false;
    if (value) *value = v->second;
    return true;
}

std::u16string Utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        // The lead byte gives the sequence length and its payload bits: "é" is C3 A9, so cp starts
        // at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        // A sequence cut off by the end of the text yields one U+FFFD and ends the conversion.
        if (i + len > s.size()) { out.push_back(0xFFFD); break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A bad continuation byte replaces only the lead byte; decoding resumes at the byte after
        // it.
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        i += len;
        // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600 after the
        // subtraction, then 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

HKEY LocalMachine()
{
    // One static object for the process; CloseKey recognises it and never deletes it.
    static KeyImpl hive{Lower(kHiveName)};
    return &hive;
}

long OpenKey(HKEY root, const std::string& subKey, uint32_t /*access*/, HKEY* result)
{
    if (!root || !result) return ERROR_FILE_NOT_FOUND_;
    // root->path is already lower-cased, so "SOFTWARE\\Foo" under the hive gives
    // "hkey_local_machine\\software\\foo".
    std::string path = root->path + "\\" + Lower(subKey);
    bool exists = false;
    Lookup(path, std::string(), nullptr, &exists);
    if (!exists) return ERROR_FILE_NOT_FOUND_;
    *result = new KeyImpl{path};
    return ERROR_SUCCESS_;
}

long QueryValueW(HKEY key, const std::string& valueName, char16_t* buffer, uint32_t* byteSize)
{
    if (!key || !byteSize) return ERROR_FILE_NOT_FOUND_;
    std::string value;
    if (!Lookup(key->path, valueName, &value, nullptr)) return ERROR_FILE_NOT_FOUND_;
    std::u16string w = Utf8ToUtf16(value);
    // The size counts the terminating zero: "abc" needs (3 + 1) * 2 = 8 bytes.
    uint32_t need = static_cast<uint32_t>((w.size() + 1) * sizeof(char16_t));
    uint32_t have = *byteSize;
    *byteSize = need;
    // *byteSize already holds the needed size here, so a caller can query with a null buffer and
    // then call again.
    if (!buffer || have < need) return ERROR_MORE_DATA_;
    std::memcpy(buffer, w.c_str(), need);
    return ERROR_SUCCESS_;
}

long QueryValueA(HKEY key, const std::string& valueName, char* buffer, uint32_t* byteSize)
{
    if (!key || !byteSize) return ERROR_FILE_NOT_FOUND_;
    std::string value;
    if (!Lookup(key->path, valueName, &value, nullptr)) return ERROR_FILE_NOT_FOUND_;
    // "abc" needs 4 bytes including the terminating zero.
    uint32_t need = static_cast<uint32_t>(value.size() + 1);
    uint32_t have = *byteSize;
    *byteSize = need;
    if (!buffer || have < need) return ERROR_MORE_DATA_;
    std::memcpy(buffer, value.c_str(), need);
    return ERROR_SUCCESS_;
}

long CloseKey(HKEY key)
{
    if (key && key != LocalMachine()) delete key;
    return ERROR_SUCCESS_;
}

std::string ReadString(const std::string& subKey, const std::string& valueName)
{
    std::string value;
    // The whole path is lower-cased together with the hive name, so the sub key may be given in
    // any case.
    Lookup(Lower(std::string(kHiveName) + "\\" + subKey), valueName, &value, nullptr);
    return value;
}

std::string SettingsFile()
{
    // Forces the first load; the lock is taken again afterwards only to copy the file name.
    Lookup(std::string(), std::string(), nullptr, nullptr);
    State& s = TheState();
    std::lock_guard<std::mutex> g(s.lock);
    return s.file;
}

std::string ExecutableDir()
{
    return ComputeExecutableDir();
}

void Reload()
{
    State& s = TheState();
    std::lock_guard<std::mutex> g(s.lock);
    // The old keys stay until the next Lookup replaces them from the file or from the defaults.
    s.loaded = false;
}

}  // namespace twreg
