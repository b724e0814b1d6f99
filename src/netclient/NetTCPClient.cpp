/*
 * Opens a client TCP connection, either directly or through a SOCKS 4, 4A or 5 proxy, and reports
 * status as it goes. Connect first checks the proxy fields. It then allocates and binds the
 * socket, resolves and connects to the proxy or the host, hands the binding to any intercept, and
 * runs the handshake. Any failure along the way disconnects before the exception passes on. The
 * handshakes write a request, read fixed-size replies through the client's Write and ReadBuffer,
 * and map reply codes to exceptions.
 */
#include "netclient/NetTCPClient.h"

#include "platform/Rtl.h"

#include <cstring>

namespace {

// Appends the port high byte first: 1080 gives the bytes 4 and 56.
void putPort(std::string &s, int32_t port)
{
    s += char((port >> 8) & 0xFF);
    s += char(port & 0xFF);
}

} // namespace

TNetTCPClient::TNetTCPClient() = default;
TNetTCPClient::~TNetTCPClient() = default;

void TNetTCPClient::DoOnConnected()
{
    if (OnConnected)
        OnConnected(this);
}

void TNetTCPClient::Connect()
{
    // A client that still holds an allocated socket is refused, so Disconnect has to come before a
    // new Connect.
    if (Binding().HandleAllocated)
        throw ENetAlreadyConnected(NetRes::RSAlreadyConnected);
    const TSocksVersion version = socksInfo_.Version;
    const bool useSocks = version == svSocks4 || version == svSocks4A || version == svSocks5;
    // SOCKS 5 carries these in one-byte length fields: refuse before
    // anything is connected or sent rather than cut or overrun them.
    if (version == svSocks5 &&
        (Host.size() > 255 || (socksInfo_.Authentication == saUsernamePassword &&
                               (socksInfo_.UserID.size() > 255 || socksInfo_.Password.size() > 255))))
        throw ENetSocksFieldTooLong(NetRes::RSSocksFieldTooLong);

    ResetConnection();
    Binding().AllocateSocket(Net_SOCK_STREAM, 0);
    try {
        Binding().IP = BoundIP;
        Binding().Bind();
        // With a proxy, the TCP connection goes to the proxy, and Host and Port travel later
        // inside the handshake.
        const std::string host = useSocks ? socksInfo_.Host : Host;
        const int32_t port = useSocks ? socksInfo_.Port : Port;
        if (!TNetStack::IsIP(host))
            DoStatus(StatusResolving, host);
        Binding().SetPeer(GStack()->ResolveHost(host), port);
        if (!UseNagle) {
            int32_t one = 1;
            Binding().SetSockOpt(Net_IPPROTO_TCP, Net_TCP_NODELAY, &one, sizeof one);
        }
        DoStatus(StatusConnecting, Binding().PeerIP);
        GStack()->CheckForSocketError(Binding().Connect(Net_AF_INET, ConnectTimeout));
    } catch (...) {
        // Disconnect's own failure is swallowed, so the exception that is rethrown is the first
        // one.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
    // The intercept gets the binding once the TCP connection stands, before any proxy bytes are
    // sent.
    if (InterceptEnabled() && Intercept())
        Intercept()->Connect(&Binding());
    if (useSocks) {
        // A failed handshake leaves nothing usable: close the proxy connection.
        try {
            socksHandshake();
        } catch (...) {
            try {
                Disconnect();
            } catch (...) {
            }
            throw;
        }
    }
    DoStatus(StatusConnected, Binding().PeerIP);
    DoOnConnected();
}

std::string TNetTCPClient::ConnectAndGetAll()
{
    Connect();
    std::string all;
    try {
        // The connection is closed on both paths, and an exception from reading leaves only after
        // Disconnect.
        all = AllData();
    } catch (...) {
        Disconnect();
        throw;
    }
    Disconnect();
    return all;
}

ENetSocksNotSocks::ENetSocksNotSocks(int version, std::string received)
    : ENetSocksError(Rtl::Format(NetRes::RSSocksNotSocks, {version})), Version(version), Received(std::move(received))
{
}

void TNetTCPClient::notSocks(int version, const unsigned char *reply, size_t size)
{
    // What came with the reply tells who answered.
    std::string received(reinterpret_cast<const char *>(reply), size);
    // Bytes already buffered after the reply are added to it, and the socket closes before the
    // throw.
    received += InputBuffer().View();
    DisconnectSocket();
    throw ENetSocksNotSocks(version, received);
}

void TNetTCPClient::socksHandshake()
{
    if (socksInfo_.Version == svSocks5)
        socks5Handshake();
    else
        socks4Handshake();
}

void TNetTCPClient::socks4Handshake()
{
    std::string req;
    req += char(4);
    req += char(1);
    // The SOCKS 4 request holds version 4 and command 1 (connect), followed by the destination
    // port.
    putPort(req, Port);
    if (socksInfo_.Version == svSocks4) {
        // The destination is resolved here, on the client.
        uint32_t addr = GStack()->TextToAddress(GStack()->ResolveHost(Host));
        req.append(reinterpret_cast<const char *>(&addr), 4);
    } else {
        // SOCKS 4A sends the address 0.0.0.x with a nonzero last byte, so the proxy resolves the
        // host name appended after the user ID.
        req.append("\0\0\0\1", 4);
    }
    // The user ID is cut to 255 bytes and ends with a zero byte.
    req += socksInfo_.UserID.substr(0, 255);
    req += char(0);
    if (socksInfo_.Version == svSocks4A) {
        req += Host;
        req += char(0);
    }
    Write(req);
    unsigned char reply[8];
    ReadBuffer(reply, 8);
    if (reply[1] != 90 && reply[0] != 0)
        notSocks(4, reply, sizeof reply);
    switch (reply[1]) {
    case 90: return;
    case 91: throw ENetSocksRequestFailed(NetRes::RSSocksRequestFailed);
    case 92: throw ENetSocksRequestServerFailed(NetRes::RSSocksRequestServerFailed);
    case 93: throw ENetSocksRequestIdentFailed(NetRes::RSSocksRequestIdentFailed);
    default: throw ENetSocksUnknownError(NetRes::RSSocksUnknownError);
    }
}

void TNetTCPClient::socks5Handshake()
{
    auto readReply = [this](unsigned char *buf, int64_t n) {
        try {
            // Any failure to read the reply, such as a closed connection or a time-out, is
            // reported as the proxy failing to respond.
            ReadBuffer(buf, n);
        } catch (const ENetException &) {
            throw ENetSocksServerRespondError(NetRes::RSSocksServerRespondError);
        }
    };
    const bool auth = socksInfo_.Authentication == saUsernamePassword;
    // Method 2 is username and password, and method 0 is none. A reply of 0xFF means the server
    // accepts neither.
    const unsigned char method = auth ? 2 : 0;
    std::string greeting;
    greeting += char(5);
    greeting += char(1);
    greeting += char(method);
    Write(greeting);
    unsigned char reply[5];
    readReply(reply, 2);
    if (reply[1] != method || reply[1] == 0xFF) {
        if (reply[0] != 5)
            notSocks(5, reply, 2);
        throw ENetSocksAuthMethodError(NetRes::RSSocksAuthMethodError);
    }
    if (auth) {
        std::string login;
        // The login exchange uses version 1, and each field carries a one-byte length, which
        // Connect has kept to 255 or less.
        login += char(1);
        login += char(socksInfo_.UserID.size());
        login += socksInfo_.UserID;
        login += char(socksInfo_.Password.size());
        login += socksInfo_.Password;
        Write(login);
        readReply(reply, 2);
        if (reply[1] != 0)
            throw ENetSocksAuthError(NetRes::RSSocksAuthError);
    }
    std::string req;
    req += char(5);
    req += char(1);
    req += char(0);
    // Address type 3 sends the host name with its length in front, for the proxy to resolve.
    req += char(3);
    req += char(Host.size());
    req += Host;
    putPort(req, Port);
    Write(req);
    // Five bytes are read: version, reply code, reserved byte, address type, and the first byte of
    // the bound address, which tells how much more follows.
    readReply(reply, 5);
    if (reply[1] != 0 && reply[0] != 5)
        notSocks(5, reply, 5);
    switch (reply[1]) {
    case 0: break;
    case 1: throw ENetSocksServerGeneralError(NetRes::RSSocksServerGeneralError);
    case 2: throw ENetSocksServerPermissionError(NetRes::RSSocksServerPermissionError);
    case 3: throw ENetSocksServerNetUnreachableError(NetRes::RSSocksServerNetUnreachableError);
    case 4: throw ENetSocksServerHostUnreachableError(NetRes::RSSocksServerHostUnreachableError);
    case 5: throw ENetSocksServerConnectionRefusedError(NetRes::RSSocksServerConnectionRefusedError);
    case 6: throw ENetSocksServerTTLExpiredError(NetRes::RSSocksServerTTLExpiredError);
    case 7: throw ENetSocksServerCommandError(NetRes::RSSocksServerCommandError);
    case 8: throw ENetSocksServerAddressError(NetRes::RSSocksServerAddressError);
    default: throw ENetSocksUnknownError(NetRes::RSSocksUnknownError);
    }
    // Drop the rest of the reply so that the relayed stream starts clean.
    int64_t rest;
    // rest counts what remains after that first address byte. IPv4 has 4 address bytes and 2 port
    // bytes, so 5 remain. A name of length 11 gives 13. IPv6 gives 16 + 2 - 1 = 17. At most 257,
    // which fits in tail.
    switch (reply[3]) {
    case 1: rest = 5; break;
    case 3: rest = int64_t(reply[4]) + 2; break;
    case 4: rest = 17; break;
    default: throw ENetSocksUnknownError(NetRes::RSSocksUnknownError);
    }
    unsigned char tail[258];
    readReply(tail, rest);
}
