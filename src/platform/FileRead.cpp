#include "platform/FileRead.h"

#include "platform/FileProblems.h"
#include "platform/LinkWalk.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

bool readWhole(const std::string &path, std::string &bytes, size_t maxBytes, bool regularOnly)
{
    // A state file's open never waits: a pipe without a writer or a device
    // in its place would hold the reader for good. Its name is resolved by
    // the rules for links that its writing keeps to.
    int fd = regularOnly ? OpenToRead(path, O_NONBLOCK | O_NOCTTY) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ReadOpenFile(fd, bytes, maxBytes, regularOnly);
    const int e = errno;
    close(fd);
    errno = e;
    return read;
}

} // namespace

bool ReadOpenFile(int fd, std::string &bytes, size_t maxBytes, bool regularOnly)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_size > 0 && uint64_t(st.st_size) > maxBytes) {
        errno = EFBIG;
        return false;
    }
    std::string data;
    if (st.st_size > 0)
        data.reserve(size_t(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        if (data.size() + size_t(n) > maxBytes) {  // a file that grew while read
            errno = EFBIG;
            return false;
        }
        data.append(buf, size_t(n));
    }
    bytes.swap(data);
    return true;
}

bool ReadFile(const std::string &path, std::string &bytes, size_t maxBytes)
{
    return readWhole(path, bytes, maxBytes, false);
}

bool ReadStateFile(const std::string &path, std::string &bytes, size_t maxBytes)
{
    return readWhole(path, bytes, maxBytes, true);
}

std::string ReadProblem(const std::string &path, int err, size_t maxBytes)
{
    if (err == EFBIG)
        return systemtext::Name(path) + " is larger than " + std::to_string(maxBytes) + " bytes";
    if (err == EACCES) {
        const std::string refused = ReadRefusalOf(path);
        if (!refused.empty())
            return refused;
    }
    // The read refused what stands at the path, or failed on it: it is
    // looked at again, so the box can say what it is.
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        const bool link = S_ISLNK(st.st_mode);
        if (!link || stat(path.c_str(), &st) == 0) {
            const std::string reason = NotAFileReason(st.st_mode, link);
            if (!reason.empty())
                return systemtext::Name(path) + " is " + reason;
        }
    }
    return WithReason(systemtext::Name(path), err);
}

} // namespace fileio
