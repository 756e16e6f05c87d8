#pragma once
// Runs another program and waits for it: standard input from a file (by
// default /dev/null), standard output and standard error captured. The one way
// the tools, the tests and the benchmarks start a program; no shell is
// involved, so no argument is ever split or expanded.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tervane::tool {

struct program_run {
    int status;          // the exit status, or 128 + the signal that ended it
    std::string output;  // standard output (with standard error, when merged)
    std::string errors;  // standard error, unless merged
};

// run_options::output's two values that are not a descriptor.
inline constexpr int captured_output = -1;
inline constexpr int closed_output = -2;

struct run_options {
    std::filesystem::path input = "/dev/null";
    bool merge_errors = false;  // standard error into the same capture as standard output
    // Standard output: captured_output, closed_output (the program starts
    // with it closed), or a descriptor of the caller's that it gets as it is
    // (not captured).
    int output = captured_output;
    // Called with the program's process id as soon as it runs, before its
    // output is read: to signal it, say, from a thread of the caller's.
    std::function<void(int pid)> started = nullptr;
};

// arguments[0] is the program: a path, or a name looked up in PATH. tool_error
// when it cannot be started.
program_run run_program(const std::vector<std::string>& arguments, const run_options& options = {});

}  // namespace tervane::tool
