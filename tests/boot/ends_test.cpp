// The three ends of a boot with their exact bytes on the wire, the properties
// test, the data errors, the loader's own guards, and the 9 MB MIPS-code payload.

#include <gtest/gtest.h>

#include "tests/boot/system_fixtures.h"

namespace boot_test {
namespace {

using lzma_test::symbol_writer;

// A header with the given properties byte and size, then zero bytes.
bytes header_then_zeros(std::uint8_t properties, std::uint64_t size, std::size_t data_bytes = 64) {
    bytes payload = lzma_test::alone_header(common, 1u << 16, size);
    payload[0] = properties;
    payload.resize(payload.size() + data_bytes, 0);
    return payload;
}

bytes cut(bytes payload, std::size_t keep) {
    payload.resize(keep);
    return payload;
}

struct end_case {
    const char* name;       // where the payload came from
    bytes payload;
    std::string console;    // as the loader writes it; LF then CR on the wire
    bool enters_kernel;
};

std::vector<end_case> end_cases() {
    const bytes good = small_kernel_payload();
    const symbol_writer distance = writer_with_distance_error();
    return {
        {"liblzma preset 6, lc 1 lp 2 pb 2: success", good, success_text, true},
        {"properties 224 (lc 8 lp 4 pb 4), test encoder: accepted",
         crafted_payload({8, 4, 4}, zero_kernel_writer({8, 4, 4}, 300), 300), success_text, true},
        {"properties 225: rejected", header_then_zeros(225, 100), rejected_text, false},
        {"properties 255: rejected", header_then_zeros(255, 100), rejected_text, false},
        {"liblzma stream cut in half: input exhausted", cut(good, good.size() / 2), data_error_text, false},
        {"test encoder, match distance 3 after two literals", crafted_payload(common, distance, 100),
         data_error_text, false},
        {"payload of 12 bytes: shorter than the header", cut(good, 12), short_payload_text, false},
        {"payload of 0 bytes", {}, short_payload_text, false},
        {"header size 0", header_then_zeros(0x6d, 0), bad_size_text, false},
        {"header size open (all ones)", header_then_zeros(0x6d, ~0ull), bad_size_text, false},
        {"header low half 0x017a0001, past the link address", header_then_zeros(0x6d, 0x017a0001), bad_size_text,
         false},
        {"properties 225 and size 0: the properties test comes first", header_then_zeros(225, 0), rejected_text,
         false},
    };
}

TEST(BootEnds, WriteTheirMessagesExactlyOnTheWire) {
    for (const end_case& c : end_cases()) {
        SCOPED_TRACE(c.name);
        scratch_folder folder;
        const packed_image image = pack_payload(folder, "image", c.payload);
        const bytes first_copy = read_file(image.bin);
        // What lies at the kernel's place afterwards: the image's first copy
        // where nothing was decoded.
        const std::uint32_t probe = std::min<std::size_t>(first_copy.size(), 64);
        sim_options options;
        options.dumps = {{0x80060000u, probe}};
        const sim_result run = boot(image.elf, options);

        EXPECT_EQ(run.console, on_the_wire(c.console));
        if (c.enters_kernel) {
            expect_kernel_entered(run);
        } else {
            expect_halted(run);
            // No pass over the kernel: the only cache operations are start-up's.
            for (const cache_pass& pass : run.cache_passes)
                EXPECT_GE(pass.first_line, 0x81800000u);
        }
        const bool decodes = c.console == data_error_text || c.enters_kernel;
        if (!decodes) {
            ASSERT_EQ(run.dumps.size(), 1u);
            EXPECT_EQ(run.dumps[0], bytes(first_copy.begin(), first_copy.begin() + probe))
                << "nothing is decoded over the first copy";
        }
    }
}

// The stream ends exactly where the loop stops reading, with the range below
// 2^24: every byte of the kernel is written, and still the final check ends the
// boot in the data error and the kernel is not entered.
TEST(BootEnds, FinalCheckFailsAfterEveryByteIsWritten) {
    const symbol_writer w = writer_ending_below_the_floor();
    ASSERT_EQ(w.stream_as_read().size() + 1, w.stream().size()) << "the check wants one byte more";
    const auto size = static_cast<std::uint32_t>(w.output().size());
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", crafted_payload(common, w, size, true));
    sim_options options;
    options.dumps = {{0x80060000u, size}};
    const sim_result run = boot(image.elf, options);
    EXPECT_EQ(run.console, on_the_wire(data_error_text));
    expect_halted(run);
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.dumps[0], w.output());
}

// The decoder's output in the simulated RAM equals the kernel, byte for byte,
// for the payload the decoder is measured on: ~9 MB of MIPS code from the cross
// toolchain's libraries, compressed by xz 5.4.1 (--format=lzma,
// preset=9e,lc=1,lp=2,pb=2) with the real size written into the header.
TEST(BootEnds, DecodesTheMipsCodePayloadByteForByte) {
    const bytes kernel = read_file(TERVANE_MIPS_CODE);
    bytes payload = read_file(TERVANE_MIPS_CODE_LZMA);
    set_header_size(payload, kernel.size());
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "mips", payload, true);
    sim_options options;
    options.dumps = {{0x80060000u, static_cast<std::uint32_t>(kernel.size())}};
    const sim_result run = boot(image.elf, options);

    EXPECT_EQ(run.console, on_the_wire(success_text));
    expect_kernel_entered(run);
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_TRUE(run.dumps[0] == kernel) << "decoded kernel differs";
    EXPECT_GT(run.stack_used, 0u);
    EXPECT_LE(run.stack_used, 8u * 1024) << "the stack stays within its 8 KiB";
}

}  // namespace
}  // namespace boot_test
