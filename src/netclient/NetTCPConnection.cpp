/*
 * Implements the blocking, buffered TCP connection and its front-removable byte buffer.
 * ReadFromStack does one wait and at most one receive, appending to inputBuffer_ (and to rawInput_
 * while bytes are masked). ReadLn, ReadBuffer, ReadStream, captureLines and GetResponse are built
 * on it, and bytes leave the input buffer through RemoveFromBuffer, which keeps consumed_,
 * rawInput_ and replyBytes_ in step. Two scoped objects share state through the connection:
 * ReplyDeadline sets one deadline that nested reads and writes all use, and ReadBudget measures
 * consumed_ growth against MaxReadBytes. DisconnectSocket reports a close once, however many
 * callers reach it.
 */
#include "netclient/NetTCPConnection.h"

#include "netclient/NetAntiFreezeBase.h"
#include "netclient/NetGlobal.h"
#include "platform/Rtl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <sys/socket.h>

namespace {

// The first three characters of a reply line as a decimal number (an
// optional sign and digits only); 0 when they are not one.
int16_t replyCode(const std::string &line)
{
    // Example: "250-Hello" gives "250" and 250; "25 x" fails on the space and gives 0.
    std::string t = Rtl::Copy(line, 1, 3);
    size_t i = 0;
    bool neg = false;
    // A sign alone ("+") leaves nothing after it and gives 0; "-5x" fails on 'x' and gives 0.
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        neg = t[i++] == '-';
    if (i >= t.size())
        return 0;
    int v = 0;
    for (; i < t.size(); ++i) {
        if (!IsNumeric(t[i]))
            return 0;
        v = v * 10 + (t[i] - '0');
    }
    // At most three digits, so the value fits int16_t.
    return int16_t(neg ? -v : v);
}

} // namespace

// ---- TNetBuffer ----------------------------------------------------------------------
void TNetBuffer::compact()
{
    // Nothing has been removed from the front, so there is nothing to move.
    if (head_ == 0)
        return;
    data_.erase(0, head_);
    head_ = 0;
}

void TNetBuffer::RemoveBytes(int64_t count)
{
    // Raises before changing anything; zero or a negative count then does nothing.
    if (count > Size())
        throw ENetNotEnoughDataInBuffer(NetRes::RSNotEnoughDataInBuffer);
    if (count <= 0)
        return;
    // Taking everything resets the start mark too, so nothing has to move.
    if (count == Size()) {
        Clear();
        return;
    }
    // Example: with 10000 bytes held and head_ at 3000, nothing moves (under 4096); at 6000 it is
    // at least 4096 and at least half, so the last 4000 bytes move down.
    head_ += size_t(count);
    // The stream position shifts back with the removed bytes, never below 0.
    position_ = std::max<int64_t>(0, position_ - count);
    // Move the rest down only once the removed part outweighs it: each byte
    // moves a bounded number of times however small the pieces.
    if (head_ >= 4096 && head_ >= data_.size() / 2)
        compact();
}

void TNetBuffer::Append(const void *data, int64_t count)
{
    if (count > 0)
        data_.append(static_cast<const char *>(data), size_t(count));
}

int64_t TNetBuffer::Read(void *buffer, int64_t count)
{
    // compact first, so data_ holds just the buffered bytes from its start before the inherited
    // stream code touches it; Write, SetSize, Memory and DataString do the same.
    compact();
    return TNetMemoryStream::Read(buffer, count);
}

int64_t TNetBuffer::Write(const void *buffer, int64_t count)
{
    compact();
    return TNetMemoryStream::Write(buffer, count);
}

void TNetBuffer::SetSize(int64_t size)
{
    compact();
    TNetMemoryStream::SetSize(size);
}

void TNetBuffer::Clear()
{
    TNetMemoryStream::Clear();
    // The inherited Clear does not know the start mark, so it is reset here.
    head_ = 0;
}

char *TNetBuffer::Memory()
{
    compact();
    return data_.data();
}

const std::string &TNetBuffer::DataString()
{
    compact();
    return data_;
}

// ---- byte budget -------------------------------------------------------------------------
class TNetTCPConnection::ReadBudget {
public:
    // Links itself as the connection's budget and restores the outer one on destruction. consumed_
    // is shared, so an outer budget still counts bytes taken while an inner one was active.
    explicit ReadBudget(TNetTCPConnection &c) : c_(c), start_(c.consumed_), outer_(c.budget_) { c.budget_ = this; }
    ~ReadBudget() { c_.budget_ = outer_; }
    ReadBudget(const ReadBudget &) = delete;
    ReadBudget &operator=(const ReadBudget &) = delete;
    // Taken from the buffer since the start, plus what was charged.
    int64_t used() const { return c_.consumed_ - start_ + charged_; }
    // A line kept in a list: its bookkeeping counts too.
    void keepLine(int64_t cost = NetLineCost)
    {
        // Checked at once with no extra bytes, so a kept line over the limit raises before it is
        // stored.
        charged_ += cost;
        c_.checkBudget(0);
    }

private:
    TNetTCPConnection &c_;
    int64_t start_;
    int64_t charged_ = 0;
    ReadBudget *outer_;
};

void TNetTCPConnection::checkBudget(int64_t extra)
{
    // Example: with MaxReadBytes 4194304, used 4194000 and extra 400 make 4194400, which raises.
    // Without a budget only the extra is checked.
    const int64_t used = (budget_ ? budget_->used() : 0) + extra;
    if (used > MaxReadBytes)
        raiseOverBudget();
}

void TNetTCPConnection::raiseOverBudget(int64_t announced)
{
    // Closed before raising, so the rest of the oversized reply cannot be read as the next one.
    DisconnectSocket();
    if (announced >= 0)
        throw ENetInputTooLong(Rtl::Format(NetRes::RSReadBudgetAnnounced, {announced, MaxReadBytes}));
    throw ENetInputTooLong(Rtl::Format(NetRes::RSReadBudgetExceeded, {MaxReadBytes}));
}

// ---- reply deadlines ----------------------------------------------------------------------
TNetTCPConnection::ReplyDeadline::ReplyDeadline(TNetTCPConnection &c) : c_(c), outermost_(!c.hasReplyDeadline_)
{
    // Only the outermost scope sets the deadline; inner ones find the flag set and keep it. With
    // ReadTimeout -2 no deadline is set at all.
    if (outermost_ && c.ReadTimeout != -2) {
        c.replyDeadline_ = NetDeadline(c.ReadTimeout);
        c.hasReplyDeadline_ = true;
    }
}

TNetTCPConnection::ReplyDeadline::~ReplyDeadline()
{
    // Only the scope that may have set the deadline clears it.
    if (outermost_)
        c_.hasReplyDeadline_ = false;
}

int TNetTCPConnection::readWait() const
{
    // No limit: callers pass -2 on to the wait.
    if (ReadTimeout == -2)
        return -2;
    // Example: ReadTimeout 5000 and a reply begun 3200 ms ago leave about 1800 ms.
    return hasReplyDeadline_ ? NetMillisecondsLeft(replyDeadline_) : ReadTimeout;
}

// ---- TNetTCPConnection -------------------------------------------------------------------
TNetTCPConnection::TNetTCPConnection() : binding_(std::make_unique<TNetSocketHandle>())
{
    // One receive takes at most this many bytes.
    recvBuffer_.SetSize(32768);
}

TNetTCPConnection::~TNetTCPConnection()
{
    // Unregistered so the intercept no longer refers to this connection.
    if (intercept_)
        intercept_->RemoveUser(this);
    // The binding closes its socket without firing any event.
    binding_.reset();
}

void TNetTCPConnection::SetIntercept(TNetConnectionIntercept *intercept)
{
    // Leaves the old intercept before joining the new one; a null intercept also switches
    // interception off.
    if (intercept_)
        intercept_->RemoveUser(this);
    intercept_ = intercept;
    if (intercept_)
        intercept_->AddUser(this);
    else
        interceptEnabled_ = false;
}

void TNetTCPConnection::SetInterceptEnabled(bool on)
{
    if (on && !intercept_)
        throw ENetInterceptPropIsNil(NetRes::RSInterceptPropIsNil);
    interceptEnabled_ = on;
}

void TNetTCPConnection::InterceptDestroyed(TNetConnectionIntercept *intercept)
{
    // Notice about another intercept is ignored.
    if (intercept == intercept_) {
        intercept_ = nullptr;
        interceptEnabled_ = false;
    }
}

// Kept at 1 byte or more so a receive always has room.
void TNetTCPConnection::SetRecvBufferSize(int32_t size) { recvBuffer_.SetSize(std::max<int32_t>(1, size)); }

// ---- reading ---------------------------------------------------------------------------
int TNetTCPConnection::ReadFromStack(bool raiseIfDisconnected, int timeout, bool useBuffer, TNetBuffer *destination)
{
    // Raises only if closed with nothing buffered; otherwise a closed connection returns 0.
    CheckForDisconnect(raiseIfDisconnected, false);
    if (!Connected())
        return 0;
    TNetBuffer *dest = destination ? destination : &recvBuffer_;
    // A receive into zero bytes would return 0, which is taken below as the peer's close.
    if (dest->Size() < 1)
        dest->SetSize(1);
    // Only the reply's deadline ends the connection when the pump runs past
    // it; a shorter wait (a look whether the peer has closed) just ends.
    if (!binding_->Readable(timeout, hasReplyDeadline_ ? &replyDeadline_ : nullptr))
        return 0;
    int count;
    if (interceptEnabled_ && intercept_ && intercept_->RecvHandling)
        count = intercept_->Recv(dest->Memory(), int(std::min<int64_t>(dest->Size(), INT_MAX)));
    else
        count = binding_->Recv(dest->Memory(), int(std::min<int64_t>(dest->Size(), INT_MAX)), 0);
    // A receive of 0 bytes is the peer's orderly close; CheckForDisconnect then closes the socket.
    ClosedGracefully = count == 0;
    if (count != 0) {
        // A failed receive that CheckForSocketError reports closes the connection, but raises only
        // with nothing buffered, so bytes already received can still be read.
        if (count == -1 && GStack()->CheckForSocketError(count, {WSAESHUTDOWN})) {
            count = 0;
            if (binding_->HandleAllocated)
                DisconnectSocket();
            if (inputBuffer_.Size() == 0)
                GStack()->RaiseSocketError(WSAESHUTDOWN);
        }
        // The first raw copy takes the bytes already buffered, so rawInput_ stays as long as
        // inputBuffer_: with 10 buffered and 5 arriving, both hold 15.
        if (count > 0 && useBuffer && (ASCIIFilter || rawInput_.Size() > 0)) {
            // Kept as they came, for a box that quotes the peer. Bytes
            // buffered before the filter was switched on came unmasked.
            if (rawInput_.Size() == 0)
                rawInput_.Append(inputBuffer_.View().data(), inputBuffer_.Size());
            rawInput_.Append(dest->Memory(), count);
        }
        // Masked after the raw copy, so rawInput_ keeps the high bits.
        if (ASCIIFilter)
            for (int i = 0; i < count; ++i)
                dest->Memory()[i] = char(dest->Memory()[i] & 0x7F);
    }
    if (count > 0) {
        // Without the buffer the bytes stay only in the destination area and are reported as
        // progress.
        if (useBuffer)
            inputBuffer_.Append(dest->Memory(), count);
        else
            DoWork(wmRead, count);
    }
    if (interceptEnabled_ && intercept_)
        intercept_->DataReceived(dest->Memory(), count);
    // Raises here if this receive was the peer's close and nothing is buffered.
    CheckForDisconnect(raiseIfDisconnected, false);
    return count;
}

std::string TNetTCPConnection::ReadLn(const std::string &terminator, int timeout)
{
    // With the default LF a CR before it is also removed below; a given terminator is removed
    // exactly.
    const std::string term = terminator.empty() ? std::string("\n") : terminator;
    ReadLnTimedOut = false;
    lastReadClosed_ = false;
    // One deadline for the whole line: a peer that trickles it cannot hold
    // the call longer than the time-out.
    const bool limited = timeout != -2;
    // Only used when limited; each wait gets what is left of it.
    const auto deadline = NetDeadline(timeout);
    size_t found;
    // Where the search goes on: bytes already searched are not searched again.
    size_t from = 0;
    for (;;) {
        const std::string_view buffered = inputBuffer_.View();
        found = buffered.find(term, from);
        if (found != std::string_view::npos)
            break;
        // The search restarts term.size()-1 bytes before the end, so a terminator split across
        // receives is still found: 10 bytes searched for "\r\n" restart at 9.
        from = buffered.size() >= term.size() ? buffered.size() - term.size() + 1 : 0;
        // No terminator has been found yet, so everything buffered belongs to the unfinished line.
        if (MaxLineLength > 0 && inputBuffer_.Size() > MaxLineLength) {
            DisconnectSocket();
            throw ENetInputTooLong(Rtl::Format(NetRes::RSLineTooLong, {MaxLineLength}));
        }
        // Buffered bytes not yet taken count against the budget, so a line with no terminator
        // stops at MaxReadBytes.
        checkBudget(inputBuffer_.Size());
        // ignoreBuffer: a closed connection raises even with a partial line buffered.
        CheckForDisconnect(true, true);
        // A wait that ran out and a close both end here; any partial line stays buffered for the
        // next call.
        if (ReadFromStack(true, limited ? NetMillisecondsLeft(deadline) : -2, true) == 0) {
            ReadLnTimedOut = true;
            lastReadClosed_ = ClosedGracefully || !binding_->HandleAllocated;
            return std::string();
        }
    }
    // Example: "abc\r\n" with the default terminator: found is 4, 5 bytes are taken, resize leaves
    // "abc\r" and the CR is dropped.
    std::string line = ExtractXBytesFromBuffer(int64_t(found + term.size()));
    line.resize(found);
    // The CR is removed only for the default terminator.
    if (terminator.empty() && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void TNetTCPConnection::raiseTimedOut()
{
    // Closed before raising, so late bytes of the expired reply cannot be read as the next one.
    DisconnectSocket();
    GStack()->RaiseSocketError(WSAETIMEDOUT);
}

std::string TNetTCPConnection::readLnLimited()
{
    // A line read for itself is a reply of its own.
    ReplyDeadline reply(*this);
    // Inside an outer reply, readWait gives only what is left of it.
    std::string line = ReadLn(std::string(), readWait());
    // A close is not raised here: the next ReadLn raises ENetConnClosedGracefully through
    // CheckForDisconnect.
    if (ReadLnTimedOut && !lastReadClosed_)
        raiseTimedOut();
    // The line is out of the buffer now, so consumed_ includes it.
    checkBudget(0);
    return line;
}

std::string TNetTCPConnection::ReadLnSkipEmpty()
{
    for (;;) {
        // Blank lines also count against the budget through consumed_; without an outer reply each
        // read gets a fresh ReadTimeout.
        std::string line = Rtl::Trim(readLnLimited());
        if (!line.empty())
            return line;
    }
}

std::string TNetTCPConnection::CurrentReadBuffer()
{
    if (!Connected())
        return std::string();
    // At most one receive, not raising on a close, then everything buffered is handed back.
    ReadFromStack(false, -2, true);
    return ExtractXBytesFromBuffer(inputBuffer_.Size());
}

std::string TNetTCPConnection::AllData()
{
    std::string all;
    BeginWork(wmRead, 0);
    try {
        // A receive that sees the close lets Connected close the socket, which ends the loop.
        while (Connected()) {
            // One receive at a time: the whole is checked before it grows.
            std::string more = CurrentReadBuffer();
            if (int64_t(all.size() + more.size()) > MaxReadBytes)
                raiseOverBudget();
            all += more;
        }
    } catch (...) {
        // EndWork is paired with BeginWork on every path.
        EndWork(wmRead);
        throw;
    }
    EndWork(wmRead);
    return all;
}

std::string TNetTCPConnection::ExtractXBytesFromBuffer(int64_t count)
{
    if (count > inputBuffer_.Size())
        throw ENetNotEnoughDataInBuffer(NetRes::RSNotEnoughDataInBuffer);
    // A negative count takes nothing.
    std::string s(inputBuffer_.View().substr(0, size_t(std::max<int64_t>(0, count))));
    RemoveFromBuffer(int64_t(s.size()));
    return s;
}

void TNetTCPConnection::RemoveFromBuffer(int64_t count)
{
    // With a raw copy present, the reply keeps the unmasked bytes.
    const bool raw = rawInput_.Size() > 0;
    std::string taken;
    if (keepingReply_ && count > 0)
        taken = (raw ? rawInput_ : inputBuffer_).View().substr(0, size_t(std::min(count, inputBuffer_.Size())));
    // RemoveBytes raises on too many before replyBytes_ or consumed_ change.
    inputBuffer_.RemoveBytes(count);
    replyBytes_ += taken;
    if (raw)
        rawInput_.RemoveBytes(std::min(count, rawInput_.Size()));
    // consumed_ is what ReadBudget measures.
    if (count > 0)
        consumed_ += count;
    DoWork(wmRead, int32_t(count));
}

void TNetTCPConnection::ReadBuffer(void *destination, int64_t count)
{
    if (count <= 0 || !destination)
        return;
    // Refused before waiting for any byte.
    if (count > MaxReadBytes)
        raiseOverBudget();
    ReplyDeadline deadline(*this);
    while (inputBuffer_.Size() < count) {
        if (ReadFromStack(true, readWait(), true) == 0) {
            // Nothing came: either the peer closed with too few bytes buffered
            // (which would otherwise repeat forever) or the time ran out.
            if (ClosedGracefully || !binding_->HandleAllocated)
                throw ENetConnClosedGracefully(NetRes::RSConnectionClosedGracefully);
            raiseTimedOut();
        }
    }
    // The loop has made at least count bytes available.
    std::memcpy(destination, inputBuffer_.View().data(), size_t(count));
    RemoveFromBuffer(count);
}

int32_t TNetTCPConnection::ReadInteger(bool convert)
{
    uint32_t v = 0;
    ReadBuffer(&v, 4);
    // convert reads the value in network byte order.
    return int32_t(convert ? ntohl(v) : v);
}

void TNetTCPConnection::ReadStream(TNetStream *destination, int64_t count, bool readUntilDisconnect)
{
    // The announced length is an unsigned 32-bit count (a peer's 2 GB must
    // not turn into a negative one).
    ReplyDeadline deadline(*this);
    // Read under the same deadline as the data. Example: FF FF FF FF becomes 4294967295, not -1,
    // and is refused below with the announced count.
    if (count == -1 && !readUntilDisconnect)
        count = int64_t(uint32_t(ReadInteger(true)));
    // Refused before anything is allocated; the destination then grows as
    // bytes arrive, never ahead of them.
    if (!readUntilDisconnect && count > MaxReadBytes)
        raiseOverBudget(count);
    if (readUntilDisconnect) {
        // Close stops the loop long before this count is used up.
        count = INT32_MAX;
        BeginWork(wmRead, 0);
    } else {
        BeginWork(wmRead, int32_t(std::min<int64_t>(count, INT32_MAX)));
    }
    // Drops anything past what was written, so a destination that was larger ends at the written
    // bytes.
    auto trim = [destination] {
        if (destination->Size() > destination->Position())
            destination->SetSize(destination->Position());
    };
    try {
        int64_t received = 0;
        int64_t n = std::min<int64_t>(count, inputBuffer_.Size());
        if (n > 0) {
            if (n > MaxReadBytes)
                raiseOverBudget();
            destination->Write(inputBuffer_.View().data(), n);
            RemoveFromBuffer(n);
            count -= n;
            received += n;
        }
        // A separate area with useBuffer false: these bytes never enter inputBuffer_ or consumed_,
        // so the local received count carries the budget.
        TNetBuffer area;
        while (count > 0 && Connected()) {
            area.SetSize(std::min<int64_t>(count, RecvBufferSize()));
            // Until-disconnect mode does not raise on the close; Connected ends the loop instead.
            int got = ReadFromStack(!readUntilDisconnect, readWait(), false, &area);
            if (got > 0) {
                if (received + got > MaxReadBytes)
                    raiseOverBudget();
                destination->Write(area.Memory(), got);
                count -= got;
                received += got;
            } else if (ReadTimeout != -2 && binding_->HandleAllocated && !ClosedGracefully) {
                raiseTimedOut();
            }
        }
    } catch (...) {
        EndWork(wmRead);
        trim();
        throw;
    }
    EndWork(wmRead);
    trim();
}

void TNetTCPConnection::captureLines(const std::function<void(const std::string &)> &store,
                                     const std::string &delimiter, bool unstuffDots, int64_t lineCost)
{
    BeginWork(wmRead, 0);
    try {
        ReplyDeadline deadline(*this);
        ReadBudget budget(*this);
        int32_t lines = 0;
        for (;;) {
            std::string line = readLnLimited();
            // The next readLnLimited raises, since ReadLn checks for a close regardless of
            // buffered bytes.
            if (ReadLnTimedOut)
                continue;  // peer closed with a partial line: the next read raises
            if (line == delimiter)
                break;
            // Only after the delimiter test, so "..x" becomes ".x" and a ".." line is stored as
            // ".".
            if (unstuffDots && line.size() >= 2 && line[0] == '.' && line[1] == '.')
                line.erase(0, 1);
            // The delimiter line is not counted.
            if (MaxCaptureLines > 0 && ++lines > MaxCaptureLines) {
                DisconnectSocket();
                throw ENetInputTooLong(Rtl::Format(NetRes::RSReplyTooLong, {MaxCaptureLines}));
            }
            // Discarded lines pay no line cost, but their bytes still count through consumed_.
            if (store) {
                budget.keepLine(lineCost);
                store(line);
            }
        }
    } catch (...) {
        EndWork(wmRead);
        throw;
    }
    EndWork(wmRead);
}

void TNetTCPConnection::Capture(TStringList *destination, const std::string &delimiter, bool unstuffDots)
{
    std::function<void(const std::string &)> store;
    if (destination)
        store = [destination](const std::string &line) { destination->Add(line); };
    // Each kept list line is charged NetLineCost on top of its bytes.
    captureLines(store, delimiter, unstuffDots, NetLineCost);
}

void TNetTCPConnection::Capture(TNetStream *destination, const std::string &delimiter, bool unstuffDots)
{
    std::function<void(const std::string &)> store;
    if (destination)
        store = [destination](const std::string &line) {
            destination->Write(line.data(), int64_t(line.size()));
            destination->Write("\r\n", 2);
        };
    // The stream form charges only the line's own bytes.
    captureLines(store, delimiter, unstuffDots, 0);
}

// ---- replies and commands ---------------------------------------------------------------
int16_t TNetTCPConnection::GetResponse(const TNetReplyCodes &allowed)
{
    CmdResultDetails.Clear();
    replyBytes_.clear();
    struct Keeping {
        bool &on;
        // Reply bytes are kept only while this call runs and stop being kept even if it raises.
        explicit Keeping(bool &flag) : on(flag) { on = true; }
        ~Keeping() { on = false; }
    } keeping {keepingReply_};
    ReplyDeadline deadline(*this);
    ReadBudget budget(*this);
    // Blank lines before the first reply line are skipped.
    std::string line = ReadLnSkipEmpty();
    budget.keepLine();
    CmdResultDetails.Add(line);
    // Example: "250-a", "250-b", "250 ok" gives three lines; the loop ends at a line starting "250
    // " (any case) or one shorter than 4 characters.
    if (line.size() > 3 && line[3] == '-') {
        const std::string marker = Rtl::Copy(line, 1, 3) + " ";
        do {
            line = ReadLnSkipEmpty();
            budget.keepLine();
            CmdResultDetails.Add(line);
            if (MaxReplyLines > 0 && CmdResultDetails.Count() > MaxReplyLines) {
                DisconnectSocket();
                throw ENetInputTooLong(Rtl::Format(NetRes::RSReplyTooLong, {MaxReplyLines}));
            }
        } while (!(line.size() < 4 || TextIsSame(Rtl::Copy(line, 1, 4), marker)));
    }
    const std::string last = GetCmdResult();
    int16_t code;
    // "+OK" gives 1, "-ERR" gives 0, anything else its three-digit code or 0.
    if (TextIsSame(Rtl::Copy(last, 1, 3), "+OK"))
        code = 1;
    else if (TextIsSame(Rtl::Copy(last, 1, 4), "-ERR"))
        code = 0;
    else
        code = replyCode(last);
    ResultNo = code;
    // An empty allowed list accepts any code.
    return CheckResponse(code, allowed);
}

int16_t TNetTCPConnection::CheckResponse(int16_t code, const TNetReplyCodes &allowed)
{
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end())
        RaiseReplyError();
    return code;
}

void TNetTCPConnection::RaiseReplyError() { throw ENetProtocolReplyError(ResultNo, GetCmdResult()); }

std::string TNetTCPConnection::GetCmdResult() const
{
    return CmdResultDetails.Count() == 0 ? std::string() : CmdResultDetails[CmdResultDetails.Count() - 1];
}

int16_t TNetTCPConnection::SendCmdCodes(const std::string &command, const TNetReplyCodes &allowed)
{
    // The reply's time runs from the moment the command goes out.
    ReplyDeadline deadline(*this);
    // A string holding just one NUL character sends nothing and only reads the reply.
    if (!(command.size() == 1 && command[0] == '\0'))
        WriteLn(command);
    return GetResponse(allowed);
}

int16_t TNetTCPConnection::SendCmd(const std::string &command, int16_t expectedCode)
{
    // -1 accepts any reply code.
    if (expectedCode == -1)
        return SendCmdCodes(command, {});
    return SendCmdCodes(command, {expectedCode});
}

// ---- writing ---------------------------------------------------------------------------
void TNetTCPConnection::WriteBuffer(const void *source, int64_t count, bool)
{
    if (count <= 0 || !source)
        return;
    CheckForDisconnect(true, true);
    const char *p = static_cast<const char *>(source);
    int64_t pos = 0;
    // A peer that stops taking bytes holds the write no longer than the
    // time-out, or than what is left of the reply the write belongs to.
    const auto deadline = hasReplyDeadline_ ? replyDeadline_ : NetDeadline(ReadTimeout);
    while (pos < count) {
        const int chunk = int(std::min<int64_t>(count - pos, INT_MAX));
        int sent;
        if (interceptEnabled_ && intercept_ && intercept_->SendHandling) {
            sent = intercept_->Send(p + pos, chunk);
        } else {
            sent = binding_->Send(p + pos, chunk, MSG_DONTWAIT);
            // Would block: wait until the socket is writable, then retry from the same position.
            if (sent == -1 && GStack()->LastError() == WSAEWOULDBLOCK) {
                // The peer's window is full: wait until it takes more, with
                // the windows kept alive meanwhile.
                const bool limited = ReadTimeout != -2;
                if (!binding_->Writable(limited ? NetMillisecondsLeft(deadline) : -2, limited ? &deadline : nullptr))
                    raiseTimedOut();
                continue;
            }
            // Each send is followed by a pump that keeps the interface alive; with a time limit it
            // is bounded by the deadline.
            if (ReadTimeout == -2) {
                TNetAntiFreezeBase::DoProcess(false, false);
            } else {
                binding_->PumpUntil(deadline, false);
                // A pump that ran past the deadline has ended the
                // connection: the write says why.
                if (NetMillisecondsLeft(deadline) == 0)
                    raiseTimedOut();
            }
        }
        // A send of 0 is taken as the peer's close.
        ClosedGracefully = sent == 0;
        CheckForDisconnect(true, false);
        if (sent == -1 && GStack()->CheckForSocketError(sent, {WSAESHUTDOWN})) {
            // EPIPE and the like: the peer is gone.
            DisconnectSocket();
            GStack()->RaiseSocketError(WSAESHUTDOWN);
        }
        // A failure not raised above, or nothing sent, ends the write.
        if (sent <= 0)
            break;
        DoWork(wmWrite, sent);
        if (interceptEnabled_ && intercept_)
            intercept_->DataSent(p + pos, sent);
        pos += sent;
    }
}

void TNetTCPConnection::Write(const std::string &text)
{
    if (!text.empty())
        WriteBuffer(text.data(), int64_t(text.size()));
}

void TNetTCPConnection::WriteLn(const std::string &text) { Write(text + "\r\n"); }

void TNetTCPConnection::WriteStrings(const TStringList &list)
{
    for (int i = 0; i < list.Count(); ++i)
        WriteLn(list[i]);
}

void TNetTCPConnection::WriteInteger(int32_t value, bool convert)
{
    uint32_t v = convert ? htonl(uint32_t(value)) : uint32_t(value);
    WriteBuffer(&v, 4);
}

void TNetTCPConnection::WriteStream(TNetStream *source, bool all, bool writeByteCount)
{
    if (all)
        source->SetPosition(0);
    const int64_t size = source->Size() - source->Position();
    if (writeByteCount)
        WriteInteger(int32_t(size), true);
    BeginWork(wmWrite, int32_t(std::min<int64_t>(size, INT32_MAX)));
    try {
        // At least 1 byte, so the loop always makes progress.
        std::vector<char> block(size_t(std::max<int32_t>(1, SendBufferSize)));
        for (;;) {
            int64_t n = std::min<int64_t>(source->Size() - source->Position(), int64_t(block.size()));
            if (n <= 0)
                break;
            int64_t got = source->Read(block.data(), n);
            // A stream that yields nothing raises instead of looping forever.
            if (got == 0)
                throw ENetNoDataToRead(NetRes::RSNoDataToRead);
            WriteBuffer(block.data(), got);
        }
    } catch (...) {
        EndWork(wmWrite);
        throw;
    }
    EndWork(wmWrite);
}

int64_t TNetTCPConnection::WriteFile(const std::string &fileName, bool)
{
    // There is no file-transmission procedure on this system: always a stream.
    TNetFileStream f(fileName, TNetFileStream::fmOpenRead);
    WriteStream(&f, true, false);
    // The size of the whole file, since WriteStream started from position 0.
    return f.Size();
}

// ---- connection state ------------------------------------------------------------------
bool TNetTCPConnection::Connected()
{
    // Closes the socket first if the peer's close was seen.
    CheckForDisconnect(false, false);
    return binding_->HandleAllocated;
}

void TNetTCPConnection::CheckForDisconnect(bool raiseIfDisconnected, bool ignoreBuffer)
{
    if (ClosedGracefully || !binding_->HandleAllocated) {
        if (binding_->HandleAllocated)
            DisconnectSocket();
        // Buffered bytes can still be read unless ignoreBuffer is set.
        if (raiseIfDisconnected && (inputBuffer_.Size() == 0 || ignoreBuffer))
            throw ENetConnClosedGracefully(NetRes::RSConnectionClosedGracefully);
    }
}

void TNetTCPConnection::CheckForGracefulDisconnect(bool raiseIfDisconnected)
{
    // A 1 ms wait whose receive notices a close.
    ReadFromStack(raiseIfDisconnected, 1, true);
}

void TNetTCPConnection::Disconnect() { DisconnectSocket(); }

void TNetTCPConnection::DisconnectSocket()
{
    // Another thread may close at the same time (a reader that saw the
    // peer's close): only the one that takes the socket reports the close.
    std::string peer;
    // True for only one caller, so the status events and OnDisconnected fire once.
    if (binding_->BeginClose(peer)) {
        try {
            DoStatus(StatusDisconnecting, peer);
        } catch (...) {
            // A status handler that raises still leaves the socket closed.
            binding_->CloseSocket(true);
            ClosedGracefully = true;
            throw;
        }
        binding_->CloseSocket(true);
        ClosedGracefully = true;
        // Reported only after the socket is closed.
        DoStatus(StatusDisconnected, peer);
        DoOnDisconnected();
    }
    // The intercept is told on every call, even when the socket was closed already.
    if (interceptEnabled_ && intercept_)
        intercept_->Disconnect();
}

void TNetTCPConnection::DoOnDisconnected()
{
    if (OnDisconnected)
        OnDisconnected(this);
}

void TNetTCPConnection::ResetConnection()
{
    binding_->Reset(true);
    // Old bytes are dropped, and rawInput_ with them, so it stays empty or as long as the input
    // buffer.
    inputBuffer_.Clear();
    rawInput_.Clear();
    ClosedGracefully = false;
}
