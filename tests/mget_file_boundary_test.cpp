// The kernel's mget_file entry: what the module tells of an MGET input's
// file boundaries reaches the observer at once, and is kept for the reader
// only while watched, in the order told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/process_kernel.h"

namespace {

std::string shown(const qor_host::mget_file_event& event) {
    return event.begins ? "begins " + event.name + " " + std::to_string(event.bytes) + " " +
                              std::to_string(event.number) + "/" + std::to_string(event.count)
                        : "ends " + std::to_string(event.number) + "/" + std::to_string(event.count);
}

TEST(mget_file_boundary, reaches_the_observer_at_once_and_the_reader_while_watched) {
    qor_host::process_kernel kernel;
    qor::extension_kernel* vector = kernel.vector();
    ASSERT_NE(vector->mget_file, nullptr);
    std::vector<std::string> observed;
    kernel.set_mget_file_observer([&](const qor_host::mget_file_event& event) { observed.push_back(shown(event)); });

    vector->mget_file(vector, "unseen.txt", 10, 5, 1, 3);  // not watched: the observer alone hears it
    kernel.watch_mget_files(true);
    const std::string name("a b\0c.txt", 9);  // the length counts, not a NUL
    vector->mget_file(vector, name.data(), static_cast<std::int32_t>(name.size()), 12, 2, 3);
    vector->mget_file(vector, nullptr, 0, -1, 2, 3);
    vector->mget_file(vector, "big", 3, -7, 3, 3);  // no size is below -1

    std::vector<std::string> kept;
    for (const auto& event : kernel.take_mget_files()) kept.push_back(shown(event));
    EXPECT_EQ(kept, (std::vector<std::string>{"begins " + name + " 12 2/3", "ends 2/3", "begins big -1 3/3"}));
    EXPECT_TRUE(kernel.take_mget_files().empty());  // taken once
    EXPECT_EQ(observed.size(), 4u);
    EXPECT_EQ(observed.front(), "begins unseen.txt 5 1/3");

    // Watching anew forgets what was kept; an empty observer hears nothing.
    vector->mget_file(vector, "x", 1, 1, 1, 1);
    kernel.watch_mget_files(true);
    kernel.set_mget_file_observer({});
    vector->mget_file(vector, "y", 1, 1, 1, 1);
    kernel.watch_mget_files(false);
    vector->mget_file(vector, "z", 1, 1, 1, 1);
    const auto last = kernel.take_mget_files();
    ASSERT_EQ(last.size(), 0u);
    EXPECT_EQ(observed.size(), 5u);

    // A vector the kernel did not hand out is ignored.
    qor::extension_kernel stranger = *vector;
    kernel.watch_mget_files(true);
    stranger.mget_file(&stranger, "s", 1, 1, 1, 1);
    EXPECT_TRUE(kernel.take_mget_files().empty());
}

}  // namespace
