/*
 * Sends and receives mail-style messages as lines on the client's connection. SendMsg refuses a
 * message with exactly one text part, then SendHeader picks the top Content-Type from the kinds of
 * parts and writes the header block. After a blank line, SendBody writes either the plain body or
 * a multipart structure; text parts go through an encoder and attachments are streamed from their
 * files, and every written body line is dot-stuffed. Receive reads the header block and the body
 * within one reply deadline. ReceiveBody either keeps the raw lines up to "." or feeds each line
 * to a TNetMessagePartReader, whose IMF decoder reports to a PartBuilder that makes text parts and
 * file-backed attachment parts.
 */
#include "netclient/NetMessageClient.h"

#include "netclient/NetCoder.h"
#include "netclient/NetCoderHeader.h"
#include "netclient/NetCoderIMF.h"
#include "netclient/NetGlobal.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

TNetMessageClient::TNetMessageClient() = default;
TNetMessageClient::~TNetMessageClient() = default;

// A CR, an LF or a CRLF each end one piece, so the result always has at least one element:
// "a\r\nb" gives {"a","b"}, "a\n" gives {"a",""} and "" gives {""}.
std::vector<std::string> SplitLineBreaks(const std::string &line)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
                ++i;
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

// A body line that starts with "." gets a second dot, so a lone "." in the text cannot be read as
// the end-of-message line that ReceiveBody stops at.
static std::string dotStuffed(const std::string &line) { return !line.empty() && line[0] == '.' ? "." + line : line; }

// One entry of lines may hold embedded line breaks; each piece goes out as its own line, converted
// to JIS (when asked) before it is stuffed.
void TNetMessageClient::writeBodyLines(const TStringList &lines, bool jis)
{
    for (int i = 0; i < lines.Count(); ++i)
        for (const std::string &piece : SplitLineBreaks(lines[i]))
            WriteLn(dotStuffed(jis ? ShiftJisToJis(piece) : piece));
}

void TNetMessageClient::writeCoded(const std::string &coded)
{
    std::vector<std::string> pieces = SplitLineBreaks(coded);
    // Without this, "x\r\n" would split into {"x",""} and an extra blank line would be written.
    if (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();  // the coded text's own last line end
    for (const std::string &piece : pieces)
        WriteLn(dotStuffed(piece));
}

void TNetMessageClient::writeHeaderLines(const TStringList &lines)
{
    for (const std::string &line : HeaderBlockLines(lines))
        WriteLn(line);
}

// Only a count of exactly one TNetText part is refused; zero, two or more pass.
void TNetMessageClient::CheckTextCount(const TNetMessage &Msg)
{
    int texts = 0;
    for (int i = 0; i < Msg.Parts.Count(); ++i)
        if (dynamic_cast<const TNetText *>(&Msg.Parts.Items(i)))
            ++texts;
    if (texts == 1)
        throw ENetTextInvalidCount(NetRes::RSMsgInvalidTextCount);
}

// An empty or blank charset leaves the type unchanged; "text/html" with "utf-8" gives "text/html;
// charset=utf-8"; an empty type gives "text/plain; charset=utf-8"; a type already naming a charset
// (in any case) is kept as it is.
std::string TNetMessageClient::ContentTypeWithCharSet(const std::string &contentType, const std::string &charSet)
{
    const std::string cs = HeaderValueOneLine(Rtl::Trim(charSet));
    if (cs.empty())
        return contentType;
    if (Rtl::Trim(contentType).empty())
        return "text/plain; charset=" + cs;
    if (Rtl::LowerCase(contentType).find("charset=") != std::string::npos)
        return contentType;
    return contentType + "; charset=" + cs;
}

void TNetMessageClient::SendHeader(TNetMessage &Msg, int &attachments, int &texts, int &related)
{
    attachments = texts = related = 0;
    for (int i = 0; i < Msg.Parts.Count(); ++i) {
        TNetMessagePart &p = Msg.Parts.Items(i);
        if (dynamic_cast<TNetText *>(&p)) {
            ++texts;
        } else if (dynamic_cast<TNetAttachment *>(&p)) {
            ++attachments;
            // An attachment with a Content-ID also counts as related, which puts multipart/related
            // ahead of multipart/mixed below.
            if (!p.ExtraHeaders.Values("Content-ID").empty())
                ++related;
        }
    }
    const std::string q = "\"";
    // Priority is related, then mixed, then alternative; a message with no parts keeps the
    // ContentType it had. The alternative case uses the mixed boundary text, which is the same one
    // SendBody writes between text parts.
    if (related > 0)
        Msg.ContentType = "multipart/related; type=\"multipart/alternative\"; boundary=" + q +
                          NetRes::RSMsgBoundaryRelated + q;
    else if (attachments > 0)
        Msg.ContentType = "multipart/mixed; boundary=" + q + NetRes::RSMsgBoundaryMixed + q;
    else if (texts > 0)
        Msg.ContentType = "multipart/alternative; boundary=" + q + NetRes::RSMsgBoundaryMixed + q;
    const std::unique_ptr<TNetHeaderList> header =
        Msg.GenerateHeader(ContentTypeWithCharSet(Msg.ContentType, Msg.CharSet));
    writeHeaderLines(*header);
}

void TNetMessageClient::SendMsg(TNetMessage &Msg)
{
    CheckTextCount(Msg);
    int attachments, texts, related;
    SendHeader(Msg, attachments, texts, related);
    // The empty line ends the header block; the body must follow it.
    WriteLn();
    SendBody(Msg, attachments, texts, related);
}

void TNetMessageClient::sendText(TNetText &text, bool jis)
{
    if (text.ContentType().empty())
        text.SetContentType("text/plain");
    if (text.ContentTransfer().empty())
        text.SetContentTransfer("quoted-printable");
    // With no type or transfer encoding given, the part is sent as text/plain in quoted-printable,
    // and these defaults are stored back into the part.
    std::unique_ptr<TNetCoder> coder = CoderFor(text.ContentType(), text.ContentTransfer(), ckEncoder)->Create();
    coder->CompleteOnCode = true;
    WriteLn("Content-Type: " + HeaderValueOneLine(text.ContentType()));
    WriteLn("Content-Transfer-Encoding: " + HeaderValueOneLine(text.ContentTransfer()));
    writeHeaderLines(text.ExtraHeaders);
    WriteLn();
    for (int i = 0; i < text.Body.Count(); ++i)
        for (const std::string &piece : SplitLineBreaks(text.Body[i])) {
            // Each line is coded on its own from a reset coder, with its CRLF added so the coder
            // sees a whole line.
            coder->Reset();
            std::string coded = coder->CodeString(piece + "\r\n");
            // A result that starts with "0;" carries coded data (code 0, as in
            // PartBuilder::entry); any other code is a notification and is dropped.
            if (coded.rfind("0;", 0) == 0)
                coded.erase(0, 2);
            else
                continue;  // a notification carries no text of the part
            writeCoded(jis ? ShiftJisToJis(coded) : coded);
        }
    WriteLn();
}

void TNetMessageClient::sendAttachment(TNetAttachment &attachment)
{
    if (attachment.ContentTransfer().empty())
        attachment.SetContentTransfer("base64");
    if (attachment.ContentDisposition().empty())
        attachment.SetContentDisposition("attachment");
    // The coder is looked up with the type as given; the octet-stream default for Base64 is set
    // afterwards, so it reaches only the written header.
    const TNetCoderItem *item = CoderFor(attachment.ContentType(), attachment.ContentTransfer(), ckEncoder);
    if (attachment.ContentTransfer() == "base64" && attachment.ContentType().empty())
        attachment.SetContentType("application/octet-stream");
    std::unique_ptr<TNetCoder> coder = item->Create();
    coder->AppendLineBreak = true;
    coder->CompleteOnCode = true;
    // The file is opened before any header line of the part is written, so a missing file raises
    // before the part's headers start.
    std::ifstream in(attachment.FileName, std::ios::binary);
    if (!in)
        throw EFOpenError("Cannot open file " + systemtext::Name(attachment.FileName));
    const std::string name = HeaderValueOneLine(Rtl::ExtractFileName(attachment.FileName));
    WriteLn("Content-Type: " + HeaderValueOneLine(attachment.ContentType()) + ";");
    // The indented line continues the Content-Type header as a folded line; the file name is
    // reduced to one line, as are all other values.
    WriteLn("        name=\"" + name + "\"");
    WriteLn("Content-Transfer-Encoding: " + HeaderValueOneLine(attachment.ContentTransfer()));
    WriteLn("Content-Disposition: " + HeaderValueOneLine(attachment.ContentDisposition()) + ";");
    WriteLn("        filename=\"" + name + "\"");
    writeHeaderLines(attachment.ExtraHeaders);
    WriteLn();
    // Streamed straight from the file, 57 bytes (one Base64 line) at a time.
    char chunk[57];
    // 57 bytes code to 76 Base64 characters, so each read gives one output line. A short read
    // means end of file, so the loop stops without reading again.
    for (;;) {
        in.read(chunk, sizeof chunk);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        coder->Reset();
        std::string coded = coder->CodeString(std::string_view(chunk, size_t(n)));
        if (coded.rfind("0;", 0) == 0)
            writeCoded(coded.substr(2));
        if (n < std::streamsize(sizeof chunk))
            break;
    }
    // bad() separates a failed read from the normal end of file, which also stops the loop.
    if (in.bad())
        throw EInOutError("Cannot read file " + systemtext::Name(attachment.FileName));
    WriteLn();
}

void TNetMessageClient::SendBody(TNetMessage &Msg, int attachments, int texts, int related)
{
    BeginWork(wmWrite);
    // EndWork(wmWrite) runs on every exit, both early returns and exceptions, so it always pairs
    // with the BeginWork above.
    struct EndWorkGuard {
        TNetMessageClient &c;
        ~EndWorkGuard() { c.EndWork(wmWrite); }
    } guard {*this};
    const TMimeSettings mime = MimeSettingsFromLocale();
    const bool jis = mime.JisMode;
    auto eachPart = [&Msg](auto fn) {
        for (int i = 0; i < Msg.Parts.Count(); ++i)
            fn(Msg.Parts.Items(i));
    };
    // Without parts the message is one plain body with no multipart structure.
    if (attachments == 0 && texts == 0) {
        DoStatus(StatusText, NetRes::RSMsgEncodingText);
        writeBodyLines(Msg.Body, jis);
        return;
    }
    WriteLn(NetRes::RSMsgMultiPartPreamble);
    WriteLn();
    // Only text parts: each part is its own section under the mixed boundary, which matches the
    // multipart/alternative type chosen in SendHeader.
    if (attachments == 0) {
        eachPart([&](TNetMessagePart &p) {
            if (auto *t = dynamic_cast<TNetText *>(&p)) {
                WriteLn(std::string("--") + NetRes::RSMsgBoundaryMixed);
                DoStatus(StatusText, NetRes::RSMsgEncodingText);
                sendText(*t, jis);
            }
        });
        WriteLn(std::string("--") + NetRes::RSMsgBoundaryMixed + "--");
        return;
    }
    // The related boundary is chosen exactly when SendHeader chose multipart/related, so the
    // header and the sections agree.
    const std::string boundary = related > 0 ? NetRes::RSMsgBoundaryRelated : NetRes::RSMsgBoundaryMixed;
    WriteLn("--" + boundary);
    // With fewer than two text parts, those parts are not written; Msg.Body fills the first
    // section as 7bit plain text. With two or more, they form a nested multipart/alternative with
    // its own boundary.
    if (texts < 2) {
        WriteLn("Content-Type: text/plain");
        WriteLn("Content-Transfer-Encoding: 7bit");
        WriteLn();
        writeBodyLines(Msg.Body, jis);
    } else {
        const std::string alt = NetRes::RSMsgBoundaryAlternative;
        WriteLn("Content-Type: multipart/alternative; ");
        WriteLn("        boundary=\"" + alt + "\"");
        WriteLn();
        eachPart([&](TNetMessagePart &p) {
            if (auto *t = dynamic_cast<TNetText *>(&p)) {
                WriteLn("--" + alt);
                DoStatus(StatusText, NetRes::RSMsgEncodingText);
                sendText(*t, jis);
            }
        });
        WriteLn("--" + alt + "--");
    }
    // A blank line comes before each attachment's boundary, and the closing boundary comes after
    // the last one.
    eachPart([&](TNetMessagePart &p) {
        if (auto *a = dynamic_cast<TNetAttachment *>(&p)) {
            WriteLn();
            WriteLn("--" + boundary);
            DoStatus(StatusText, NetRes::RSMsgEncodingAttachment);
            sendAttachment(*a);
        }
    });
    WriteLn("--" + boundary + "--");
}

void TNetMessageClient::ReceiveHeader(TNetMessage &Msg, const std::string &terminator)
{
    Msg.RawHeaders.Clear();
    // Msg.ProcessHeaders then derives the message fields from the raw lines kept here.
    Capture(&Msg.RawHeaders, terminator, true);
    Msg.ProcessHeaders();
}

// Builds a message's parts from the entries of the message decoder: data
// goes to the current part (text lines, or bytes into an attachment's own
// file), header lines of a part make the part and are kept in its headers.
class TNetMessagePartReader::PartBuilder {
public:
    PartBuilder(TNetMessage &msg, int maxParts, std::function<int()> sections)
        : msg_(msg), maxParts_(maxParts), sections_(std::move(sections))
    {
        // The initial text part receives any data that comes before a part header, such as a body
        // that is not multipart.
        msg_.Parts.Clear();
        current_ = &msg_.Parts.AddText();
    }
    ~PartBuilder() { closeFile(); }
    PartBuilder(const PartBuilder &) = delete;
    PartBuilder &operator=(const PartBuilder &) = delete;

    void entry(int code, const std::string &text)
    {
        switch (code) {
        case 0: data(text); break;
        case imfFileName: fileName(text); break;
        // Header lines count as part headers only after body_ is set here; before that they belong
        // to the synthetic block fed by the reader.
        case imfHeaderEnd:
            // Past this many multipart sections the decoder would forget the
            // outermost boundary and run parts together.
            if (sections_() >= TNetIMFDecoder::MaxBoundaries)
                throw ENetMessageTooComplex(NetRes::RSMsgTooManySections);
            body_ = true;
            break;
        // The next header line will then start a new part.
        case imfReset: partCreated_ = false; break;
        case imfHeaderLine: headerLine(text); break;
        case imfBoundary:
            // The pending line is flushed first so that the last line of a part lands in that part
            // and not in the next one.
            flushLine();
            skip_ = true;
            partCreated_ = false;
            break;
        // Marking the part closed makes data() ignore the epilogue that follows.
        case imfClosingBoundary:
            current_->Closed = true;
            skip_ = true;
            break;
        case imfInputEnd: body_ = false; break;
        default: break;
        }
    }

    // The last text line and the attachment file, completed.
    void finish()
    {
        flushLine();
        closeFile();
    }

private:
    void data(const std::string &text)
    {
        // skip_ swallows exactly one data entry, the one that follows a header line or a boundary.
        if (skip_) {
            skip_ = false;
            return;
        }
        // After its closing boundary a section's epilogue follows, which
        // is no content.
        if (!body_ || text.empty() || current_->Closed)
            return;
        // Attachment bytes go to the file unchanged; the file is opened at the first byte, so an
        // attachment with no data gets no file from here.
        if (auto *a = dynamic_cast<TNetAttachment *>(current_)) {
            if (!file_)
                openFile(*a);
            if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
                throw EInOutError("Cannot write file " + systemtext::Name(a->StoragePath));
            return;
        }
        // Text arrives in pieces of any size: whole lines go to the body.
        pending_ += text;
        // Example: "ab\r" waits whole, because its LF may follow; then "\ncd\n" makes pending
        // "ab\r\ncd\n", which adds "ab" and then "cd" and leaves pending empty.
        size_t at = 0;
        for (;;) {
            const size_t end = pending_.find_first_of("\r\n", at);
            if (end == std::string::npos)
                break;
            if (pending_[end] == '\r' && end + 1 == pending_.size())
                break;  // its LF may come with the next piece
            static_cast<TNetText *>(current_)->Body.Add(pending_.substr(at, end - at));
            at = end + (pending_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        pending_.erase(0, at);
    }

    // A last line with no line end still becomes a body line, without a stray CR; pending only
    // ever holds text.
    void flushLine()
    {
        if (pending_.empty())
            return;
        if (auto *t = dynamic_cast<TNetText *>(current_)) {
            if (pending_.back() == '\r')
                pending_.pop_back();
            t->Body.Add(pending_);
        }
        pending_.clear();
    }

    void headerLine(const std::string &line)
    {
        if (!body_)
            return;
        // The first header line after a boundary decides the kind of part. "Content-Type:
        // text/plain" gives a text part, "Content-Type: image/png" an attachment, and
        // "Content-Type: multipart/mixed" a text part. "Content-Disposition: attachment; ..." also
        // gives a text part, which a later file name turns into an attachment.
        if (!partCreated_) {
            flushLine();
            closeFile();
            // The initial text part counts toward maxParts_.
            if (msg_.Parts.Count() >= maxParts_)
                throw ENetMessageTooComplex(NetRes::RSMsgTooManyParts);
            const std::string lower = Rtl::LowerCase(line);
            const bool text = lower.find("multipart") != std::string::npos ||
                              lower.find("message") != std::string::npos ||
                              lower.find("attachment") != std::string::npos || lower == "content-type:";
            const bool attachment = !text && (lower.find("name") != std::string::npos ||
                                              lower.find("text") == std::string::npos);
            current_ = attachment ? static_cast<TNetMessagePart *>(&msg_.Parts.AddAttachment(std::string()))
                                  : &msg_.Parts.AddText();
            partCreated_ = true;
        }
        current_->PartHeaders.Add(line);
        skip_ = true;
    }

    void fileName(const std::string &coded)
    {
        auto *a = dynamic_cast<TNetAttachment *>(current_);
        if (!a) {
            flushLine();
            // The text part is replaced in place by an attachment at the same index, with both
            // header lists copied; current_ moves to the new part.
            const int index = msg_.Parts.IndexOf(current_);
            auto made = std::make_unique<TNetAttachment>(msg_.Parts, std::string());
            made->PartHeaders.Assign(current_->PartHeaders);
            made->ExtraHeaders.Assign(current_->ExtraHeaders);
            a = made.get();
            msg_.Parts.Replace(index, std::move(made));
            current_ = a;
        }
        // A further file-name notification reopens the storage file with "wb" and starts it empty.
        a->FileName = DecodeEncodedWords(coded);
        closeFile();
        openFile(*a);
    }

    void openFile(TNetAttachment &a)
    {
        if (a.StoragePath.empty()) {
            // In $TMPDIR (or /tmp), never in the current folder.
            const std::string folder = TempPath();
            std::string path = folder + "mixdeck-partXXXXXX";
            // mkostemp makes a new, unique file; its descriptor is closed, and the file is then
            // opened again by path with fopen. OwnsStorage marks the file as the part's own.
            const int fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd < 0)
                throw EFCreateError(
                    "Cannot create a temporary file in " +
                    systemtext::Name(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder) + ": " +
                    systemtext::Reason(errno));
            ::close(fd);
            a.StoragePath = path;
            a.OwnsStorage = true;
        }
        file_ = std::fopen(a.StoragePath.c_str(), "wb");
        if (!file_)
            throw EFCreateError("Cannot create file " + systemtext::Name(a.StoragePath));
    }

    void closeFile()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }

    TNetMessage &msg_;
    const int maxParts_;
    const std::function<int()> sections_;  // multipart sections found so far
    TNetMessagePart *current_ = nullptr;
    std::FILE *file_ = nullptr;
    std::string pending_;       // text of the current line so far
    bool body_ = false;         // header state until a header block ends
    bool skip_ = false;         // the next data is a part's own header text
    bool partCreated_ = false;  // a part was made since the last boundary
};

TNetMessagePartReader::TNetMessagePartReader(TNetMessage &Msg, int maxParts)
    : msg_(Msg), decoder_(std::make_unique<TNetIMFDecoder>())
{
    // The sections count is read from the decoder while it runs, which is why builder_ is given a
    // lambda and not a number.
    builder_ = std::make_unique<PartBuilder>(Msg, maxParts, [this] { return decoder_->Boundaries().Count(); });
    decoder_->DeliverByEvent = true;
    decoder_->OnCodedOutput = [this](TNetCoder *, const std::string &text) { builder_->entry(0, text); };
    decoder_->OnCodedNotification = [this](TNetCoder *, int code, const std::string &text) {
        builder_->entry(code, text);
    };
    // A header block is made up from the message's own Content-Type and transfer encoding, so the
    // decoder knows the top-level structure before the first body line. builder_ must exist before
    // this call, since it already fires entries.
    decoder_->CodeString("Content-Type: " + Msg.ContentType + "\r\nContent-Transfer-Encoding: " +
                         Msg.ContentTransferEncoding + "\r\n\r\n");
}

TNetMessagePartReader::~TNetMessagePartReader()
{
    // The decoder goes first, so no callback can reach the builder after it is gone.
    decoder_.reset();
    builder_.reset();  // closes an attachment file
    // A reader that was never finished leaves no parts behind.
    if (!finished_)
        msg_.Parts.Clear();  // with the files of the attachments so far
}

void TNetMessagePartReader::Line(const std::string &line)
{
    // Captured lines come without their end, so CRLF is put back for the decoder.
    decoder_->CodeString(line + "\r\n");
}

void TNetMessagePartReader::Finish()
{
    // The decoder may still deliver entries when its input ends, so the builder finishes only
    // afterwards.
    decoder_->CompletedInput();
    builder_->finish();
    finished_ = true;
}

void TNetMessageClient::ReceiveBody(TNetMessage &Msg)
{
    // NoDecode keeps the raw body lines up to "." with no parts made.
    if (Msg.NoDecode) {
        Msg.Body.Clear();
        Capture(&Msg.Body, ".", true);
        return;
    }
    // If anything throws, the reader's destructor has cleared the parts before the catch runs, and
    // the dropped connection discards the unread rest.
    try {
        TNetMessagePartReader reader(Msg, MaxMessageParts);
        captureLines([&reader](const std::string &line) { reader.Line(line); }, ".", true, NetLineCost);
        reader.Finish();
    } catch (const Exception &) {
        // Refused or failed part-way: the rest of the message is still on
        // its way, so the next exchange could not start clean.
        DisconnectSocket();
        throw;
    }
}

void TNetMessageClient::Receive(TNetMessage &Msg)
{
    // The header block and the body are one reply to the time-out.
    ReplyDeadline reply(*this);
    ReceiveHeader(Msg, std::string());
    ReceiveBody(Msg);
}
