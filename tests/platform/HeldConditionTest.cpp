// The further condition on writes into the held folder belongs to an object
// (the folder's claim) that clears it and goes away at exit, while another
// thread may be saving: the condition is never asked once it is cleared,
// nor after what it reaches has gone. (Run under ThreadSanitizer too.)
#include "common/LostFolder.h"
#include "common/TestUtil.h"

#include "platform/FileIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

TEST(HeldCondition, IsNeverAskedAfterItIsCleared)
{
    testutil::TempDir top;
    const std::string home = top.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    testutil::HoldFolder hold(home);
    // What the condition reaches: freed with its owner.
    struct Owner {
        std::string words = std::string(100, 'w');
    };
    std::atomic<int> late{0};
    for (int round = 0; round < 100; ++round) {
        auto owner = std::make_unique<Owner>();
        std::atomic<bool> clearing{false}, gone{false}, stop{false};
        std::atomic<int> asked{0};
        fileio::SetHeldFolderCondition([o = owner.get(), &clearing, &gone, &asked, &late] {
            // Asked for the first time: it waits until its owner begins to
            // go, then takes a moment, as a condition that looks at a file
            // does.
            if (++asked == 1) {
                const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!clearing && std::chrono::steady_clock::now() < bound)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (gone)
                ++late;
            return o->words.empty() ? std::string("refused") : std::string();
        });
        std::thread writer([&] {
            while (!stop) {
                try {
                    fileio::AtomicWriteFile(home + "/CDDB.ini", "saved");
                } catch (const EProgramFolderLost &) {
                }
            }
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (asked == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        // The owner goes as the claim goes: the condition cleared, then the
        // rest of it.
        clearing = true;
        fileio::SetHeldFolderCondition(nullptr);
        gone = true;
        owner.reset();
        stop = true;
        writer.join();
        ASSERT_GT(asked, 0) << "round " << round << ": the writer never asked the condition";
    }
    EXPECT_EQ(late, 0) << "times the condition was asked after it was cleared";
}
