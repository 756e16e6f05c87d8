// posix_spawnp with two pipes, read together with poll() so that neither
// fills while the other is waited on.

#include "tools/tool_support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tool_support/tool_error.h"

extern char** environ;

namespace tervane::tool {

namespace {

// Both ends are close-on-exec, so the child keeps only the copies that dup2 makes for it. An end
// closed early becomes -1, which stops the destructor from closing that number a second time.
struct pipe_ends {
    int read = -1;
    int write = -1;
    pipe_ends() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw tool_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
    ~pipe_ends() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

struct spawn_actions {
    posix_spawn_file_actions_t actions;
    spawn_actions() { posix_spawn_file_actions_init(&actions); }
    ~spawn_actions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

program_run run_program(const std::vector<std::string>& arguments, const run_options& options) {
    // The pointers borrow the strings of arguments, which outlive the call. The list must hold at
    // least the program, since argv[0] is used below.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pipe_ends out, err;
    spawn_actions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, options.input.c_str(), O_RDONLY, 0);
    if (options.output == captured_output)
        posix_spawn_file_actions_adddup2(&spawn.actions, out.write, STDOUT_FILENO);
    else if (options.output == closed_output)
        posix_spawn_file_actions_addclose(&spawn.actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&spawn.actions, options.output, STDOUT_FILENO);
    // Merged errors go to the pipe itself, not to a copy of descriptor 1, so they are captured
    // even when standard output is closed or goes to the caller's descriptor.
    posix_spawn_file_actions_adddup2(&spawn.actions, options.merge_errors ? out.write : err.write, STDERR_FILENO);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], &spawn.actions, nullptr, argv.data(), environ);
    if (error != 0)
        throw tool_error("cannot run " + arguments[0] + ": " + std::strerror(error));
    // Needed before the loop: while this process holds a write end, read never reports the end of
    // that pipe. When errors are merged, err then ends with nothing captured.
    out.close_write();
    err.close_write();
    // Nothing drains the pipes until this returns, so a callback that waits for a program with
    // much output could wait forever.
    if (options.started)
        options.started(static_cast<int>(child));

    program_run run{-1, {}, {}};
    pollfd ends[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* captures[2] = {&run.output, &run.errors};
    char chunk[1 << 16];
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as an event too: read takes what is left in the pipe before it
            // returns 0.
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            const ssize_t got = ::read(ends[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // poll passes over a negative descriptor, so the loop goes on with the other pipe and
            // ends when both are -1.
            if (got <= 0)
                ends[i].fd = -1;  // closed with its pipe_ends
            else
                captures[i]->append(chunk, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace tervane::tool
