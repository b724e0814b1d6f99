// Word-processor and spreadsheet exports and the spreadsheet import over the
// automation layer: the files read back by python3-docx and openpyxl, the
// exact calls made, and the failures.
#include "ListExportPeer.h"
#include "MemoryPeak.h"

#include "common/TestUtil.h"
#include "controls/EnhListV.h"
#include "platform/OfficeServers.h"
#include "platform/OfficeServersFiles.h"
#include "platform/OleAuto.h"
#include "platform/XlsxIO.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace exportpeer;
using testutil::TempDir;

namespace {

// Replaces a server with a recording wrapper of the built-in one, or marks it
// as not installed, for the life of the object.
class ServerOverride {
public:
    ServerOverride(std::string progId, ole::DispatchPtr (*make)())
        : progId_(std::move(progId)), log_(std::make_shared<std::vector<std::string>>())
    {
        auto log = log_;
        ole::RegisterOleServer(progId_, [log, make] { return ole::RecordCalls(make(), log); });
    }
    explicit ServerOverride(std::string progId) : progId_(std::move(progId))
    {
        ole::SetOleServerAvailable(progId_, false);
    }
    ~ServerOverride() { ole::ResetOleServer(progId_); }
    const std::vector<std::string> &log() const { return *log_; }

private:
    std::string progId_;
    std::shared_ptr<std::vector<std::string>> log_;
};

std::unique_ptr<TEnhListView> smallList()
{
    auto list = std::make_unique<TEnhListView>();
    list->Columns.Add("A", 50);
    list->Columns.Add("B", 50, taCenter);
    list->Columns.Add("C", 50, taRightJustify);
    TListItem *a = list->Items.Add();
    a->SetCaption("a");
    a->SubItems.Add("b");
    a->SubItems.Add("c");
    list->Items.Add()->SetCaption("d");
    return list;
}

std::string q(const std::string &s) { return "\"" + s + "\""; }

// Writes a workbook with openpyxl from a JSON description.
void writeWorkbook(const TempDir &dir, const std::string &file, const std::string &json)
{
    const std::string layout = dir.file("layout.json");
    testutil::writeFile(layout, json);
    const QJsonObject got = read("writexlsx", file, layout);
    ASSERT_TRUE(got["ok"].toBool());
}

std::vector<std::vector<std::string>> rowsOf(const TEnhListView &list)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < list.Items.Count(); ++i) {
        std::vector<std::string> r{list.Items[i]->Caption()};
        for (int s = 0; s < list.Items[i]->SubItems.Count(); ++s) r.push_back(list.Items[i]->SubItems[s]);
        rows.push_back(r);
    }
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

} // namespace

// ---- the word processor -----------------------------------------------------------------------

TEST(ListExportDoc, ReadBackByPythonDocx)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    const std::string file = dir.file("cat.docx");
    list->SaveToDOC(file);

    const QJsonObject got = read("docx", file);
    const QJsonArray tables = got["tables"].toArray();
    ASSERT_EQ(tables.size(), 1);
    const QJsonObject t = tables[0].toObject();
    const std::vector<Row> rows = sampleRows();
    EXPECT_EQ(t["rows"].toInt(), int(rows.size()));  // no row of column captions
    EXPECT_EQ(t["cols"].toInt(), 5);
    const QJsonArray cells = t["cells"].toArray();
    for (size_t r = 0; r < rows.size(); ++r) {
        const QJsonArray row = cells[qsizetype(r)].toArray();
        ASSERT_EQ(row.size(), 5);
        for (int c = 0; c < 5; ++c) {
            const QJsonObject cell = row[c].toObject();
            const std::string want = c == 0 ? rows[r].caption
                                            : (c - 1 < int(rows[r].subs.size()) ? rows[r].subs[size_t(c - 1)] : "");
            EXPECT_EQ(cell["text"].toString(), u(want)) << r << "," << c;
            // Centred columns (TRACKS, PIDS) give 1, the right-aligned one 2,
            // left-aligned ones no alignment of their own.
            const QJsonValue al = cell["alignment"].toArray()[0];
            if (c == 2 || c == 3) EXPECT_EQ(al.toInt(), 1) << c;
            else if (c == 4) EXPECT_EQ(al.toInt(), 2) << c;
            else EXPECT_TRUE(al.isNull()) << c;
        }
    }
}

TEST(ListExportDoc, MakesExactlyTheCallsInOrder)
{
    TempDir dir;
    ServerOverride word("word.application", ole::NewWordApplication);
    auto list = smallList();
    const std::string file = dir.file("s.docx");
    list->SaveToDOC(file);
    const std::vector<std::string> expected = {
        "Documents()", "Add()", "Range(start:=0, end:=0)", "Tables()",
        "Add(byref <Range>, numrows:=2, numcolumns:=3)",
        "Cell(row:=1, column:=1)", "Range()", "InsertAfter(\"a\")",
        "Cell(row:=1, column:=2)", "Range()", "InsertAfter(\"b\")", "Range()", "ParagraphFormat()", "put Alignment := 1",
        "Cell(row:=1, column:=3)", "Range()", "InsertAfter(\"c\")", "Range()", "ParagraphFormat()", "put Alignment := 2",
        "Cell(row:=2, column:=1)", "Range()", "InsertAfter(\"d\")",
        "Cell(row:=2, column:=2)", "Range()", "ParagraphFormat()", "put Alignment := 1",
        "Cell(row:=2, column:=3)", "Range()", "ParagraphFormat()", "put Alignment := 2",
        "SaveAs(" + q(file) + ")", "Quit()",
    };
    EXPECT_EQ(word.log(), expected);
    EXPECT_TRUE(testutil::fileExists(file));
}

TEST(ListExportDoc, ServerMissingOrFailing)
{
    TempDir dir;
    auto list = smallList();
    {
        ServerOverride missing("word.application");
        try {
            list->SaveToDOC(dir.file("x.docx"));
            ADD_FAILURE() << "no error";
        } catch (const EEnhListViewError &) {
            ADD_FAILURE() << "the word processor's absence is a general exception";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message, "Word OLE server not found");
            // The server's own failure is kept as the cause.
            EXPECT_TRUE(TEnhListView::ServerMissing(e));
        }
        EXPECT_FALSE(testutil::fileExists(dir.file("x.docx")));
    }
    {
        // A table of zero rows is refused by the server; the rest is not
        // called and the server is told to quit.
        ServerOverride word("word.application", ole::NewWordApplication);
        auto empty = catalogueList({});
        try {
            empty->SaveToDOC(dir.file("e.docx"));
            ADD_FAILURE() << "no error";
        } catch (const EOleException &e) {
            EXPECT_EQ(e.Message, "A table has at least one row and one column; asked for 0 rows and 5 columns.");
            EXPECT_FALSE(TEnhListView::ServerMissing(e));
        }
        ASSERT_GE(word.log().size(), 2u);
        EXPECT_EQ(word.log()[word.log().size() - 2], "Add(byref <Range>, numrows:=0, numcolumns:=5)");
        EXPECT_EQ(word.log().back(), "Quit()");
        EXPECT_FALSE(testutil::fileExists(dir.file("e.docx")));
    }
    {
        // Rows but no columns: refused too, not saved as a table without
        // cells.
        ServerOverride word("word.application", ole::NewWordApplication);
        TEnhListView noColumns;
        noColumns.Items.Add()->SetCaption("r1");
        noColumns.Items.Add()->SetCaption("r2");
        try {
            noColumns.SaveToDOC(dir.file("c.docx"));
            ADD_FAILURE() << "no error";
        } catch (const EOleException &e) {
            EXPECT_EQ(e.Message, "A table has at least one row and one column; asked for 2 rows and 0 columns.");
        }
        EXPECT_EQ(word.log().back(), "Quit()");
        EXPECT_FALSE(testutil::fileExists(dir.file("c.docx")));
    }
    // A file that cannot be written: its name and the system's reason.
    try {
        list->SaveToDOC(dir.file("no/such/dir/x.docx"));
        ADD_FAILURE() << "no error";
    } catch (const EOleException &e) {
        EXPECT_EQ(testutil::shown(e.Message),
                  "Cannot create file " + dir.file("no/such/dir/x.docx") + ": No such file or directory");
        EXPECT_FALSE(TEnhListView::ServerMissing(e));
    }
    // After the override the built-in server is back.
    list->SaveToDOC(dir.file("ok.docx"));
    EXPECT_TRUE(testutil::fileExists(dir.file("ok.docx")));
}

// ---- the spreadsheet: export -------------------------------------------------------------------------

TEST(ListExportXls, ReadBackByOpenpyxlWithLeadingZerosKept)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    const std::string file = dir.file("cat.xlsx");
    list->SaveToXLS(file);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const QJsonObject got = read("xlsx", file);
    EXPECT_EQ(got["dimensions"].toString(), "A1:E3");
    EXPECT_EQ(got["title"].toString(), "Sheet2");  // the sheet added to the new workbook
    const QJsonArray values = got["values"].toArray();
    const QJsonArray types = got["types"].toArray();
    const QJsonArray formats = got["formats"].toArray();
    const std::vector<Row> rows = sampleRows();
    ASSERT_EQ(values.size(), qsizetype(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        const QJsonArray row = values[qsizetype(r)].toArray();
        ASSERT_EQ(row.size(), 5);
        for (int c = 0; c < 5; ++c) {
            const std::string want = c == 0 ? rows[r].caption
                                            : (c - 1 < int(rows[r].subs.size()) ? rows[r].subs[size_t(c - 1)] : "");
            if (want.empty()) {
                EXPECT_TRUE(row[c].isNull()) << r << "," << c;
            } else {
                EXPECT_EQ(row[c].toString(), u(want)) << r << "," << c;
                EXPECT_EQ(types[qsizetype(r)].toArray()[c].toString(), "s");
            }
            EXPECT_EQ(formats[qsizetype(r)].toArray()[c].toString(), "@");
        }
    }
    EXPECT_EQ(values[0].toArray()[3].toString(), "007");
    EXPECT_EQ(values[1].toArray()[3].toString(), "0042");
}

TEST(ListExportXls, MakesExactlyTheCallsAndAddresses)
{
    TempDir dir;
    ServerOverride excel("excel.application", ole::NewExcelApplication);
    auto list = smallList();
    const std::string file = dir.file("s.xlsx");
    list->SaveToXLS(file);
    const std::vector<std::string> expected = {
        "WorkBooks()", "Add()", "WorkSheets()", "Add()", "get Range(\"A1:C2\")", "put Value := Array[0..1, 0..2]",
        "SaveAs(" + q(file) + ")", "Quit()",
    };
    EXPECT_EQ(excel.log(), expected);

    // 27 columns and 10 rows.
    TEnhListView wide;
    for (int c = 0; c < 27; ++c) wide.Columns.Add("c" + std::to_string(c), 40);
    for (int r = 0; r < 10; ++r) wide.Items.Add()->SetCaption("r" + std::to_string(r));
    wide.SaveToXLS(dir.file("w.xlsx"));
    EXPECT_EQ(excel.log()[excel.log().size() - 4], "get Range(\"A1:AA10\")");
    EXPECT_EQ(read("xlsx", dir.file("w.xlsx"))["dimensions"].toString(), "A1:AA10");

    struct Case { int n; const char *letters; };
    for (const Case &c : {Case{1, "A"}, Case{26, "Z"}, Case{27, "AA"}, Case{52, "AZ"}, Case{53, "BA"}, Case{702, "ZZ"},
                          Case{703, "AAA"}})
        EXPECT_EQ(TEnhListView::XLSColumnLetters(c.n), c.letters) << c.n;
}

TEST(ListExportXls, ServerMissingOrFailing)
{
    TempDir dir;
    auto list = smallList();
    {
        ServerOverride missing("excel.application");
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0) list->SaveToXLS(dir.file("x.xlsx"));
                else list->LoadFromXLS(dir.file("x.xlsx"));
                ADD_FAILURE() << "no error";
            } catch (const EEnhListViewError &e) {
                EXPECT_EQ(e.Message, "Excel OLE server not found");
                EXPECT_STREQ(e.ClassName(), "EEnhListViewError");
                EXPECT_TRUE(TEnhListView::ServerMissing(e));
            }
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        }
        EXPECT_FALSE(testutil::fileExists(dir.file("x.xlsx")));
        EXPECT_EQ(list->Items.Count(), 2);
    }
    ServerOverride excel("excel.application", ole::NewExcelApplication);
    try {
        list->SaveToXLS(dir.file("no/such/dir/x.xlsx"));
        ADD_FAILURE() << "no error";
    } catch (const EOleException &e) {
        EXPECT_EQ(testutil::shown(e.Message),
                  "Cannot create file " + dir.file("no/such/dir/x.xlsx") + ": No such file or directory");
        EXPECT_FALSE(TEnhListView::ServerMissing(e));
    }
    EXPECT_EQ(excel.log().back(), "Quit()");
    // An empty list gives an address the spreadsheet refuses.
    auto empty = catalogueList({});
    EXPECT_THROW(empty->SaveToXLS(dir.file("e.xlsx")), EOleException);
    EXPECT_FALSE(testutil::fileExists(dir.file("e.xlsx")));
    EXPECT_THROW(list->LoadFromXLS(dir.file("missing.xlsx")), EOleException);
    testutil::writeFile(dir.file("junk.xlsx"), "not a zip file");
    EXPECT_THROW(list->LoadFromXLS(dir.file("junk.xlsx")), EOleException);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A list wider than a sheet: refused at the block's address, with the
// numbers, before the cells are copied or anything is written; also beyond
// the last column of three letters (ZZZ, 18,278), where the address has
// four. The refusal comes before the list's cells are gathered for the
// sheet: the memory used meanwhile stays far below what they take.
TEST(ListExportXls, AListWiderThanASheetIsRefusedBeforeItsCellsAreCopied)
{
    TempDir dir;
    ServerOverride excel("excel.application", ole::NewExcelApplication);
    struct Case {
        int cols, rows;
        const char *address, *reach;
    };
    const Case cases[] = {
        {16385, 64, "A1:XFE64", "column 16,385 (XFE)"},
        {18278, 1, "A1:ZZZ1", "column 18,278 (ZZZ)"},
        {18279, 1, "A1:AAAA1", "column 18,279 (AAAA)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        TEnhListView wide;
        wide.BeginUpdate();
        for (int col = 0; col < c.cols; ++col) wide.Columns.Add("c", 10);
        for (int r = 0; r < c.rows; ++r) {
            TListItem *item = wide.Items.Add();
            item->SetCaption("first");
            for (int col = 1; col < c.cols; ++col) item->SubItems.Add("v");
        }
        wide.EndUpdate();
        const size_t logged = excel.log().size();
        const long mb = memorypeak::peakGrowthMb([&] {
            try {
                wide.SaveToXLS(dir.file("wide.xlsx"));
                ADD_FAILURE() << "no error";
            } catch (const EOleException &e) {
                EXPECT_EQ(e.Message, std::string("The range ") + c.address + " does not fit on a sheet: it reaches " +
                                         c.reach + ", and a sheet has 1,048,576 rows and 16,384 columns.");
            }
        });
        // The 1,048,640 cells of the widest list would take over 40 MB.
        EXPECT_LT(mb, 16);
        const std::vector<std::string> expected = {"WorkBooks()", "Add()", "WorkSheets()", "Add()",
                                                   std::string("get Range(\"") + c.address + "\")", "Quit()"};
        EXPECT_EQ(std::vector<std::string>(excel.log().begin() + long(logged), excel.log().end()), expected);
        EXPECT_FALSE(testutil::fileExists(dir.file("wide.xlsx")));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    // A list as wide as a sheet fits; its last column is XFD.
    TEnhListView widest;
    widest.BeginUpdate();
    for (int c = 0; c < 16384; ++c) widest.Columns.Add("c", 10);
    TListItem *item = widest.Items.Add();
    item->SetCaption("first");
    for (int c = 1; c < 16384; ++c) item->SubItems.Add("v");
    widest.EndUpdate();
    widest.SaveToXLS(dir.file("widest.xlsx"));
    const QJsonObject got = read("dims", dir.file("widest.xlsx"));
    EXPECT_EQ(got["dimensions"].toString(), "A1:XFD1");
}

// Texts that look like the file format's own escapes ("_x0041_" is how the
// format writes an "A"), control characters and every byte of the code
// page: written to the spreadsheet and read back, by our own import and by
// openpyxl, each is the text written. openpyxl departs from the format in
// two ways, and reads those texts as the file holds them: it decodes no
// escape but that of the underscore ("_x005F_"), and that one also where it
// repeats ("_x005F_x005F_" gives "_", not "_x005F_"); XML carries no
// control character but tab and line feed, so the others can only be
// escaped.
TEST(ListExportXls, TextsReadBackAsWritten)
{
    struct Case {
        std::string text;
        const char *openpyxl = nullptr;  // what openpyxl reads where it is not the text
    };
    const Case cases[] = {
        {"_x0041_"}, {"_X0041_"}, {"_x004_"}, {"a_x00e9_b_x00E9_c"}, {"__x0041__"}, {"_x0041"}, {"x0041_"}, {"_x_"},
        {"_xGHIJ_"}, {"_x0041_x0042_"}, {"_x_x0041_"}, {"_x00410_"}, {"tab\there"}, {"line\nfeed"},
        {"\x81\x8D\x8F\x90\x9D"}, {"Caf\xE9 \x80 \x9F\xFF"}, {"\x7F"},
        {"_x005F_", "_"},
        {"_x005F_x0041_", "_x0041_"},
        {"cr\rlf\r\n", "cr_x000D_lf_x000D_\n"},
        {"\x01\x07\x08\x0B\x0C\x1B\x1F|", "_x0001__x0007__x0008__x000B__x000C__x001B__x001F_|"},
        {"_x0001_\x01", "_x0001__x0001_"},
    };
    TempDir dir;
    std::vector<Row> rows;
    for (const Case &c : cases) rows.push_back({c.text, {"=" + c.text}});
    auto list = catalogueList(rows);
    const std::string file = dir.file("round.xlsx");
    list->SaveToXLS(file);

    TEnhListView back;
    back.LoadFromXLS(file);
    ASSERT_EQ(back.Items.Count(), int(std::size(cases)));
    const QJsonArray values = read("xlsx", file)["values"].toArray();
    ASSERT_EQ(values.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(back.Items[int(i)]->Caption(), c.text);
        EXPECT_EQ(back.Items[int(i)]->SubItems[0], "=" + c.text);
        const QJsonArray row = values[qsizetype(i)].toArray();
        EXPECT_EQ(row[0].toString(), u(c.openpyxl ? c.openpyxl : c.text));
        EXPECT_EQ(row[1].toString(), u("=" + std::string(c.openpyxl ? c.openpyxl : c.text)));
    }
}

// The stored form at the level of Unicode text: whatever a text holds,
// characters beyond the basic plane and lone halves of them included, the
// reader gives back what the writer was handed; a real escape still reads
// as its character.
TEST(XlsxText, StoredFormReadsBackAsWritten)
{
    const QString texts[] = {
        QString::fromUtf8("\U0001F600 _x0041_ \U00010348"), QStringLiteral("_x005F_x0041_"),
        QString(QChar(0xD83D)) + "_x0041_" + QChar(0xDE00), QString(QChar(0xDE00)) + QChar(0xD83D),
        QString(QChar(0xFFFE)) + QChar(0xFFFF), QStringLiteral("a\u0000b"), QString(),
        // An escape's start before a character that is itself written as an
        // escape, which begins with an underscore.
        QStringLiteral("_xABCD\u0001"), QStringLiteral("_x0041\r_x0041_"), QString("_x0041") + QChar(0xDE00),
    };
    for (const QString &t : texts) {
        SCOPED_TRACE(t.toStdString());
        const QString stored = xlsx::StoredText(t);
        EXPECT_EQ(xlsx::ShownText(stored), t);
        // What is stored is text XML can carry.
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const char16_t c = stored[i].unicode();
            EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n') << int(c);
            if (stored[i].isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < stored.size() && stored[i + 1].isLowSurrogate());
            }
        }
    }
    EXPECT_EQ(xlsx::StoredText(QStringLiteral("_x0041_")), QStringLiteral("_x005F_x0041_"));
    EXPECT_EQ(xlsx::StoredText(QString::fromUtf8("\U0001F600\r")), QString::fromUtf8("\U0001F600_x000D_"));
    EXPECT_EQ(xlsx::ShownText(QStringLiteral("_x0041__xd83d__xDE00_")), QString::fromUtf8("A\U0001F600"));
    EXPECT_EQ(xlsx::ShownText(QStringLiteral("_X0041_ _x004_ _x+041_ _x 041_")), QStringLiteral("_X0041_ _x004_ _x+041_ _x 041_"));
}

// A workbook of another writer: characters beyond the basic plane and texts
// like the escapes, as openpyxl writes them, read as one character each
// (the catalogue's code page has none of them: each is one "?").
TEST(ListImportXls, TextsOfAnotherWriter)
{
    TempDir dir;
    const std::string file = dir.file("other.xlsx");
    writeWorkbook(dir, file, R"({"sheets": [{"title": "S", "cells": {"A1": "\ud83d\ude00 x \ud800\udf48", "A2": "Caf\u00e9 \u20ac",
                                  "A3": "_x005F_", "A4": "tab\tline\nend"}}]})");
    TEnhListView list;
    list.LoadFromXLS(file);
    EXPECT_EQ(rowsOf(list), (Rows{{"? x ?"}, {"Caf\xE9 \x80"}, {"_"}, {"tab\tline\nend"}}));
}

// A cell holds 32,767 characters: a text of that length is written whole, a
// longer one is refused naming the cell and the numbers, and no file is made.
TEST(ListExportXls, ATextLongerThanACellHoldsIsRefused)
{
    TempDir dir;
    auto list = catalogueList({{"a", {std::string(32767, 'y')}}, {"b", {"c", "d"}}});
    list->SaveToXLS(dir.file("fits.xlsx"));
    const QJsonObject got = read("rows", dir.file("fits.xlsx"));
    EXPECT_EQ(got["longest"].toInt(), 32767);
    EXPECT_EQ(got["rows"].toInt(), 2);

    list->Items[1]->SubItems.Add(std::string(32768, 'z'));
    try {
        list->SaveToXLS(dir.file("long.xlsx"));
        ADD_FAILURE() << "no error";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.Message, "The cell D2 of the sheet Sheet2 holds 32,768 characters, where a cell holds at most 32,767.");
    }
    EXPECT_FALSE(testutil::fileExists(dir.file("long.xlsx")));
}

namespace {

// A part of a zip file, or "" when it has none of that name.
std::string partOf(const std::string &file, const std::string &name)
{
    int e = 0;
    zip_t *za = zip_open(file.c_str(), ZIP_RDONLY, &e);
    if (!za) return std::string();
    std::string bytes;
    zip_stat_t st;
    if (zip_stat(za, name.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (zip_file_t *f = zip_fopen(za, name.c_str(), 0)) {
            bytes.resize(size_t(st.size));
            if (zip_fread(f, bytes.data(), st.size) != zip_int64_t(st.size)) bytes.clear();
            zip_fclose(f);
        }
    }
    zip_discard(za);
    return bytes;
}

// Replaces a part of a zip file.
bool replacePart(const std::string &file, const std::string &name, const std::string &bytes)
{
    int e = 0;
    zip_t *za = zip_open(file.c_str(), 0, &e);
    if (!za) return false;
    const zip_int64_t index = zip_name_locate(za, name.c_str(), 0);
    zip_source_t *src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    const bool ok = index >= 0 && src && zip_file_replace(za, zip_uint64_t(index), src, 0) == 0;
    if (!ok) {
        if (src) zip_source_free(src);
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The text from the first `from` on to the end of the first `to` after it
// taken out.
std::string without(const std::string &text, const std::string &from, const std::string &to)
{
    const size_t a = text.find(from);
    const size_t b = a == std::string::npos ? a : text.find(to, a);
    return b == std::string::npos ? text : text.substr(0, a) + text.substr(b + to.size());
}

} // namespace

// The check a built workbook passes before it replaces anything: whole as
// written, also with white space after its end; a part cut anywhere, a row
// or a cell lost from within a sheet, a text lost from the table of shared
// strings, an archive cut, each found and named.
TEST(XlsxFile, ABuiltWorkbookIsWholeOnlyWithAllItHolds)
{
    TempDir dir;
    xlsx::Workbook wb;
    wb.Sheets.emplace_back();
    wb.Sheets[0].Name = "S";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) wb.Sheets[0].Write(r, c, ole::OleVariant("r" + std::to_string(r) + "c" + std::to_string(c)));
    const std::string built = dir.file("built.xlsx");
    std::string err;
    ASSERT_TRUE(xlsx::WriteXlsx(wb, built, err)) << err;
    const xlsx::WrittenCount written{3, 9};
    const std::string sheet = "xl/worksheets/sheet1.xml", texts = "xl/sharedStrings.xml", styles = "xl/styles.xml";
    const std::string sheetXml = partOf(built, sheet), textsXml = partOf(built, texts), stylesXml = partOf(built, styles);
    ASSERT_EQ(occurrences(sheetXml, "<row "), 3u);
    ASSERT_EQ(occurrences(textsXml, "<si>"), 9u);

    struct Case {
        const char *name;
        std::string part, bytes;  // the part replaced by bytes ("" for none)
        const char *what;         // "" for whole
        uint64_t partBytes;
    };
    const Case cases[] = {
        {"as written", "", "", "", 0},
        {"white space after the end", sheet, sheetXml + "\r\n \n", "", 0},
        {"the sheet cut", sheet, sheetXml.substr(0, 400), "its part xl/worksheets/sheet1.xml is incomplete", 400},
        {"the sheet cut in its declaration", sheet, sheetXml.substr(0, 20), "its part xl/worksheets/sheet1.xml is incomplete", 20},
        {"the sheet cut before the end of its end", sheet, sheetXml.substr(0, sheetXml.size() - 1),
         "its part xl/worksheets/sheet1.xml is incomplete", sheetXml.size() - 1},
        {"a row lost", sheet, without(sheetXml, "<row r=\"2\"", "</row>"), "its sheets hold 2 rows and 6 cells of the 3 and 9 written", 0},
        {"a cell lost", sheet, without(sheetXml, "<c r=\"B3\"", "</c>"), "its sheets hold 3 rows and 8 cells of the 3 and 9 written", 0},
        {"a text lost", texts, without(textsXml, "<si>", "</si>"), "its part xl/sharedStrings.xml is incomplete",
         textsXml.size() - (textsXml.find("</si>") + 5 - textsXml.find("<si>"))},
        {"the styles cut", styles, stylesXml.substr(0, stylesXml.size() / 2), "its part xl/styles.xml is incomplete",
         stylesXml.size() / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("variant.xlsx");
        testutil::writeFile(file, testutil::readFile(built));
        if (!c.part.empty()) {
            ASSERT_NE(c.bytes, partOf(built, c.part));
            ASSERT_TRUE(replacePart(file, c.part, c.bytes));
        }
        std::string what;
        uint64_t partBytes = 99;
        EXPECT_EQ(xlsx::BuiltWhole(file, written, what, partBytes), *c.what == 0);
        if (*c.what) {
            EXPECT_EQ(what, c.what);
            EXPECT_EQ(partBytes, c.partBytes);
        }
    }
    // The archive cut: its directory is gone.
    const std::string whole = testutil::readFile(built);
    testutil::writeFile(dir.file("cut.xlsx"), whole.substr(0, whole.size() / 2));
    std::string what;
    uint64_t partBytes = 99;
    EXPECT_FALSE(xlsx::BuiltWhole(dir.file("cut.xlsx"), written, what, partBytes));
    EXPECT_EQ(what, "its directory cannot be read");
    EXPECT_EQ(partBytes, 0u);
    // Counted against other numbers, the same file is short.
    EXPECT_FALSE(xlsx::BuiltWhole(built, xlsx::WrittenCount{3, 10}, what, partBytes));
    EXPECT_EQ(what, "its sheets hold 3 rows and 9 cells of the 3 and 10 written");
}

// Up to the 100,000 cells our own import reads, the texts go to the
// table of shared strings; one cell more and every cell is written within
// its row as it comes, so that the memory the writer takes stays flat
// however large the sheet (the table keeps every text in memory, some 240
// bytes a cell: 144 MB for the 600,000 cells below).
TEST(ListExportXls, TextsAreSharedUpToTheImportsCellsThenWrittenRowByRowInFlatMemory)
{
    TempDir dir;
    // A sheet of rows x 5 distinct texts and extra cells in one more row.
    auto book = [](int rows, int extra) {
        xlsx::Workbook wb;
        wb.Sheets.emplace_back();
        wb.Sheets[0].Name = "S";
        xlsx::Block b;
        b.Rows = rows;
        b.Cols = 5;
        b.Values = ole::OleVariant::Array2D(0, rows, 0, 5);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 5; ++c) b.Values.At(r, c) = ole::OleVariant("t" + std::to_string(r * 5 + c));
        wb.Sheets[0].Write(std::move(b));
        for (int c = 0; c < extra; ++c) wb.Sheets[0].Write(rows, c, ole::OleVariant("extra" + std::to_string(c)));
        return wb;
    };
    struct Case {
        int rows, extra;
        bool shared;
    };
    for (const Case &c : {Case{20000, 0, true}, Case{19999, 5, true}, Case{20000, 1, false}}) {
        const int cells = c.rows * 5 + c.extra;
        SCOPED_TRACE(cells);
        const std::string file = dir.file("bound.xlsx");
        std::string err;
        ASSERT_TRUE(xlsx::WriteXlsx(book(c.rows, c.extra), file, err)) << err;
        const std::string sheet = partOf(file, "xl/worksheets/sheet1.xml");
        EXPECT_EQ(occurrences(sheet, "t=\"s\""), c.shared ? size_t(cells) : 0u);
        EXPECT_EQ(occurrences(sheet, "t=\"inlineStr\""), c.shared ? 0u : size_t(cells));
    }

    const xlsx::Workbook large = book(120000, 0);
    const std::string file = dir.file("large.xlsx");
    std::string err;
    bool written = false;
    const long mb = memorypeak::peakGrowthMb([&] { written = xlsx::WriteXlsx(large, file, err); });
    ASSERT_TRUE(written) << err;
    EXPECT_LT(mb, 40);
    const QJsonObject got = read("dims", file);
    EXPECT_EQ(got["dimensions"].toString(), "A1:E120000");
}

// Files a user may not write, as user "nobody" so that permissions apply:
// each export names the file and the system's reason, and the old file
// stays as it was.
TEST(ListExports, AFileTheUserMayNotWriteIsNamedWithTheReason)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    struct Export {
        const char *extension;
        void (TEnhListView::*save)(const std::string &);
    };
    const Export exports[] = {{".docx", &TEnhListView::SaveToDOC},
                              {".xlsx", &TEnhListView::SaveToXLS},
                              {".html", &TEnhListView::SaveToHTML},
                              {".csv", &TEnhListView::SaveToCSV}};
    std::string expected;
    for (const Export &x : exports) {
        const std::string file = dir.file(std::string("old") + x.extension);
        testutil::writeFile(file, std::string("old ") + x.extension);
        chmod(file.c_str(), 0444);
        expected += "Cannot create file " + file + ": Permission denied|";
    }
    testutil::openToAll(dir.path());
    const std::string said = testutil::runUnprivileged([&] {
        std::string r;
        for (const Export &x : exports) {
            try {
                (list.get()->*x.save)(dir.file(std::string("old") + x.extension));
                r += "written|";
            } catch (const std::exception &e) {
                r += testutil::shown(e.what()) + "|";
            }
        }
        return r;
    });
    EXPECT_EQ(said, expected);
    for (const Export &x : exports)
        EXPECT_EQ(testutil::readFile(dir.file(std::string("old") + x.extension)), std::string("old ") + x.extension);
}

// ---- writes the system refuses ------------------------------------------------------------------

namespace {

// A catalogue of n discs.
std::vector<Row> manyRows(int n)
{
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        char pid[20];
        std::snprintf(pid, sizeof pid, "%016X", 0x200000u + unsigned(i) * 7919u);
        rows.push_back({"Artist " + std::to_string(i),
                        {"Album number " + std::to_string(i * 37), std::to_string(1 + i % 20), pid,
                         std::to_string(30 + i % 40) + ":" + std::to_string(10 + i % 50)}});
    }
    return rows;
}

// The scratch folder's own six characters in a message, as "XXXXXX".
std::string scratchNamed(std::string text)
{
    const std::string prefix = officefiles::ScratchPrefix;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        text.replace(at + prefix.size(), std::min<size_t>(6, text.size() - at - prefix.size()), "XXXXXX");
    return text;
}

// What an export said: "written", or the message of its exception.
std::string exportSays(TEnhListView &list, void (TEnhListView::*save)(const std::string &), const std::string &file)
{
    try {
        (list.*save)(file);
        return "written";
    } catch (const std::exception &e) {
        return testutil::shown(e.what());
    }
}

// A file-size limit of the process (as "ulimit -f" sets it) while the
// object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit old_ {};
};

struct Save {
    const char *name, *extension;
    void (TEnhListView::*save)(const std::string &);
    int discs;
};
// The spreadsheet's two ways of writing (texts in the shared table; beyond
// 100,000 cells, row by row) and the document.
const Save kRefusedSaves[] = {
    {"workbook, texts shared", ".xlsx", &TEnhListView::SaveToXLS, 3001},
    {"workbook, row by row", ".xlsx", &TEnhListView::SaveToXLS, 30000},
    {"document", ".docx", &TEnhListView::SaveToDOC, 3001},
};

} // namespace

// A file-size limit below what the libraries' temporary files need (the
// workbook itself would fit in 64 KiB, its parts do not; the document is
// written straight into its zip file): each export is refused with the
// file's name and the system's reason, the old file stays byte for byte,
// and no scratch folder is left behind.
TEST(ListExports, AWriteBeyondTheFileSizeLimitKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    testutil::TmpdirOfItsOwn tmp;
    for (const Save &c : kRefusedSaves) {
        SCOPED_TRACE(c.name);
        auto list = catalogueList(manyRows(c.discs));
        const std::string file = dir.file(std::string("old") + c.extension);
        const std::string old = std::string("the old file\r\n") + c.name;
        testutil::writeFile(file, old);
        std::string said;
        {
            FileSizeLimit limit(c.extension == std::string(".docx") ? 16 * 1024 : 64 * 1024);
            said = exportSays(*list, c.save, file);
        }
        EXPECT_EQ(scratchNamed(said), "Cannot create file " + file + ": cannot write the temporary copy in " +
                                          tmp.dir.path() + "/mixdeck-office-XXXXXX: File too large");
        EXPECT_EQ(testutil::readFile(file), old);
        EXPECT_TRUE(tmp.Folders(officefiles::ScratchPrefix).empty());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

namespace {

// Runs fn(folder) in a child process that has a small file system of its
// own (16 KiB) mounted at folder, made afresh for each call of fn; returns
// what fn returned, "<skip> reason" where the system lets the child mount
// none, "<crashed>" when the child did not finish.
std::string withSmallFileSystem(const std::string &folder, const std::function<std::string(const std::function<bool()> &)> &fn)
{
    int fds[2];
    if (pipe(fds) != 0) return "<crashed>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string r;
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        bool ok = unshare(CLONE_NEWNS) == 0;
        if (!ok && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // Without the rights for it: as root of a namespace of its own.
            auto put = [](const char *file, const std::string &text) {
                const int fd = open(file, O_WRONLY | O_CLOEXEC);
                const bool done = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0) close(fd);
                return done;
            };
            ok = put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                 put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        ok = ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        bool mounted = false;
        const std::function<bool()> fresh = [&] {
            if (mounted) umount2(folder.c_str(), MNT_DETACH);
            mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") == 0;
            return mounted;
        };
        if (!ok || !fresh()) {
            r = std::string("<skip> no file system of its own can be mounted here: ") + std::strerror(errno);
        } else {
            try {
                r = fn(fresh);
            } catch (const std::exception &e) {
                r = std::string("<exception> ") + e.what();
            }
        }
        for (size_t off = 0; off < r.size();) {
            const ssize_t n = write(fds[1], r.data() + off, r.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<crashed>";
}

} // namespace

// A full disk, where the scratch folder is (the libraries' temporary files
// fail) and where the file goes (the copy into place fails): each export
// is refused with the system's reason, and the old file stays. The small
// file system is a tmpfs in a mount namespace of a child process.
TEST(ListExports, AFullDiskKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    const std::string small = dir.file("small"), roomy = dir.file("roomy");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(roomy.c_str(), 0700), 0);
    std::vector<std::unique_ptr<TEnhListView>> lists;
    for (const Save &c : kRefusedSaves) lists.push_back(catalogueList(manyRows(c.discs)));
    std::string expected;
    const std::string said = withSmallFileSystem(small, [&](const std::function<bool()> &fresh) {
        std::string r;
        for (size_t i = 0; i < std::size(kRefusedSaves); ++i) {
            const Save &c = kRefusedSaves[i];
            for (const bool tempFull : {true, false}) {
                if (!fresh()) return std::string("<remount failed>");
                const std::string file = (tempFull ? roomy : small) + "/old" + c.extension;
                const std::string old = std::string("the old file\r\n") + c.name;
                testutil::writeFile(file, old);
                setenv("TMPDIR", (tempFull ? small : roomy).c_str(), 1);
                r += c.name + std::string(tempFull ? ", temporary folder full: " : ", target full: ") +
                     scratchNamed(exportSays(*lists[i], c.save, file)) + (testutil::readFile(file) == old ? "" : " FILE CHANGED");
                for (const auto &e : std::filesystem::directory_iterator(tempFull ? small : roomy))
                    if (e.path().filename().string().rfind(officefiles::ScratchPrefix, 0) == 0) r += " LEFT " + e.path().string();
                r += "\n";
            }
        }
        return r;
    });
    if (said.rfind("<skip>", 0) == 0) GTEST_SKIP() << said;
    for (const Save &c : kRefusedSaves) {
        const std::string roomyFile = roomy + "/old" + c.extension, smallFile = small + "/old" + c.extension;
        expected += c.name + std::string(", temporary folder full: Cannot create file ") + roomyFile +
                    ": cannot write the temporary copy in " + small + "/mixdeck-office-XXXXXX: No space left on device\n";
        expected += c.name + std::string(", target full: Cannot create file ") + smallFile + ": No space left on device\n";
    }
    EXPECT_EQ(said, expected);
}

// ---- the servers' limits -----------------------------------------------------------------------

// The spreadsheet refuses only what an .xlsx sheet cannot hold; a written
// block may be of any size within it (the guard against a huge used block
// bounds reading it into an array only).
TEST(OfficeServers, ASheetRefusesOnlyWhatItCannotHold)
{
    TempDir dir;
    const ole::OleVariant app = ole::CreateOleObject("excel.application");
    const ole::OleVariant book = app.Call("WorkBooks").Call("Add");
    const ole::OleVariant sheet = book.Call("WorkSheets").Call("Add");
    const std::string limits = ", and a sheet has 1,048,576 rows and 16,384 columns.";
    struct Case {
        const char *address;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"A1:XFD1048576", ""},
        {"$XFD$1048576", ""},
        {"A1:D1048577", "The range A1:D1048577 does not fit on a sheet: it reaches row 1,048,577" + limits},
        {"XFE1", "The range XFE1 does not fit on a sheet: it reaches column 16,385 (XFE)" + limits},
        {"B2:ZZZ2000000",
         "The range B2:ZZZ2000000 does not fit on a sheet: it reaches row 2,000,000 and column 18,278 (ZZZ)" + limits},
        {"A0", "Method 'Range' of object '_Worksheet' failed"},
        {"A1:B99999999999", "Method 'Range' of object '_Worksheet' failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        try {
            sheet.Get("Range", {c.address});
            EXPECT_EQ(c.refusal, "");
        } catch (const EOleException &e) {
            EXPECT_EQ(e.Message, c.refusal);
        }
    }
    try {
        sheet.Get("Cells", {1048577, 1});
        ADD_FAILURE() << "no error";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.Message, "The range R1048577C1 does not fit on a sheet: it reaches row 1,048,577" + limits);
    }

    // 62,501 rows of 4 columns: more cells than an array read may take.
    const int rows = 62501;
    ole::OleVariant values = ole::OleVariant::Array2D(0, rows, 0, 4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) values.At(r, c) = ole::OleVariant("r" + std::to_string(r) + "c" + std::to_string(c));
    const ole::OleVariant block = sheet.Get("Range", {"A1:D62501"});
    block.Put("Value", values);
    EXPECT_EQ(sheet.Call("UsedRange").Call("Address").AsString(), "$A$1:$D$62501");
    EXPECT_EQ(sheet.Get("Range", {"D62501"}).Get("Value").AsString(), "r62500c3");
    try {
        block.Get("Value");
        ADD_FAILURE() << "a block of 250,004 cells was read";
    } catch (const EOleException &e) {
        EXPECT_EQ(e.Message, "Not enough storage is available to complete this operation.");
    }
    // The sheet kept the array as it was handed: changing ours afterwards
    // changes nothing there.
    values.At(0, 0) = ole::OleVariant("changed");
    EXPECT_EQ(sheet.Get("Range", {"A1"}).Get("Value").AsString(), "r0c0");
    const std::string file = dir.file("big.xlsx");
    book.Call("SaveAs", {file});
    app.Call("Quit");
    const QJsonObject got = read("dims", file);
    EXPECT_EQ(got["dimensions"].toString(), "A1:D62501");
    EXPECT_EQ(got["title"].toString(), "Sheet2");
}

// Blocks written over each other: what a later write covers is replaced,
// the rest of an earlier block stays; a block larger than its array gets
// #N/A beyond it; an empty value clears. The sheet reads and saves the same.
TEST(OfficeServers, BlocksWrittenOverEachOther)
{
    TempDir dir;
    const ole::OleVariant app = ole::CreateOleObject("excel.application");
    const ole::OleVariant book = app.Call("WorkBooks").Call("Add");
    const ole::OleVariant sheet = book.Call("WorkSheets").Call("Add");
    auto array = [](int rows, int cols, const std::string &prefix) {
        ole::OleVariant a = ole::OleVariant::Array2D(1, rows, 1, cols);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) a.At(r, c) = ole::OleVariant(prefix + std::to_string(r) + std::to_string(c));
        return a;
    };
    sheet.Get("Range", {"A1:C3"}).Put("Value", array(3, 3, "a"));
    sheet.Get("Range", {"B2"}).Put("Value", ole::OleVariant("x"));
    sheet.Get("Range", {"C1:D2"}).Put("Value", array(2, 2, "b"));
    sheet.Get("Range", {"A3:B3"}).Put("Value", ole::OleVariant());
    sheet.Get("Range", {"E5:F5"}).Put("Value", array(1, 1, "c"));
    sheet.Get("Range", {"F6:G7"}).Put("Value", array(2, 2, "d"));
    sheet.Get("Range", {"F6:G7"}).Put("Value", ole::OleVariant());  // written and cleared again

    const Rows want = {
        {"a11", "a12", "b11", "b12", "", ""},
        {"a21", "x", "b21", "b22", "", ""},
        {"", "", "a33", "", "", ""},
        {"", "", "", "", "", ""},
        {"", "", "", "", "c11", "#N/A"},
    };
    EXPECT_EQ(sheet.Call("UsedRange").Call("Address").AsString(), "$A$1:$F$5");
    const ole::OleVariant values = sheet.Get("Range", {"A1:F5"}).Get("Value");
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const ole::OleVariant &v = values.At(r + 1, c + 1);
            const std::string text = v.Type() == ole::VarType::Error ? "#N/A" : v.AsString();
            EXPECT_EQ(text, want[size_t(r)][size_t(c)]) << r << "," << c;
            if (text == "#N/A") {
                EXPECT_EQ(v.ErrorCode(), 2042);
            }
        }

    // In the file: the same cells (the error value as a blank cell).
    const std::string file = dir.file("layers.xlsx");
    book.Call("SaveAs", {file});
    app.Call("Quit");
    const QJsonArray saved = read("xlsx", file)["values"].toArray();
    ASSERT_EQ(saved.size(), 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const std::string &w = want[size_t(r)][size_t(c)];
            const QJsonValue v = saved[r].toArray()[c];
            if (w.empty() || w == "#N/A") EXPECT_TRUE(v.isNull()) << r << "," << c;
            else EXPECT_EQ(v.toString().toStdString(), w) << r << "," << c;
        }
}

// A document's table has no row or column limit of its own, and only the
// cells written to take memory.
TEST(OfficeServers, ADocumentTableHasNoRowOrColumnLimit)
{
    TempDir dir;
    const ole::OleVariant word = ole::CreateOleObject("word.application");
    const ole::OleVariant doc = word.Call("Documents").Call("Add");
    const ole::OleVariant range = doc.Call("Range", {ole::Named("start", 0), ole::Named("end", 0)});
    const long mb = memorypeak::peakGrowthMb([&] {
        const ole::OleVariant huge = doc.Call("Tables").Call(
            "Add", {ole::OleArg::Ref(range), ole::Named("numrows", INT32_MAX), ole::Named("numcolumns", 100000)});
        huge.Call("Cell", {ole::Named("row", INT32_MAX), ole::Named("column", 100000)}).Call("Range").Call("InsertAfter", {"last"});
        EXPECT_THROW(huge.Call("Cell", {ole::Named("row", 1), ole::Named("column", 100001)}), EOleException);
    });
    EXPECT_LT(mb, 20);

    // 33,000 rows and 70 columns, more than the word processor's own
    // tables take: saved whole.
    struct Case {
        int rows, cols;
    };
    for (const Case &c : {Case{33000, 1}, Case{2, 70}}) {
        SCOPED_TRACE(c.rows);
        const ole::OleVariant d = word.Call("Documents").Call("Add");
        const ole::OleVariant table = d.Call("Tables").Call(
            "Add", {ole::OleArg::Ref(d.Call("Range", {ole::Named("start", 0), ole::Named("end", 0)})),
                    ole::Named("numrows", c.rows), ole::Named("numcolumns", c.cols)});
        table.Call("Cell", {ole::Named("row", 1), ole::Named("column", 1)}).Call("Range").Call("InsertAfter", {"first"});
        table.Call("Cell", {ole::Named("row", c.rows), ole::Named("column", c.cols)})
            .Call("Range")
            .Call("InsertAfter", {"last"});
        const std::string file = dir.file("table.docx");
        d.Call("SaveAs", {file});
        const QJsonObject got = read("rows", file);
        EXPECT_EQ(got["rows"].toInt(), c.rows);
        EXPECT_EQ(got["cols"].toInt(), c.cols);
        EXPECT_EQ(got["first"].toArray()[0].toString(), "first");
        EXPECT_EQ(got["last"].toArray()[c.cols - 1].toString(), "last");
    }
    word.Call("Quit");
}

// ---- the spreadsheet: import -----------------------------------------------------------------------

TEST(ListImportXls, ReadsAWorkbookThatOpenpyxlWrote)
{
    TempDir dir;
    const std::string file = dir.file("in.xlsx");
    writeWorkbook(dir, file,
                  R"({"sheets": [{"title": "Other", "cells": {"A1": "ignored"}},
                                 {"title": "Discs", "cells": {"A1": "007", "B1": 12, "C1": 1.5,
                                  "A2": "Caf\u00e9", "B2": "#DIV/0!", "C2": true}}],
                      "active": 1})");
    ServerOverride excel("excel.application", ole::NewExcelApplication);
    TEnhListView list;
    list.Items.Add()->SetCaption("old row");
    list.LoadFromXLS(file);
    EXPECT_EQ(rowsOf(list), (Rows{{"007", "12", "1.5"}, {"Caf\xE9", "", "True"}}));
    EXPECT_EQ(list.Columns.Count(), 3);
    const std::vector<std::string> expected = {
        "WorkBooks()", "Open(" + q(file) + ")", "ActiveSheet()", "UsedRange()", "Address()",
        "get Range(\"A1:C2\")", "value()", "Close(SaveChanges:=False)", "Quit()",
    };
    EXPECT_EQ(excel.log(), expected);

    // Our own export comes back as it was.
    auto cat = catalogueList(sampleRows());
    cat->SaveToXLS(dir.file("cat.xlsx"));
    TEnhListView back;
    back.LoadFromXLS(dir.file("cat.xlsx"));
    EXPECT_EQ(back.Columns.Count(), 5);
    Rows want;
    for (const Row &r : sampleRows()) {
        std::vector<std::string> v{r.caption};
        v.insert(v.end(), r.subs.begin(), r.subs.end());
        v.resize(5);
        want.push_back(v);
    }
    EXPECT_EQ(rowsOf(back), want);
}

TEST(ListImportXls, UsedBlockAwayFromA1AndColumnCounts)
{
    TempDir dir;
    const std::string file = dir.file("b3.xlsx");
    writeWorkbook(dir, file, R"({"sheets": [{"title": "S", "cells": {"B3": "p", "C3": "q", "B4": "r", "C4": 7}}]})");
    ServerOverride excel("excel.application", ole::NewExcelApplication);

    TEnhListView empty;
    empty.LoadFromXLS(file);
    // The used block $B$3:$C$4 is read where it lies: two rows of two columns.
    EXPECT_EQ(rowsOf(empty), (Rows{{"p", "q"}, {"r", "7"}}));
    EXPECT_EQ(empty.Columns.Count(), 2);
    EXPECT_EQ(excel.log()[5], "get Range(\"B3:C4\")");

    TEnhListView wide;
    for (int c = 0; c < 5; ++c) wide.Columns.Add("c", 40);
    wide.LoadFromXLS(file);
    EXPECT_EQ(wide.Columns.Count(), 5);
    EXPECT_EQ(wide.Items.Count(), 2);

    // A single used cell.
    const std::string one = dir.file("one.xlsx");
    writeWorkbook(dir, one, R"({"sheets": [{"title": "S", "cells": {"A1": "alone"}}]})");
    TEnhListView single;
    single.LoadFromXLS(one);
    EXPECT_EQ(rowsOf(single), (Rows{{"alone"}}));
}

// ---- the automation layer itself -----------------------------------------------------------------------

TEST(OleAutomation, CreationMembersAndVariants)
{
    EXPECT_THROW(ole::CreateOleObject("no.such.server"), EOleSysError);
    try {
        ole::CreateOleObject("no.such.server");
    } catch (const EOleSysError &e) {
        EXPECT_EQ(e.Message, "Invalid class string");
    }
    const ole::OleVariant word = ole::CreateOleObject("Word.Application");  // identifiers ignore case
    ASSERT_TRUE(word.IsDispatch());
    try {
        word.Call("Frobnicate");
        ADD_FAILURE() << "no error";
    } catch (const EOleError &e) {
        EXPECT_EQ(e.Message, "Method 'Frobnicate' not supported by automation object");
    }
    const ole::OleVariant table = word.Call("documents").Call("add").Call("tables");
    EXPECT_EQ(table.Call("Count").AsInt(), 0);

    struct Case { ole::OleVariant v; const char *text; };
    const Case cases[] = {{ole::OleVariant(), ""}, {ole::OleVariant(12.0), "12"}, {ole::OleVariant(1.5), "1.5"},
                          {ole::OleVariant(true), "True"}, {ole::OleVariant(-3), "-3"}, {ole::OleVariant("x"), "x"}};
    for (const Case &c : cases) EXPECT_EQ(c.v.AsString(), c.text);
    ole::OleVariant a = ole::OleVariant::Array2D(1, 2, 1, 3);
    EXPECT_EQ(a.HighBound(1), 2);
    EXPECT_EQ(a.HighBound(2), 3);
    a.At(2, 3) = ole::OleVariant("z");
    EXPECT_EQ(a.At(2, 3).AsString(), "z");
    EXPECT_THROW(a.At(0, 1), EOleError);
    EXPECT_THROW(a.At(3, 1), EOleError);
    // An array is a value: a copy changes apart from the original.
    ole::OleVariant b = a;
    b.At(2, 3) = ole::OleVariant("copy");
    a.At(1, 1) = ole::OleVariant("first");
    EXPECT_EQ(a.At(2, 3).AsString(), "z");
    EXPECT_EQ(b.At(2, 3).AsString(), "copy");
    EXPECT_EQ(b.At(1, 1).AsString(), "");
    EXPECT_THROW(ole::OleVariant("abc").AsInt(), EOleError);
    EXPECT_THROW(ole::OleVariant::Error(2007).AsString(), EOleError);
}

TEST(ListImportXls, InlineAndRichStringsOfOtherProducers)
{
    TempDir dir;
    const std::string file = dir.file("inline.xlsx");
    ASSERT_TRUE(read("inlinexlsx", file)["ok"].toBool());
    TEnhListView list;
    list.LoadFromXLS(file);
    EXPECT_EQ(rowsOf(list), (Rows{{"0099", "Rich", " na\xEFve "}, {"3.25", "", "0099x"}}));
}
