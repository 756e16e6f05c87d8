/*
 * Lays out folders with restricted permissions and runs commands against them, either as nobody
 * through setpriv or with a signal sent part-way. A table's test asks why_not_runnable first,
 * since as_unprivileged_user relies on its answer when running as root.
 */
#include "tests/tool_support/special_runs.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/tool_support/output_files.h"

namespace tool_test {

namespace fs = std::filesystem;

bool running_as_root() {
    return ::geteuid() == 0;
}

namespace {

const char* setpriv_path() {
    for (const char* place : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(place, X_OK) == 0)
            return place;
    return nullptr;
}

}  // namespace

std::vector<std::string> as_unprivileged_user(const std::vector<std::string>& command) {
    if (!running_as_root())
        return command;
    // setpriv_path() must not be null here, which why_not_runnable rules out for root. The "--"
    // ends setpriv's own options, so the command's are left to the command.
    std::vector<std::string> as_nobody{setpriv_path(), "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    as_nobody.insert(as_nobody.end(), command.begin(), command.end());
    return as_nobody;
}

std::string why_not_runnable(const user_refusal& row) {
    if (row.needs_another_users_file && !running_as_root())
        return "needs a file of another user in a sticky folder, which only root can lay out";
    if (running_as_root() && !setpriv_path())
        return "runs as root and finds no setpriv to run as nobody";
    return "";
}

void lay_out_for_a_user(const fs::path& folder, const std::vector<std::string>& inputs,
                        const std::vector<std::uint8_t>& secret, const std::string& sticky_file) {
    using fs::perms;
    const perms others_enter = perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    const perms others_read = perms::group_read | perms::others_read;
    fs::permissions(folder, perms::owner_all | others_enter);
    for (const std::string& input : inputs)
        fs::permissions(folder / input, perms::owner_read | perms::owner_write | others_read);
    fs::create_directory(folder / "locked");
    // Mode 0555: even the owner lacks write permission, but root's rights pass over that.
    fs::permissions(folder / "locked", perms::owner_read | perms::owner_exec | others_enter);
    fs::create_directory(folder / "open");
    fs::permissions(folder / "open", perms::all);
    tervane::tool::write_file(folder / "secret.bin", secret);
    // Taken away only after writing, as an owner without root's rights could not open the file
    // afterwards.
    fs::permissions(folder / "secret.bin", perms::none);
    fs::create_directory(folder / "sticky");
    // Set after creation, because the umask would trim the mode given to a new directory.
    fs::permissions(folder / "sticky", perms::all | perms::sticky_bit);
    tervane::tool::write_file(folder / "sticky" / sticky_file, std::vector<std::uint8_t>{'o', 'l', 'd'});
}

tervane::tool::program_run run_until(const std::vector<std::string>& command, const fs::path& folder,
                                     const std::string& mark, int signal) {
    std::atomic<bool> ended{false};
    std::thread watcher;
    const auto watch = [&](int pid) {
        // The pid is copied because watch returns while the thread still runs; ended is shared by
        // reference and outlives the thread through the join below.
        watcher = std::thread([=, &ended] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (bool seen = false; !seen && !ended && std::chrono::steady_clock::now() < give_up;) {
                std::error_code ignored;
                // With an error code, a folder that cannot be opened gives an empty iteration, so
                // it counts as no match yet.
                for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
                    seen = seen || entry.path().filename().string().rfind(mark, 0) == 0;
                if (!seen)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!ended)
                ::kill(pid, signal);
        });
    };
    const tervane::tool::program_run run = tervane::tool::run_program(command, {.started = watch});
    // Set before the join, so a watcher still polling stops at its next check, not after the full
    // 60 s.
    ended = true;
    watcher.join();
    return run;
}

}  // namespace tool_test
