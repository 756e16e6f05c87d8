// The writer waits for a reader without blocking (an O_NONBLOCK open fails
// with ENXIO until one is there), so the pipe can always be stopped; it then
// writes until the reader goes, when write fails with EPIPE (SIGPIPE is blocked
// in the writer's thread).

#include "tests/tool_support/endless_pipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tool_test {

endless_pipe::endless_pipe(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
    writer_ = std::thread([this] { write_zeros(); });
}

endless_pipe::~endless_pipe() {
    stop_ = true;
    writer_.join();
    ::unlink(path_.c_str());
}

void endless_pipe::write_zeros() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    int fd = -1;
    while (!stop_ && (fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, 0);  // blocking from now on: the reader sets the pace
    static const char zeros[1 << 16] = {};
    while (!stop_ && ::write(fd, zeros, sizeof zeros) > 0) {
    }
    ::close(fd);
}

}  // namespace tool_test
