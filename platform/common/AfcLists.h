// The listings and key/value lists that AFC calls hand out one entry per
// call (AFCDirectoryRead, AFCKeyValueRead), as both mobile-device
// libraries keep them: read whole when opened, each string valid until
// the next read or the close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/MobileDeviceApi.h"

struct afc_directory {
    static constexpr uint32_t kMagic = 0x44495231u;  // "DIR1"
    uint32_t magic = kMagic;
    std::vector<std::string> names;
    size_t next = 0;
    // The folder as it was opened, and what the library keeps to give the
    // entries' information (AFCDirectoryReadWithInfo); released with the list.
    std::string folder;
    std::shared_ptr<const void> source;
};

struct afc_dictionary {
    static constexpr uint32_t kMagic = 0x494e4631u;  // "INF1"
    uint32_t magic = kMagic;
    std::vector<std::pair<std::string, std::string>> entries;
    size_t next = 0;
};

namespace twafc {

inline bool IsList(const afc_directory* dir) { return dir && dir->magic == afc_directory::kMagic; }
inline bool IsList(const afc_dictionary* info) { return info && info->magic == afc_dictionary::kMagic; }

// The next name into *name, null after the last.
inline void NextName(afc_directory* dir, char** name)
{
    *name = dir->next < dir->names.size() ? const_cast<char*>(dir->names[dir->next++].c_str()) : nullptr;
}

// The next pair, then null key and value after the last.
inline int NextPair(afc_dictionary* info, char** key, char** value)
{
    if (!IsList(info) || !key || !value) return kAFCInvalidArgument;
    if (info->next < info->entries.size()) {
        auto& e = info->entries[info->next++];
        *key = const_cast<char*>(e.first.c_str());
        *value = const_cast<char*>(e.second.c_str());
    } else {
        *key = nullptr;
        *value = nullptr;
    }
    return kAFCSuccess;
}

template <typename List>
int Close(List* list)
{
    if (!IsList(list)) return kAFCInvalidArgument;
    list->magic = 0;
    delete list;
    return kAFCSuccess;
}

}  // namespace twafc
