/*
 * Saves a sweep's states to one checksummed file and reads them back. The writer serialises
 * header, count and states into one buffer, appends the CRC-32C of that buffer and hands it to
 * replace_file together with the magic line. The reader goes the other way: magic line, then
 * checksum, and only then the fields, so parsing starts on bytes that match their sum.
 */
#include "checkpoint_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/byte_codec.hpp"
#include "engine/crc32c.hpp"
#include "engine/file_replace.hpp"
#include "engine/regular_file.hpp"

namespace quenlat {
namespace {

// The file's own bytes quoted in a message: printable ASCII as it is, the
// rest as \xNN, so that the message is valid text whatever the file holds.
std::string printable(const std::string &bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Room for four characters and the terminating NUL: a newline byte becomes \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

void write_checkpoint(const std::string &path, std::string_view header,
                      const std::vector<std::string_view> &states) {
    ByteWriter w;
    w.put_string(header);
    w.put<std::uint64_t>(states.size());
    for (const std::string_view s : states) w.put_string(s);
    // Taken before the sum itself is appended, so the reader has to leave the last four bytes out
    // when it recomputes it.
    const std::uint32_t sum = crc32c(w.bytes().data(), w.bytes().size());
    w.put(sum);
    const std::string magic(kCheckpointMagic);

    const std::string failed = replace_file(path, magic, w.bytes());
    if (!failed.empty()) throw std::runtime_error("cannot write the checkpoint '" + path + "': " + failed);
    // What a writer killed mid-write left next to it goes now.
    remove_stale_temporaries(path);
}

CheckpointContents read_checkpoint(const std::string &path) {
    std::string data = read_regular_file(path, "the checkpoint");
    const std::string magic(kCheckpointMagic);
    // A file shorter than the magic line compares unequal here rather than throwing, so an empty
    // file ends up at the "not a quenlat checkpoint" error.
    if (data.compare(0, magic.size(), magic) != 0) {
        const std::string stem(kCheckpointMagicStem);
        if (data.compare(0, stem.size(), stem) == 0) {
            // The stem is 19 bytes long, so for "QUENLAT-CHECKPOINT 1\n" the newline is at 20 and
            // one byte, "1", is quoted. Without a newline find gives npos and the 40 limits the
            // quote to 21 bytes.
            const std::string line = printable(data.substr(stem.size(), std::min<std::size_t>(data.find('\n', stem.size()), 40) - stem.size()));
            throw std::invalid_argument("the checkpoint '" + path + "' was written by another version of quenlat (file format " + line + ", this version reads " +
                                        magic.substr(stem.size(), magic.size() - stem.size() - 1) +
                                        "); it cannot be resumed: start the sweep again");
        }
        throw std::invalid_argument("'" + path + "' is not a quenlat checkpoint");
    }
    // In place, not copied: a checkpoint may be as large as memory allows.
    std::string &body = data;
    body.erase(0, magic.size());
    std::uint32_t stored = 0;
    if (body.size() < sizeof stored) throw std::invalid_argument("the checkpoint '" + path + "' is truncated or damaged");
    // Copied bytewise because the sum follows data of arbitrary length and may not be aligned for
    // a 32-bit read.
    std::memcpy(&stored, body.data() + body.size() - sizeof stored, sizeof stored);
    const std::uint32_t computed = crc32c(body.data(), body.size() - sizeof stored);
    if (stored != computed) {
        char text[64];
        std::snprintf(text, sizeof text, "stored %08x, computed %08x", stored, computed);
        throw std::invalid_argument("the checkpoint '" + path + "': checksum mismatch (" + text +
                                    "): the file is damaged or truncated");
    }
    CheckpointContents c;
    try {
        ByteReader r(body, body.size() - sizeof stored);
        c.header = r.get_string();
        const auto count = r.get<std::uint64_t>();
        // Each state takes at least its 8-byte length: a count beyond that is a lie.
        if (count > body.size() / 8) ByteReader::corrupt();
        // The bound above keeps this reservation in proportion to the file: an 80-byte body allows
        // at most 10 states.
        c.states.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) c.states.push_back(r.get_string());
        if (!r.at_end()) throw std::invalid_argument("the checkpoint '" + path + "' has trailing bytes");
    } catch (const std::invalid_argument &e) {
        // Messages that already name the path pass unchanged; the reader's own errors do not know
        // the file and are replaced by one that does.
        if (std::string(e.what()).find(path) != std::string::npos) throw;
        throw std::invalid_argument("the checkpoint '" + path + "' is truncated or damaged");
    }
    return c;
}

}  // namespace quenlat
