// Every property list parsed in a process that links the parse gate
// passes the gate first (platform/common/PlistGate.h).
//
// libimobiledevice parses what a phone sends inside its own calls (every
// lockdown request, every service, the backup protocol) before its caller
// sees a byte. A program that talks to phones therefore links the parse
// gate (tw_plist_parse_gate): it defines libplist's parse entry points
// (plist_from_bin, plist_from_xml, plist_from_memory) in the executable,
// where the dynamic linker looks first, so that libimobiledevice's calls
// and ours reach them; they hand libplist only what the gate lets through
// and give a null list for the rest, as libplist does for bytes it cannot
// read.
#pragma once

#include <cstdint>

extern "C" {

// The refusal (a twplist::Refusal) of the last parse on this thread that
// the gate refused, and forgets it: 0 when none was refused since the last
// call.
__attribute__((visibility("default"))) int tw_plist_gate_take_refusal(void);

// How many parses the gate has handed to libplist on this thread.
__attribute__((visibility("default"))) uint64_t tw_plist_gate_parses(void);
}
