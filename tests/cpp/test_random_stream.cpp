// The mappings from engine outputs to site indices and unit reals, checked on
// hand-picked outputs at their edges and against the engine's own stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/random_stream.hpp"

using namespace quenlat;

namespace {

// An engine that replays scripted outputs, so the mapping can be fed
// exactly the values at its edges.
struct ScriptedEngine {
    std::vector<std::uint32_t> outputs;
    std::size_t next = 0;
    std::uint32_t operator()() { return outputs.at(next++); }
};

std::uint32_t multiply_shift(std::uint32_t r, std::uint32_t range) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(r) * range) >> 32);
}

}  // namespace

TEST(IntInRange, EdgesOfTheAcceptedOutputs) {
    for (std::uint32_t range : {2u, 3u, 4u, 9u, 16u, 1000u, 1024u * 1024u, 23170u * 23170u}) {
        const std::uint32_t scaling = 0xFFFFFFFFu / range;
        const std::uint32_t limit = range * scaling;
        UniformIntDist dist(0, static_cast<int>(range - 1));

        ScriptedEngine zero{{0u}};
        EXPECT_EQ(dist(zero), 0) << range;

        ScriptedEngine last{{limit - 1}};
        EXPECT_EQ(dist(last), static_cast<int>(range - 1)) << range;
        EXPECT_EQ(last.next, 1u);

        // The first rejected output and the largest output are redrawn.
        if (limit != 0xFFFFFFFFu) {
            ScriptedEngine rejected{{limit, 0xFFFFFFFFu, 7u}};
            EXPECT_EQ(dist(rejected), static_cast<int>(7u / scaling)) << range;
            EXPECT_EQ(rejected.next, 3u);
        } else {
            ScriptedEngine top{{0xFFFFFFFFu, 5u}};
            EXPECT_EQ(dist(top), static_cast<int>(5u / scaling));
            EXPECT_EQ(top.next, 2u);
        }
    }
}

TEST(IntInRange, RangeTwoRejectsTheTopTwoOutputs) {
    UniformIntDist coin(0, 1);
    ScriptedEngine e{{0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFEu, 0x7FFFFFFFu}};
    EXPECT_EQ(coin(e), 0);  // skips two rejected outputs, then 0x7FFFFFFE -> 0
    EXPECT_EQ(e.next, 3u);
    EXPECT_EQ(coin(e), 1);  // 0x7FFFFFFF is the first output mapped to 1
}

TEST(IntInRange, DiffersFromMultiplyAndShiftWhereExpected) {
    // floor(r / scaling) and (r * range) >> 32 disagree on these outputs; a
    // mapping by multiply-and-shift would fail here.
    struct Case {
        std::uint32_t range, r, expected;
    };
    const Case cases[] = {
        {3u, 0x55555555u, 1u},  // scaling = 0x55555555
        {3u, 0xAAAAAAAAu, 2u},
        {1000u, 0x00418937u, 1u},
        {256u * 256u, 0x00010001u, 1u},  // scaling = 0xFFFF
    };
    for (const Case &c : cases) {
        UniformIntDist dist(0, static_cast<int>(c.range - 1));
        ScriptedEngine e{{c.r}};
        const auto got = static_cast<std::uint32_t>(dist(e));
        EXPECT_EQ(got, c.expected) << c.range << " " << c.r;
        if (c.range == 3u || c.range == 1000u) {
            EXPECT_NE(got, multiply_shift(c.r, c.range));
        }
    }
}

TEST(IntInRange, LowerBoundIsAdded) {
    UniformIntDist dist(5, 7);
    ScriptedEngine e{{0x55555555u}};
    EXPECT_EQ(dist(e), 6);
}

TEST(UnitReal, FromTwoOutputs) {
    EXPECT_EQ(unit_real_from(0u, 0u), 0.0);
    EXPECT_EQ(unit_real_from(0u, 0x80000000u), 0.5);
    EXPECT_EQ(unit_real_from(1u, 0u), 5.421010862427522e-20);
    // The sum rounds up to 2^64, which is clamped below one.
    EXPECT_EQ(unit_real_from(0xFFFFFFFFu, 0xFFFFFFFFu), 0.9999999999999999);
    EXPECT_LT(unit_real_from(0xFFFFFFFFu, 0xFFFFFFFFu), 1.0);
    UniformRealDist dist(0.0, 1.0);
    ScriptedEngine e{{0u, 0x40000000u}};
    EXPECT_EQ(dist(e), 0.25);
    EXPECT_EQ(e.next, 2u);
}

TEST(Pcg32, KnownStreamForSeedZero) {
    // The engine seeded with 0: state = inc * mult + inc; first output from
    // that state by XSH RR (reference values worked out by hand).
    pcg32 rng(0u);
    std::uint64_t state = 0x14057b7ef767814fULL * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    for (int k = 0; k < 5; ++k) {
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18u) ^ state) >> 27u);
        const auto rot = static_cast<std::uint32_t>(state >> 59u);
        const std::uint32_t expected = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
        EXPECT_EQ(static_cast<std::uint32_t>(rng()), expected);
        state = state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    }
}
