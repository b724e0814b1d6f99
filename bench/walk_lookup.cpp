// The walk every save takes to reach its folder (fileio::OpenFolderOf: one
// name at a time from a descriptor, each folder's place judged by identity,
// the mount table read once per walk where a mount may matter) against the
// kernel's own lookup of the same folder (one open of the path), with a
// program folder held beside it, as in the running program. Rounds of 2,000
// lookups each, taking turns; the median of the per-round ratios is shown.
// Then the same with a path below the held folder, which starts from the
// folder's own descriptor.
#include "platform/FileIO.h"
#include "platform/HeldFolder.h"
#include "platform/LinkWalk.h"

#include "BenchUtil.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 11;
constexpr int kLookups = 2000;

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

} // namespace

int main()
{
    bench::TempFolder top("mixdeck-bench-walk");
    const std::string home = top.File("home"), out = top.File("out/a/b");
    if (!top.Made() || mkdir(home.c_str(), 0700) != 0 || mkdir(top.File("out").c_str(), 0700) != 0 ||
        mkdir(top.File("out/a").c_str(), 0700) != 0 || mkdir(out.c_str(), 0700) != 0)
        return 1;
    const int held = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
        return 1;
    fileio::HoldFolder(home, held);
    std::printf("walk_lookup: %d lookups a round, %s\n", kLookups, bench::LoadText().c_str());
    const bench::Comparison outside = bench::Interleave(
        kRounds, bench::Comparison::Time, [&] { return walkMs(out + "/x.ini"); }, [&] { return kernelMs(out); });
    bench::PrintComparison("a folder outside the program folder", outside, "walk", "open", bench::AtMost(40));
    const bench::Comparison inside = bench::Interleave(
        kRounds, bench::Comparison::Time, [&] { return walkMs(home + "/x.ini"); }, [&] { return kernelMs(home); });
    bench::PrintComparison("the program folder itself", inside, "walk", "open", bench::AtMost(10));
    fileio::ReleaseHeldFolder();
    close(held);
    return 0;
}
