/*
 * Maps test memory between two inaccessible pages for as long as the object lives, with the data's
 * end flush against the upper one.
 */
#include "tests/lzma_encoder/guarded_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace lzma_test {

guarded_region::guarded_region(std::size_t bytes) : bytes_(bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = (bytes + page - 1) / page * page;
    mapping_bytes_ = usable + 2 * page;
    mapping_ = mmap(nullptr, mapping_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    auto* base = static_cast<std::uint8_t*>(mapping_);
    if (usable != 0 && mprotect(base + page, usable, PROT_READ | PROT_WRITE) != 0) {
        // The destructor does not run when the constructor throws, so the mapping is released
        // here.
        munmap(mapping_, mapping_bytes_);
        throw std::runtime_error("mprotect failed");
    }
    // With 4096-byte pages, 10 bytes start 4086 bytes into the usable page.
    data_ = base + page + usable - bytes;
}

guarded_region::~guarded_region() { munmap(mapping_, mapping_bytes_); }

}  // namespace lzma_test
