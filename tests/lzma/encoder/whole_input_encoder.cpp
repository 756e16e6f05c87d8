// Whole inputs: a lazy parser over a hash-chain match finder, writing through the
// symbol writer; and the LZMA-alone header around the result.

#include <algorithm>
#include <stdexcept>

#include "lzma_alone_header.h"
#include "tests/lzma/encoder/lzma_test_encoder.h"

namespace lzma_test {

namespace {

// Three-byte hashes into 2^16 chain heads.
constexpr unsigned hash_bits = 16;
constexpr std::size_t hash_bytes = 3;
// Ends a chain; the positions are signed so that it can't clash with position 0, a real candidate.
constexpr std::int64_t no_position = -1;
// A three-byte match this far back costs more than three literals.
constexpr std::uint32_t farthest_short_match = 1u << 16;

// Length 0 means nothing was found, and back_distance then has no meaning. A distance of 1 is the
// byte just before.
struct found_match {
    std::uint32_t length = 0;
    std::uint32_t back_distance = 0;
};

// Candidates for a position are the earlier positions with the same three-byte
// hash, nearest first. Invariant: every position below inserted_ is chained.
class match_finder {
public:
    match_finder(std::span<const std::uint8_t> input, unsigned depth)
        : input_(input), depth_(depth), heads_(std::size_t{1} << hash_bits, no_position),
          previous_(input.size(), no_position) {}

    // Counts equal bytes up to limit. The caller keeps back at or below position and position +
    // limit within the input, since nothing is checked here. back may be smaller than the result:
    // in a run of zeros, back 1 matches all the way to limit, which is how an overlapping copy
    // behaves.
    std::uint32_t common_length(std::size_t position, std::size_t back, std::uint32_t limit) const {
        std::uint32_t length = 0;
        while (length < limit && input_[position + length] == input_[position - back + length]) {
            ++length;
        }
        return length;
    }

    // Chains everything before position, then walks at most depth_ candidates. Positions passed in
    // must not go down from call to call: once position itself is chained, it would be its own
    // candidate at distance 0. A shared hash doesn't prove equal bytes, so each candidate is
    // compared and the result may be shorter than three.
    found_match longest(std::size_t position, std::uint32_t limit) {
        insert_below(position);
        found_match best;
        // With fewer than three bytes left the hash would read past the input, so the last two
        // positions never get a match from here.
        if (position + hash_bytes > input_.size()) {
            return best;
        }
        std::int64_t candidate = heads_[hash(position)];
        for (unsigned tries = 0; candidate != no_position && tries < depth_; ++tries) {
            const auto back = position - static_cast<std::size_t>(candidate);
            const std::uint32_t length = common_length(position, back, limit);
            // Strictly longer, so among equal lengths the nearest candidate stays, and with it the
            // smallest distance.
            if (length > best.length) {
                best = {length, static_cast<std::uint32_t>(back)};
                if (length == limit) {
                    break;
                }
            }
            candidate = previous_[static_cast<std::size_t>(candidate)];
        }
        return best;
    }

    // Moves inserted_ up to end. The last two positions of the input are counted but not chained,
    // as they have no full three bytes to hash.
    void insert_below(std::size_t end) {
        for (; inserted_ < end; ++inserted_) {
            if (inserted_ + hash_bytes <= input_.size()) {
                // The old head must go into previous_ before it is overwritten, or the older part
                // of the chain is lost.
                auto& head = heads_[hash(inserted_)];
                previous_[inserted_] = head;
                head = static_cast<std::int64_t>(inserted_);
            }
        }
    }

private:
    // The product wraps in 32 bits and its top 16 bits are kept, so the result always fits the
    // 2^16 heads. Needs three readable bytes at position.
    std::uint32_t hash(std::size_t position) const {
        const std::uint32_t v = input_[position] | (input_[position + 1] << 8) | (input_[position + 2] << 16);
        return (v * 2654435761u) >> (32 - hash_bits);
    }

    std::span<const std::uint8_t> input_;
    unsigned depth_;
    std::vector<std::int64_t> heads_;
    std::vector<std::int64_t> previous_;
    std::size_t inserted_ = 0;
};

}  // namespace

// At each position the choice is between a repeated distance, a new match and a single byte, in
// that order of preference. The writer holds the repeat distances, so they are read afresh for
// every symbol. Empty input writes no symbols except the end marker, if asked for.
std::vector<std::uint8_t> encode_whole_input(std::span<const std::uint8_t> input,
                                             lzma_parameters parameters,
                                             whole_input_options options) {
    symbol_writer writer(parameters);
    symbol_counts counts;
    match_finder finder(input, options.chain_depth);
    std::size_t position = 0;
    auto limit_at = [&](std::size_t p) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(longest_match, input.size() - p));
    };
    // Writes one byte as a short rep when it equals the byte rep0 back, else as a literal. The
    // distance is tested first, because one larger than position would index before the input.
    auto one_byte = [&] {
        const std::uint32_t rep0 = writer.rep(0);
        if (rep0 <= position && input[position - rep0] == input[position]) {
            writer.short_rep();
            ++counts.short_reps;
        } else {
            writer.literal(input[position]);
            ++counts.literals;
        }
        ++position;
    };
    while (position < input.size()) {
        const std::uint32_t limit = limit_at(position);
        unsigned rep_index = 0;
        std::uint32_t rep_length = 0;
        for (unsigned i = 0; i < 4; ++i) {
            if (writer.rep(i) <= position) {
                const std::uint32_t length = finder.common_length(position, writer.rep(i), limit);
                // On equal lengths the lower repeat index wins.
                if (length > rep_length) {
                    rep_index = i;
                    rep_length = length;
                }
            }
        }
        const found_match main = finder.longest(position, limit);
        // A repeat is taken even when up to two bytes shorter than the new match: 5 beats 7, but
        // not 8.
        if (rep_length >= shortest_match && rep_length + 2 >= main.length) {
            writer.long_rep(rep_index, rep_length);
            ++counts.long_reps[rep_index];
            position += rep_length;
            continue;
        }
        // Two-byte matches are left to the repeats. A three-byte match is taken at distance 65536
        // but not at 65537.
        const bool worth_it = main.length > 3 || (main.length == 3 && main.back_distance <= farthest_short_match);
        if (!worth_it) {
            one_byte();
            continue;
        }
        // Lazy step: a clearly longer match one byte on wins over this one.
        if (position + 1 < input.size() && finder.longest(position + 1, limit_at(position + 1)).length > main.length + 1) {
            // A match of 5 yields to one of 7 at the next byte, but not to one of 6. Only the
            // single byte is written now; the next round searches again and may defer once more.
            one_byte();
            continue;
        }
        writer.match(main.back_distance, main.length);
        ++counts.matches;
        position += main.length;
    }
    if (options.end_marker) {
        writer.end_marker();
    }
    // Compares the writer's own output with the input before anything is returned, so a parser
    // mistake shows up here and not as a decoder failure.
    if (!std::equal(input.begin(), input.end(), writer.output().begin(), writer.output().end())) {
        throw std::logic_error("the symbols written do not give the input back");
    }
    if (options.counts != nullptr) {
        *options.counts = counts;
    }
    return writer.stream();
}

// Both numbers go in low byte first: a dictionary of 0x1000 is written as 00 10 00 00.
std::vector<std::uint8_t> alone_header(lzma_parameters parameters, std::uint32_t dictionary_size,
                                       std::uint64_t unpacked_size) {
    std::vector<std::uint8_t> header{properties_byte(parameters)};
    for (unsigned i = 0; i < tervane::lzma_alone::dictionary_size_bytes; ++i) {
        header.push_back(static_cast<std::uint8_t>(dictionary_size >> (8 * i)));
    }
    for (unsigned i = 0; i < tervane::lzma_alone::size_field_bytes; ++i) {
        header.push_back(static_cast<std::uint8_t>(unpacked_size >> (8 * i)));
    }
    return header;
}

std::vector<std::uint8_t> encode_alone_file(std::span<const std::uint8_t> input,
                                            lzma_parameters parameters,
                                            whole_input_options options, bool open_size) {
    // Distances reach back to the first byte, so the dictionary covers the input.
    std::uint32_t dictionary = 1u << 12;
    // Doubles from 4096: 4096 bytes of input keep 4096, 5000 give 8192. The stop at 2^30 keeps the
    // shift from running out of 32 bits.
    while (dictionary < input.size() && dictionary < (1u << 30)) {
        dictionary <<= 1;
    }
    // Without a size in the header only the marker tells a decoder where to stop, so it overrides
    // the caller's choice. options is a copy, so the caller's own stays as it was.
    if (open_size) {
        options.end_marker = true;
    }
    std::vector<std::uint8_t> file = alone_header(parameters, dictionary, open_size ? unknown_size : input.size());
    const std::vector<std::uint8_t> data = encode_whole_input(input, parameters, options);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace lzma_test
