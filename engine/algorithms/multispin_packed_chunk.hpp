// The flips of one chunk of 64 sites of one colour in MultispinPacked, for
// every lane at once: classes in site words (bit = lane), the bit-serial
// rounds in lane words (bit = site), where each lane's stream is read as it
// comes (multispin_packed_stream.hpp), and the decisions moved back.
#pragma once

#include <cstdint>

#include "engine/algorithms/multispin_packed_classes.hpp"

namespace quenlat {

// Site e of the chunk: its spins, its four neighbour words
// (multispin_packed_layout.hpp) and whether it exists (all ones) or lies past
// the colour's last site (0, its other entries 0 too).
struct PackedChunk {
    alignas(64) std::uint64_t spins[64], up[64], down[64], same[64], side[64], used[64];
    std::uint32_t index;  // g
};

// Each lane's stream in the current sweep: its Philox round keys (low
// halves of the words), its sweep number and its seed.
struct PackedStreams {
    alignas(64) std::uint64_t key0[10][64], key1[10][64];
    alignas(64) std::uint64_t sweep_low[64], sweep_high[64];
    std::uint64_t seed[64];
};

// flip[e]: the lanes whose spin at site e flips.
void packed_chunk_flips(const PackedChunk &chunk, const PackedClasses &classes, const PackedStreams &streams,
                        std::uint32_t colour, std::uint64_t *flip);

}  // namespace quenlat
