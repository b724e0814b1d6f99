/*
 * Serves two automation object trees in memory, a word processor and a spreadsheet. Each object
 * answers Invoke calls by matching the member name and returning an OleVariant. Each tree starts
 * at an application object from NewWordApplication or NewExcelApplication, which hands out
 * collections, then documents or workbooks, then tables, cells and ranges. Objects at every level
 * share one WordDoc or Book through shared_ptr, so a cell or range object writes straight into the
 * model it came from, and a closed flag set there is seen by each wrapper that checks it. Saving
 * passes the whole model to docx::WriteDocx or xlsx::WriteXlsx; unknown members go to Unsupported.
 */
#include "platform/OfficeServers.h"

#include "platform/DocxWriter.h"
#include "platform/OfficeServersFiles.h"
#include "platform/Rtl.h"
#include "platform/SystemText.h"
#include "platform/XlsxIO.h"

#include <algorithm>
#include <memory>

namespace ole {

namespace {

// Upcasts any server object to DispatchPtr, so the result of make_shared for each class here can
// go straight into an OleVariant.
DispatchPtr disp(std::shared_ptr<IDispatchObject> p) { return p; }

// A required argument; EOleException "Argument not optional" when missing.
const OleVariant &required(const OleCall &call, size_t position, const std::string &name)
{
    const OleVariant *v = call.Arg(position, name);
    if (!v) throw EOleException("Argument not optional");
    return *v;
}

// An optional integer argument: missing or Empty gives def, and a value AsInt cannot convert
// becomes a Type mismatch instead of the lower-level EOleError.
int intArg(const OleCall &call, size_t position, const std::string &name, int def)
{
    const OleVariant *v = call.Arg(position, name);
    if (!v || v->IsEmpty()) return def;
    try {
        return v->AsInt();
    } catch (const EOleError &) {
        throw EOleException("Type mismatch");
    }
}

std::string textArg(const OleCall &call, size_t position, const std::string &name)
{
    // A required argument as text. The EOleException handler comes first so that the "Argument not
    // optional" from required passes through unchanged; only a conversion failure from AsString is
    // reported as Type mismatch.
    try {
        return required(call, position, name).AsString();
    } catch (const EOleException &) {
        throw;
    } catch (const EOleError &) {
        throw EOleException("Type mismatch");
    }
}

// A file a server could not write: its name and the system's reason.
[[noreturn]] void cannotCreate(const std::string &name, const std::string &reason)
{
    throw EOleException("Cannot create file " + systemtext::Name(name) + ": " + reason);
}

// =============================== word processor ===============================

struct WordDoc {
    // The document model shared by a WordDocument and every Tables and Range object taken from it;
    // closed is set by Close and checked by WordDocument::Invoke afterwards.
    docx::Document doc;
    bool closed = false;
};

// Paragraph alignment of one table cell, addressed by zero-based row and column in a shared table.
class WordParagraphFormat : public IDispatchObject {
public:
    WordParagraphFormat(std::shared_ptr<docx::Table> t, int r, int c) : table_(std::move(t)), row_(r), col_(c) {}
    std::string TypeName() const override { return "ParagraphFormat"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("Alignment")) {
            if (call.Kind != InvokeKind::PropertyPut) {
                // A read goes through Find, so a cell never written is not created and reads as
                // alignment 0.
                const docx::Cell *cell = table_->Find(row_, col_);
                return OleVariant(cell ? cell->Alignment : 0);
            }
            int a;
            try {
                a = call.Value.AsInt();
            } catch (const EOleError &) {
                throw EOleException("Type mismatch");
            }
            // Values 0 to 9 are accepted, but only 0 to 3 are stored as given: 7, for example, is
            // kept as 3.
            if (a < 0 || a > 9) throw EOleException("Value out of range");
            table_->At(row_, col_).Alignment = a <= 3 ? a : 3;
            return OleVariant();
        }
        Unsupported(call);
    }

private:
    std::shared_ptr<docx::Table> table_;
    int row_, col_;
};

// The text of one table cell. Writes go through At while reads use Find, so reading a
// never-written cell gives empty text without making the cell.
class WordCellRange : public IDispatchObject {
public:
    WordCellRange(std::shared_ptr<docx::Table> t, int r, int c) : table_(std::move(t)), row_(r), col_(c) {}
    std::string TypeName() const override { return "Range"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("InsertAfter")) {
            table_->At(row_, col_).Text += textArg(call, 0, "Text");
            return OleVariant();
        }
        if (call.Is("InsertBefore")) {
            docx::Cell &cell = table_->At(row_, col_);
            cell.Text = textArg(call, 0, "Text") + cell.Text;
            return OleVariant();
        }
        if (call.Is("Text")) {
            if (call.Kind == InvokeKind::PropertyPut) {
                table_->At(row_, col_).Text = call.Value.AsString();
                return OleVariant();
            }
            const docx::Cell *cell = table_->Find(row_, col_);
            return OleVariant(cell ? cell->Text : std::string());
        }
        // A new format object over the same table and cell on each call.
        if (call.Is("ParagraphFormat"))
            return OleVariant(disp(std::make_shared<WordParagraphFormat>(table_, row_, col_)));
        Unsupported(call);
    }

private:
    std::shared_ptr<docx::Table> table_;
    int row_, col_;
};

// One cell of a table: row_ and col_ are zero-based, so RowIndex and ColumnIndex add one back.
class WordCell : public IDispatchObject {
public:
    WordCell(std::shared_ptr<docx::Table> t, int r, int c) : table_(std::move(t)), row_(r), col_(c) {}
    std::string TypeName() const override { return "Cell"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("Range")) return OleVariant(disp(std::make_shared<WordCellRange>(table_, row_, col_)));
        if (call.Is("RowIndex")) return OleVariant(row_ + 1);
        if (call.Is("ColumnIndex")) return OleVariant(col_ + 1);
        Unsupported(call);
    }

private:
    std::shared_ptr<docx::Table> table_;
    int row_, col_;
};

class WordTable : public IDispatchObject {
public:
    explicit WordTable(std::shared_ptr<docx::Table> t) : table_(std::move(t)) {}
    std::string TypeName() const override { return "Table"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("Cell")) {
            // Row and Column are one-based and checked against the table's size before the
            // zero-based WordCell is made; a missing argument defaults to 0 and is refused by the
            // same check.
            const int r = intArg(call, 0, "Row", 0), c = intArg(call, 1, "Column", 0);
            if (r < 1 || r > table_->Rows || c < 1 || c > table_->Cols)
                throw EOleException("The requested member of the collection does not exist.");
            return OleVariant(disp(std::make_shared<WordCell>(table_, r - 1, c - 1)));
        }
        Unsupported(call);
    }

private:
    std::shared_ptr<docx::Table> table_;
};

// A range of the document's body: Range(start, end) of a document.
class WordDocRange : public IDispatchObject {
public:
    // Only the start position is kept; Tables.Add reads it to decide where a table goes.
    WordDocRange(std::shared_ptr<WordDoc> d, int start) : doc_(std::move(d)), start_(start) {}
    std::string TypeName() const override { return "Range"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // The text is added as a new paragraph block at the end of the body.
        if (call.Is("InsertAfter")) {
            docx::Block paragraph;
            paragraph.Paragraph.Text = textArg(call, 0, "Text");
            doc_->doc.Body.push_back(std::move(paragraph));
            return OleVariant();
        }
        if (call.Is("Start")) return OleVariant(start_);
        Unsupported(call);
    }
    // start() and doc() let WordTables::Add read the position and check which document the range
    // belongs to.
    int start() const { return start_; }
    WordDoc *doc() const { return doc_.get(); }

private:
    std::shared_ptr<WordDoc> doc_;
    int start_;
};

class WordTables : public IDispatchObject {
public:
    explicit WordTables(std::shared_ptr<WordDoc> d) : doc_(std::move(d)) {}
    std::string TypeName() const override { return "Tables"; }
    OleVariant Invoke(const OleCall &call) override
    {
        auto &body = doc_->doc.Body;
        if (call.Is("Add")) {
            const OleVariant &where = required(call, 0, "Range");
            // The Range argument must be a WordDocRange of this same document; any other object,
            // or a value that is not an object, is a Type mismatch.
            auto *range = where.IsDispatch() ? dynamic_cast<WordDocRange *>(where.AsDispatch().get()) : nullptr;
            if (!range || range->doc() != doc_.get()) throw EOleException("Type mismatch");
            // A document's table has no row or column limit of its own; a
            // table's cells take memory only once they are written to.
            const int rows = intArg(call, 1, "NumRows", 0), cols = intArg(call, 2, "NumColumns", 0);
            // Counts below one, including missing arguments that default to 0, are refused with
            // the numbers asked for.
            if (rows < 1 || cols < 1)
                throw EOleException("A table has at least one row and one column; asked for " + std::to_string(rows) +
                                    " rows and " + std::to_string(cols) + " columns.");
            docx::Block block;
            block.Tbl = std::make_shared<docx::Table>();
            block.Tbl->Rows = rows;
            block.Tbl->Cols = cols;
            // t keeps the table the block shares, so the returned WordTable still writes into the
            // body after the block is moved in.
            auto t = block.Tbl;
            // A start of 0 or less puts the table before everything else in the body; any other
            // start appends it.
            if (range->start() <= 0) body.insert(body.begin(), std::move(block));
            else body.push_back(std::move(block));
            return OleVariant(disp(std::make_shared<WordTable>(t)));
        }
        // Only table blocks are counted; paragraphs are skipped.
        if (call.Is("Count"))
            return OleVariant(int(std::count_if(body.begin(), body.end(), [](const docx::Block &b) { return b.IsTable(); })));
        Unsupported(call);
    }

private:
    std::shared_ptr<WordDoc> doc_;
};

class WordDocument : public IDispatchObject {
public:
    WordDocument() : doc_(std::make_shared<WordDoc>()) {}
    std::string TypeName() const override { return "Document"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // Every member, Close included, is refused once the document has been closed.
        if (doc_->closed) throw EOleException("The object has been deleted.");
        if (call.Is("Range")) {
            const int start = intArg(call, 0, "Start", 0);
            (void)intArg(call, 1, "End", 0);
            return OleVariant(disp(std::make_shared<WordDocRange>(doc_, start)));
        }
        if (call.Is("Tables")) return OleVariant(disp(std::make_shared<WordTables>(doc_)));
        if (call.Is("SaveAs") || call.Is("SaveAs2")) {
            const std::string name = textArg(call, 0, "FileName");
            // An empty name is refused before any writing; a failed write reports the writer's
            // reason through cannotCreate.
            if (name.empty()) cannotCreate(name, "no file name was given");
            std::string err;
            if (!docx::WriteDocx(doc_->doc, name, err)) cannotCreate(name, err);
            return OleVariant();
        }
        if (call.Is("Close")) {
            // Close only marks the shared WordDoc; the document object stays in the Documents
            // list.
            doc_->closed = true;
            return OleVariant();
        }
        Unsupported(call);
    }

private:
    std::shared_ptr<WordDoc> doc_;
};

// Holds each document made by Add, so they live as long as the collection; Count is the number
// added.
class WordDocuments : public IDispatchObject {
public:
    std::string TypeName() const override { return "Documents"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("Add")) {
            docs_.push_back(std::make_shared<WordDocument>());
            return OleVariant(disp(docs_.back()));
        }
        if (call.Is("Count")) return OleVariant(int(docs_.size()));
        Unsupported(call);
    }

private:
    std::vector<std::shared_ptr<WordDocument>> docs_;
};

class WordApplication : public IDispatchObject {
public:
    std::string TypeName() const override { return "Application"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // The same collection object is returned on every call, so documents added through it are
        // kept.
        if (call.Is("Documents")) return OleVariant(disp(documents_));
        if (call.Is("Quit")) return OleVariant();
        // A put to Visible is accepted and ignored; a get always answers false.
        if (call.Is("Visible")) return call.Kind == InvokeKind::PropertyPut ? OleVariant() : OleVariant(false);
        if (call.Is("Name")) return OleVariant("Microsoft Word");
        Unsupported(call);
    }

private:
    std::shared_ptr<WordDocuments> documents_ = std::make_shared<WordDocuments>();
};

// =============================== spreadsheet ===============================

using xlsx::Block;

// The refusal of a range that reaches beyond the sheet, with the numbers.
std::string beyondSheet(const std::string &address, int64_t lastRow, int64_t lastCol)
{
    // Only the overflowing dimensions are named: a last row of 2,000,000 with the columns in range
    // gives just "row 2,000,000"; when both overflow they are joined with "and".
    std::string reach;
    if (lastRow > xlsx::kSheetRows) reach = "row " + officefiles::Grouped(lastRow);
    if (lastCol > xlsx::kSheetColumns)
        reach += (reach.empty() ? "" : " and ") + std::string("column ") + officefiles::Grouped(lastCol) + " (" +
                 xlsx::ColumnName(int(lastCol)) + ")";
    return "The range " + address + " does not fit on a sheet: it reaches " + reach + ", and a sheet has " +
           officefiles::Grouped(xlsx::kSheetRows) + " rows and " + officefiles::Grouped(xlsx::kSheetColumns) +
           " columns.";
}

// "A1:C2", "$A$1:$C$2" or "B3"; false when it names no block of cells.
// A block that reaches beyond the sheet is refused (EOleException) with the
// sheet's limits.
bool parseAddress(const std::string &address, Block &b)
{
    // Each corner is a one-based row and column, and the block is normalised so either corner
    // order works: "$A$1:$C$2" and "C2:A1" both give Row 0, Col 0, Rows 2, Cols 3.
    const std::string a = Rtl::Trim(address);
    const size_t colon = a.find(':');
    int64_t r1, c1, r2, c2;
    if (colon == std::string::npos) {
        if (!xlsx::ParseCellRefUnbounded(a, r1, c1)) return false;
        r2 = r1;
        c2 = c1;
    } else if (!xlsx::ParseCellRefUnbounded(a.substr(0, colon), r1, c1) ||
               !xlsx::ParseCellRefUnbounded(a.substr(colon + 1), r2, c2)) {
        return false;
    }
    // The limit check comes before the narrowing to int, so the casts below only see values no
    // larger than the sheet's limits.
    if (std::max(r1, r2) > xlsx::kSheetRows || std::max(c1, c2) > xlsx::kSheetColumns)
        throw EOleException(beyondSheet(a, std::max(r1, r2), std::max(c1, c2)));
    b.Row = int(std::min(r1, r2) - 1);
    b.Col = int(std::min(c1, c2) - 1);
    b.Rows = int(std::abs(r2 - r1) + 1);
    b.Cols = int(std::abs(c2 - c1) + 1);
    return true;
}

// Writes the block back as an absolute address from its zero-based fields: Row 0, Col 0, Rows 2,
// Cols 3 gives "$A$1:$C$2", and a single cell gives just "$A$1".
std::string absoluteAddress(const Block &b)
{
    auto cell = [](int row, int col) { return "$" + xlsx::ColumnName(col + 1) + "$" + std::to_string(row + 1); };
    std::string s = cell(b.Row, b.Col);
    if (b.Rows > 1 || b.Cols > 1) s += ":" + cell(b.Row + b.Rows - 1, b.Col + b.Cols - 1);
    return s;
}

// A block is read into an array only up to this size: the used block of a
// sheet with cells at A1 and XFD1048576 must not ask for a terabyte. (Writes
// keep the values handed over as they are, so they need no such bound.)
constexpr int64_t kMaxBlockCells = 250000;

// The product is taken in 64 bits, since rows times columns of a large block can exceed the int
// range.
int64_t cellCount(const Block &b) { return int64_t(b.Rows) * int64_t(b.Cols); }

void checkBlockSize(const Block &b)
{
    // Used for reads only; 501 rows by 500 columns (250,500 cells) is already refused.
    if (cellCount(b) > kMaxBlockCells) throw EOleException("Not enough storage is available to complete this operation.");
}

// A value a cell can hold: no object, no array.
void checkCellValue(const OleVariant &x)
{
    if (x.IsDispatch() || x.IsArray()) throw EOleException("Type mismatch");
}

struct Book {
    // The workbook model shared by a workbook and every sheet and range object taken from it;
    // closed is set by Close.
    xlsx::Workbook wb;
    bool closed = false;
};

// A block of cells on one sheet, named by the sheet's index in the workbook and the zero-based
// block.
class ExcelRange : public IDispatchObject {
public:
    ExcelRange(std::shared_ptr<Book> book, int sheet, Block b) : book_(std::move(book)), sheet_(sheet), block_(b) {}
    std::string TypeName() const override { return "Range"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // The sheet is looked up by its index on each call.
        xlsx::Sheet &sheet = book_->wb.Sheets[size_t(sheet_)];
        if (call.Is("Value") || call.Is("Value2")) {
            if (call.Kind == InvokeKind::PropertyPut) {
                put(sheet, call.Value);
                return OleVariant();
            }
            // Cells never written read as an Empty variant.
            auto value = [&](int r, int c) {
                const OleVariant *v = sheet.Find(block_.Row + r, block_.Col + c);
                return v ? *v : OleVariant();
            };
            // A single cell answers with its value itself. A larger block is size-checked and
            // returned as an array whose bounds start at 1, so element (1,1) is the block's
            // top-left cell.
            if (block_.Rows == 1 && block_.Cols == 1) return value(0, 0);
            checkBlockSize(block_);
            OleVariant a = OleVariant::Array2D(1, block_.Rows, 1, block_.Cols);
            for (int r = 0; r < block_.Rows; ++r)
                for (int c = 0; c < block_.Cols; ++c) a.At(r + 1, c + 1) = value(r, c);
            return a;
        }
        if (call.Is("Address")) return OleVariant(absoluteAddress(block_));
        // Count is the 64-bit product of rows and columns, not the number of filled cells.
        if (call.Is("Count")) return OleVariant(cellCount(block_));
        if (call.Is("Row")) return OleVariant(block_.Row + 1);
        if (call.Is("Column")) return OleVariant(block_.Col + 1);
        Unsupported(call);
    }

private:
    // The values are kept as they were handed over (an array is shared, not
    // copied): a block of any size the sheet holds costs no more than its
    // array already does.
    void put(xlsx::Sheet &sheet, const OleVariant &v)
    {
        // Every element is checked before the write, so a rejected array leaves the sheet as it
        // was.
        if (v.IsArray()) {
            for (int r = v.LowBound(1); r <= v.HighBound(1); ++r)
                for (int c = v.LowBound(2); c <= v.HighBound(2); ++c) checkCellValue(v.At(r, c));
        } else {
            checkCellValue(v);
        }
        Block b = block_;
        b.Values = v;
        sheet.Write(std::move(b));
    }

    std::shared_ptr<Book> book_;
    int sheet_;
    Block block_;
};

class ExcelSheet : public IDispatchObject {
public:
    ExcelSheet(std::shared_ptr<Book> book, int sheet) : book_(std::move(book)), sheet_(sheet) {}
    std::string TypeName() const override { return "Worksheet"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // Every member is refused once the workbook has been closed.
        if (book_->closed) throw EOleException("The object invoked has disconnected from its clients.");
        if (call.Is("Range")) {
            Block b;
            const OleVariant &a = required(call, 0, "Cell1");
            // Cell1 must be a string naming a block; an address that overflows the sheet is
            // refused inside parseAddress with its own message.
            if (a.Type() != VarType::String || !parseAddress(a.AsString(), b))
                throw EOleException("Method 'Range' of object '_Worksheet' failed");
            return OleVariant(disp(std::make_shared<ExcelRange>(book_, sheet_, b)));
        }
        if (call.Is("Cells")) {
            // RowIndex and ColumnIndex default to 1 and are one-based: Cells(2, 3) becomes
            // zero-based Row 1, Col 2. A value past the sheet is reported in the R2C3 form.
            const int row = intArg(call, 0, "RowIndex", 1), col = intArg(call, 1, "ColumnIndex", 1);
            if (row < 1 || col < 1) throw EOleException("Application-defined or object-defined error");
            if (row > xlsx::kSheetRows || col > xlsx::kSheetColumns)
                throw EOleException(beyondSheet("R" + std::to_string(row) + "C" + std::to_string(col), row, col));
            Block b;
            b.Row = row - 1;
            b.Col = col - 1;
            return OleVariant(disp(std::make_shared<ExcelRange>(book_, sheet_, b)));
        }
        if (call.Is("UsedRange")) {
            Block b;
            int r0, c0, r1, c1;
            // The bounds are used as zero-based inclusive corners, so rows 2 to 4 become Row 2 and
            // Rows 3; with nothing used, the block keeps Block's defaults.
            if (book_->wb.Sheets[size_t(sheet_)].UsedBounds(r0, c0, r1, c1)) {
                b.Row = r0;
                b.Col = c0;
                b.Rows = r1 - r0 + 1;
                b.Cols = c1 - c0 + 1;
            }
            return OleVariant(disp(std::make_shared<ExcelRange>(book_, sheet_, b)));
        }
        if (call.Is("Name")) return OleVariant(book_->wb.Sheets[size_t(sheet_)].Name);
        if (call.Is("Activate")) {
            // Activate only records the index; ActiveSheet and Sheets.Add read it.
            book_->wb.Active = sheet_;
            return OleVariant();
        }
        Unsupported(call);
    }
    int index() const { return sheet_; }

private:
    std::shared_ptr<Book> book_;
    int sheet_;
};

class ExcelSheets : public IDispatchObject {
public:
    explicit ExcelSheets(std::shared_ptr<Book> book) : book_(std::move(book)) {}
    std::string TypeName() const override { return "Sheets"; }
    OleVariant Invoke(const OleCall &call) override
    {
        auto &sheets = book_->wb.Sheets;
        if (call.Is("Add")) {
            // A new sheet goes before the active one and becomes active; it is
            // named after the first free "SheetN".
            int n = 1;
            // Names compare case-insensitively, so an existing "sheet1" also blocks "Sheet1"; with
            // Sheet1 and Sheet3 present, the new sheet is Sheet2.
            auto used = [&](const std::string &name) {
                return std::any_of(sheets.begin(), sheets.end(),
                                   [&](const xlsx::Sheet &s) { return Rtl::SameText(s.Name, name); });
            };
            while (used("Sheet" + std::to_string(n))) ++n;
            xlsx::Sheet s;
            s.Name = "Sheet" + std::to_string(n);
            // Active is clamped to 0..size, so an out-of-range index still gives a valid insert
            // position.
            const int at = std::clamp(book_->wb.Active, 0, int(sheets.size()));
            sheets.insert(sheets.begin() + at, std::move(s));
            book_->wb.Active = at;
            return OleVariant(disp(std::make_shared<ExcelSheet>(book_, at)));
        }
        if (call.Is("Count")) return OleVariant(int(sheets.size()));
        if (call.Is("Item")) {
            // Index is one-based; a missing index defaults to 0 and is out of range.
            const int i = intArg(call, 0, "Index", 0);
            if (i < 1 || i > int(sheets.size())) throw EOleException("Subscript out of range");
            return OleVariant(disp(std::make_shared<ExcelSheet>(book_, i - 1)));
        }
        Unsupported(call);
    }

private:
    std::shared_ptr<Book> book_;
};

class ExcelWorkbook : public IDispatchObject {
public:
    explicit ExcelWorkbook(std::shared_ptr<Book> book, std::string path = std::string())
        : book_(std::move(book)), path_(std::move(path)) {}
    std::string TypeName() const override { return "Workbook"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (book_->closed) throw EOleException("The object invoked has disconnected from its clients.");
        // Sheets and WorkSheets answer with the same kind of collection, made fresh on each call
        // over the shared book.
        if (call.Is("WorkSheets") || call.Is("Sheets")) return OleVariant(disp(std::make_shared<ExcelSheets>(book_)));
        if (call.Is("ActiveSheet")) return OleVariant(disp(std::make_shared<ExcelSheet>(book_, book_->wb.Active)));
        if (call.Is("SaveAs")) {
            // path_ changes only after save returns, so a failed SaveAs keeps the earlier name for
            // Save and Name.
            const std::string name = textArg(call, 0, "Filename");
            save(name);
            path_ = name;
            return OleVariant();
        }
        if (call.Is("Save")) {
            // Save needs a name from Open or from an earlier SaveAs.
            if (path_.empty()) throw EOleException("The workbook has no file name");
            save(path_);
            return OleVariant();
        }
        if (call.Is("Close")) {
            const OleVariant *s = call.Arg(0, "SaveChanges");
            // With SaveChanges true, the book is saved to its own path first; a failure throws
            // before closed is set, so the workbook stays usable.
            if (s && !s->IsEmpty() && s->AsBool()) {
                if (path_.empty()) throw EOleException("The workbook has no file name");
                save(path_);
            }
            book_->closed = true;
            return OleVariant();
        }
        // Name is the file part of the path, or Book1 before the workbook has a path.
        if (call.Is("Name")) return OleVariant(path_.empty() ? std::string("Book1") : Rtl::ExtractFileName(path_));
        Unsupported(call);
    }

private:
    void save(const std::string &name)
    {
        if (name.empty()) cannotCreate(name, "no file name was given");
        // What the file format cannot hold is refused before the file is
        // touched, with the cell and the numbers.
        std::string why;
        if (!xlsx::Fits(book_->wb, why)) throw EOleException(why);
        std::string err;
        if (!xlsx::WriteXlsx(book_->wb, name, err)) cannotCreate(name, err);
    }

    std::shared_ptr<Book> book_;
    std::string path_;
};

class ExcelWorkbooks : public IDispatchObject {
public:
    std::string TypeName() const override { return "Workbooks"; }
    OleVariant Invoke(const OleCall &call) override
    {
        if (call.Is("Add")) {
            // Add makes a book with one sheet named Sheet1; Open fills a fresh book from the file,
            // and count_ counts both.
            auto book = std::make_shared<Book>();
            xlsx::Sheet first;
            first.Name = "Sheet1";
            book->wb.Sheets.push_back(std::move(first));
            ++count_;
            return OleVariant(disp(std::make_shared<ExcelWorkbook>(book)));
        }
        if (call.Is("Open")) {
            const std::string name = textArg(call, 0, "Filename");
            auto book = std::make_shared<Book>();
            std::string err;
            // Existence is checked first, so a missing file and an unreadable one get different
            // messages.
            if (!Rtl::FileExists(name))
                throw EOleException("'" + systemtext::Name(name) + "' could not be found.");
            if (!xlsx::ReadXlsx(name, book->wb, err))
                throw EOleException("'" + systemtext::Name(name) + "' is not a workbook: " + err);
            ++count_;
            return OleVariant(disp(std::make_shared<ExcelWorkbook>(book, name)));
        }
        if (call.Is("Count")) return OleVariant(count_);
        Unsupported(call);
    }

private:
    int count_ = 0;
};

class ExcelApplication : public IDispatchObject {
public:
    std::string TypeName() const override { return "Application"; }
    OleVariant Invoke(const OleCall &call) override
    {
        // The one collection this application owns is returned each time, so the workbook count
        // carries across calls.
        if (call.Is("WorkBooks")) return OleVariant(disp(workbooks_));
        if (call.Is("Quit")) return OleVariant();
        // Puts to Visible and DisplayAlerts are accepted and ignored; gets answer false.
        if (call.Is("Visible") || call.Is("DisplayAlerts"))
            return call.Kind == InvokeKind::PropertyPut ? OleVariant() : OleVariant(false);
        if (call.Is("Name")) return OleVariant("Microsoft Excel");
        Unsupported(call);
    }

private:
    std::shared_ptr<ExcelWorkbooks> workbooks_ = std::make_shared<ExcelWorkbooks>();
};

} // namespace

// Each call makes an independent application with collections of its own.
DispatchPtr NewWordApplication() { return std::make_shared<WordApplication>(); }
DispatchPtr NewExcelApplication() { return std::make_shared<ExcelApplication>(); }

} // namespace ole
