#pragma once
// How long a test waits for something the program does before it calls it
// a failure: far above what the slowest machine takes (a sanitizer build
// beside a full load), so a wait ends by the event it waits for. A test
// that waits for an event never waits for a time.
namespace twtest {

constexpr int kEventMs = 240000;

}  // namespace twtest
