/*
 * Tracks every block and pool the host hands to the module so tests can see leaks, wrong frees and
 * injected allocation failures. Each allocation passes through take_allocation, which advances an
 * attempt counter for failure injection and a serial stamped on the new block or pool; mark and
 * release_since work on those serials. blocks_ maps each address to its pool, size, serial and
 * exempt flag, and mutex_ guards all state. Allocator objects route calls back to allocate and
 * free with a pool of their own.
 */
#include "host/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qor_host {

// The module gets &base and the ops get it back; base being first lets allocator_alloc and
// allocator_free cast that pointer to the whole object.
struct memory_system::allocator_object {
    qor::host_allocator base;  // first: the module sees only this
    memory_system* owner;
    qor::host_pool pool;
};

namespace {
constexpr std::uint32_t zero_fill_bit = 0x2;
// Blocks not asked to be zeroed get this byte, so their contents are not zero by chance of malloc.
constexpr unsigned char fresh_fill = 0xBE;
}  // namespace

memory_system::memory_system()
    : default_pool_(std::make_unique<qor::host_pool>(qor::host_pool{qor::host_pool::kind::default_pool, 0})) {
    // The allocator made here is the one allocator() returns from then on.
    make_allocator();
}

memory_system::~memory_system() {
    for (auto& [block, info] : blocks_) std::free(block);
}

qor::host_pool* memory_system::default_pool() { return default_pool_.get(); }

// Example: with attempts_ at 10, fail_allocation(2) sets fail_at_ to 12; the attempt reaching 12
// fails and, unless persistent, clears fail_at_; persistent, every later attempt fails too. The
// serial advances even on a failed attempt.
bool memory_system::take_allocation() {
    ++attempts_;
    ++serial_;
    if (fail_at_ == 0) return true;
    if (attempts_ == fail_at_) {
        if (!fail_persistent_) fail_at_ = 0;
        return false;
    }
    return !(fail_persistent_ && attempts_ > fail_at_);
}

// Accepted are the default pool, a live private pool and the pool inside any allocator object; a
// deleted private pool is no longer known.
bool memory_system::known_pool(const qor::host_pool* pool) const {
    if (pool == default_pool_.get()) return true;
    for (const auto& p : pools_)
        if (p.get() == pool) return true;
    for (const auto& a : allocators_)
        if (&a->pool == pool) return true;
    return false;
}

void* memory_system::allocate_locked(qor::host_pool* pool, std::int64_t size, std::uint32_t flags) {
    if (!known_pool(pool)) {
        invalid("allocation from a pool the host does not know");
        return nullptr;
    }
    // The attempt is counted before the size check, so a negative size still uses up one attempt.
    if (!take_allocation() || size < 0) return nullptr;
    // A zero size gets a one-byte block, but the recorded size stays 0 for the totals.
    const auto bytes = static_cast<std::size_t>(size == 0 ? 1 : size);
    void* block = std::malloc(bytes);
    if (block == nullptr) return nullptr;
    std::memset(block, (flags & zero_fill_bit) ? 0 : fresh_fill, bytes);
    blocks_[block] = block_info{pool, size, serial_, false};
    return block;
}

void* memory_system::allocate(qor::host_pool* pool, std::int64_t size, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    return allocate_locked(pool, size, flags);
}

qor::host_pool* memory_system::pool_of(void* block) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        if (block != nullptr) invalid("host_pool_of of a block the host did not hand out");
        return nullptr;
    }
    return found->second.pool;
}

// Dropping adopted entries that point at this block keeps release_adopted from freeing it again.
// Callers hold mutex_.
void memory_system::free_locked(void* block) {
    blocks_.erase(block);
    for (auto it = adopted_.begin(); it != adopted_.end();)
        it = it->second == block ? adopted_.erase(it) : std::next(it);
    std::free(block);
}

void memory_system::free(qor::host_pool* pool, void* block) {
    if (block == nullptr) return;
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        invalid("free of a block the host did not hand out (or freed twice)");
        return;
    }
    // A block returned to the wrong pool is reported but still freed.
    if (found->second.pool != pool) invalid("block given back to another pool than its own");
    free_locked(block);
}

qor::host_pool* memory_system::create_pool() {
    std::lock_guard lock(mutex_);
    if (!take_allocation()) return nullptr;
    // A failed attempt creates no pool; a created pool keeps its attempt's serial, which
    // release_since compares with a mark.
    pools_.push_back(std::make_unique<qor::host_pool>(qor::host_pool{qor::host_pool::kind::private_pool, serial_}));
    return pools_.back().get();
}

void memory_system::delete_pool(qor::host_pool* pool) {
    std::lock_guard lock(mutex_);
    if (pool == nullptr) return;
    for (auto it = pools_.begin(); it != pools_.end(); ++it) {
        if (it->get() != pool) continue;
        // next is taken first because free_locked erases the current element; every block of the
        // pool goes before the pool itself.
        for (auto block = blocks_.begin(); block != blocks_.end();) {
            auto next = std::next(block);
            if (block->second.pool == pool) free_locked(block->first);
            block = next;
        }
        pools_.erase(it);
        return;
    }
    invalid("host_pool_delete of a pool that is not a live private pool");
}

qor::host_allocator* memory_system::allocator() { return &allocators_.front()->base; }

qor::host_allocator* memory_system::make_allocator() {
    std::lock_guard lock(mutex_);
    auto object = std::make_unique<allocator_object>();
    object->base.ops = allocator_ops();
    object->owner = this;
    // Making an allocator is not an attempt: its pool takes the current serial without advancing
    // it.
    object->pool = qor::host_pool{qor::host_pool::kind::allocator, serial_};
    allocators_.push_back(std::move(object));
    return &allocators_.back()->base;
}

void* memory_system::allocator_alloc(qor::host_allocator* self, std::int64_t size, std::uint32_t flags) {
    auto* object = reinterpret_cast<allocator_object*>(self);
    return object->owner->allocate(&object->pool, size, flags);
}

void memory_system::allocator_free(qor::host_allocator* self, void* block) {
    auto* object = reinterpret_cast<allocator_object*>(self);
    object->owner->free(&object->pool, block);
}

const qor::host_allocator_ops* memory_system::allocator_ops() {
    static const qor::host_allocator_ops ops{&memory_system::allocator_alloc, &memory_system::allocator_free};
    return &ops;
}

memory_totals memory_system::totals() const {
    std::lock_guard lock(mutex_);
    memory_totals totals;
    for (const auto& [block, info] : blocks_) {
        if (info.exempt) continue;
        ++totals.blocks;
        totals.bytes += info.size;
    }
    totals.pools = static_cast<std::int64_t>(pools_.size());
    return totals;
}

void memory_system::fail_allocation(std::int64_t nth, bool persistent) {
    std::lock_guard lock(mutex_);
    // Counted from the current attempts, so 1 means the very next one; 0 or a negative nth turns
    // injection off.
    fail_at_ = nth > 0 ? attempts_ + nth : 0;
    fail_persistent_ = persistent;
}

std::int64_t memory_system::allocations() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::uint64_t memory_system::mark() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

void memory_system::release_since(std::uint64_t mark, std::uint64_t until) {
    std::lock_guard lock(mutex_);
    // Both bounds are exclusive and mark() returns the last serial handed out: release_since(5, 9)
    // frees serials 6, 7 and 8.
    auto inside = [&](std::uint64_t serial) { return serial > mark && serial < until; };
    // A private pool made inside the window is deleted with all its blocks, whatever their serials
    // or exempt flags; other blocks go only when not exempt and inside the window.
    for (auto it = pools_.begin(); it != pools_.end();) {
        if (!inside((*it)->serial)) {
            ++it;
            continue;
        }
        for (auto block = blocks_.begin(); block != blocks_.end();) {
            auto next = std::next(block);
            if (block->second.pool == it->get()) free_locked(block->first);
            block = next;
        }
        it = pools_.erase(it);
    }
    for (auto block = blocks_.begin(); block != blocks_.end();) {
        auto next = std::next(block);
        if (!block->second.exempt && inside(block->second.serial)) free_locked(block->first);
        block = next;
    }
}

std::string memory_system::describe_outstanding(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [block, info] : blocks_) {
        if (info.exempt || info.serial <= mark) continue;
        const char* kind = info.pool->kind == qor::host_pool::kind::default_pool ? "default pool"
                           : info.pool->kind == qor::host_pool::kind::allocator  ? "allocator"
                                                                                 : "private pool";
        char line[128];
        std::snprintf(line, sizeof line, "outstanding: %lld bytes from the %s (allocation %llu)\n",
                      static_cast<long long>(info.size), kind, static_cast<unsigned long long>(info.serial));
        text += line;
    }
    for (const auto& pool : pools_)
        if (pool->serial > mark) text += "outstanding: a private pool not deleted\n";
    return text;
}

// An exempt block stays tracked and freeable but no longer counts in totals, release_since or
// describe_outstanding.
void memory_system::exempt(void* block) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found != blocks_.end()) found->second.exempt = true;
}

bool memory_system::owns(const void* block) const {
    std::lock_guard lock(mutex_);
    return blocks_.count(const_cast<void*>(block)) != 0;
}

void memory_system::adopt(void* open_key, void* block) {
    std::lock_guard lock(mutex_);
    if (block == nullptr) return;
    // A block already adopted under any key is not added again; a null block is ignored.
    for (const auto& [key, adopted] : adopted_)
        if (adopted == block) return;
    adopted_.emplace(open_key, block);
}

void memory_system::release_adopted(void* open_key) {
    std::lock_guard lock(mutex_);
    std::vector<void*> blocks;
    // Blocks are collected and their entries erased before any free, since free_locked itself
    // erases from adopted_; blocks already freed are skipped.
    const auto [first, last] = adopted_.equal_range(open_key);
    for (auto it = first; it != last; ++it) blocks.push_back(it->second);
    adopted_.erase(first, last);
    for (void* block : blocks)
        if (blocks_.count(block)) free_locked(block);
}

void memory_system::release_all_adopted() {
    std::lock_guard lock(mutex_);
    std::vector<void*> blocks;
    for (const auto& [key, block] : adopted_) blocks.push_back(block);
    adopted_.clear();
    for (void* block : blocks)
        if (blocks_.count(block)) free_locked(block);
}

std::int64_t memory_system::invalid_frees() const {
    std::lock_guard lock(mutex_);
    return invalid_frees_;
}

const std::string& memory_system::last_invalid_free() const { return last_invalid_; }

// Counts and prints every misuse detected, not only bad frees; callers already hold mutex_.
void memory_system::invalid(const std::string& what) {
    ++invalid_frees_;
    last_invalid_ = what;
    std::fprintf(stderr, "host memory: %s\n", what.c_str());
}

}  // namespace qor_host
