// The host's memory: the default pool, private pools and allocator objects,
// with the accounting and fault injection tests rely on.
//
// Every block is known by address, so host_pool_of needs no header in front
// of the block, a free of a block the host never handed out (or into the
// wrong pool or allocator) is caught and counted instead of corrupting the
// heap, and AddressSanitizer still sees the exact block bounds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/host_contract.h"
#include "host/host.h"

namespace qor {
// A pool of the host: the default pool, a private pool, or the blocks of one
// allocator object.
struct host_pool {
    enum class kind { default_pool, private_pool, allocator } kind;
    std::uint64_t serial;  // allocation order of its creation
};
}  // namespace qor

namespace qor_host {

class memory_system {
public:
    memory_system();
    ~memory_system();  // frees every block and pool still alive
    memory_system(const memory_system&) = delete;
    memory_system& operator=(const memory_system&) = delete;

    qor::host_pool* default_pool();
    // Flags bit 0x2 asks for zero-filled bytes; other blocks are filled with
    // 0xBE so that reliance on zeroes shows. Null when failed or size < 0.
    void* allocate(qor::host_pool* pool, std::int64_t size, std::uint32_t flags);
    qor::host_pool* pool_of(void* block);  // null for a block the host does not know
    void free(qor::host_pool* pool, void* block);
    qor::host_pool* create_pool();  // null when failed
    void delete_pool(qor::host_pool* pool);

    // The allocator object given to slots, and further ones on demand.
    qor::host_allocator* allocator();
    qor::host_allocator* make_allocator();

    memory_totals totals() const;
    void fail_allocation(std::int64_t nth, bool persistent);
    std::int64_t allocations() const;
    std::uint64_t mark() const;
    void release_since(std::uint64_t mark, std::uint64_t until);
    // What is outstanding and was allocated after the mark, one line each.
    std::string describe_outstanding(std::uint64_t mark) const;

    // A block the host keeps for itself (instance records, method tables):
    // not counted as outstanding any more.
    void exempt(void* block);
    bool owns(const void* block) const;

    void adopt(void* open_key, void* block);
    void release_adopted(void* open_key);
    void release_all_adopted();

    // Frees of blocks the host did not hand out, or handed back to another
    // pool or allocator than the one they came from.
    std::int64_t invalid_frees() const;
    const std::string& last_invalid_free() const;

private:
    struct block_info {
        qor::host_pool* pool;
        std::int64_t size;
        std::uint64_t serial;
        bool exempt;
    };
    struct allocator_object;

    bool take_allocation();  // counts one attempt; false when it is to fail
    void* allocate_locked(qor::host_pool* pool, std::int64_t size, std::uint32_t flags);
    void free_locked(void* block);
    void invalid(const std::string& what);
    bool known_pool(const qor::host_pool* pool) const;
    static void* allocator_alloc(qor::host_allocator* self, std::int64_t size, std::uint32_t flags);
    static void allocator_free(qor::host_allocator* self, void* block);
    static const qor::host_allocator_ops* allocator_ops();

    mutable std::recursive_mutex mutex_;
    std::map<void*, block_info> blocks_;
    std::vector<std::unique_ptr<qor::host_pool>> pools_;  // private pools alive
    std::vector<std::unique_ptr<allocator_object>> allocators_;
    std::unique_ptr<qor::host_pool> default_pool_;
    std::int64_t attempts_ = 0;
    std::uint64_t serial_ = 0;
    std::int64_t fail_at_ = 0;  // attempt number to fail, 0 none
    bool fail_persistent_ = false;
    std::multimap<void*, void*> adopted_;
    std::int64_t invalid_frees_ = 0;
    std::string last_invalid_;
};

}  // namespace qor_host
