/*
 * Implements the office servers' file helpers: digit grouping for messages, a scratch folder tied
 * to this process, and a destination. The destination tries the target at Open; at Commit it
 * copies the file built in the scratch folder into place through fileio::AtomicWriter. Open must
 * succeed before ScratchFile, ScratchPath or Commit, which use the folder and path it sets.
 */
#include "platform/OfficeServersFiles.h"

#include "platform/OwnedTemp.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace officefiles {

std::string SystemReason() { return systemtext::Reason(errno); }

std::string Grouped(int64_t n)
{
    // 1048576 gives "1,048,576": a comma goes before each digit that has a multiple of three
    // digits after it.
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

ScratchFolder::ScratchFolder() : path_(ownedtemp::Make(ScratchPrefix))
{
    // An empty path from ownedtemp::Make marks failure; the reason is read from errno right away.
    if (path_.empty())
        error_ = "cannot make a temporary folder in " + ownedtemp::BaseText() + ": " + SystemReason();
}

ScratchFolder::~ScratchFolder()
{
    if (!path_.empty())
        ownedtemp::RemoveIfOwnedBy(ScratchPrefix, path_, getpid());
}

bool Destination::Open(const std::string &path, std::string &err)
{
    // Only a trial here: the writer that puts the file in place is opened
    // at Commit, so that no write waits on a path for the length of the
    // export.
    fileio::AtomicWriter trial;
    if (!trial.Open(path)) {
        err = SystemReason();
        return false;
    }
    trial.Abort();
    folder_ = std::make_unique<ScratchFolder>();
    if (!folder_->Ok()) {
        err = folder_->Error();
        return false;
    }
    path_ = path;
    return true;
}

bool Destination::Commit(const std::string &built, std::string &err)
{
    fileio::AtomicWriter out;
    if (!out.Open(path_)) {
        err = SystemReason();
        return false;
    }
    const int fd = open(built.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "cannot read the temporary copy " + systemtext::Name(built) + ": " + SystemReason();
        return false;
    }
    // The built file is copied in 1 MiB reads, and a read cut short by a signal is retried.
    std::vector<char> buf(size_t(1) << 20);
    bool ok = true;
    while (true) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = "cannot read the temporary copy " + systemtext::Name(built) + ": " + SystemReason();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!out.Write(buf.data(), size_t(n))) {
            err = SystemReason();
            ok = false;
            break;
        }
    }
    close(fd);
    // The commit checks the folder again and may throw: nothing is open then.
    if (ok && !out.Commit()) {
        err = SystemReason();
        ok = false;
    }
    return ok;
}

} // namespace officefiles
