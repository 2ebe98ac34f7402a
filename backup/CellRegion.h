#pragma once
// Memory of a read: what a reader makes by the hundred thousand (its table
// cells, its records) comes from chunks mapped for the read, not from the
// heap, so that it goes back to the system when the last of it goes.
#include <cstddef>

namespace twbackup {

// Where the cells and records made on this thread come from while it
// lives: memory of its own, in chunks that hold no other cells and go back
// to the system once their last cell is gone. A read has one; the cells it makes then
// never share memory with those of another read, so clearing one table
// frees all of its cells' memory, whatever else the program keeps.
// Cells made outside a read take chunks of their thread.
class CellRegion {
public:
    CellRegion();
    ~CellRegion();
    CellRegion(const CellRegion&) = delete;
    CellRegion& operator=(const CellRegion&) = delete;

    // Memory for a cell, from the thread's current region, and its release
    // (on any thread).
    static void* Allocate(std::size_t nBytes);
    static void Free(void* p) noexcept;
    // The largest cell the regions hold.
    static constexpr std::size_t kLargest = std::size_t(64) << 10;

private:
    struct Loose {};
    explicit CellRegion(Loose);
    void* Take(std::size_t nBytes);

    void* m_pChunk = nullptr;  // the chunk cells are taken from now
    CellRegion* m_pPrevious = nullptr;
    bool m_bCurrent = false;
};

// A record made by the hundred thousand by a reader: made with new and
// freed with delete as ever, its memory taken from the read's region.
struct FromReadRegion {
    static void* operator new(std::size_t nBytes) { return CellRegion::Allocate(nBytes); }
    static void operator delete(void* p) noexcept { CellRegion::Free(p); }
};

}  // namespace twbackup
