// Builds the JSON report of one run.

#include "tools/sim/sim_report.h"

#include "tools/sim/cache_model.h"

namespace tervane::sim {

std::vector<cache_pass> group_cache_passes(const std::vector<board_event>& events) {
    // First the operations per line (a run of operations on one line), then runs
    // of such lines with one stride and the same operations.
    struct line_ops {
        std::uint32_t line;
        std::vector<std::uint32_t> ops;
        std::uint64_t console_bytes;
        bool follows;  // directly after the previous line's operations, no other event between
    };
    std::vector<line_ops> per_line;
    bool previous_was_cache = false;
    for (const board_event& e : events) {
        if (e.what != board_event::kind::cache) {
            previous_was_cache = false;
            continue;
        }
        std::uint32_t line = e.value & cache::line_mask;
        // The flag is true only once an entry has been pushed, so back() never meets an empty
        // list. The same line touched again after another event gets an entry of its own.
        if (previous_was_cache && per_line.back().line == line) {
            per_line.back().ops.push_back(e.code);
        } else {
            per_line.push_back({line, {e.code}, e.console_bytes, previous_was_cache});
        }
        previous_was_cache = true;
    }
    std::vector<cache_pass> passes;
    for (const line_ops& l : per_line) {
        // Without the follows test a pass could reach across a sync or another event, and
        // report_json's counting of operations per pass relies on that never happening.
        if (!passes.empty() && l.follows && passes.back().ops == l.ops) {
            cache_pass& p = passes.back();
            std::int64_t step = std::int64_t{l.line} - std::int64_t{p.last_line};
            // A pass of one line has no stride yet, so its second line sets it whatever the step;
            // from the third line on the step must match.
            if (p.lines == 1 || step == p.stride) {
                p.stride = step;
                p.last_line = l.line;
                ++p.lines;
                continue;
            }
        }
        passes.push_back({l.line, l.line, 1, 0, l.ops, l.console_bytes});
    }
    return passes;
}

std::string console_as_text(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        // Plain char may be signed, and a byte such as 0xe9 would then be negative and pass the
        // test for ASCII below.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // The two-byte UTF-8 form of a code point from U+0080 to U+00FF. Byte 0xe9 gives 0xc0
            // | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            text.push_back(static_cast<char>(0xc0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
        }
    }
    return text;
}

nlohmann::json report_json(const board_result& result) {
    using nlohmann::json;
    json report;
    report["end"] = end_name(result.end);
    report["pc"] = result.pc;
    report["reason"] = result.reason;
    if (result.entry) {
        const auto& a = *result.entry;
        report["entry"] = {{"a0", a[0]}, {"a1", a[1]}, {"a2", a[2]}, {"a3", a[3]}};
    } else {
        report["entry"] = nullptr;
    }
    report["status"] = result.status;
    report["config"] = result.config;
    report["console"] = console_as_text(result.console);
    report["transmit_words"] = result.transmit_words;
    report["line_status_reads"] = result.line_status_reads;
    report["instructions"] = result.instructions;
    // A missing count is written as null, so the key is there in every report; both branches are
    // made json because the conditional needs one common type.
    report["decode_instructions"] =
        result.decode_instructions ? json(*result.decode_instructions) : json(nullptr);
    report["stack_top"] = result.stack_top;
    report["stack_used"] = result.stack_used;

    std::vector<cache_pass> passes = group_cache_passes(result.events);
    json pass_list = json::array();
    for (const cache_pass& p : passes) {
        pass_list.push_back({{"first_line", p.first_line},
                             {"last_line", p.last_line},
                             {"count", p.lines},
                             {"stride", p.stride},
                             {"ops", p.ops},
                             {"console_bytes", p.console_bytes}});
    }
    report["cache_passes"] = pass_list;

    // The in-order log, with each cache pass as one entry.
    json syncs = json::array();
    json ehbs = json::array();
    json cp0_writes = json::array();
    json log = json::array();
    std::size_t pass_index = 0;
    bool in_pass = false;
    std::uint32_t pass_ops_left = 0;
    for (const board_event& e : result.events) {
        json entry = {{"pc", e.pc}, {"console_bytes", e.console_bytes}};
        switch (e.what) {
            case board_event::kind::cache:
                // The passes come from these same events in the same order, so counting operations
                // is enough to tell where the next one starts. Two passes can be adjacent with no
                // event between them, which the spent count detects.
                if (!in_pass || pass_ops_left == 0) {
                    const cache_pass& p = passes[pass_index];
                    log.push_back({{"kind", "cache_pass"}, {"index", pass_index}});
                    // A pass of 3 lines with 2 operations each stands for 6 cache events, which
                    // share the single log entry pushed above.
                    pass_ops_left = p.lines * static_cast<std::uint32_t>(p.ops.size());
                    ++pass_index;
                    in_pass = true;
                }
                --pass_ops_left;
                // This continues the event loop, not the switch, so the code after the switch
                // neither logs the operation by itself nor ends the pass.
                continue;
            case board_event::kind::sync:
                // The list takes its copy before "kind" is added, so only the entry in the
                // combined log carries that key.
                syncs.push_back(entry);
                entry["kind"] = "sync";
                break;
            case board_event::kind::ehb:
                ehbs.push_back(entry);
                entry["kind"] = "ehb";
                break;
            case board_event::kind::cp0_write:
                entry["register"] = e.code;
                entry["select"] = e.select;
                entry["value"] = e.value;
                cp0_writes.push_back(entry);
                entry["kind"] = "cp0_write";
                break;
        }
        in_pass = false;
        log.push_back(entry);
    }
    report["syncs"] = syncs;
    report["ehbs"] = ehbs;
    report["cp0_writes"] = cp0_writes;
    report["events"] = log;
    return report;
}

}  // namespace tervane::sim
