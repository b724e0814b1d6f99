#pragma once
// Servers the web update tests download from, each a child process on a
// loopback port the test picks, serving the files of a folder.
#include "common/TestUtil.h"
#include "netclient/NetTestPeers.h"
#include "webupdate/WUpdate.h"
#include "webupdate/WuTemp.h"

#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

namespace wutest {

// A Python peer of tests/peers/ started with its port and the folder.
class PythonPeer {
public:
    PythonPeer(const std::string &script, const std::string &root);
    bool ready() const { return server_ && server_->ready(); }
    int port() const { return server_->port(); }
    std::string url(const std::string &path) const;
private:
    std::unique_ptr<nettest::ChildServer> server_;
};

// Python's http.server with the special paths of tests/peers/wu_http.py.
struct HttpPeer : PythonPeer {
    explicit HttpPeer(const std::string &root) : PythonPeer("wu_http.py", root) {}
};

// pyftpdlib (tests/peers/wu_ftp.py): user "user" / "pass" and anonymous,
// read-only in the folder.
struct FtpPeer : PythonPeer {
    explicit FtpPeer(const std::string &root) : PythonPeer("wu_ftp.py", root) {}
};

// nginx-light (the networking tests' peer).
using NginxPeer = nettest::NginxPeer;

// A throw-away certificate authority written by openssl in a folder of its
// own, and the certificates it signs. Nothing of it outlives the object.
class TestAuthority {
public:
    TestAuthority();
    bool ok() const { return ok_; }
    // The authority's certificate (PEM), for the transfers to trust.
    std::string caFile() const { return dir_.file("ca.pem"); }
    struct Pair {
        std::string cert, key;
    };
    // A server certificate and key named name (files name.pem, name.key)
    // for the subjectAltName entries altNames ("IP:127.0.0.1,DNS:localhost"),
    // signed by this authority, or by itself when selfSigned. Empty paths
    // when openssl failed.
    Pair Issue(const std::string &name, const std::string &altNames, bool selfSigned = false);
private:
    bool Run(const std::string &command);
    testutil::TempDir dir_;
    bool ok_ = false;
};

// nginx-light serving the files of root over https with the given
// certificate on one loopback port, and over plain http on another. Over
// https /old/<name> answers 301 to /<name>, /tohttp/<name> answers 302 to
// the plain port's /<name>, and /status/<code>/<name> answers with that
// code for each of AnsweredStatuses (nginx's own page as the body, none
// for 304); a missing file 404. Each port logs its requests.
class TlsNginxPeer {
public:
    static constexpr int AnsweredStatuses[] = {304, 401, 403, 404, 410, 500, 503, 599};
    TlsNginxPeer(const std::string &root, const TestAuthority::Pair &certificate);
    bool ready() const { return server_ && server_->ready(); }
    int port() const { return server_->port(); }
    std::string url(const std::string &path) const;        // https://127.0.0.1:port/path
    std::string plainUrl(const std::string &path) const;   // http://127.0.0.1:plainPort/path
    // The requests each port has answered so far.
    int Requests() const { return LogLines("tls.log"); }
    int PlainRequests() const { return LogLines("plain.log"); }
private:
    int LogLines(const std::string &log) const;
    void WriteConfig(const std::string &root, const TestAuthority::Pair &certificate, int port, int plainPort) const;
    testutil::TempDir prefix_;
    std::unique_ptr<nettest::ChildServer> server_;
};

// openssl s_server on a loopback port with the certificate, asking every
// client for a certificate of its own: a client without one gets an alert
// from the server, over TLS 1.3 once the handshake is done ("certificate
// required"), over TLS 1.2 (tls12) in the handshake ("handshake failure").
class ClientCertificateServer {
public:
    ClientCertificateServer(const TestAuthority::Pair &certificate, const std::string &caFile, bool tls12 = false);
    bool ready() const { return server_ && server_->ready(); }
    std::string url(const std::string &path) const;   // https://127.0.0.1:port/path
    std::string server() const;                       // 127.0.0.1:port
private:
    std::unique_ptr<nettest::ChildServer> server_;
};

// A port on 127.0.0.1 whose queue of connections is full for as long as
// the object lives: a connection to it is neither taken nor refused, it
// waits until its caller's time-out.
class FullQueue {
public:
    FullQueue();
    ~FullQueue();
    FullQueue(const FullQueue &) = delete;
    FullQueue &operator=(const FullQueue &) = delete;
    bool ok() const { return filler_ >= 0; }
    int port() const { return port_; }
private:
    int listener_ = -1;
    int filler_ = -1;   // the one connection the queue holds
    int port_ = 0;
};

// The web update's temporary folders in a folder of the test's own, which
// stands for $TMPDIR while the object lives.
class TempBase : public testutil::TmpdirOfItsOwn {
public:
    // The names of the update's folders in it.
    std::vector<std::string> Folders() const { return TmpdirOfItsOwn::Folders(wutemp::Prefix); }
};

// The updater processes this process started that have not ended (a zombie
// counts as ended).
std::vector<pid_t> RunningUpdaters();

// Waits (sleeping between looks, at most `seconds`) until the file holds
// exactly `content`: a writer of another process may have made it and not
// yet written it. False when it never did.
bool AwaitContent(const std::string &path, const std::string &content, int seconds = 10);

// The names in a folder, sorted, "." and ".." left out.
std::vector<std::string> Entries(const std::string &dir);
// The names in the web update's temporary folder, its owner file left out.
std::vector<std::string> TempEntries(const std::string &dir);

// Everything below a folder as text, one line per entry in name order:
// "name = contents" for a file, "name -> target" for a link, "name/" for a
// folder (its entries follow as "name/..."), "name |" for a pipe and
// "name ?" for anything else.
std::string Snapshot(const std::string &dir);

// Puts this process in a mount namespace of its own, its mounts private to
// it (as root, or as a user in a user namespace where the system allows
// one), for a test's child that mounts what it needs; false where none can
// be made.
bool OwnMounts();

// Bytes that do not repeat in short cycles.
std::string PatternBytes(size_t n, unsigned seed = 1);

// Sets run up for a silent update from the local file system: the control
// file at control, for the application in appFolder, no events pumped.
void ForAFileRun(TWebUpdate &run, const std::string &appFolder, const std::string &control);

} // namespace wutest
