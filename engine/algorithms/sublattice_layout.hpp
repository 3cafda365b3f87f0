// Memory layout of the checkerboard lattice: the two colours in separate
// arrays, each of L rows of L/2 sites, so that one half-sweep reads and
// writes consecutive bytes and the vector loops need no gathers.
//
// Row i of colour c holds the sites j = 2k + p, p = (i + c) mod 2, at k.
// Their neighbours, all of the other colour c', sit in c' at
//   up (i-1, k), down (i+1, k), same row (i, k), side (i, k - 1 + 2p),
// rows mod L; L even keeps p the same across the wrap.
//
// Each row starts on a 64-byte boundary (the widest vector the loops use)
// and is followed by slack: the loops run whole vectors past the row's end
// and store there without touching any other row, so threads that own
// different rows never write the same bytes. The copies of the row's
// first and last site (ghosts at k = W and, at the end of the previous row's
// slack, k = -1) make the side neighbour one unaligned load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace quenlat {

constexpr std::size_t kVectorBytes = 64;  // widest vector the row kernel uses

// std::allocator with 64-byte alignment: rows then start on vector boundaries.
template <class T>
struct VectorAlignedAllocator {
    using value_type = T;
    VectorAlignedAllocator() = default;
    template <class U>
    VectorAlignedAllocator(const VectorAlignedAllocator<U> &) {}
    T *allocate(std::size_t n) {
        return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(kVectorBytes)));
    }
    void deallocate(T *p, std::size_t) { ::operator delete(p, std::align_val_t(kVectorBytes)); }
    template <class U>
    bool operator==(const VectorAlignedAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const VectorAlignedAllocator<U> &) const { return false; }
};

template <class T>
using AlignedVector = std::vector<T, VectorAlignedAllocator<T>>;

struct SublatticeLayout {
    std::size_t L = 0;
    std::size_t width = 0;   // sites per row of one colour, L / 2
    std::size_t stride = 0;  // bytes from one row to the next

    SublatticeLayout() = default;
    explicit SublatticeLayout(std::size_t side)
        : L(side), width(side / 2), stride(round_up(side / 2) + kVectorBytes) {}

    static std::size_t round_up(std::size_t n) { return (n + kVectorBytes - 1) / kVectorBytes * kVectorBytes; }

    // One leading vector for the ghost of row 0 and one trailing for loads.
    std::size_t bytes() const { return kVectorBytes + L * stride + kVectorBytes; }
    std::size_t row_offset(std::size_t i) const { return kVectorBytes + i * stride; }
};

}  // namespace quenlat
