/*
 * Interposes libplist's three parse entry points: each runs the gate's check for its format and
 * hands the bytes to libplist's own function only when no refusal comes back. That function is
 * looked up once per entry point and kept in a static. A refused parse leaves a null list and
 * stores its refusal in a thread-local slot that tw_plist_gate_take_refusal reads and clears; each
 * passed parse raises a thread-local count.
 */
#include "platform/common/PlistParseGate.h"

#include <dlfcn.h>
#include <plist/plist.h>

#include <cstring>

#include "platform/common/PlistGate.h"

namespace {

thread_local int t_refusal = 0;
thread_local uint64_t t_parses = 0;

// libplist's own function of that name, from libplist itself (found by
// one of its functions that we do not define: the reference also keeps
// libplist among the program's libraries).
template <typename F>
F Real(const char* name, F self)
{
    Dl_info info{};
    // The library is located through the file holding plist_new_dict; RTLD_NOLOAD only reopens it
    // if already loaded, else RTLD_NEXT is searched.
    void* library = ::dladdr(reinterpret_cast<void*>(&plist_new_dict), &info) && info.dli_fname
                        ? ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD)
                        : nullptr;
    void* f = library ? ::dlsym(library, name) : ::dlsym(RTLD_NEXT, name);
    // Null when the lookup finds this file's own definition, so a wrapper never calls itself.
    return f && f != reinterpret_cast<void*>(self) ? reinterpret_cast<F>(f) : nullptr;
}

bool Pass(twplist::Refusal refusal, plist_t* plist)
{
    // Cleared before either outcome, so a refused parse, or one with no libplist function found,
    // yields null.
    if (plist) *plist = nullptr;
    if (refusal == twplist::Refusal::None) {
        ++t_parses;
        return true;
    }
    // Only the latest refusal is kept; an earlier unread one is overwritten.
    t_refusal = static_cast<int>(refusal);
    return false;
}

}  // namespace

extern "C" {

int tw_plist_gate_take_refusal(void)
{
    const int r = t_refusal;
    t_refusal = 0;
    return r;
}

uint64_t tw_plist_gate_parses(void)
{
    return t_parses;
}

__attribute__((visibility("default"))) void plist_from_bin(const char* data, uint32_t length, plist_t* plist)
{
    static const auto real = Real("plist_from_bin", &plist_from_bin);
    if (Pass(twplist::CheckBinary(data, length), plist) && real) real(data, length, plist);
}

__attribute__((visibility("default"))) void plist_from_xml(const char* data, uint32_t length, plist_t* plist)
{
    static const auto real = Real("plist_from_xml", &plist_from_xml);
    if (Pass(twplist::CheckXml(data, length), plist) && real) real(data, length, plist);
}

__attribute__((visibility("default"))) void plist_from_memory(const char* data, uint32_t length, plist_t* plist)
{
    static const auto real = Real("plist_from_memory", &plist_from_memory);
    if (Pass(twplist::Check(data, length), plist) && real) real(data, length, plist);
}

}  // extern "C"
