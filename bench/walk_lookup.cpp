// The walk every save and every read of a state file takes (one name at a
// time from a descriptor, each folder's place judged by identity), with a
// program folder held beside it, as in the running program.
//
// First against the kernel's own lookup of the same folder (one open of the
// path): a folder outside the program folder, and the program folder
// itself, which the walk starts from its held descriptor. Rounds of 2,000
// lookups each, taking turns; the median of the per-round ratios is shown.
//
// Then the same work with the machine's own mounts and with 2,000 more (two
// workers, each in mounts of its own, made with tmpfs mounts; they take
// turns round by round): a read of CDDB.ini by the state files' reader, an
// opening and closing of the options window as the program does it (its
// modal run, closed with Cancel), and a walk to a folder outside the
// program folder (which needs the mount table, read again only when the
// mounts change). What the program folder's files cost must not grow with
// the machine's mounts.
#include "discdb/CDDB.h"
#include "discdb/CDDBOptions.h"
#include "platform/FileIO.h"
#include "platform/FileRead.h"
#include "platform/HeldFolder.h"
#include "platform/LinkWalk.h"
#include "ui_CDDB.h"

#include "BenchUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 11;
constexpr int kLookups = 2000;
constexpr int kReads = 2000;
constexpr int kCycles = 100;
constexpr int kExtraMounts = 2000;

double walkMs(const std::string &path)
{
    return bench::TimeMs([&] {
        for (int i = 0; i < kLookups; ++i) {
            fileio::FolderRef at;
            if (!fileio::OpenFolderOf(path, false, at))
                std::abort();
        }
    });
}

double kernelMs(const std::string &folder)
{
    return bench::TimeMs([&] {
        for (int i = 0; i < kLookups; ++i) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                std::abort();
            close(fd);
        }
    });
}

bool readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A worker in mounts of its own, with `extra` tmpfs mounts more than the
// machine's: it answers each command byte with the time of that work in ms
// (below 0 when it failed). Its first answer is the number of its mounts.
class Worker {
public:
    Worker(const bench::TempFolder &top, const std::string &home, const std::string &out, int extra)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            _exit(run(top, home, out, extra, toChild[0], fromChild[1]));
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        if (pid_ < 0 || !readAll(from_, &mounts_, sizeof mounts_))
            mounts_ = -1;
    }
    ~Worker()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // The mounts it sees; below 0 when it could not make them.
    double Mounts() const { return mounts_; }
    double Ask(char what)
    {
        double ms = -1;
        if (!fileio::WriteAll(to_, &what, 1) || !readAll(from_, &ms, sizeof ms))
            return -1;
        return ms;
    }

private:
    static int run(const bench::TempFolder &top, const std::string &home, const std::string &out, int extra, int in,
                   int answer)
    {
        // Qt's notes about the offscreen platform would fill the report.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            dup2(quiet, 2);
        double mounts = -1;
        bool made = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const std::string many = top.File("many-" + std::to_string(extra));
        made = made && mkdir(many.c_str(), 0755) == 0;
        for (int i = 0; made && i < extra; ++i) {
            const std::string at = many + "/" + std::to_string(i);
            made = mkdir(at.c_str(), 0755) == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
        }
        std::string table;
        if (made && fileio::ReadFile("/proc/self/mountinfo", table))
            mounts = double(std::count(table.begin(), table.end(), '\n'));
        if (!fileio::WriteAll(answer, &mounts, sizeof mounts) || mounts < 0)
            return 1;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "walk_lookup";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        fileio::HoldFolder(home, open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::string ini = home + "/CDDB.ini";
        QComboBox categ;
        TCDDBOptForm form(ini, &categ);
        char what;
        while (readAll(in, &what, 1)) {
            double ms = -1;
            bool ok = true;
            if (what == 'r') {
                ms = bench::TimeMs([&] {
                    std::string bytes;
                    for (int i = 0; i < kReads; ++i)
                        ok = fileio::ReadStateFile(ini, bytes) && ok;
                });
            } else if (what == 'o') {
                ms = bench::TimeMs([&] {
                    for (int i = 0; i < kCycles; ++i) {
                        // As the menu opens it: modal, until Cancel closes it.
                        QTimer::singleShot(0, &form, [&form] { form.ui->CancelBtn->click(); });
                        ok = form.exec() == QDialog::Rejected && form.ui->TimeOut->text() == "30" && ok;
                    }
                });
            } else if (what == 'w') {
                ms = bench::TimeMs([&] {
                    for (int i = 0; i < kLookups; ++i) {
                        fileio::FolderRef at;
                        ok = fileio::OpenFolderOf(out + "/x.ini", false, at) && ok;
                    }
                });
            }
            if (!ok)
                ms = -1;
            if (!fileio::WriteAll(answer, &ms, sizeof ms))
                break;
        }
        fileio::ReleaseHeldFolder();
        return 0;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    double mounts_ = -1;
};

} // namespace

int main()
{
    const bench::QtRuntimeFolder runtime;
    bench::TempFolder top("mixdeck-bench-walk");
    const std::string home = top.File("home"), out = top.File("out/a/b");
    if (!top.Made() || mkdir(home.c_str(), 0700) != 0 || mkdir(top.File("out").c_str(), 0700) != 0 ||
        mkdir(top.File("out/a").c_str(), 0700) != 0 || mkdir(out.c_str(), 0700) != 0)
        return 1;
    if (!fileio::AtomicWriteFile(home + "/CDDB.ini", cddbopts::OptionsText(cddbopts::DefaultOptions())))
        return 1;
    std::printf("walk_lookup: %s\n", bench::LoadText().c_str());
    {
        const int held = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held < 0)
            return 1;
        fileio::HoldFolder(home, held);
        std::printf(" %d lookups a round, against the kernel's open of the same folder\n", kLookups);
        const bench::Comparison outside = bench::Interleave(
            kRounds, bench::Comparison::Time, [&] { return walkMs(out + "/x.ini"); }, [&] { return kernelMs(out); });
        bench::PrintComparison("a folder outside the program folder", outside, "walk", "open", bench::AtMost(40));
        const bench::Comparison inside = bench::Interleave(
            kRounds, bench::Comparison::Time, [&] { return walkMs(home + "/x.ini"); }, [&] { return kernelMs(home); });
        bench::PrintComparison("the program folder itself", inside, "walk", "open", bench::AtMost(10));
        fileio::ReleaseHeldFolder();
        close(held);
    }

    Worker few(top, home, out, 0), many(top, home, out, kExtraMounts);
    if (few.Mounts() < 0 || many.Mounts() < 0) {
        std::printf(" the machine's mounts against %d more: no mounts of its own can be made here (needs root)\n",
                    kExtraMounts);
        return 0;
    }
    const std::string manyName = std::to_string(int(many.Mounts())) + " mounts",
                      fewName = std::to_string(int(few.Mounts())) + " mounts";
    std::printf(" %s against %s (the machine's own), time with many over time with few\n", manyName.c_str(),
                fewName.c_str());
    struct Case {
        char what;
        std::string label;
        bench::Target target;
    } cases[] = {
        {'r', std::to_string(kReads) + " reads of CDDB.ini", bench::AtMost(1.5)},
        {'o', std::to_string(kCycles) + " openings of the options window", bench::AtMost(1.5)},
        {'w', std::to_string(kLookups) + " walks outside the program folder", bench::AtMost(1.5)},
    };
    for (const Case &c : cases) {
        const bench::Comparison cmp = bench::Interleave(
            kRounds, bench::Comparison::Time, [&] { return many.Ask(c.what); }, [&] { return few.Ask(c.what); });
        bench::PrintComparison(c.label, cmp, "many", "few", c.target);
    }
    std::printf("walk_lookup: %s\n", bench::LoadText().c_str());
    return 0;
}
