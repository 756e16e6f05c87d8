#pragma once
// Test memory with an inaccessible page on each side: the usable bytes end
// exactly where the upper guard begins, so one access past them faults.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace test_support {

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
    // From now on the usable bytes can be read but not written.
    void make_read_only();

private:
    void* mapping_;
    std::size_t mapping_bytes_;
    std::size_t page_;
    std::uint8_t* data_;
    std::size_t bytes_;
};

// A read-only copy of `bytes` against the upper guard: reading one byte too far,
// or writing at all, faults.
class guarded_bytes {
public:
    explicit guarded_bytes(std::string_view bytes);

    const char* data() const { return reinterpret_cast<const char*>(region_.data()); }

private:
    guarded_region region_;
};

}  // namespace test_support
