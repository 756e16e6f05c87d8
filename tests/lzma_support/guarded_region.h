#pragma once
// Test memory with an inaccessible page on each side: the usable bytes end
// exactly where the upper guard begins, so one access past them faults.

#include <cstddef>
#include <cstdint>

namespace lzma_test {

class guarded_region {
public:
    explicit guarded_region(std::size_t bytes);
    ~guarded_region();
    guarded_region(const guarded_region&) = delete;
    guarded_region& operator=(const guarded_region&) = delete;

    std::uint8_t* data() const { return data_; }
    std::uint8_t* end() const { return data_ + bytes_; }
    std::size_t size() const { return bytes_; }

    // The last `count` bytes before the upper guard (at most size()), filled with `fill`.
    std::uint8_t* tail(std::size_t count, std::uint8_t fill);
    // The last `count` bytes before the upper guard, holding a copy of `source`.
    std::uint8_t* place(const std::uint8_t* source, std::size_t count);

private:
    void* mapping_;
    std::size_t mapping_bytes_;
    std::uint8_t* data_;
    std::size_t bytes_;
};

}  // namespace lzma_test
