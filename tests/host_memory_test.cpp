// The host's memory as the module reaches it through the routine vector:
// accounting, fault injection, private pools, wrong frees, marks, adoption.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/memory.h"

namespace {

// A fresh host for each test; the helpers reach memory only through the context's routine vector,
// the same way the module does.
class host_memory : public ::testing::Test {
protected:
    void SetUp() override { context = host.context(); }

    // The default flags 6 include the zero-fill bit 2.
    void* allocate(std::int64_t size, std::uint32_t flags = 6) {
        return context->routines->pool_allocate(context->default_pool, size, flags);
    }
    // Looks up the block's own pool first, so any block can be given back, whatever pool it came
    // from.
    void give_back(void* block) { context->routines->pool_free(context->routines->host_pool_of(block), block); }
    // How many frees the host has refused so far, counted across the whole test.
    std::int64_t invalid() { return host.memory().invalid_frees(); }

    qor_host::host host;
    qor::host_context* context = nullptr;
};

// Flags do not change the accounting: 64 + 736 gives 800 bytes in two blocks, and both counts
// return to where they started.
TEST_F(host_memory, blocks_and_bytes_are_counted_until_given_back) {
    const auto before = host.outstanding();
    void* a = allocate(64);
    void* b = allocate(736, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host.outstanding().blocks, before.blocks + 2);
    EXPECT_EQ(host.outstanding().bytes, before.bytes + 800);
    EXPECT_EQ(context->routines->host_pool_of(a), context->default_pool);
    give_back(a);
    give_back(b);
    EXPECT_EQ(host.outstanding().blocks, before.blocks);
    EXPECT_EQ(host.outstanding().bytes, before.bytes);
    EXPECT_EQ(invalid(), 0);
}

// Bit 2 decides it: 6 and 0x2006 carry it and must come back zeroed, 4 and 0 do not, and the host
// fills such blocks so that they are not all zero.
TEST_F(host_memory, flag_two_zero_fills_and_without_it_bytes_are_not_zero) {
    struct fill_case {
        std::uint32_t flags;
        bool zeroed;
    };
    for (const fill_case c : {fill_case{6, true}, fill_case{4, false}, fill_case{0x2006, true}, fill_case{0, false}}) {
        auto* block = static_cast<unsigned char*>(allocate(100, c.flags));
        ASSERT_NE(block, nullptr);
        bool all_zero = true;
        for (int i = 0; i < 100; ++i) all_zero = all_zero && block[i] == 0;
        EXPECT_EQ(all_zero, c.zeroed) << "flags " << c.flags;
        give_back(block);
    }
}

// The allocator object is the session's task_allocator; its blocks are counted like pool blocks
// but belong to no default pool, and must be freed through the same allocator.
TEST_F(host_memory, allocator_object_blocks_go_back_to_the_allocator) {
    qor::host_allocator* allocator = host.allocator();
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(context->session->task_allocator, allocator);
    const auto before = host.outstanding();
    void* text = allocator->ops->alloc(allocator, 10, 0x2004);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(host.outstanding().blocks, before.blocks + 1);
    EXPECT_NE(context->routines->host_pool_of(text), context->default_pool);
    allocator->ops->free(allocator, text);
    EXPECT_EQ(host.outstanding().blocks, before.blocks);
    EXPECT_EQ(invalid(), 0);
}

// Each wrong free is counted once. A pool block freed through the allocator, a second free of it,
// a stack address that host_pool_of cannot place, and null all raise the count by one each.
TEST_F(host_memory, wrong_frees_are_caught_and_counted_not_performed_twice) {
    qor::host_allocator* allocator = host.allocator();
    void* record = allocate(16);
    allocator->ops->free(allocator, record);  // a pool block given to the allocator
    EXPECT_EQ(invalid(), 1);
    allocator->ops->free(allocator, record);  // and again: the host no longer knows it
    EXPECT_EQ(invalid(), 2);
    int stack_value = 0;
    context->routines->pool_free(context->default_pool, &stack_value);
    EXPECT_EQ(invalid(), 3);
    EXPECT_EQ(context->routines->host_pool_of(&stack_value), nullptr);
    context->routines->pool_free(context->default_pool, nullptr);  // null is no block
    EXPECT_EQ(invalid(), 4);
    EXPECT_FALSE(host.memory().last_invalid_free().empty());
}

// Deleting a private pool drops all five of its 528-byte blocks together (6 blocks become 1) and
// leaves the default-pool block alone; deleting it again, or deleting the default pool, counts as
// an invalid free.
TEST_F(host_memory, private_pool_delete_frees_all_its_blocks_at_once) {
    const auto before = host.outstanding();
    qor::host_pool* pool = context->routines->host_pool_create(nullptr, 1024, 0);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_NE(context->routines->pool_allocate(pool, 528, 0x2006), nullptr);
    void* outside = allocate(8);
    EXPECT_EQ(host.outstanding().pools, before.pools + 1);
    EXPECT_EQ(host.outstanding().blocks, before.blocks + 6);
    context->routines->host_pool_delete(pool);
    EXPECT_EQ(host.outstanding().pools, before.pools);
    EXPECT_EQ(host.outstanding().blocks, before.blocks + 1) << "a default-pool block is not the pool's";
    EXPECT_EQ(invalid(), 0);
    context->routines->host_pool_delete(pool);  // deleted twice
    EXPECT_EQ(invalid(), 1);
    context->routines->host_pool_delete(context->default_pool);  // the default pool is never deleted
    EXPECT_EQ(invalid(), 2);
    give_back(outside);
}

// Each kind of allocation, in a fixed order, so that the nth can be failed.
std::vector<bool> run_mixed_allocations(qor_host::host& host) {
    qor::host_context* context = host.context();
    qor::host_allocator* allocator = host.allocator();
    std::vector<bool> made;
    void* a = context->routines->pool_allocate(context->default_pool, 32, 6);
    made.push_back(a != nullptr);
    void* b = allocator->ops->alloc(allocator, 32, 0x2004);
    made.push_back(b != nullptr);
    qor::host_pool* pool = context->routines->host_pool_create(nullptr, 1024, 0);
    made.push_back(pool != nullptr);
    // Skipped when the pool was not made, so failing the third attempt also leaves the fourth
    // unmade.
    void* c = pool != nullptr ? context->routines->pool_allocate(pool, 32, 0) : nullptr;
    made.push_back(c != nullptr);
    void* d = context->routines->pool_allocate(context->default_pool, 32, 4);
    made.push_back(d != nullptr);
    if (a) context->routines->pool_free(context->default_pool, a);
    if (b) allocator->ops->free(allocator, b);
    if (pool) context->routines->host_pool_delete(pool);
    if (d) context->routines->pool_free(context->default_pool, d);
    return made;
}

// Every kind of attempt, pool creation included, advances the same counter, so nth picks one of
// the five calls.
TEST_F(host_memory, fault_injection_fails_exactly_the_nth_allocation_of_any_kind) {
    const auto before = host.outstanding();
    const auto start = host.allocations();
    EXPECT_EQ(run_mixed_allocations(host), std::vector<bool>(5, true));
    ASSERT_EQ(host.allocations() - start, 5);
    for (int nth = 1; nth <= 5; ++nth) {
        host.fail_allocation(nth);
        const auto made = run_mixed_allocations(host);
        for (int i = 0; i < 5; ++i) {
            // A failed pool creation also leaves its block unmade.
            const bool expected = !(i + 1 == nth || (nth == 3 && i == 3));
            EXPECT_EQ(made[static_cast<std::size_t>(i)], expected) << "failing " << nth << ", allocation " << i + 1;
        }
    }
    EXPECT_EQ(run_mixed_allocations(host), std::vector<bool>(5, true)) << "a single failure does not persist";
    EXPECT_EQ(host.outstanding().blocks, before.blocks);
    EXPECT_EQ(host.outstanding().pools, before.pools);
}

// Failing persistently from the 2nd attempt: the first run makes only its first block, the second
// run makes nothing because the counter is already past 2, and fail_allocation(0) switches failure
// off.
TEST_F(host_memory, persistent_failure_fails_every_allocation_from_the_nth_on) {
    host.fail_allocation(2, true);
    EXPECT_EQ(run_mixed_allocations(host), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(run_mixed_allocations(host), std::vector<bool>(5, false));
    host.fail_allocation(0);
    EXPECT_EQ(run_mixed_allocations(host), std::vector<bool>(5, true));
}

// Size zero still yields a real block that has to be given back.
TEST_F(host_memory, negative_size_gives_null_and_size_zero_a_block) {
    EXPECT_EQ(allocate(-1), nullptr);
    void* empty = allocate(0);
    ASSERT_NE(empty, nullptr);
    give_back(empty);
    EXPECT_EQ(invalid(), 0);
}

// The window runs from mark to until. until is taken after the allocator block, plus one, so that
// block is included and after_window is not. Inside it are 20 + 5 + 7 = 32 bytes in three blocks
// and one pool.
TEST_F(host_memory, release_since_frees_only_what_the_window_made) {
    void* before_mark = allocate(10);
    const auto mark = host.mark();
    void* inside = allocate(20);
    qor::host_pool* pool = context->routines->host_pool_create(nullptr, 1024, 0);
    ASSERT_NE(context->routines->pool_allocate(pool, 5, 0), nullptr);
    void* text = host.allocator()->ops->alloc(host.allocator(), 7, 0x2004);
    const auto until = host.mark() + 1;
    void* after_window = allocate(40);
    (void)inside;
    (void)text;
    // The description of everything made since mark names the 20-byte default-pool block.
    EXPECT_NE(host.memory().describe_outstanding(mark).find("20 bytes from the default pool"), std::string::npos);

    const auto totals = host.outstanding();
    host.release_since(mark, until);
    EXPECT_EQ(host.outstanding().blocks, totals.blocks - 3);
    EXPECT_EQ(host.outstanding().bytes, totals.bytes - 32);
    EXPECT_EQ(host.outstanding().pools, totals.pools - 1);
    EXPECT_TRUE(host.memory().owns(before_mark));
    EXPECT_TRUE(host.memory().owns(after_window));
    give_back(before_mark);
    give_back(after_window);
    EXPECT_EQ(invalid(), 0);
}

// adopt_record files blocks under an open's address as a key. release_adopted frees only the ones
// still owned, so item_a, already given back, is not freed twice, and a second release under the
// same key does nothing.
TEST_F(host_memory, adopted_records_are_freed_with_their_open_and_never_twice) {
    const auto before = host.outstanding();
    int open_a = 0, open_b = 0;
    void* vector_a = allocate(152, 4);
    void* item_a = allocate(416);
    void* vector_b = allocate(152, 4);
    host.adopt_record(&open_a, vector_a);
    host.adopt_record(&open_a, item_a);
    host.adopt_record(&open_b, vector_b);
    give_back(item_a);  // the module gave this one back itself
    host.release_adopted(&open_a);
    EXPECT_FALSE(host.memory().owns(vector_a));
    EXPECT_TRUE(host.memory().owns(vector_b));
    host.release_adopted(&open_a);  // nothing left under that open
    host.release_adopted(&open_b);
    EXPECT_EQ(host.outstanding().blocks, before.blocks);
    EXPECT_EQ(invalid(), 0);
}

// A failed attempt still counts, so one failure and one success raise the counter by 2.
TEST_F(host_memory, allocations_count_attempts_including_failed_ones) {
    const auto start = host.allocations();
    host.fail_allocation(1);
    EXPECT_EQ(allocate(8), nullptr);
    void* block = allocate(8);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(host.allocations() - start, 2);
    give_back(block);
}

}  // namespace
