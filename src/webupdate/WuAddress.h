#pragma once
// Where the web update may fetch from, and how: https with the server's
// certificate and host name verified; plain http only to this machine
// (127.0.0.0/8, ::1, "localhost"), for local testing. The rules are applied
// to every HTTP transfer of the component: the control file, the listed
// files and the texts of the dialogs.
#include <string>

namespace wuaddress {

// Whether Url may be fetched: an https address, or an http address whose
// host is a loopback address. Why gets the reason when it may not.
bool Allowed(const std::string &Url, std::string &Why);

// The host of an address as libcurl reads it ("127.0.0.1", "[::1]",
// "updates.example.org"); the address itself when it cannot be read.
std::string HostOf(const std::string &Url);

// The server an address leads to, host and port as libcurl reads them
// ("127.0.0.1:8880", "[::1]:443", the scheme's port where the address names
// none); the address itself when it cannot be read.
std::string ServerOf(const std::string &Url);

// Whether Host (as written in an address: "[::1]" with brackets, or a name)
// names this machine's loopback interface.
bool IsLoopbackHost(const std::string &Host);

// Whether a socket address is a loopback address (IPv4 127.0.0.0/8, IPv6 ::1
// or an IPv4-mapped 127.x address).
bool IsLoopbackAddress(const void *SockAddr);

// Sets the transfer rules on a curl easy handle for a request to Url (which
// Allowed() accepted): the protocols it and its redirections may use, the
// certificate checks, and for a plain http address a guard that lets
// sockets connect to loopback addresses only. OffLoopback (when given, and
// living as long as the transfer) is set when that guard refused a
// connection: a redirection to a host that is not this machine.
void Restrict(void *Curl, const std::string &Url, bool *OffLoopback = nullptr);

// The message for a redirection the loopback guard refused; Target is the
// address it led to.
std::string OffLoopbackText(const std::string &Target);

// Whether the transfer of the curl easy handle Curl, which ended with
// libcurl's result Code, ended because its server did not answer in HTTP
// (libcurl could not read a status line in what came), and not because a
// redirection was refused.
bool AnsweredNotHttp(void *Curl, int Code);

// The message for a transfer of the curl easy handle Curl that ended with
// libcurl's result Code, when that result is a refusal of these rules (a
// certificate or TLS failure, a redirection to another protocol); empty
// otherwise (an answer that was not HTTP among them). Detail: libcurl's own
// description of the failure.
std::string RefusalText(void *Curl, int Code, const std::string &Detail);

// The message for a server (Server as ServerOf gives it) that did not
// answer a request for Url in HTTP. Began: the first bytes it sent, shown
// by the rules of a peer's text in a box; when libcurl did not give them,
// Detail (its own description) says what was wrong instead.
std::string NotHttpText(const std::string &Server, const std::string &Url, const std::string &Began,
                        const std::string &Detail);

// For the tests only (no setting or variable reaches it): the certificate
// authorities (a PEM file) that connections opened afterwards trust instead
// of the system's. Empty: the system's again.
void TrustAuthorityForTests(const std::string &PemFile);

} // namespace wuaddress
