#pragma once
// A desktop with an opener and nothing behind it, as on a newcomer's
// machine that has only what scripts/deps installs: xdg-open (xdg-utils)
// and no web browser. For the life of the object this process's environment
// says so, and so does the environment of every opener it starts: a display
// (one that is not there: xdg-open only asks whether there is one, which
// sends it the longer way of a desktop session, trying the graphical
// browsers too) or, when asked for, none (a text console); no desktop
// environment named (xdg-open takes its generic way) and no session bus;
// BROWSER unset (its own list of browsers is tried); empty handler folders;
// and PATH a folder of links to the programs of the old PATH, leaving out
// every browser and other opener xdg-open may try, so that one installed on
// this machine is not found either. Browser() then puts a browser of the
// test's own there, FakeOpener() an opener of its own in xdg-open's place.
// Whatever was started under it is ended when the object goes.
#include "common/TestUtil.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testutil {

class NoBrowser {
public:
    enum class Screen { Display, Console };
    explicit NoBrowser(Screen screen = Screen::Display)
    {
        const char *unset[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                               "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                               "LXQT_SESSION_CONFIG", "DBUS_SESSION_BUS_ADDRESS", "DE", "BROWSER"};
        for (const char *name : unset)
            change(name, std::nullopt);
        if (screen == Screen::Display)
            change("DISPLAY", AbsentDisplay());
        const std::string empty = dir_.file("empty");
        mkdir(empty.c_str(), 0700);
        for (const char *name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            change(name, empty);
        const std::string bin = dir_.file("bin");
        mkdir(bin.c_str(), 0700);
        const char *path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        std::set<std::string> linked;
        for (std::string d; std::getline(dirs, d, ':');) {
            DIR *in = d.empty() ? nullptr : opendir(d.c_str());
            if (!in)
                continue;
            while (dirent *e = readdir(in)) {
                const std::string name = e->d_name;
                const std::string file = d + "/" + name;
                if (name[0] == '.' || Opener(name) || !linked.insert(name).second || access(file.c_str(), X_OK) != 0)
                    continue;
                if (symlink(file.c_str(), (bin + "/" + name).c_str()) != 0)
                    linked.erase(name);
            }
            closedir(in);
        }
        change("PATH", bin);
    }
    ~NoBrowser()
    {
        EndItsProcesses();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    NoBrowser(const NoBrowser &) = delete;
    NoBrowser &operator=(const NoBrowser &) = delete;

    // A browser of the test's own: a shell script with this body, named in
    // BROWSER (xdg-open runs it with the address and waits for it).
    void Browser(const std::string &body)
    {
        const std::string script = dir_.file("browser");
        writeFile(script, "#!/bin/sh\n" + body + "\n");
        chmod(script.c_str(), 0700);
        setenv("BROWSER", script.c_str(), 1);
    }
    // An opener of the test's own in place of xdg-open: a shell script with
    // this body (the address is its $1).
    void FakeOpener(const std::string &body)
    {
        const std::string opener = dir_.file("bin/xdg-open");
        unlink(opener.c_str());
        writeFile(opener, "#!/bin/sh\n" + body + "\n");
        chmod(opener.c_str(), 0700);
    }
    // What xdg-open in PATH is (a link to the machine's own, until
    // FakeOpener), with every link followed.
    std::string OpenerInPath() const
    {
        char *real = realpath(dir_.file("bin/xdg-open").c_str(), nullptr);
        const std::string path = real ? real : "";
        std::free(real);
        return path;
    }
    // Ends every process that runs with this desktop's PATH, the test's own
    // folder (nothing else has it): the openers started under it and
    // whatever they started, a browser that a fake opener became, one that
    // hangs. The test's own process is left out.
    void EndItsProcesses() const
    {
        const std::string mark = "PATH=" + dir_.file("bin");
        DIR *proc = opendir("/proc");
        if (!proc)
            return;
        while (dirent *e = readdir(proc)) {
            const std::string name = e->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int pid = std::stoi(name);
            if (pid == getpid())
                continue;
            std::istringstream environment(readFile("/proc/" + name + "/environ"));
            for (std::string entry; std::getline(environment, entry, '\0');)
                if (entry == mark) {
                    kill(pid, SIGKILL);
                    break;
                }
        }
        closedir(proc);
    }
    // A folder of the test's own that goes with the object.
    const TempDir &Dir() const { return dir_; }

    // The browsers, and the other programs xdg-open may hand an address or
    // file to, that a machine may have.
    static bool Opener(const std::string &name)
    {
        static const std::set<std::string> openers = {
            "www-browser", "x-www-browser", "gnome-www-browser", "sensible-browser", "links", "links2", "elinks",
            "lynx", "w3m", "firefox", "firefox-esr", "iceweasel", "seamonkey", "mozilla", "epiphany",
            "epiphany-browser", "konqueror", "chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
            "run-mailcap", "mimeopen", "see", "gio", "gvfs-open", "gnome-open", "kde-open", "kde-open5", "kfmclient",
            "exo-open", "pcmanfm", "enlightenment_open", "mate-open", "dde-open", "open"};
        return openers.count(name) != 0;
    }

private:
    // The name of an X display that no server here answers to (no socket
    // for it, neither in /tmp/.X11-unix nor among the abstract ones).
    static std::string AbsentDisplay()
    {
        const std::string sockets = readFile("/proc/net/unix");
        for (int n = 90;; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(socket.c_str(), F_OK) != 0 && sockets.find(socket + "\n") == std::string::npos)
                return ":" + std::to_string(n);
        }
    }
    void change(const char *name, const std::optional<std::string> &value)
    {
        const char *old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace testutil
