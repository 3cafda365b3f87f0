// pcg32 whose outputs can also be made a block at a time, and a buffer of
// them read in order by the general lattices' hot loops.
//
// A block holds exactly the outputs that as many calls of the engine would
// give, so reading from it draws the same stream; it is only faster. One
// call is a 64-bit multiply-add whose result the next call needs (about
// four cycles each); a block steps four interleaved states by four calls at
// a time, so that four multiplies are in flight, and the loop that reads
// the draws no longer waits on the engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <pcg_random.hpp>

namespace quenlat {

class Pcg32Block : public pcg32 {
public:
    using pcg32::pcg32;

    // The next n outputs into out; the engine ends after them.
    void generate(std::uint32_t *out, std::size_t n) {
        const std::uint64_t m = multiplier(), c = increment();
        // Four calls at once: s -> m4 s + c4 is four steps of s -> m s + c.
        const std::uint64_t m2 = m * m, c2 = m * c + c;
        const std::uint64_t m4 = m2 * m2, c4 = m2 * c2 + c2;
        std::uint64_t s0 = state_, s1 = s0 * m + c, s2 = s1 * m + c, s3 = s2 * m + c;
        std::size_t i = 0;
        for (; n - i >= 4; i += 4) {  // i <= n throughout: no overflow for any n
            // pcg32 outputs the state before its step
            out[i] = output(s0);
            out[i + 1] = output(s1);
            out[i + 2] = output(s2);
            out[i + 3] = output(s3);
            s0 = s0 * m4 + c4;
            s1 = s1 * m4 + c4;
            s2 = s2 * m4 + c4;
            s3 = s3 * m4 + c4;
        }
        state_ = s0;
        for (int k = 0; k < 3 && i < n; ++k, ++i) out[i] = (*this)();  // the last n % 4
    }
};

// The engine's next outputs, computed ahead in blocks: [next, end) are the
// unread ones, and the engine stands after `end`. Saving a run saves the
// engine at the first unread draw (at()), so that a resumed run reads the
// same draws.
class DrawsAhead {
public:
    // Refills add `block` draws; a loop may read up to `slack` past a check.
    DrawsAhead(std::size_t block, std::size_t slack) : block_(block), buffer_(block + slack) {}

    const std::uint32_t *next = nullptr, *end = nullptr;

    std::size_t unread() const { return static_cast<std::size_t>(end - next); }

    // Moves the unread draws (at most slack) to the front and adds a block.
    void refill(Pcg32Block &engine) {
        std::uint32_t *front = buffer_.data();
        const std::size_t kept = static_cast<std::size_t>(std::copy(next, end, front) - front);
        engine.generate(front + kept, block_);
        next = front;
        end = front + kept + block_;
    }
    // One draw, refilling first where none is left.
    std::uint32_t one(Pcg32Block &engine) {
        if (next == end) refill(engine);
        return *next++;
    }

    // Forgets the unread draws: for an engine just restored, which stands
    // at the first draw not read.
    void drop() { next = end = nullptr; }
    // The engine as it stands at the first unread draw.
    pcg32 at(const Pcg32Block &engine) const {
        pcg32 e = engine;
        e.backstep(unread());
        return e;
    }

private:
    std::size_t block_;
    std::vector<std::uint32_t> buffer_;
};

}  // namespace quenlat
