#pragma once
// What a run leaves behind should SIGINT, SIGTERM or SIGHUP end it: the part
// files of its outputs and the packer's scratch folder with its files. Each is
// registered while it exists; the handler, once a tool's main has installed it
// (remove_on_signals), unlinks every registered file and removes every
// registered folder, the last registered first, then lets the signal end the
// tool as it would have. The handler does nothing but unlink and rmdir over
// the list, which the rest of the tool changes only with the three signals
// held back, so it always finds the list whole.

#include <signal.h>

#include <filesystem>

namespace tervane::tool {

enum class removal { file, folder };

// Registers path (once) to be removed should one of the signals come;
// keep_on_signal takes it off the list again.
void remove_on_signal(const std::filesystem::path& path, removal kind = removal::file);
void keep_on_signal(const std::filesystem::path& path);

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void remove_on_signals();

// Holds the three signals back while it lives, so that a step of several
// renames is never cut in the middle; a signal that came meanwhile ends the
// tool when it goes.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_;  // the signal mask as it was
};

}  // namespace tervane::tool
