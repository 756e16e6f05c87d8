/*
 * Reserves inaccessible memory, opens the pages between its first and its last, and counts
 * positions back from the end of that opening. tail and place write, so they must come before
 * make_read_only, which nothing here undoes; guarded_bytes takes both steps in its constructor.
 */
#include "tests/support/guarded_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace test_support {

guarded_region::guarded_region(std::size_t bytes)
    : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))), bytes_(bytes) {
    // Rounded up to whole pages: with 4096-byte pages, 100 bytes give usable 4096, a mapping of
    // 12288 and data_ at base + 8092; 0 bytes give just the two guards.
    const std::size_t usable = (bytes + page_ - 1) / page_ * page_;
    mapping_bytes_ = usable + 2 * page_;
    mapping_ = mmap(nullptr, mapping_bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    auto* base = static_cast<std::uint8_t*>(mapping_);
    if (usable != 0 && mprotect(base + page_, usable, PROT_READ | PROT_WRITE) != 0) {
        // A constructor that throws gets no destructor call, so the mapping is released here.
        munmap(mapping_, mapping_bytes_);
        throw std::runtime_error("mprotect failed");
    }
    data_ = base + page_ + usable - bytes;
}

guarded_region::~guarded_region() { munmap(mapping_, mapping_bytes_); }

std::uint8_t* guarded_region::tail(std::size_t count, std::uint8_t fill) {
    if (count > bytes_) {
        throw std::runtime_error("guarded region too small");
    }
    std::uint8_t* start = end() - count;
    std::memset(start, fill, count);
    return start;
}

std::uint8_t* guarded_region::place(const std::uint8_t* source, std::size_t count) {
    std::uint8_t* start = tail(count, 0);
    if (count != 0) {
        std::memcpy(start, source, count);
    }
    return start;
}

void guarded_region::make_read_only() {
    const std::size_t usable = mapping_bytes_ - 2 * page_;
    if (usable != 0 && mprotect(static_cast<std::uint8_t*>(mapping_) + page_, usable, PROT_READ) != 0) {
        throw std::runtime_error("mprotect failed");
    }
}

guarded_bytes::guarded_bytes(std::string_view bytes) : region_(bytes.size()) {
    region_.place(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    region_.make_read_only();
}

}  // namespace test_support
