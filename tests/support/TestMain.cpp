// Test entry point: runs under the user's locale, as the programs do.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    // A peer that closes must show as a failed write, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
