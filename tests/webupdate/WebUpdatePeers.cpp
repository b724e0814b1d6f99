/*
 * Provides the servers, certificates and helpers that the web update tests use. Each server (a
 * Python script, nginx with TLS, or openssl s_server) runs under a nettest::ChildServer. The
 * server is given a lambda that turns the port or ports it picked into a command line; the nginx
 * lambda also writes its config first. TestAuthority runs openssl in its own temporary folder: the
 * constructor makes the authority, and Issue only calls openssl when that worked (ok_). FullQueue
 * keeps a loopback port whose backlog is taken by one connection that is never accepted. The free
 * functions read /proc, list and snapshot folders, make repeatable bytes and set a TWebUpdate up
 * for a local-file run.
 */
#include "webupdate/WebUpdatePeers.h"

#include "webupdate/WuTemp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <thread>

namespace wutest {

PythonPeer::PythonPeer(const std::string &script, const std::string &root)
{
    // The lambda builds the command from the picked port: the script's path, then the port and the
    // folder as its arguments.
    server_ = std::make_unique<nettest::ChildServer>([&](int port) {
        return std::vector<std::string> {"/usr/bin/python3", testutil::sourcePath("tests/peers/" + script),
                                         std::to_string(port), root};
    });
}

bool OwnMounts()
{
    // Unsharing only the mount namespace needs privilege. When that fails, a user namespace is
    // made at the same time, so that the process holds that privilege inside it.
    if (unshare(CLONE_NEWNS) != 0) {
        // The ids are read before the unshare, because afterwards they show as the overflow id
        // until the maps are written.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const auto put = [](const char *file, const std::string &text) {
            const int fd = open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                close(fd);
            return ok;
        };
        // An unprivileged process must write "deny" here before it may write gid_map. The result
        // is not checked; only the two maps decide.
        put("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller's own id, one id each; for example, uid
        // 1000 gives "0 1000 1".
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Makes every mount below / private, recursively, so that mounts made later do not propagate
    // back to the parent namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool AwaitContent(const std::string &path, const std::string &content, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The content is compared before the deadline is tested, so a match on the last look still
    // counts. With the default 10 seconds that is about 500 looks, 20 ms apart.
    while (testutil::readFile(path) != content) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string PythonPeer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

FullQueue::FullQueue()
{
    // A queue of length 0 holds one connection that was never accepted; the
    // system drops every further attempt's first packet while it is there.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets bind choose a free one, and getsockname reads it back.
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // On any failure the constructor returns with filler_ still -1, so ok() is false. The
    // destructor closes listener_ if it was opened.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return;
    port_ = ntohs(sa.sin_port);
    filler_ = nettest::connectTo(port_);
}

FullQueue::~FullQueue()
{
    // Either descriptor may still be -1 when the constructor stopped early.
    if (filler_ >= 0)
        close(filler_);
    if (listener_ >= 0)
        close(listener_);
}

TestAuthority::TestAuthority()
{
    // Sets the authority up as a self-signed root with CA:TRUE and key-signing usage, so the
    // leaves it signs verify against ca.pem.
    testutil::writeFile(dir_.file("openssl.cnf"),
                        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = MIXDECK test authority\n"
                        "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                        "subjectKeyIdentifier = hash\n");
    // Relative file names work because Run first changes into dir_. The certificate is valid for
    // two days.
    ok_ = Run("req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -config openssl.cnf "
              "-extensions ca -keyout ca.key -out ca.pem");
}

bool TestAuthority::Run(const std::string &command)
{
    // Each command's output overwrites openssl.out in the folder. Success means that the shell
    // exited with status 0.
    const std::string line = "cd '" + dir_.path() + "' && /usr/bin/openssl " + command + " >openssl.out 2>&1";
    return std::system(line.c_str()) == 0;
}

TestAuthority::Pair TestAuthority::Issue(const std::string &name, const std::string &altNames, bool selfSigned)
{
    const std::string cnf = name + ".cnf";
    testutil::writeFile(dir_.file(cnf), "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name +
                                            "\n[leaf]\nbasicConstraints = critical,CA:FALSE\n"
                                            "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
                                            "subjectAltName = " + altNames + "\n");
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key";
    // With selfSigned, one req -x509 makes both the key and the certificate. Otherwise a request
    // is made and then signed with ca.key; the && runs the signing only after the request
    // succeeded. The serial is 1000 plus the name's length, read as hex: "server" gives 0x1006.
    // When ok_ is false, openssl is never run.
    const bool made =
        ok_ && (selfSigned ? Run("req -x509 -new" + key + " -days 2 -config " + cnf + " -extensions leaf -out " +
                                 name + ".pem")
                           : Run("req -new" + key + " -config " + cnf + " -out " + name + ".csr") &&
                                 Run("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial 0x" +
                                     std::to_string(1000 + name.size()) + " -days 2 -extfile " + cnf +
                                     " -extensions leaf -out " + name + ".pem"));
    // A failure returns a Pair whose two paths are empty.
    if (!made)
        return {};
    return {dir_.file(name + ".pem"), dir_.file(name + ".key")};
}

TlsNginxPeer::TlsNginxPeer(const std::string &root, const TestAuthority::Pair &certificate)
{
    const std::string p = prefix_.path();
    // The trailing 2 asks for two ports: the first is for TLS and the second is plain. -p makes
    // the temporary folder nginx's prefix, and -e sends startup errors there before the config's
    // error_log applies.
    server_ = std::make_unique<nettest::ChildServer>(
        [&](const std::vector<int> &ports) {
            WriteConfig(root, certificate, ports[0], ports[1]);
            return std::vector<std::string> {"/usr/sbin/nginx", "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"};
        },
        2);
}

void TlsNginxPeer::WriteConfig(const std::string &root, const TestAuthority::Pair &certificate, int port,
                               int plainPort) const
{
    const std::string p = prefix_.path();
    std::ofstream conf(p + "/nginx.conf");
    // With daemon and master_process off, nginx stays in the foreground as the single child
    // process. Every temporary path is put under the prefix. The "line" format logs one line per
    // request, which LogLines counts.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  log_format line '$request';\n"
         << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
         << "  scgi_temp_path " << p << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    root " << root << ";\n"
         << "    access_log " << p << "/tls.log line;\n"
         << "    ssl_certificate " << certificate.cert << ";\n    ssl_certificate_key " << certificate.key << ";\n"
         << "    location /old/ { rewrite ^/old/(.*)$ /$1 permanent; }\n"
         << "    location /tohttp/ { rewrite ^/tohttp/(.*)$ http://127.0.0.1:" << plainPort << "/$1 redirect; }\n";
    // Writes one location per status; 503, for example, gives "location /status/503/ { return 503;
    // }", so any path below it answers 503.
    for (int status : AnsweredStatuses)
        conf << "    location /status/" << status << "/ { return " << status << "; }\n";
    conf << "  }\n"
         << "  server {\n    listen 127.0.0.1:" << plainPort << ";\n    root " << root << ";\n"
         << "    access_log " << p << "/plain.log line;\n  }\n}\n";
}

std::string TlsNginxPeer::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

ClientCertificateServer::ClientCertificateServer(const TestAuthority::Pair &certificate, const std::string &caFile,
                                                 bool tls12)
{
    // -Verify 1 makes a client certificate mandatory, -www answers a GET with a status page, and
    // -tls1_2 limits the server to TLS 1.2.
    server_ = std::make_unique<nettest::ChildServer>([&](int port) {
        std::vector<std::string> args {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                       "-cert", certificate.cert, "-key", certificate.key, "-CAfile", caFile,
                                       "-Verify", "1", "-www", "-quiet"};
        if (tls12)
            args.push_back("-tls1_2");
        return args;
    });
}

std::string ClientCertificateServer::server() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::string ClientCertificateServer::url(const std::string &path) const
{
    return "https://" + server() + "/" + path;
}

std::string TlsNginxPeer::plainUrl(const std::string &path) const
{
    // port(1) is the second of the two ports, the plain http one.
    return "http://127.0.0.1:" + std::to_string(server_->port(1)) + "/" + path;
}

int TlsNginxPeer::LogLines(const std::string &log) const
{
    const std::string text = testutil::readFile(prefix_.file(log));
    // The count follows the "line" log format: one line per answered request.
    return int(std::count(text.begin(), text.end(), '\n'));
}

std::vector<pid_t> RunningUpdaters()
{
    std::vector<pid_t> found;
    for (const std::string &n : Entries("/proc")) {
        // Only names made entirely of digits are processes.
        if (n.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const std::string stat = testutil::readFile("/proc/" + n + "/stat");
        // The last ')' ends the name even when the name itself holds one. The state is two
        // characters after it and the parent pid starts four after: "42 (upd.exe) S 7 ..." gives
        // 'S' and 7.
        const size_t close = stat.rfind(')');
        // Ensures that close + 4 indexes inside the text before the parent is read.
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        const std::string cmdline = testutil::readFile("/proc/" + n + "/cmdline");
        // cmdline is split by NULs, and its first part is the program's path.
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        // Only direct children of this process count, and a zombie ('Z') or dead ('X') state
        // counts as ended.
        if (parent == getpid() && state != 'Z' && state != 'X' && program.size() >= 8 &&
            program.compare(program.size() - 8, 8, "/upd.exe") == 0)
            found.push_back(pid_t(std::stol(n)));
    }
    return found;
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    // Sorting makes the lists and snapshots independent of readdir's order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempEntries(const std::string &dir)
{
    std::vector<std::string> names = Entries(dir);
    // Removes every entry equal to the owner file's name.
    names.erase(std::remove(names.begin(), names.end(), std::string(wutemp::OwnerFile)), names.end());
    return names;
}

std::string Snapshot(const std::string &dir)
{
    std::string out;
    for (const std::string &name : Entries(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat reports a link as a link instead of following it. Entries that vanish between the
        // listing and the stat are skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            out += name + " = " + testutil::readFile(path) + "\n";
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            // readlink does not terminate the text, so n bounds the copy, and a failure (-1) gives
            // an empty target.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            out += name + " -> " + std::string(target, n > 0 ? size_t(n) : 0) + "\n";
        } else if (S_ISDIR(st.st_mode)) {
            out += name + "/\n";
            // Puts the folder's name in front of each line of the inner snapshot: "a = x\n" under
            // "d" becomes "d/a = x\n". Every part of a snapshot ends in '\n', so end is never npos
            // here.
            const std::string inner = Snapshot(path);
            size_t start = 0;
            while (start < inner.size()) {
                const size_t end = inner.find('\n', start);
                out += name + "/" + inner.substr(start, end - start + 1);
                start = end + 1;
            }
        } else {
            out += name + (S_ISFIFO(st.st_mode) ? " |\n" : " ?\n");
        }
    }
    return out;
}

std::string PatternBytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // Xorshift32 state: the seed times a fixed odd multiplier, plus one, so seed 0 still starts at
    // 1. A nonzero state never becomes zero.
    uint32_t x = 0x9E3779B9u * seed + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each step keeps only the low byte of the state, so the same n and seed always give the
        // same bytes.
        s[i] = char(x & 0xFF);
    }
    return s;
}

void ForAFileRun(TWebUpdate &run, const std::string &appFolder, const std::string &control)
{
    // Sets only these fields and leaves the rest as they are. URL is a file path here, and the
    // empty ProcessMessages means that no events are pumped.
    run.AppFolder = appFolder;
    run.UpdateType = TWebUpdateType::fileUpdate;
    run.UpdateUpdate = TWebUpdateUpdate::wuuSilent;
    run.ProcessMessages = [] {};
    run.URL = control;
}

} // namespace wutest
