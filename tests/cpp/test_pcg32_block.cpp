// pcg32 outputs made a block at a time are the engine's own calls, and the
// draws read ahead give the engine back at the first draw not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/algorithms/pcg32_block.hpp"

using namespace quenlat;

TEST(Pcg32Block, BlocksAreTheEnginesCallsAndEndWhereTheyEnd) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                std::size_t{7}, std::size_t{8}, std::size_t{1023}, std::size_t{1024}}) {
        pcg32 calls(12345u, 678u);
        Pcg32Block block(12345u, 678u);
        calls();  // not at the seed's first state
        block();
        std::vector<std::uint32_t> out(n + 1, 0xDEADBEEFu);
        block.generate(out.data(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], calls()) << "output " << i << " of " << n;
        EXPECT_EQ(out[n], 0xDEADBEEFu) << n;  // nothing written past the block
        EXPECT_TRUE(static_cast<const pcg32 &>(block) == calls) << n;
    }
}

TEST(DrawsAhead, ReadInOrderAndGiveTheEngineBackAtTheFirstUnread) {
    pcg32 calls(99u);
    Pcg32Block engine(99u);
    DrawsAhead draws(16, 6);
    for (int i = 0; i < 50; ++i) {
        if (i % 7 == 3 && draws.unread() <= 6) draws.refill(engine);  // unread ones kept at the front
        ASSERT_EQ(draws.one(engine), calls()) << i;
        EXPECT_TRUE(draws.at(engine) == calls) << i;
    }
    draws.drop();
    EXPECT_EQ(draws.unread(), 0u);
}
