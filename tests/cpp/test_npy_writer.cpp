// NPY headers and file layout, byte by byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "model/npy_writer.hpp"

using quenlat::npy_header_int32;
using quenlat::write_npy_int32;

TEST(NpyWriter, HeaderTextsAndPadding) {
    struct Case {
        std::size_t side;
        std::string text;
        std::size_t spaces;
    };
    const Case cases[] = {
        {1, "{'descr': '<i4', 'fortran_order': False, 'shape': (1, 1), }", 10},
        {32, "{'descr': '<i4', 'fortran_order': False, 'shape': (32, 32), }", 8},
        {100, "{'descr': '<i4', 'fortran_order': False, 'shape': (100, 100), }", 6},
    };
    for (const Case &c : cases) {
        const std::string h = npy_header_int32(c.side, c.side);
        EXPECT_EQ(h.size(), 70u);
        EXPECT_EQ(h.substr(0, c.text.size()), c.text);
        EXPECT_EQ(h.substr(c.text.size()), std::string(c.spaces, ' ') + "\n");
    }
    // A header that ends exactly on a 16-byte boundary still gets a full
    // block of padding: the newline is never dropped.
    for (std::size_t side = 1; side < 100000; side = side * 3 + 1) {
        const std::string h = npy_header_int32(side, side);
        EXPECT_EQ((10 + h.size()) % 16, 0u);
        EXPECT_EQ(h.back(), '\n');
    }
}

TEST(NpyWriter, FileLayout) {
    const auto path = std::filesystem::temp_directory_path() / "quenlat_npy_layout.npy";
    const std::vector<std::int32_t> data = {1, -1, -1, 1, 1, 1};
    write_npy_int32(path.string(), data.data(), 2, 3);
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 64u + 16u + 24u);
    EXPECT_EQ(bytes[0], 0x93);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 6), "NUMPY");
    EXPECT_EQ(bytes[6], 1);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 0x46);
    EXPECT_EQ(bytes[9], 0x00);
    EXPECT_EQ(bytes[79], '\n');
    const std::vector<unsigned char> first = {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 80, bytes.begin() + 88), first);
    // Rewriting replaces the file entirely.
    const std::vector<std::int32_t> one = {-1};
    write_npy_int32(path.string(), one.data(), 1, 1);
    EXPECT_EQ(std::filesystem::file_size(path), 84u);
    std::filesystem::remove(path);
}

TEST(NpyWriter, ReportsFailuresWithPathAndReason) {
    const std::vector<std::int32_t> one = {1};
    try {
        write_npy_int32("/nonexistent-dir/x.npy", one.data(), 1, 1);
        FAIL();
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/nonexistent-dir/x.npy"), std::string::npos);
        EXPECT_NE(what.find("No such file or directory"), std::string::npos);
    }
}

// A child process under a file size limit: every write fails part-way (or at
// its first byte), and the writer must leave neither the final file nor its
// temporary behind. The limit and its signal are confined to the child.
TEST(NpyWriter, FailedWriteLeavesNoFile) {
    const std::vector<std::int32_t> data(32 * 32, 1);
    for (const rlim_t limit : {rlim_t{0}, rlim_t{70}, rlim_t{4000}}) {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("quenlat_npy_fsize_" + std::to_string(getpid()) + "_" + std::to_string(limit));
        std::filesystem::create_directories(dir);
        const std::string path = (dir / "step_0.npy").string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
            try {
                write_npy_int32(path, data.data(), 32, 32);
            } catch (const std::runtime_error &e) {
                _exit(std::string(e.what()).find(path) != std::string::npos ? 0 : 2);
            }
            _exit(1);  // the write should have failed
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "limit " << limit;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "limit " << limit;
        std::filesystem::remove_all(dir);
    }
}
