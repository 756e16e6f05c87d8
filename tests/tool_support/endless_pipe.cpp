// The writer holds the pipe open for reading and writing from the start, so a
// reader that opens it finds a writer at once (a reader opened without waiting
// would otherwise read an end before the writer came); writes do not wait
// (O_NONBLOCK), and between them the writer waits a little for room, so that
// it sees the stop. Having a reader of its own, it never gets SIGPIPE.

#include "tests/tool_support/endless_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tool_test {

endless_pipe::endless_pipe(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
    // Open before the constructor returns: a reader may come at once.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
    writer_ = std::thread([this] { write_zeros(); });
}

endless_pipe::~endless_pipe() {
    stop_ = true;
    writer_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

void endless_pipe::write_zeros() {
    static const char zeros[1 << 16] = {};
    while (!stop_) {
        pollfd room{fd_, POLLOUT, 0};
        if (::poll(&room, 1, 10) > 0)
            static_cast<void>(::write(fd_, zeros, sizeof zeros));
    }
}

}  // namespace tool_test
