#pragma once
// Memory of a read: what a reader makes by the hundred thousand (its table
// cells, its records) comes from chunks mapped for the read, not from the
// heap, so that it goes back to the system when the last of it goes.
#include <cstddef>
#include <new>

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

    // A region that is not the thread's: memory is taken from it by name
    // (Take), for what a read keeps only for a while.
    struct Apart {};
    explicit CellRegion(Apart);
    void* Take(std::size_t nBytes);

private:

    void* m_pChunk = nullptr;  // the chunk cells are taken from now
    CellRegion* m_pPrevious = nullptr;
    bool m_bCurrent = false;
};

// Memory for what a read keeps only until its table is filled (the rows it
// made): chunks of a region of its own, unmapped once the rows are gone, so
// that they leave no room behind in the heap or among the cells. A block
// larger than a chunk holds comes from the heap.
template <class T>
class ApartAllocator {
public:
    using value_type = T;
    explicit ApartAllocator(CellRegion* pRegion) noexcept : m_pRegion(pRegion) {}
    template <class U>
    ApartAllocator(const ApartAllocator<U>& other) noexcept : m_pRegion(other.m_pRegion)
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > CellRegion::kLargest / sizeof(T)) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(m_pRegion->Take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n > CellRegion::kLargest / sizeof(T))
            ::operator delete(p);
        else
            CellRegion::Free(p);
    }
    template <class U>
    bool operator==(const ApartAllocator<U>& other) const noexcept
    {
        return m_pRegion == other.m_pRegion;
    }
    template <class U>
    bool operator!=(const ApartAllocator<U>& other) const noexcept
    {
        return m_pRegion != other.m_pRegion;
    }

private:
    template <class U>
    friend class ApartAllocator;
    CellRegion* m_pRegion;
};

// A record made by the hundred thousand by a reader: made with new and
// freed with delete as ever, its memory taken from the read's region.
struct FromReadRegion {
    static void* operator new(std::size_t nBytes) { return CellRegion::Allocate(nBytes); }
    static void operator delete(void* p) noexcept { CellRegion::Free(p); }
};

}  // namespace twbackup
