/*
 * Wraps liblzma's one-shot use for LZMA-alone files in both directions. Encoding starts from a
 * preset, lays the caller's settings over it and throws on failure; decoding returns an empty
 * optional instead. Both set up a stream and hand it to one shared loop, which feeds the whole
 * input, grows the output and releases the stream. The size field of a finished file can be
 * overwritten afterwards without encoding again.
 */
#include "tests/lzma/support/liblzma_reference.h"

#include <stdexcept>
#include <string>

namespace lzma_test {

namespace {

// Runs a prepared liblzma stream over all of `input` to its end, growing the
// output as needed. Empty when liblzma stops with an error first.
std::optional<std::vector<std::uint8_t>> run_to_end(lzma_stream& stream,
                                                    std::span<const std::uint8_t> input) {
    // A first guess of one and a half times the input. The added 4096 keeps it above zero for
    // empty input, so that doubling can make it grow.
    std::vector<std::uint8_t> output(input.size() + input.size() / 2 + 4096);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    std::size_t done = 0;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        if (done == output.size()) {
            output.resize(output.size() * 2);
        }
        // Set again in every round, because a resize may have moved the storage.
        stream.next_out = output.data() + done;
        stream.avail_out = output.size() - done;
        // LZMA_FINISH says that no input will follow what is already in the stream. Input that is
        // cut short therefore ends the loop with an error code and not with a wait for more.
        result = lzma_code(&stream, LZMA_FINISH);
        done = output.size() - stream.avail_out;
    }
    output.resize(done);
    // Comes before the result is tested, so liblzma's memory is released on failure as well.
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        return std::nullopt;
    }
    return output;
}

lzma_options_lzma preset_options(std::uint32_t preset) {
    lzma_options_lzma options;
    // This call returns true on failure, unlike the functions that return an lzma_ret.
    if (lzma_lzma_preset(&options, preset)) {
        throw std::runtime_error("liblzma has no preset " + std::to_string(preset));
    }
    return options;
}

}  // namespace

encoder_settings preset_settings(std::uint32_t preset, std::uint32_t lc, std::uint32_t lp,
                                 std::uint32_t pb) {
    const lzma_options_lzma options = preset_options(preset);
    return {preset, options.mf, options.mode, lc, lp, pb};
}

std::vector<std::uint8_t> liblzma_alone_encode(std::span<const std::uint8_t> input,
                                               const encoder_settings& settings) {
    // The preset fills in the fields that encoder_settings doesn't carry, such as the dictionary
    // size; the rest are then replaced.
    lzma_options_lzma options = preset_options(settings.preset);
    options.mf = settings.match_finder;
    options.mode = settings.mode;
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret ret = lzma_alone_encoder(&stream, &options);
    if (ret != LZMA_OK) {
        throw std::runtime_error("lzma_alone_encoder refused its options with liblzma code " +
                                 std::to_string(static_cast<int>(ret)));
    }
    std::optional<std::vector<std::uint8_t>> file = run_to_end(stream, input);
    if (!file) {
        throw std::runtime_error("liblzma's compression did not finish");
    }
    return *std::move(file);
}

// The field starts at byte 5, after the properties byte and four dictionary bytes. A size of
// 0x1234 is stored as 34 12 and six zeros. at() throws if the file is shorter than the header.
void set_header_size(std::vector<std::uint8_t>& file, std::uint64_t size) {
    for (int i = 0; i < 8; ++i) {
        file.at(5 + i) = static_cast<std::uint8_t>(size >> (8 * i));
    }
}

std::optional<std::vector<std::uint8_t>> liblzma_decode_alone(std::span<const std::uint8_t> file) {
    lzma_stream stream = LZMA_STREAM_INIT;
    // UINT64_MAX switches off the decoder's memory limit, so a large dictionary size in the header
    // is not refused for that reason.
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) {
        return std::nullopt;
    }
    return run_to_end(stream, file);
}

}  // namespace lzma_test
