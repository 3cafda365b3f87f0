// Plain little-endian-as-stored byte records for saving a run: fixed-size
// values and length-prefixed vectors appended to a string, read back with a
// bounds check so that truncated or foreign bytes are refused, not misread.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quenlat {

class ByteWriter {
public:
    template <class T>
    void put(const T &value) {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        out_.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    template <class T>
    void put_vector(const std::vector<T> &v) {
        put<std::uint64_t>(v.size());
        if (!v.empty()) out_.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
    }
    void put_string(std::string_view s) {
        put<std::uint64_t>(s.size());
        out_.append(s);
    }
    const std::string &bytes() const { return out_; }

private:
    std::string out_;
};

class ByteReader {
public:
    explicit ByteReader(const std::string &in) : in_(in), end_(in.size()) {}
    // Reads only the first `end` bytes (e.g. all but a trailing checksum).
    ByteReader(const std::string &in, std::size_t end) : in_(in), end_(end <= in.size() ? end : in.size()) {}

    // The format of the record being read, for the readers of parts whose
    // layout changed with it (0: not stated).
    std::uint32_t format = 0;

    template <class T>
    T get() {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    template <class T>
    std::vector<T> get_vector() {
        const std::uint64_t n = get<std::uint64_t>();
        if (n > remaining() / sizeof(T)) corrupt();
        return take_vector<T>(n);
    }
    // A vector whose length the reader already knows: any other length is
    // refused before anything is allocated.
    template <class T>
    std::vector<T> get_vector(std::size_t expected) {
        const std::uint64_t n = get<std::uint64_t>();
        if (n != expected || n > remaining() / sizeof(T)) corrupt();
        return take_vector<T>(n);
    }
    std::string get_string() {
        const std::uint64_t n = get<std::uint64_t>();
        if (n > remaining()) corrupt();
        return std::string(take(static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
    }
    bool at_end() const { return pos_ == end_; }
    std::size_t remaining() const { return end_ - pos_; }
    [[noreturn]] static void corrupt() {
        throw std::invalid_argument("state: the bytes are truncated or not a saved quenlat run");
    }
    // Refuses a state whose fields do not fit together, naming what is wrong.
    static void require(bool ok, const char *what) {
        if (!ok) throw std::invalid_argument(std::string("state: ") + what);
    }

private:
    template <class T>
    std::vector<T> take_vector(std::uint64_t n) {
        std::vector<T> v(static_cast<std::size_t>(n));
        if (n > 0) std::memcpy(v.data(), take(v.size() * sizeof(T)), v.size() * sizeof(T));
        return v;
    }
    const char *take(std::size_t n) {
        if (n > remaining()) corrupt();
        const char *p = in_.data() + pos_;
        pos_ += n;
        return p;
    }
    const std::string &in_;
    std::size_t end_;
    std::size_t pos_ = 0;
};

}  // namespace quenlat
