#pragma once
// A named pipe that gives zeros without end to whoever opens it for reading,
// for as long as the pipe exists: the input a tool must stop reading at its
// limit.

#include <atomic>
#include <filesystem>
#include <thread>

namespace tool_test {

class endless_pipe {
public:
    explicit endless_pipe(const std::filesystem::path& path);
    ~endless_pipe();
    endless_pipe(const endless_pipe&) = delete;
    endless_pipe& operator=(const endless_pipe&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void write_zeros();
    std::filesystem::path path_;
    int fd_ = -1;  // read and write: the writer's end
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

}  // namespace tool_test
