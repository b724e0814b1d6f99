#include "platform/FileProblems.h"

#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace fileio {

std::string WithReason(const std::string &text, int err) { return text + ": " + std::strerror(err); }

std::string UserName(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(static_cast<unsigned long>(uid));
}

const char *KindName(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return nullptr;
}

std::string ForeignLinkProblem(const std::string &link, uid_t owner)
{
    return "\"" + link + "\" was not written: it is a link that user " + UserName(owner) +
           " made in the program folder, and MIXDECK follows only links of its own user there.";
}

std::string SharedFolderLinkProblem(const std::string &link, uid_t owner)
{
    return "\"" + link + "\" was not written: it is a link that user " + UserName(owner) +
           " made in a shared folder that every user may write to, and such a link is followed only when it is "
           "your own or the folder owner's.";
}

std::string LostFolderProblem(const std::string &path, const std::string &folder, bool there, int err)
{
    const std::string head = "\"" + path + "\" was not written: the program folder \"" + (folder.empty() ? "/" : folder);
    // A folder on the way that may no longer be searched (its permissions
    // changed) hides the folder without moving it: the message says so.
    if (!there && err != ENOENT && err != ENOTDIR)
        return head + "\" can no longer be reached at its path: " + std::strerror(err) + ".";
    return head + "\" was " + (there ? "moved or replaced" : "moved or removed") + " while MIXDECK was running.";
}

} // namespace fileio
