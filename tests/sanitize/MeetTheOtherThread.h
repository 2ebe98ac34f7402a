#pragma once
// For the planted races: two threads meet before their rounds so that they
// overlap. Both arrive, then both go: an ordering of what came before only;
// the report does not depend on it (the checker orders by synchronisation,
// not time).
#include <atomic>

inline std::atomic<int> g_arrived{0};

inline void MeetTheOtherThread()
{
    ++g_arrived;
    while (g_arrived.load() < 2) {
    }
}
