// Random trees of folders (some shared and sticky), files and links (the
// user's and another user's; relative, absolute, with ".."), saved into by
// an absolute or a relative name, through a bind mount or not, while
// another user exchanges two entries or not, while a file comes at a name
// right before the save's rename or not: a save writes exactly the file
// the kernel's own open for writing reaches, with the kernel's protection
// of sticky shared folders on, or it is refused; it never goes through
// another user's link in the program folder, never replaces another user's
// file in a shared sticky folder, and what it writes is the user's own.
// (The fuzz target linkwalk checks the same on trees a fuzzer builds.)
#include "../../fuzz/LinkTrees.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

class RandomChoices : public linktrees::Choices {
public:
    explicit RandomChoices(unsigned seed) : rng_(seed) {}
    unsigned Next(unsigned n) override { return unsigned(rng_() % n); }

private:
    std::mt19937 rng_;
};

} // namespace

TEST(LinkWalk, WritesWhereTheKernelWouldOpenOrRefuses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files and links of another user";
    const std::string noMounts = testutil::runInChild([] { return testutil::ownMounts(); });
    if (!noMounts.empty())
        GTEST_SKIP() << noMounts;
    // More trees with MIXDECK_WALK_TREES=N.
    const char *count = std::getenv("MIXDECK_WALK_TREES");
    const unsigned trees = count ? unsigned(std::strtoul(count, nullptr, 10)) : 500;
    unsigned agreed = 0, refusedInside = 0, bothFailed = 0, raced = 0, bound = 0, relative = 0, newcomers = 0;
    for (unsigned seed = 1; seed <= trees; ++seed) {
        RandomChoices choices(seed);
        const linktrees::Tree t = linktrees::MakeTree(choices);
        const linktrees::Outcome o = linktrees::Run(t, false);
        ASSERT_EQ(linktrees::Violation(o), "") << "tree " << seed << ":\n" << linktrees::Describe(t);
        raced += o.exchanged;
        newcomers += o.newcomer;
        bound += !t.bound.empty();
        relative += !t.cwd.empty();
        if (o.result == "saved")
            ++agreed;
        else if (!o.kernelWrote.empty())
            ++refusedInside;
        else
            ++bothFailed;
    }
    // The trees reach each outcome and each way of saving.
    EXPECT_GT(agreed, trees / 20);
    EXPECT_GT(refusedInside, 0u);
    EXPECT_GT(bothFailed, trees / 20);
    EXPECT_GT(raced, 0u);
    EXPECT_GT(newcomers, 0u);
    EXPECT_GT(bound, 0u);
    EXPECT_GT(relative, 0u);
    std::printf("%u trees: %u written where the kernel writes, %u refused in the program folder, %u refused by both; "
                "%u raced by another user, %u with a file come before the rename, %u through a bind mount, %u by a relative "
                "name\n",
                trees, agreed, refusedInside, bothFailed, raced, newcomers, bound, relative);
}
