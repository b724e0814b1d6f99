// The built program on a folder where a state file is a pipe, a socket or a
// folder: it starts at once and says which file it could not read, as it
// does for a damaged file, instead of waiting for good.
#include "app/ProgramCopy.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using programtest::Copy;
using testutil::TempDir;

// A start is up well within this, even on a loaded machine; a read that
// waits for a pipe's writer never is.
constexpr int kStartMs = testutil::kSanitized ? 10000 : 5000;

} // namespace

TEST(StateFiles, APipeASocketOrAFolderInPlaceOfAStateFileIsNamedInABox)
{
    enum class Kind { Pipe, Socket, Folder };
    struct File {
        const char *name;
        const char *box;   // up to the answer
    } files[] = {
        {"MIXDECK.ini", "MIXDECK message box [Error] Error opening MIXDECK.ini (OK)"},
        {"CDDB.ini", "MIXDECK message box [Error] Error reading CDDB.ini (OK)"},
    };
    for (const File &f : files) {
        for (Kind kind : {Kind::Pipe, Kind::Socket, Kind::Folder}) {
            SCOPED_TRACE(std::string(f.name) + (kind == Kind::Pipe ? " pipe" : kind == Kind::Socket ? " socket" : " folder"));
            TempDir home;
            chmod(home.path().c_str(), 0700);
            testutil::writeFile(home.file("MIXDECK.ini"), "[00000000000000123]\r\nartist=A\r\ntitle=T\r\n");
            testutil::writeFile(home.file("CDDB.ini"), "[CDDB Options]\r\ntimeout=30\r\n");
            const std::string path = home.file(f.name);
            ASSERT_EQ(unlink(path.c_str()), 0);
            int sock = -1;
            switch (kind) {
            case Kind::Pipe: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
            case Kind::Folder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
            case Kind::Socket: {
                sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof addr.sun_path);
                std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
                ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
                break;
            }
            }
            Copy::Options o;
            o.home = home.path();
            Copy copy(o);
            QElapsedTimer t;
            t.start();
            ASSERT_TRUE(copy.AwaitText(std::string(f.box) + " -> ", 1, programtest::kStartBoundMs)) << copy.Output();
            EXPECT_LT(t.elapsed(), kStartMs) << copy.Output();
            // Start-up goes on as for a damaged file: each box answered,
            // the main window comes.
            QElapsedTimer up;
            up.start();
            size_t answered = 0;
            while (copy.ReadyPids().empty() && copy.Alive() && up.elapsed() < programtest::kStartBoundMs) {
                const std::vector<std::string> boxes = copy.Boxes();
                if (boxes.size() > answered && boxes.back().size() >= 4 &&
                    boxes.back().compare(boxes.back().size() - 4, 4, " -> ") == 0) {
                    copy.Send("OK");
                    answered = boxes.size();
                }
                QThread::msleep(20);
            }
            EXPECT_GT(copy.AwaitReady(), 0) << copy.Output();
            EXPECT_TRUE(copy.Alive()) << copy.Output();
            if (sock >= 0)
                close(sock);
        }
    }
}
