#include "tools/tool_support/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tervane::tool {

namespace {

// Whether fd was closed; it then holds /dev/null.
bool hold(int fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
        return false;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
    return true;
}

}  // namespace

closed_streams hold_standard_streams() {
    // Lowest first: open() takes the lowest free number.
    closed_streams closed;
    closed.input = hold(STDIN_FILENO);
    closed.output = hold(STDOUT_FILENO);
    closed.errors = hold(STDERR_FILENO);
    return closed;
}

}  // namespace tervane::tool
