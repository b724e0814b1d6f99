// The checksum the web update keeps of a cabinet: SHA-256 of a 200 MB file
// through its descriptor (wusha256::OfFile, as the install's check reads
// the cabinet it extracts) beside `openssl dgst -sha256` on the same file,
// in rounds that take turns, with the target of at most 1.2 times
// openssl's time (openssl's start-up counted on its side: a few ms of
// the whole). The file is read once first, so both read it from the page
// cache. Both digests must agree, else the benchmark fails.
//   sha256_file [rounds, default 5] [megabytes, default 200]
#include "BenchUtil.h"
#include "webupdate/WuSha256.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    bench::TempFolder folder("mixdeck-bench-sha256");
    if (!folder.Made()) {
        std::printf("no temporary folder: nothing measured\n");
        return 0;
    }
    const std::string file = folder.File("big.cab");
    {
        const std::string bytes = bench::PatternBytes(size_t(megabytes) << 20);
        FILE *f = std::fopen(file.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::printf("the file cannot be written: nothing measured\n");
            return 0;
        }
    }
    std::printf("SHA-256 of a %d MB file, %d rounds (%s)\n", megabytes, rounds, bench::LoadText().c_str());
    std::string ours, theirs;
    const auto oursRun = [&] {
        return bench::TimeMs([&] {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            int64_t size = 0;
            if (fd < 0 || !wusha256::OfFile(fd, size, ours))
                ours.clear();
            if (fd >= 0)
                close(fd);
        });
    };
    bool openssl = access("/usr/bin/openssl", X_OK) == 0;
    const auto peerRun = [&] {
        std::string out;
        const double ms = bench::TimeMs([&] {
            if (bench::RunFresh({"/usr/bin/openssl", "dgst", "-sha256", "-r", file}, out) != 0)
                out.clear();
        });
        theirs = out.substr(0, out.find(' '));
        return out.empty() ? -1.0 : ms;
    };
    oursRun();   // the file into the page cache
    if (!openssl) {
        std::printf("  openssl not installed: wusha256::OfFile alone %.0f ms\n", oursRun());
        return ours.size() == 64 ? 0 : 1;
    }
    const bench::Comparison c = bench::Interleave(rounds, bench::Comparison::Time, oursRun, peerRun);
    bench::PrintComparison("SHA-256 of " + std::to_string(megabytes) + " MB", c, "wusha256", "openssl dgst",
                           bench::AtMost(1.2), double(size_t(megabytes) << 20));
    if (ours != theirs) {
        std::printf("  WRONG: wusha256 gave %s, openssl %s\n", ours.c_str(), theirs.c_str());
        return 1;
    }
    std::printf("(%s)\n", bench::LoadText().c_str());
    return 0;
}
