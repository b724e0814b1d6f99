#pragma once
// What the link and shared-folder tests do over and over: make a link of a
// user, save as the program saves, and the box that refuses another user's
// link in the program folder.
#include "common/TestUtil.h"
#include "platform/FileIO.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace testutil {

// A link made by the user running the tests, or given to another user.
inline void MakeLink(const std::string &target, const std::string &at, uid_t owner = geteuid())
{
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
    if (owner != geteuid()) {
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at << ": " << std::strerror(errno);
    }
}

// The settings saved at path, key by key as the Options window saves them:
// the refusal's message as shown, or "" once written.
inline std::string SaveSettings(const std::string &path)
{
    try {
        TIniFile(path).WriteString("CDDB Options", "timeout", "9");
        return std::string();
    } catch (const EProgramFolderLost &e) {
        return shown(e.Message);
    }
}

// The bytes saved at path by the writer: "" once written, the refusal's
// message as shown, or the system's reason.
inline std::string SaveBytes(const std::string &path, const std::string &bytes)
{
    try {
        return fileio::AtomicWriteFile(path, bytes) ? std::string() : std::string(std::strerror(errno));
    } catch (const EProgramFolderLost &e) {
        return shown(e.Message);
    }
}

// The type of the folder's file system as the mount table names it (as
// findmnt tells it); "" when it cannot be told.
inline std::string FileSystemType(const std::string &folder)
{
    const std::string command = "/usr/bin/findmnt -n -o FSTYPE --target '" + folder + "' 2>/dev/null";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The box of a save refused for user nobody's link in the program folder.
inline std::string ForeignLinkBox(const std::string &link)
{
    return "\"" + link + "\" was not written: it is a link that user nobody made in the program folder, and MIXDECK "
                         "follows only links of its own user there.";
}

} // namespace testutil
