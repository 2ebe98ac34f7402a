// Property lists from a phone or a backup, binary or XML: the program's
// parse (behind the gate), every string and key read as the program reads
// them, and the list written back as the clean-up writes a manifest record.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/common/PlistArrays.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (16u << 20)) return 0;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &root);
    if (!root) return 0;
    std::vector<plist_t> todo{root};
    while (!todo.empty()) {
        plist_t node = todo.back();
        todo.pop_back();
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            std::free(text);
            break;
        }
        case PLIST_ARRAY:
            twplist::ForEachItem(node, [&](plist_t item) {
                todo.push_back(item);
                return true;
            });
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!key) break;
                std::free(key);
                todo.push_back(value);
            }
            std::free(it);
            break;
        }
        default:
            break;
        }
    }
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &out, &length);
    std::free(out);
    plist_free(root);
    return 0;
}
