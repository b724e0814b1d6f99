// The save's walk through link targets: the fuzzer's bytes choose a tree of
// folders, files and links (their targets among the tree's names or raw
// bytes as a link may hold them), the name saved (absolute or relative to a
// current folder, through a bind mount or not) and whether another user
// exchanges two entries while the save walks; the save must write exactly
// where the kernel's own open for writing does (with the kernel's
// protection of sticky shared folders on), or be refused, never through
// another user's link in the program folder, and only files of its own
// user; another user's file in a shared sticky folder is never replaced,
// also one that comes at the name right before the save's rename (a file
// of another user or the user's, chosen by the bytes too). Each tree runs
// in the fuzzer's own process (its mounts made its own once), so the
// fuzzer sees the walk's code it reaches. Needs root and
// mounts of its own; otherwise every input passes untried.
#include "LinkTrees.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class ByteChoices : public linktrees::Choices {
public:
    ByteChoices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    unsigned Next(unsigned n) override { return at_ < size_ ? unsigned(data_[at_++]) % n : 0; }
    std::string Raw() override
    {
        std::string raw;
        const unsigned length = Next(64);
        while (raw.size() < length && at_ < size_) {
            const char c = char(data_[at_++]);
            if (c != '\0')
                raw += c;
        }
        return raw;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Whether trees can be tried here; why not is said once.
bool CanTry()
{
    static const bool can = [] {
        const std::string refused = geteuid() != 0 ? "not root" : linktrees::OwnMounts();
        if (!refused.empty())
            std::fprintf(stderr, "linkwalk: no tree is tried: %s\n", refused.c_str());
        return refused.empty();
    }();
    return can;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!CanTry())
        return 0;
    ByteChoices choices(data, size);
    const linktrees::Tree t = linktrees::MakeTree(choices);
    const std::string wrong = linktrees::Violation(linktrees::Run(t, true));
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s\n%s", wrong.c_str(), linktrees::Describe(t).c_str());
        std::abort();
    }
    return 0;
}
