// The save's walk through link targets: the fuzzer's bytes choose a tree of
// folders, files and links (their targets among the tree's names or raw
// bytes as a link may hold them) and the name saved; the save must write
// exactly where the kernel's own open for writing does (with the kernel's
// protection of sticky shared folders on), or be refused, and never through
// another user's link in the program folder. Needs root; as another user
// every input passes untried.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (geteuid() != 0)
        return 0;
    ByteChoices choices(data, size);
    const linktrees::Tree t = linktrees::MakeTree(choices);
    const std::string wrong = linktrees::Violation(linktrees::Run(t));
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s\n%s", wrong.c_str(), linktrees::Describe(t).c_str());
        std::abort();
    }
    return 0;
}
