#pragma once
// An account made for a test as sites make them where every user shares
// one primary group: `useradd -N -g users`, so it has no private group of
// its own, and the group of its files is one that others are in. It lives
// as long as the object; the account is removed when the object goes.
// Making one needs root and useradd: Missing() says why none was made.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace wutest {

class SharedGroupUser {
public:
    SharedGroupUser()
    {
        if (geteuid() != 0) {
            missing_ = "needs root to make an account";
            return;
        }
        if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0) {
            missing_ = "useradd or userdel is missing (package passwd)";
            return;
        }
        const group *users = getgrnam("users");
        if (!users) {
            missing_ = "the system has no group \"users\"";
            return;
        }
        gid_ = users->gr_gid;
        static int made = 0;
        name_ = "mxdshared" + std::to_string(getpid()) + "x" + std::to_string(++made);
        // Other tests may make or remove accounts at the same moment: the
        // password files' lock is asked for again a few times.
        const std::string add = "/usr/sbin/useradd -N -g users -M -d /nonexistent -s /usr/sbin/nologin " + name_ +
                                " >/dev/null 2>&1";
        for (int tries = 0; tries < 20 && !getpwnam(name_.c_str()); ++tries) {
            if (std::system(add.c_str()) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const passwd *pw = getpwnam(name_.c_str());
        if (!pw) {
            missing_ = "useradd could not make the account " + name_;
            name_.clear();
            return;
        }
        uid_ = pw->pw_uid;
    }
    ~SharedGroupUser()
    {
        if (name_.empty())
            return;
        const std::string del = "/usr/sbin/userdel " + name_ + " >/dev/null 2>&1";
        for (int tries = 0; tries < 20 && getpwnam(name_.c_str()); ++tries) {
            if (std::system(del.c_str()) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    SharedGroupUser(const SharedGroupUser &) = delete;
    SharedGroupUser &operator=(const SharedGroupUser &) = delete;

    // Why no account was made; "" when it was.
    const std::string &Missing() const { return missing_; }
    const std::string &Name() const { return name_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

    // Gives the path (and everything below it) to the account.
    bool Own(const std::string &path) const
    {
        return std::system(("chown -R " + std::to_string(uid_) + ":" + std::to_string(gid_) + " '" + path + "'")
                               .c_str()) == 0;
    }
    // In a child process: it becomes the account, with only its primary
    // group, and the umask 002 of sites where users share that group.
    bool Become() const
    {
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
            return false;
        umask(002);
        return true;
    }

private:
    std::string missing_;
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace wutest
