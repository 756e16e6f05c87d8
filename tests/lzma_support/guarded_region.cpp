/*
 * Maps test memory between two inaccessible pages and fills it from the end backwards, so that
 * shorter data also stops exactly at the upper guard.
 */
#include "tests/lzma_support/guarded_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace lzma_test {

guarded_region::guarded_region(std::size_t bytes) : bytes_(bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 1 gives 4096, 4097 gives 8192, and 0 leaves
    // only the two guards.
    const std::size_t usable = (bytes + page - 1) / page * page;
    mapping_bytes_ = usable + 2 * page;
    mapping_ = mmap(nullptr, mapping_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    auto* base = static_cast<std::uint8_t*>(mapping_);
    if (usable != 0 && mprotect(base + page, usable, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping_, mapping_bytes_);
        throw std::runtime_error("mprotect failed");
    }
    data_ = base + page + usable - bytes;
}

guarded_region::~guarded_region() { munmap(mapping_, mapping_bytes_); }

std::uint8_t* guarded_region::tail(std::size_t count, std::uint8_t fill) {
    if (count > bytes_) {
        throw std::runtime_error("guarded region too small");
    }
    // In a 100-byte region, a count of 30 starts at offset 70.
    std::uint8_t* start = end() - count;
    std::memset(start, fill, count);
    return start;
}

std::uint8_t* guarded_region::place(const std::uint8_t* source, std::size_t count) {
    std::uint8_t* start = tail(count, 0);
    // An empty source may be a null pointer, which memcpy must not be given even for zero bytes.
    if (count != 0) {
        std::memcpy(start, source, count);
    }
    return start;
}

}  // namespace lzma_test
