/*
 * Writes a Word document (.docx) from a Document of paragraphs and tables as a ZIP archive with
 * three parts: a fixed content-types part, a fixed relationships part and word/document.xml.
 * DocumentXmlPieces produces the body XML one piece per Next call, so a big table is never held
 * whole as one string. DocumentSource feeds those pieces to libzip while the archive is written,
 * after a separate counting pass has measured their total size. WriteDocx builds the archive in a
 * scratch file of an officefiles::Destination and hands it to Commit only once the archive has
 * closed without error. Cell texts are Windows-1252 bytes that XmlText turns into escaped UTF-8.
 */
#include "platform/DocxWriter.h"

#include "platform/Cp1252.h"
#include "platform/FileIO.h"
#include "platform/OfficeServersFiles.h"
#include "platform/SystemText.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace docx {

namespace {

// The WordprocessingML namespace, bound to the "w" prefix on the document element in the first
// step of Next.
const char *kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Text width of a Letter page with one-inch margins, in twentieths of a point.
constexpr int kTextWidth = 9360;

// zlib's own default: the document part of a big table packs a third
// faster than at libzip's strongest level, for a file a tenth larger.
constexpr zip_uint32_t kDeflateLevel = 6;

// Splits at line ends: a CRLF pair counts as one break, and a lone CR or LF counts as one each.
// The result always holds at least one string, so "" gives one empty paragraph and "a\n" gives "a"
// and "". For example, "a\r\nb\rc" gives "a", "b" and "c".
std::vector<std::string> splitParagraphs(const std::string &s)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            // Steps over the LF of a CRLF pair, which would otherwise add an empty paragraph.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Alignment codes 1 to 3 map to w:jc values; any other code, 0 included, gives nullptr, and then
// no paragraph properties are written at all.
const char *jcValue(int alignment)
{
    switch (alignment) {
    case 1: return "center";
    case 2: return "right";
    case 3: return "both";
    default: return nullptr;
    }
}

// One paragraph: runs split at tabs.
void paragraph(std::string &x, const std::string &text, int alignment)
{
    // An empty text still writes an empty w:p, so a blank line keeps its place. Tabs become w:tab
    // elements between the w:t pieces of one run.
    x += "<w:p>";
    if (const char *jc = jcValue(alignment)) x += std::string("<w:pPr><w:jc w:val=\"") + jc + "\"/></w:pPr>";
    if (!text.empty()) {
        x += "<w:r>";
        std::string piece;
        auto flush = [&] {
            // xml:space="preserve" keeps the piece's leading, trailing and repeated blanks.
            if (!piece.empty()) x += "<w:t xml:space=\"preserve\">" + XmlText(piece) + "</w:t>";
            piece.clear();
        };
        for (char c : text) {
            if (c == '\t') {
                flush();
                x += "<w:tab/>";
            } else {
                piece += c;
            }
        }
        flush();
        x += "</w:r>";
    }
    x += "</w:p>";
}

void cellParagraphs(std::string &x, const Cell &cell)
{
    for (const std::string &p : splitParagraphs(cell.Text)) paragraph(x, p, cell.Alignment);
}

// The columns share the text width equally, e.g. four columns give 9360 / 4 = 2340 each. With Cols
// at zero or below the width falls back to the whole line, and the loops write no gridCol and no
// cells.
int columnWidth(const Table &t) { return t.Cols > 0 ? kTextWidth / t.Cols : kTextWidth; }

void tableStart(std::string &x, const Table &t)
{
    const std::string width = std::to_string(columnWidth(t));
    // The table width is automatic, while the gridCol and tcW values give each column its share.
    // Every border, inside ones included, is a single line of w:sz 4 (eighths of a point).
    x += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
    for (const char *side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        x += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    x += "</w:tblBorders><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
    for (int c = 0; c < t.Cols; ++c) x += "<w:gridCol w:w=\"" + width + "\"/>";
    x += "</w:tblGrid>";
}

void tableRow(std::string &x, const Table &t, int r)
{
    // A cell never set is written from this default Cell, so every row has exactly Cols cells and
    // the grid stays rectangular.
    static const Cell empty;
    // dxa is twentieths of a point, the same unit as kTextWidth.
    const std::string cellStart = "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(columnWidth(t)) + "\" w:type=\"dxa\"/></w:tcPr>";
    x += "<w:tr>";
    for (int c = 0; c < t.Cols; ++c) {
        x += cellStart;
        const Cell *cell = t.Find(r, c);
        cellParagraphs(x, cell ? *cell : empty);
        x += "</w:tc>";
    }
    x += "</w:tr>";
}

const char *kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

const char *kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

} // namespace

// Converts with FromAnsi, then drops the controls other than tab, LF and CR, and drops U+FFFE and
// U+FFFF, none of which XML 1.0 allows. The rest is encoded as UTF-8 with & < > and " escaped. The
// apostrophe stays as it is, which is fine in element text and in double-quoted attributes.
std::string XmlText(const std::string &ansi)
{
    const QString u = FromAnsi(ansi);
    QString kept;
    kept.reserve(u.size());
    for (QChar ch : u) {
        const char16_t c = ch.unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) continue;
        if (c == 0xFFFE || c == 0xFFFF) continue;
        kept += ch;
    }
    const QByteArray utf8 = kept.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// ---- tables ---------------------------------------------------------------------------

Cell &Table::At(int row, int col)
{
    // Creates the row when absent and grows it to col + 1 cells, so rows and cells may be set in
    // any order.
    std::vector<Cell> &cells = rows_[row];
    if (cells.size() <= size_t(col)) cells.resize(size_t(col) + 1);
    return cells[size_t(col)];
}

const Cell *Table::Find(int row, int col) const
{
    // Unlike At this creates nothing, so writing a table leaves it unchanged; a missing row or a
    // column past the row's end gives nullptr.
    auto it = rows_.find(row);
    if (it == rows_.end() || it->second.size() <= size_t(col)) return nullptr;
    return &it->second[size_t(col)];
}

// ---- the document's XML -----------------------------------------------------------------

bool DocumentXmlPieces::Next(std::string &out)
{
    // Each call appends one piece to out without clearing it. step_ moves from 0 (prolog) to 1
    // (body) to 2 (closing part) to 3 (done, returns false). In the body, block_ indexes Body, and
    // row_ at -1 means the current table is not yet started. A table of R rows therefore takes R +
    // 2 calls: start, R rows, end.
    switch (step_) {
    case 0:
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        out += std::string("<w:document xmlns:w=\"") + kW + "\"><w:body>";
        step_ = 1;
        return true;
    case 1: {
        if (block_ >= doc_.Body.size()) {
            step_ = 2;
            // Recurses once when Body is used up, so that this call still yields a piece.
            return Next(out);
        }
        const Block &b = doc_.Body[block_];
        if (!b.IsTable()) {
            cellParagraphs(out, b.Paragraph);
            ++block_;
            return true;
        }
        const Table &t = *b.Tbl;
        if (row_ < 0) {
            tableStart(out, t);
            row_ = 0;
        } else if (row_ < t.Rows) {
            tableRow(out, t, row_++);
        } else {
            out += "</w:tbl>";
            row_ = -1;
            ++block_;
        }
        return true;
    }
    case 2:
        // The body always ends with a paragraph (a table may not end it).
        out += "<w:p/>";
        // A Letter page of 12240 by 15840 twips with 1440-twip (one-inch) margins, which leaves
        // 12240 - 2 × 1440 = 9360, the kTextWidth the columns are cut from.
        out += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
               "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
               "w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>";
        out += "</w:body></w:document>";
        step_ = 3;
        return true;
    default: return false;
    }
}

namespace {

// word/document.xml as a source of libzip that produces the XML while the
// archive is written: its size is counted first in a pass of its own, so
// that the archive records it as any other part's.
class DocumentSource {
public:
    // Counts with its own DocumentXmlPieces, and each open starts afresh. doc_ is a reference, so
    // the Document must stay alive and unchanged until zip_close, or the streamed bytes would
    // differ from the size STAT reports.
    explicit DocumentSource(const Document &doc) : doc_(doc)
    {
        zip_error_init(&error_);
        DocumentXmlPieces count(doc);
        std::string piece;
        while (count.Next(piece)) {
            size_ += piece.size();
            piece.clear();
        }
    }

    ~DocumentSource() { zip_error_fini(&error_); }
    DocumentSource(const DocumentSource &) = delete;
    DocumentSource &operator=(const DocumentSource &) = delete;

    static zip_int64_t callback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        return static_cast<DocumentSource *>(state)->run(data, len, cmd);
    }

private:
    zip_int64_t run(void *data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            pieces_ = std::make_unique<DocumentXmlPieces>(doc_);
            pending_.clear();
            at_ = 0;
            return 0;
        // Fills up to len bytes across piece boundaries: pending_ holds the current piece and at_
        // how much of it has been copied. Fewer than len bytes come back only at the end, and 0
        // once everything has been read.
        case ZIP_SOURCE_READ: {
            auto *to = static_cast<char *>(data);
            zip_uint64_t done = 0;
            while (done < len) {
                if (at_ == pending_.size()) {
                    pending_.clear();
                    at_ = 0;
                    // A read with no open source yields 0 bytes.
                    if (!pieces_ || !pieces_->Next(pending_)) break;
                    continue;
                }
                const size_t n = std::min<size_t>(size_t(len - done), pending_.size() - at_);
                std::memcpy(to + done, pending_.data() + at_, n);
                at_ += n;
                done += n;
            }
            return zip_int64_t(done);
        }
        case ZIP_SOURCE_CLOSE:
            pieces_.reset();
            pending_.clear();
            return 0;
        // Reports the size counted in the constructor, so libzip records it for the part.
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->size = size_;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const Document &doc_;
    zip_uint64_t size_ = 0;
    std::unique_ptr<DocumentXmlPieces> pieces_;
    std::string pending_;
    size_t at_ = 0;
    zip_error_t error_;
};

} // namespace

// Returns false with err set to a sentence naming the scratch folder and the reason. ZIP_EXCL
// makes zip_open fail rather than reuse a scratch file that is already there.
bool WriteDocx(const Document &doc, const std::string &path, std::string &err)
{
    officefiles::Destination out;
    if (!out.Open(path, err)) return false;
    const std::string tmp = out.ScratchFile("document.docx");
    int code = 0;
    zip_t *za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        err = "cannot create the temporary copy in " + systemtext::Name(out.ScratchPath()) + ": " +
              systemtext::Embed(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return false;
    }
    DocumentSource document(doc);
    // Each part's index in the archive, or -1 when it could not be added.
    auto add = [&](const char *name, zip_source_t *s) -> zip_int64_t {
        const zip_int64_t index = s ? zip_file_add(za, name, s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 && s) zip_source_free(s);
        return index;
    };
    zip_int64_t body = -1;
    // The && chain stops at the first failure. The buffer sources point at the static constants
    // without freeing them, and document stays alive until zip_close below reads it.
    const bool added = add("[Content_Types].xml", zip_source_buffer(za, kContentTypes, std::strlen(kContentTypes), 0)) >= 0 &&
                       add("_rels/.rels", zip_source_buffer(za, kRels, std::strlen(kRels), 0)) >= 0 &&
                       (body = add("word/document.xml", zip_source_function(za, &DocumentSource::callback, &document))) >= 0 &&
                       zip_set_file_compression(za, zip_uint64_t(body), ZIP_CM_DEFLATE, kDeflateLevel) == 0;
    // zip_close does the actual writing and compression, pulling word/document.xml through
    // DocumentSource. On any failure zip_discard releases the archive without finishing it.
    if (!added || zip_close(za) < 0) {
        // A write the system refused is told by the system's own reason.
        zip_error_t *ze = zip_get_error(za);
        // The system's reason is used only for an error of system type with a nonzero code;
        // anything else takes libzip's own message.
        const bool system = zip_error_system_type(ze) == ZIP_ET_SYS && zip_error_code_system(ze) != 0;
        err = "cannot write the temporary copy in " + systemtext::Name(out.ScratchPath()) + ": " +
              (system ? systemtext::Reason(zip_error_code_system(ze)) : systemtext::Embed(zip_strerror(za)));
        zip_discard(za);
        return false;
    }
    // The scratch archive is complete here; Commit decides what reaches path and sets err when it
    // cannot.
    return out.Commit(tmp, err);
}

} // namespace docx
