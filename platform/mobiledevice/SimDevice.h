// Internals of the simulated mobile-device library: device records made
// from device image folders, their settings, services and AFC roots.
// See docs/device-image.md for the image format.
#pragma once

#define TW_BUILDING_MOBILEDEVICE 1
#define TW_LINKS_COREFOUNDATION 1
#include "platform/api/MobileDeviceApi.h"

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace twsim {

constexpr uint32_t kDeviceMagic = 0x44455631u;      // "DEV1"
constexpr uint32_t kConnectionMagic = 0x41464331u;  // "AFC1"

enum class PairingMode { Paired, Pairable, Refusing, Denied };

// Parsed "device.plist" of an image. Values are immutable once loaded.
struct Settings {
    ~Settings();
    CFDictionaryRef lockdown = nullptr;  // top-level lockdown values (owned)
    CFDictionaryRef domains = nullptr;   // domain name -> dictionary (owned)
    PairingMode pairing = PairingMode::Paired;
    bool locked = false;
    int sessionDelayMs = 0;
    bool holdSessionStart = false;  // a session start gets no answer while set, for as long as it is set
    int afcDelayMs = 0;
    int readDelayMs = 0;
    bool stallReads = false;  // file reads get no answer while set
    bool stallEveryOtherRead = false;  // every second file read of the device gets none while set
    bool dropAfc = false;     // the file service drops every connection it is asked on
    std::set<std::string> failRemove;    // normalised device paths
    std::set<std::string> failUninstall; // bundle identifiers
    std::set<std::string> refuseContainers;  // bundle ids whose container the device does not open
    std::map<std::string, int> delays;   // normalised device path -> ms
    bool lateAnswers = false;  // a delay runs its whole length though its caller gave the call up
};

// Loads and parses "<image>/device.plist"; null when missing or not a
// property list with the expected shape.
std::shared_ptr<const Settings> LoadSettings(const std::string& imagePath);

// A marker file in the image folder ("delayed", "held") for as long as the
// object lives, so that a test acts while a call is under way rather than
// on a guess of time.
class ImageMarker {
public:
    ImageMarker(const std::string& imagePath, const char* name);
    ~ImageMarker();
    ImageMarker(const ImageMarker&) = delete;
    ImageMarker& operator=(const ImageMarker&) = delete;

private:
    std::string m_path;
};

}  // namespace twsim

// One attached appearance of an image folder. Never freed.
struct am_device {
    uint32_t magic = twsim::kDeviceMagic;
    std::string imagePath;  // absolute, no trailing '/'
    std::atomic<bool> attached{true};

    std::mutex lock;  // guards everything below
    int connections = 0;
    bool session = false;
    bool pairedNow = false;  // a pairable device that accepted AMDevicePair
    std::atomic<unsigned> fileReads{0};  // for StallEveryOtherRead
    struct timespec settingsStamp {};
    off_t settingsSize = -1;
    std::shared_ptr<const twsim::Settings> settings;
    // device.plist as it was when the settings were read, kept open while
    // the device is attached: one fstat tells whether the file changed or
    // was replaced since.
    int settingsFd = -1;
    // Reports every change in the image folder (inotify) while attached;
    // file-service connections wait on it together with their socket.
    int settingsWatch = -1;

    // Current settings (re-read when device.plist changed); never null
    // while the device is attached unless the file became unreadable.
    std::shared_ptr<const twsim::Settings> CurrentSettings();
    // Adds the image folder's change reports to an epoll set under tag,
    // making them first and checking the settings after; false when the
    // device is detached or no reports can be had.
    bool WatchSettingsWith(int epollFd, uint32_t tag);
    // The settings after a change report: reads the reports, then checks
    // device.plist as CurrentSettings does.
    std::shared_ptr<const twsim::Settings> SettingsAfterChange();
    // The settings as last checked, without looking at the file: for a
    // caller whose change reports show nothing new since.
    std::shared_ptr<const twsim::Settings> CheckedSettings();
    // Lets go of the open device.plist and the change reports (at detach).
    // Called with lock held.
    void ForgetSettingsFile();

private:
    std::shared_ptr<const twsim::Settings> CurrentSettingsLocked();
};

namespace twsim {

am_device* AsDevice(am_device* d);  // the record, or null when not ours

enum class ServiceKind { Afc, InstallationProxy };

// A started service: what it serves and which socket the caller's end is
// (platform/common/ServiceSockets.h).
struct Service {
    am_device* device = nullptr;
    ServiceKind kind = ServiceKind::Afc;
    std::string root;  // AFC root folder (absolute) for Afc services
    ino_t inode = 0;   // identity of the caller's end
    dev_t dev = 0;
};

// Makes a socket pair for a new service and records it; fills *socket.
int StartService(am_device* device, ServiceKind kind, const std::string& root, int* socket);
// The service behind a descriptor handed out by StartService, or false.
// *peerCopy (when given) receives a new descriptor of our end, which stays
// open after the service is dropped.
bool FindService(int fd, Service* out, int* peerCopy = nullptr);

// Path handling shared by AFC and the installation proxy.
// Lexically normalises a device path ("/a/./b/../c" -> components a, c);
// false when ".." would leave the root.
bool NormalisePath(const char* path, std::vector<std::string>* components);
std::string JoinComponents(const std::vector<std::string>& components);  // "/a/c", "/" for none

// Removes a folder tree without following links. 0 or errno.
int RemoveTree(const std::string& path);

void SleepMs(int ms);

// The property list of an XML plist file (the caller releases it), or null
// when the file cannot be read or holds none.
CFPropertyListRef ReadPlistFile(const std::string& file);

}  // namespace twsim
