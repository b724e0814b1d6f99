/*
 * Helpers shared by the tests: scratch folders that remove themselves, a TMPDIR of the test's own,
 * whole-file reads and writes, paths into the source and build trees, and code run in child
 * processes (a Python script, a function as an unprivileged user, or a saving loop killed at
 * random moments). The message checks split a message into plain text and system names, check that
 * each name is enclosed in isolate marks, and compare the text without the marks. The memory and
 * descriptor helpers read /proc/self, so they work only on Linux. TmpdirOfItsOwn holds a TempDir
 * that already exists when TMPDIR is pointed at it, and runUnprivileged builds on TempDir and
 * runInChild.
 */
#include "common/TestUtil.h"
#include "platform/Cp1252.h"
#include "platform/HookVariable.h"
#include "platform/SystemText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "mixdeck-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which needs the writable buffer that data()
    // gives, and it creates the folder with mode 0700; a failure throws instead of leaving an
    // empty path_.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Every call takes an error_code so that nothing throws from a destructor; a folder that cannot be
// removed is left behind silently.
TempDir::~TempDir()
{
    std::error_code ec;
    // Give back write permission first so read-only fixtures can go too.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The top folder gets its owner rights back too, because a test may have made it read-only and
    // remove_all needs write permission to delete its entries.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

// The member dir is built before this body runs, so the folder exists by the time TMPDIR names it.
TmpdirOfItsOwn::TmpdirOfItsOwn()
{
    const char *old = getenv("TMPDIR");
    // had_ separates an unset TMPDIR from an empty one, so the destructor can unset it instead of
    // leaving it set to "".
    had_ = old != nullptr;
    old_ = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
}

TmpdirOfItsOwn::~TmpdirOfItsOwn()
{
    if (had_)
        setenv("TMPDIR", old_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

std::vector<std::string> TmpdirOfItsOwn::Folders(const std::string &prefix) const
{
    std::vector<std::string> names;
    // rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix matches every entry.
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (const std::string n = e.path().filename().string(); n.rfind(prefix, 0) == 0)
            names.push_back(n);
    // Sorted because directory_iterator gives no fixed order, and tests compare the list as a
    // whole.
    std::sort(names.begin(), names.end());
    return names;
}

// Later problems overwrite earlier ones in wrong, so only the last problem found is reported, and
// a mismatch of the whole text wins over any single name.
std::string shown(const std::string &message)
{
    // Each name or reason must show as an isolate of its own, and the whole
    // as its pieces in order; what is read is the text without those marks.
    // Otherwise what comes back says so, and no expectation matches it.
    QString whole;
    std::string wrong;
    systemtext::Parts(
        message, [&](std::string_view plain) { whole += FromAnsi(std::string(plain)); },
        [&](const std::string &system) {
            // Each system piece must come back from Embed as U+2068, then the same text ShownWords
            // gives for it, then U+2069; anything shorter than the two marks fails at once.
            const QString t = FromAnsi(systemtext::Embed(system));
            if (t.size() < 2 || t.front() != QChar(0x2068) || t.back() != QChar(0x2069) ||
                t.mid(1, t.size() - 2) != ShownWords(systemtext::Embed(system)))
                wrong = "<a name is no isolate: " + t.toStdString() + ">";
            whole += t;
        });
    // Rebuilding the message from its pieces must give exactly the text of the whole message, so
    // no piece is dropped, repeated or moved.
    if (whole != FromAnsi(message))
        wrong = "<shown other than its pieces: " + FromAnsi(message).toStdString() + ">";
    return wrong.empty() ? ShownWords(message).toStdString() : wrong;
}

QString words(const QString &shownText)
{
    QString read;
    // depth counts the open isolates, so nested pairs are allowed. For example, "a", U+2068, "b",
    // U+2069 reads as "ab"; a closing mark with nothing open drops depth below zero, and an
    // unclosed opening mark leaves it at 1, and either case returns the error text.
    int depth = 0;
    for (const QChar c : shownText) {
        if (c == QChar(0x2068) || c == QChar(0x2069)) {
            depth += c == QChar(0x2068) ? 1 : -1;
            if (depth < 0)
                break;
        } else {
            read += c;
        }
    }
    return depth == 0 ? read : QStringLiteral("<isolates not in pairs: ") + shownText + u'>';
}

std::vector<std::string> shown(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &line : lines)
        out.push_back(shown(line));
    return out;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string &path) { return fs::exists(path); }

std::string sourcePath(const std::string &relative)
{
    // A value that HookVariable gives for MIXDECK_SOURCE_DIR wins; otherwise the source tree path
    // built into the tests is used.
    const char *src = HookVariable("MIXDECK_SOURCE_DIR");
    return std::string(src ? src : MIXDECK_TEST_SOURCE_DIR) + "/" + relative;
}

std::string binaryPath(const std::string &relative)
{
    const char *bin = HookVariable("MIXDECK_BINARY_DIR");
    return std::string(bin ? bin : MIXDECK_TEST_BINARY_DIR) + "/" + relative;
}

std::string screenshotPath(const std::string &name)
{
    const std::string folder = binaryPath("screenshots");
    std::error_code ec;
    // Creation errors are ignored; a folder that cannot be made shows up later, when the
    // screenshot is written.
    fs::create_directories(folder, ec);
    return folder + "/" + name;
}

int runPython(const std::string &script, const std::string &args, std::string *out)
{
    // The script path is put in single quotes, but args are passed to the shell as they are, so
    // the shell splits them into words.
    std::string cmd = "/usr/bin/python3 '" + script + "' " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Only standard output is captured; the script's standard error goes to the test's own.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int rc = pclose(p);
    if (out)
        *out = text;
    // pclose gives a wait status: a script killed by a signal returns -1, the same as a failed
    // popen.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

} // namespace testutil

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

std::string runUnprivileged(const std::function<std::string()> &fn)
{
    // The child's own $TMPDIR, which it may write whatever the mode of the
    // one the tests were given (a folder of root's with mode 0755 lets
    // nobody else write): a folder of the child's user in a folder of ours
    // that everybody may enter.
    const bool asRoot = geteuid() == 0;
    // tmp lives until runInChild returns, so the child's TMPDIR is removed only after the child
    // has ended.
    const TempDir tmp;
    // The child reaches the test's folders through every folder above
    // them; a TMPDIR closed to other users (mode 0700, as a private one per
    // user is made) leaves it nothing to test, which the result says.
    if (asRoot) {
        // Walks from the parent of tmp up to the root; at the root, parent_path returns the same
        // path, which stops the loop.
        for (fs::path p = fs::path(tmp.path()).parent_path(); !p.empty(); p = p.parent_path()) {
            struct stat st {};
            if (stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
                return "<other users may not enter " + p.string() + ", above the tests' TMPDIR folders; run the tests "
                       "with a TMPDIR they may enter, as scripts/test does>";
            if (p == p.parent_path())
                break;
        }
    }
    const std::string childTmp = tmp.file("tmp");
    // The outer folder is opened to everybody with 0755 so the child can enter it, while the inner
    // one stays 0700 and, under root, is handed to kNobody, so only the child can write there.
    if (mkdir(childTmp.c_str(), 0700) != 0 || chmod(tmp.path().c_str(), 0755) != 0 ||
        (asRoot && chown(childTmp.c_str(), 65534, 65534) != 0))
        return "<crashed: the child's TMPDIR could not be made>";
    return runInChild([&] {
        // The group is dropped before the user, because once the process is no longer root it
        // cannot change its group; a failure ends the child with status 3, which runInChild
        // reports.
        if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        setenv("TMPDIR", childTmp.c_str(), 1);
        return fn();
    });
}

void openToAll(const std::string &path)
{
    // Errors are ignored throughout; the top folder gets 0755 and, below it, each folder gets 0755
    // and each other entry 0644.
    chmod(path.c_str(), 0755);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644), ec);
}

int killDuringSaves(int rounds, long maxDelayUs, const std::function<void(int)> &save,
                    const std::function<bool(int)> &afterKill)
{
    // The fixed seed makes the kill delays repeat from run to run, so a failing round can be
    // reproduced.
    std::mt19937 rng(20261210);
    // The upper bound is at least 500: for example, maxDelayUs 100 still draws delays from 0 to
    // 500 microseconds.
    std::uniform_int_distribution<long> delay(0, std::max(500L, maxDelayUs));
    for (int round = 0; round < rounds; ++round) {
        int done[2];
        // A failed pipe or fork returns the number of rounds already finished.
        if (pipe(done) != 0)
            return round;
        const pid_t pid = fork();
        if (pid < 0)
            return round;
        if (pid == 0) {
            close(done[0]);
            try {
                for (int i = 0;; ++i) {
                    // One byte is written after each finished save, so the parent learns that at
                    // least one save completed before it starts timing the kill.
                    save(i);
                    (void)!write(done[1], "s", 1);
                }
            } catch (...) {
            }
            // _exit ends the child without running exit handlers or destructors copied from the
            // parent; the child reaches it only when a save throws.
            _exit(1);
        }
        // With its own write end closed, the parent reads end of file if the child exits before
        // any save finishes, so started becomes false instead of read blocking.
        close(done[1]);
        char c;
        const bool started = read(done[0], &c, 1) == 1;
        if (started)
            std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        // Reaping the child is needed before afterKill looks at what the child left, and it keeps
        // zombies from building up over the rounds.
        waitpid(pid, &status, 0);
        close(done[0]);
        // The current round counts as run in both cases, so the result is round + 1.
        if (!started || !afterKill(round))
            return round + 1;
    }
    return rounds;
}

long long procStatusBytes(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The key includes the colon, so "VmRSS" does not match a longer field name that begins the
    // same way.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;  // given in kB
    return -1;
}

bool resetPeakResident()
{
    std::ofstream out("/proc/self/clear_refs");
    // On Linux, writing 5 to clear_refs resets the peak resident size; the stream's state shows
    // whether opening or writing failed.
    out << "5";
    out.flush();
    return bool(out);
}

} // namespace testutil

namespace testutil {

bool makeNotAFile(NotAFile kind, const std::string &path)
{
    switch (kind) {
    case NotAFile::Pipe:
        return mkfifo(path.c_str(), 0600) == 0;
    case NotAFile::Folder:
        return mkdir(path.c_str(), 0700) == 0;
    case NotAFile::Device:
        return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case NotAFile::BlockDevice:
        return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
    case NotAFile::LinkToDevice:
        return symlink("/dev/null", path.c_str()) == 0;
    case NotAFile::Socket: {
        // The node stays when the socket is closed; nobody listens at it.
        sockaddr_un addr{};
        // sun_path must also hold the terminating NUL, which the memcpy below copies with size() +
        // 1.
        if (path.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        // errno is saved around close so that the caller sees the error from bind, not anything
        // close may set.
        const int err = errno;
        close(fd);
        errno = err;
        return bound;
    }
    }
    // Reached only for a value outside the enumerators.
    return false;
}

std::map<std::string, std::string> folderContents(const std::string &folder, bool owners)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        const std::string p = e.path().string();
        struct stat st{};
        lstat(p.c_str(), &st);
        // The link test comes first, so a link to a folder shows as "-> target" rather than "/";
        // the uid comes from lstat, so it is the owner of the link itself, not of its target.
        out[p] = e.is_symlink() ? "-> " + fs::read_symlink(p).string() + (owners ? " of " + std::to_string(st.st_uid) : "")
                 : e.is_directory() ? "/"
                                    : readFile(p);
    }
    return out;
}

size_t openDescriptors()
{
    size_t n = 0;
    // The count includes the descriptor used to read /proc/self/fd itself, so it should be
    // compared with another count taken the same way.
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace testutil
