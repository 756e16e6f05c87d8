/*
 * Decodes an LZMA-alone file held in memory through liblzma, into a buffer that grows until the
 * stream ends or fails.
 */
#include "tests/lzma_encoder/liblzma_reference.h"

#include <lzma.h>

namespace lzma_test {

std::optional<std::vector<std::uint8_t>> liblzma_decode_alone(std::span<const std::uint8_t> file) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output(1u << 16);
    stream.next_in = file.data();
    stream.avail_in = file.size();
    std::size_t done = 0;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        // A full buffer doubles, from 65536 to 131072 bytes at first; next_out is then set again
        // because resizing may move it.
        if (done == output.size()) {
            output.resize(output.size() * 2);
        }
        stream.next_out = output.data() + done;
        stream.avail_out = output.size() - done;
        result = lzma_code(&stream, LZMA_FINISH);
        done = output.size() - stream.avail_out;
    }
    output.resize(done);
    // Runs before the result check so that both returns release the decoder.
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        return std::nullopt;
    }
    return output;
}

}  // namespace lzma_test
