#pragma once
// nginx-light as the online database's HTTP server: it answers the queries
// and reads of the discs it holds from files (the bytes the scripted server
// gives for a disc it finds), any other query with 202, and keeps its
// connections as nginx does by default.
#include "common/TestUtil.h"
#include "netclient/NetTestPeers.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace discdbtest {

// The replies the scripted server gives for a disc it finds ("found" in
// its script).
inline std::string queryReply(const std::string &id)
{
    return "200 rock " + id + " Artist " + id + " / Title " + id + "\r\n";
}
inline std::string readReply(const std::string &id)
{
    std::string s = "210 rock " + id + " CD database entry follows (until terminating `.')\r\n# xmcd\r\n#\r\n";
    s += "DISCID=" + id + "\r\nDTITLE=Artist " + id + " / Title " + id + "\r\nDYEAR=2001\r\nDGENRE=Rock\r\n";
    for (int i = 0; i < 3; ++i)
        s += "TTITLE" + std::to_string(i) + "=Song " + std::to_string(i + 1) + " of " + id + "\r\n";
    return s + "EXTD=\r\nEXTT0=\r\nEXTT1=\r\nEXTT2=\r\nPLAYORDER=\r\n.\r\n";
}

inline bool haveNginx() { return testutil::fileExists("/usr/sbin/nginx"); }

class NginxDatabase {
public:
    explicit NginxDatabase(const std::vector<std::string> &found)
    {
        std::filesystem::create_directory(root_.file("cddb"));
        testutil::writeFile(root_.file("cddb/none.txt"), "202 No match for disc ID.\r\n");
        for (const std::string &id : found) {
            testutil::writeFile(root_.file("cddb/q-" + id + ".txt"), queryReply(id));
            testutil::writeFile(root_.file("cddb/r-" + id + ".txt"), readReply(id));
        }
        nginx_ = std::make_unique<nettest::NginxPeer>(
            root_.path(),
            "    location = /~cddb/cddb.cgi {\n"
            "      if ($arg_cmd ~* \"^cddb\\+query\\+([0-9a-f]+)\") { set $disc $1; rewrite ^ /cddb/q-$disc.txt last; }\n"
            "      if ($arg_cmd ~* \"^cddb\\+read\\+[a-z]+\\+([0-9a-f]+)\") { set $disc $1; rewrite ^ /cddb/r-$disc.txt last; }\n"
            "      return 404;\n"
            "    }\n"
            "    location /cddb/ { default_type text/plain; try_files $uri /cddb/none.txt; }\n",
            nettest::freePort);
    }
    bool ready() const { return nginx_->ready(); }
    int port() const { return nginx_->port(); }

private:
    testutil::TempDir root_;
    std::unique_ptr<nettest::NginxPeer> nginx_;
};

} // namespace discdbtest
