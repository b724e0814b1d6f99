#pragma once
// File descriptors of the file layer: closed once, by their owner.
#include <unistd.h>

namespace fileio {
// Closes fd when it is open and marks it closed.
inline void CloseFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// One descriptor and its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { CloseFd(fd_); }
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.Release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        CloseFd(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
}
