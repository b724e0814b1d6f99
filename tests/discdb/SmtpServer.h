#pragma once
// The real aiosmtpd mail server of the tests (tests/peers/smtp_peer.py) on a
// loopback port of its own, with its log of the dialogue.
#include "common/TestUtil.h"
#include "netclient/NetTestPeers.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace discdbtest {

class SmtpServer {
public:
    // mode: as smtp_peer.py takes it ("plain", "noehlo", "reject").
    explicit SmtpServer(const std::string &mode)
    {
        server_ = std::make_unique<nettest::ChildServer>([&](int port) {
            return std::vector<std::string> {"/usr/bin/python3", testutil::sourcePath("tests/peers/smtp_peer.py"),
                                             std::to_string(port), mode, dir_.path()};
        });
    }
    bool ready() const { return server_->ready(); }
    int port() const { return server_->port(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    // The client's lines once "Quit" arrived (at most 10 s).
    std::string dialogue() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string s;
        while ((s = testutil::readFile(dir_.file("dialogue.txt"))).find("C: Quit") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return s;
    }

private:
    testutil::TempDir dir_;
    std::unique_ptr<nettest::ChildServer> server_;
};

} // namespace discdbtest
