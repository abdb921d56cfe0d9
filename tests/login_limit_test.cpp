// How long a login may stay silent while its client works: 60 s, longer
// when ssh is given a longer ConnectTimeout, never less than a silent wait
// cycle. A pure rule of the library, so the test compiles its source.
#include "client/login_limit.cpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(login_limit, sixty_seconds_or_ssh_connect_timeout_and_a_margin) {
    const struct {
        const char* command_line;
        std::int64_t silent_cycle;
        std::int64_t limit;
    } cases[] = {
        {"psftp -P 22 -i k.ppk u@h", 6000, 60000},
        {"sftp -o ConnectTimeout=120 -o StrictHostKeyChecking=yes u@h", 6000, 130000},
        {"sftp -oconnecttimeout 90 u@h", 6000, 100000},
        {"sftp -o \"ConnectTimeout=200\" u@h", 6000, 210000},
        {"sftp -o ConnectTimeout=5 u@h", 6000, 60000},
        {"sftp -o ConnectTimeout= u@h", 6000, 60000},
        {"psftp u@h", 90000, 90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command_line);
        EXPECT_EQ(qor::login_silence_limit(c.command_line, c.silent_cycle), c.limit);
    }
}

}  // namespace
