// The interpreter version check of the init entry.
#include <gtest/gtest.h>

#include "module/fixed/version_check.hpp"

using quenlat::version_mismatch_message;

// Expects an empty message only when major and minor are exactly 3.11, whatever follows them, and
// otherwise the full error text with the offending string.
TEST(VersionCheck, AcceptsOnlyTheCompiledMinorVersion) {
    EXPECT_STREQ(quenlat::compiled_python_version(), "3.11");
    EXPECT_EQ(version_mismatch_message("3.11.7 (main, Dec  1 2023) [GCC 12.2.0]"), "");
    EXPECT_EQ(version_mismatch_message("3.11"), "");
    EXPECT_EQ(version_mismatch_message("3.11+"), "");
    // 3.110.1 and 3.113 start with the characters 3.11, so a bare prefix match fails here.
    for (const char *bad : {"3.12.0", "3.110.1", "3.1", "2.7.18", "", "3.113"}) {
        EXPECT_EQ(version_mismatch_message(bad),
                  std::string("Python version mismatch: module was compiled for Python 3.11, but the "
                              "interpreter version is incompatible: ") + bad + ".")
            << bad;
    }
}
