// The list's text exports, read back by Python's own readers.
#include "ListExportPeer.h"

#include "common/TestUtil.h"
#include "controls/EnhListV.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/Rtl.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace exportpeer;
using testutil::TempDir;

namespace {

// Builds the cells an export should write for a row: the caption, then sub-items only while a
// column is left for them; with 5 columns a row with 6 sub-items keeps 4, and a row with 2 keeps
// both.
std::vector<std::string> cells(const Row &r, int columns)
{
    std::vector<std::string> v{r.caption};
    for (int j = 0; j < int(r.subs.size()) && j + 1 < columns; ++j) v.push_back(r.subs[size_t(j)]);
    return v;
}

// A folder nobody may write into (the write really fails, also for root).
std::string unwritableFile(const TempDir &dir) { return dir.file("no/such/folder/out.txt"); }

} // namespace

// ---- CSV ----------------------------------------------------------------------------------------

TEST(ListExportCsv, ReadBackByPythonCsv)
{
    // delimiter 0 is expected to behave like a comma; pyDelim tells the Python reader which
    // delimiter to use, with the name "tab" for the tab character.
    struct Case { char delimiter; bool header; const char *pyDelim; };
    const Case cases[] = {{0, true, ","}, {',', false, ","}, {';', true, ";"}, {'\t', true, "tab"}};
    for (const Case &c : cases) {
        TempDir dir;
        // Each case gets a fresh folder and a fresh list, so the files of different delimiters
        // never mix.
        auto list = catalogueList(sampleRows());
        list->Delimiter = c.delimiter;
        list->SaveHeader = c.header;
        const std::string file = dir.file("cat.csv");
        list->SaveToCSV(file);
        const QJsonObject got = read("csv", file, c.pyDelim);
        // The reader reports whether the lines end in CR LF; every case requires it.
        EXPECT_TRUE(got["crlf"].toBool());
        const QJsonArray rows = got["rows"].toArray();
        std::vector<Row> expected = sampleRows();
        // One line per sample row, plus one for the header when SaveHeader is set; on failure the
        // delimiter is printed as a number.
        ASSERT_EQ(rows.size(), qsizetype(expected.size() + (c.header ? 1 : 0))) << int(c.delimiter);
        int at = 0;
        if (c.header) {
            const QJsonArray h = rows[at++].toArray();
            // The header holds all five captions, the zero-width PIDS column included.
            ASSERT_EQ(h.size(), 5);
            EXPECT_EQ(h[0].toString(), "ARTIST NAME");
            EXPECT_EQ(h[3].toString(), "PIDS");  // the hidden column is data too
        }
        for (const Row &r : expected) {
            const QJsonArray got = rows[at++].toArray();
            // The expected cells drop sub-items that have no column, so a short row is compared as
            // short.
            const std::vector<std::string> want = cells(r, 5);
            ASSERT_EQ(got.size(), qsizetype(want.size()));
            for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[qsizetype(k)].toString(), u(want[k]));
        }
    }
}

TEST(ListExportCsv, BytesAsSpecifiedAndNothingForEmptyLists)
{
    TempDir dir;
    TEnhListView list;
    list.Columns.Add("A", 50);
    list.Columns.Add("B", 50);
    list.Columns.Add("C", 50);
    const std::string file = dir.file("x.csv");

    list.SaveToCSV(file);  // no rows: no file
    EXPECT_FALSE(testutil::fileExists(file));

    TListItem *x = list.Items.Add();
    x->SetCaption("x");
    // Row x carries three sub-items for three columns; the caption takes column A, so "w" has no
    // column and is left out.
    for (const char *s : {"y", "z", "w"}) x->SubItems.Add(s);
    list.Items.Add()->SetCaption("bare");
    TListItem *q = list.Items.Add();
    q->SetCaption("a,b");
    q->SubItems.Add("say \"hi\"");
    // With SaveHeader on, the expected bytes begin with the captions A, B and C.
    list.SaveHeader = true;
    list.SaveToCSV(file);
    // The third sub-item has no column; short rows stay short; only texts
    // holding the delimiter, a quote or a line break are quoted.
    EXPECT_EQ(testutil::readFile(file), "A,B,C\r\nx,y,z\r\nbare\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n");

    TEnhListView noColumns;
    noColumns.Items.Add()->SetCaption("r");
    // A list with rows but no columns writes no file either.
    noColumns.SaveToCSV(dir.file("none.csv"));
    EXPECT_FALSE(testutil::fileExists(dir.file("none.csv")));

    const std::string bad = unwritableFile(dir);
    try {
        // The missing folders make the create fail; the test expects EInOutError with a message
        // naming the file and the system's reason.
        list.SaveToCSV(bad);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError &e) {
        EXPECT_EQ(testutil::shown(e.Message), "Cannot create file " + bad + ": No such file or directory");
    }
}

// ---- HTML --------------------------------------------------------------------------------------

TEST(ListExportHtml, ReadBackByHtmlParser)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    // An empty caption in row 2 and an empty first sub-item in row 0 give the line-break
    // placeholders checked below.
    list->Items[2]->SetCaption("");
    list->Items[0]->SubItems.Put(0, "");
    // The header file uses bare LF and the footer CR LF; the expected output has CR LF after both,
    // so the lines of these files are written out with CR LF.
    testutil::writeFile(dir.file("head.htm"), "<html><body>\nHEADER TEXT\n");
    testutil::writeFile(dir.file("foot.htm"), "FOOTER TEXT\r\n</body></html>");
    list->HTMLSettings.HeaderFile = dir.file("head.htm");
    list->HTMLSettings.FooterFile = dir.file("foot.htm");
    list->HTMLSettings.BorderSize = 2;
    list->HTMLSettings.CellSpacing = 3;
    list->HTMLSettings.Width = 80;
    const std::string file = dir.file("cat.html");
    list->SaveToHTML(file);

    const std::string bytes = testutil::readFile(file);
    // 27 bytes are exactly the header file's two lines, each ending in CR LF.
    EXPECT_EQ(bytes.substr(0, 27), "<html><body>\r\nHEADER TEXT\r\n");
    EXPECT_NE(bytes.find("FOOTER TEXT\r\n</body></html>\r\n"), std::string::npos);

    const QJsonObject got = read("html", file);
    EXPECT_EQ(got["tables"].toInt(), 1);
    EXPECT_EQ(got["before"].toString(), "HEADER TEXT");
    EXPECT_EQ(got["after"].toString(), "FOOTER TEXT");
    const QJsonObject table = got["table"].toObject();
    EXPECT_EQ(table["border"].toString(), "2");
    EXPECT_EQ(table["cellspacing"].toString(), "3");
    // The Width setting is written as a percentage.
    EXPECT_EQ(table["width"].toString(), "80%");

    const QJsonArray rows = got["rows"].toArray();
    // Four rows: the header row and the three sample rows.
    ASSERT_EQ(rows.size(), 4);
    const QJsonArray header = rows[0].toArray();
    ASSERT_EQ(header.size(), 5);
    // The header background comes from a system colour through ColorToHTMLHex, so the test
    // computes the same value instead of expecting a fixed one.
    const std::string bg = "#" + TEnhListView::ColorToHTMLHex(GetSysColor(10));
    for (int c = 0; c < 5; ++c) {
        const QJsonObject h = header[c].toObject();
        EXPECT_EQ(h["text"].toString(), u(list->Columns[c]->Caption()));
        EXPECT_EQ(h["tags"].toArray()[0].toString(), "b");
        EXPECT_EQ(h["attrs"].toObject()["bgcolor"].toString(), QString::fromStdString(bg));
    }
    // Row 1: an empty sub-item is a line break without alignment; the centred
    // and right-aligned columns say so.
    const QJsonArray r1 = rows[1].toArray();
    ASSERT_EQ(r1.size(), 5);
    EXPECT_EQ(r1[0].toObject()["text"].toString(), u("Bj\xF6rk"));
    EXPECT_EQ(r1[1].toObject()["tags"].toArray()[0].toString(), "br");
    EXPECT_FALSE(r1[1].toObject()["attrs"].toObject().contains("align"));
    EXPECT_EQ(r1[2].toObject()["attrs"].toObject()["align"].toString(), "center");
    EXPECT_EQ(r1[3].toObject()["text"].toString(), "007");
    EXPECT_EQ(r1[4].toObject()["attrs"].toObject()["align"].toString(), "right");
    // The markup characters of a cell are written as references and read
    // back as the text.
    EXPECT_NE(bytes.find("<td nowrap>Tom &amp; Jerry &lt;live&gt;</td>"), std::string::npos);
    EXPECT_EQ(rows[2].toArray()[0].toObject()["text"].toString(), "Tom & Jerry <live>");
    EXPECT_EQ(rows[2].toArray()[1].toObject()["text"].toString(), u("Caf\xE9 \"Noir\""));
    // Row 3: empty caption as <br>, a missing sub-item as an empty cell.
    const QJsonArray r3 = rows[3].toArray();
    ASSERT_EQ(r3.size(), 5);
    EXPECT_EQ(r3[0].toObject()["tags"].toArray()[0].toString(), "br");
    EXPECT_EQ(r3[1].toObject()["text"].toString(), "Only title");
    EXPECT_EQ(r3[4].toObject()["tags"].toArray()[0].toString(), "br");
}

TEST(ListExportHtml, CellLinesByTheOwnersColoursAndStyles)
{
    // Each case switches colour and font output on or off; the owner handler makes "hot" bold and
    // red, and the "lonely" caption bold, italic and underlined on a brush of 0x00336699.
    struct Case { bool saveColor, saveFonts; const char *boldRedCell; };
    const Case cases[] = {
        {false, true, "<td nowrap><B>hot</B></td>"},
        {true, true, "<td nowrap><font color=\"#FF0000\"><B>hot</B></font></td>"},
        {true, false, "<td nowrap><font color=\"#FF0000\">hot</font></td>"},
        {false, false, "<td nowrap>hot</td>"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        TEnhListView list;
        list.Columns.Add("A", 50);
        list.Columns.Add("B", 50);
        list.Columns.Add("C", 50);
        TListItem *it = list.Items.Add();
        it->SetCaption("");
        it->SubItems.Add("hot");
        it->SubItems.Add("");
        list.Items.Add()->SetCaption("lonely");
        list.HTMLSettings.SaveColor = c.saveColor;
        list.HTMLSettings.SaveFonts = c.saveFonts;
        std::vector<std::string> seen;
        list.OnDrawItemProp = [&](TEnhListView *, int row, int sub, TOwnerDrawState, TColor &brush, TFontDesc &font,
                                  std::string text) {
            seen.push_back(std::to_string(row) + "/" + std::to_string(sub) + ":" + text);
            if (text == "hot") {
                font.Style = fsBold;
                font.Color = clRed;
            }
            if (text == "lonely") {
                brush = 0x00336699;
                font.Style = fsBold | fsItalic | fsUnderline;
            }
        };
        const std::string file = dir.file("t.html");
        list.SaveToHTML(file);
        const std::string bytes = testutil::readFile(file);
        // The cell line is searched with CR LF on both sides, so it must stand on a line of its
        // own.
        EXPECT_NE(bytes.find(std::string("\r\n") + c.boldRedCell + "\r\n"), std::string::npos) << bytes;
        // Empty caption and empty sub-item of a left-aligned column.
        EXPECT_NE(bytes.find("\r\n<td nowrap><br></td>\r\n"), std::string::npos);
        // The empty caption gives a lower-case br and the empty sub-item of column C an upper-case
        // BR.
        EXPECT_NE(bytes.find("\r\n<td nowrap><BR></td>\r\n"), std::string::npos);
        // The row without sub-items has its caption cell only.
        const std::string lonely = c.saveColor ? "<td nowrap BGCOLOR=\"#996633\">" : "<td nowrap>";
        const std::string styled = c.saveFonts ? "<B><I><U>lonely</U></I></B>" : "lonely";
        EXPECT_NE(bytes.find("<tr>\r\n" + lonely + styled + "</td>\r\n</tr>\r\n"), std::string::npos) << bytes;
        // The file ends with the table close and a paragraph tag: "</table><p>" and CR LF make 13
        // bytes.
        EXPECT_EQ(bytes.substr(bytes.size() - 13), "</table><p>\r\n");
        // The owner sees the caption as stored and the prepared sub-item text.
        EXPECT_EQ(seen, (std::vector<std::string>{"0/-1:", "0/0:hot", "0/1:", "1/-1:lonely"}));
    }
}

TEST(ListExportHtml, LinksPrefixSuffixAndRichText)
{
    struct Case { bool show, full; const char *text, *expected; };
    const Case cases[] = {
        {false, false, "ftp://host/f", "ftp://host/f"},
        {true, false, "ftp://host/f", "<A HREF=\"ftp://host/f\">host/f</A>"},
        {true, true, "ftp://host/f", "<A HREF=\"ftp://host/f\">ftp://host/f</A>"},
        {true, false, "mailto:me@x.org", "<A HREF=\"mailto:me@x.org\">me@x.org</A>"},
        {true, false, "http://a/?x=1&y=\"2\"", "<A HREF=\"http://a/?x=1&amp;y=&quot;2&quot;\">a/?x=1&amp;y=&quot;2&quot;</A>"},
        // The address is quoted: a blank in it starts no attribute.
        {true, true, "http://a onmouseover=alert(1)", "<A HREF=\"http://a onmouseover=alert(1)\">http://a onmouseover=alert(1)</A>"},
        // Addresses a browser would run as script are no links.
        {true, false, "javascript:alert(1)//://", "javascript:alert(1)//://"},
        {true, false, " Java\tScript:alert(1)//http://x", " Java\tScript:alert(1)//http://x"},
        {true, false, "data:text/html,x://", "data:text/html,x://"},
        {true, false, "<b>x</b> http://a", "&lt;b&gt;x&lt;/b&gt; http://a"},
        {false, false, "<b>x</b> & 'y'", "&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;"},
        {true, false, "plain", "plain"},
    };
    for (const Case &c : cases) {
        TEnhListView list;
        list.URLShow = c.show;
        list.URLFull = c.full;
        // Both the address and the shown text are expected escaped, & as &amp; and the double
        // quote as &quot;; a javascript or data address, even with a leading blank, a tab or mixed
        // case, gives no link, and markup in the cell text is escaped.
        EXPECT_EQ(list.WrapURLAsAnchor(c.text), c.expected) << c.text;
    }
    // ColorToHTMLHex writes the three low bytes from lowest to highest: 0x00336699 gives 996633,
    // and the top byte of 0xFF0000FF is dropped, giving FF0000.
    EXPECT_EQ(TEnhListView::ColorToHTMLHex(0x00336699), "996633");
    EXPECT_EQ(TEnhListView::ColorToHTMLHex(0xFF0000FF), "FF0000");

    TempDir dir;
    TEnhListView list;
    list.Columns.Add("A", 50);
    list.Columns.Add("B", 50);
    TListItem *it = list.Items.Add();
    // An RTF caption is expected as plain text: the font table and control words drop out, and the
    // hex escape for f6 becomes the single byte F6.
    it->SetCaption("{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 Hello \\b W\\'f6rld\\b0}");
    it->SubItems.Add("http://example.org/");
    list.URLShow = true;
    list.HTMLSettings.PrefixTag = "<div>";
    list.HTMLSettings.SuffixTag = "</div>";
    list.HTMLSettings.HeaderFile = dir.file("missing.htm");  // skipped without a message
    const std::string file = dir.file("r.html");
    list.SaveToHTML(file);
    const std::string bytes = testutil::readFile(file);
    // PrefixTag opens the file, before the table, and SuffixTag follows the closing "</table><p>".
    EXPECT_EQ(bytes.substr(0, 7), "<div>\r\n");
    EXPECT_NE(bytes.find("<td nowrap>Hello W\xF6rld</td>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<A HREF=\"http://example.org/\">example.org/</A>"), std::string::npos);
    EXPECT_NE(bytes.find("</table><p>\r\n</div>\r\n"), std::string::npos);
}

// Texts from the online database are data, whatever they hold: the page
// shows each as it stands in the catalogue, and holds only the elements the
// export makes (none from a text, so nothing of a text runs).
TEST(ListExportHtml, TextsShowAsWrittenAndRunNothing)
{
    const std::vector<std::string> texts = {
        "<script>alert(1)</script>", "<Live>", "a & b", "&amp;", "\"q\"", "'s'", "<img src=x onerror=alert(1)>",
        "</td></tr></table><b>out</b>", "&lt;&#60;&#x3C;", "<!-- c -->", "]]><![CDATA[", "http://x/?a=<b>&c=\"d\"",
        "mailto:\"x\"@y.org", "javascript:alert(1)//https://x", "Caf\xE9 \x84quoted\x93",
    };
    struct Case { bool urlShow, saveColor, saveFonts; };
    for (const Case &c : {Case{false, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(c.urlShow);
        TempDir dir;
        std::vector<Row> rows;
        // Each text goes in both the caption and the first sub-item, so it passes through the
        // caption path and the sub-item path of the export.
        for (const std::string &t : texts) rows.push_back({t, {t, "1"}});
        auto list = catalogueList(rows);
        // A column caption with markup checks that header captions are escaped as well.
        list->Columns[4]->SetCaption("<i>LENGTH</i> & \"more\"");
        list->URLShow = c.urlShow;
        list->URLFull = true;
        list->HTMLSettings.SaveColor = c.saveColor;
        list->HTMLSettings.SaveFonts = c.saveFonts;
        // Every cell is drawn bold and red, so with SaveColor and SaveFonts on each text also
        // passes through the font and colour wrappers.
        list->OnDrawItemProp = [](TEnhListView *, int, int, TOwnerDrawState, TColor &, TFontDesc &font, std::string) {
            font.Style = fsBold;
            font.Color = clRed;
        };
        const std::string file = dir.file("t.html");
        list->SaveToHTML(file);
        const QJsonObject got = read("html", file);
        const QJsonArray page = got["rows"].toArray();
        // The page has one row per text plus the header row; any element opened by a text would
        // break this count or the five cells per row.
        ASSERT_EQ(page.size(), qsizetype(texts.size() + 1));
        EXPECT_EQ(page[0].toArray()[4].toObject()["text"].toString(), "<i>LENGTH</i> & \"more\"");
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            const QJsonArray cells = page[qsizetype(i + 1)].toArray();
            ASSERT_EQ(cells.size(), 5);
            for (int col : {0, 1}) EXPECT_EQ(cells[col].toObject()["text"].toString(), u(texts[i]));
        }
        // Every element of the page is one the export makes; a link only
        // for an address that runs nothing.
        std::set<QString> made = {"table border cellspacing width", "tr", "td nowrap", "td nowrap align", "b", "br", "p"};
        // made lists the elements the page may hold, each as its tag name followed by its
        // attribute names, starting with those every export writes.
        if (c.saveColor) {
            made.insert("td nowrap bgcolor");
            made.insert("font color");
        }
        if (c.saveFonts) made.insert("b");
        if (c.urlShow) made.insert("a href");
        std::set<QString> links;
        // The reader reports every element it met; an element missing from made would have come
        // from a text.
        for (const QJsonValue &e : got["elements"].toArray()) EXPECT_TRUE(made.count(e.toString())) << e.toString().toStdString();
        for (const QJsonValue &r : page)
            for (const QJsonValue &cell : r.toArray())
                for (const QJsonValue &tag : cell.toObject()["tags"].toArray())
                    if (tag.toString().startsWith("a ")) links.insert(tag.toString());
        // Only the two addresses with an ordinary scheme become links, with their markup kept as
        // text in the address; the javascript one does not, although it holds https.
        const std::set<QString> wantLinks =
            c.urlShow ? std::set<QString>{"a href=http://x/?a=<b>&c=\"d\"", "a href=mailto:\"x\"@y.org"} : std::set<QString>{};
        EXPECT_EQ(links, wantLinks);
    }
}

TEST(ListExportHtml, FailuresAndEmptyLists)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    const std::string bad = unwritableFile(dir);
    try {
        // The HTML export reports a failed create as EEnhListViewError, unlike the CSV export's
        // EInOutError, with the same message.
        list->SaveToHTML(bad);
        ADD_FAILURE() << "no error";
    } catch (const EEnhListViewError &e) {
        EXPECT_EQ(testutil::shown(e.Message), "Cannot create file " + bad + ": No such file or directory");
    }
    auto empty = catalogueList({});
    // An empty list writes no HTML file.
    empty->SaveToHTML(dir.file("e.html"));
    EXPECT_FALSE(testutil::fileExists(dir.file("e.html")));
}

// ---- XML ---------------------------------------------------------------------------------------------

TEST(ListExportXml, ReadBackByElementTreeWithMarkupEscaped)
{
    TempDir dir;
    auto list = catalogueList(sampleRows());
    TStringList names;
    names.Add("artist");
    names.Add("title");
    const std::string file = dir.file("cat.xml");
    // Two names are given for five columns: the first two fields take them, the rest are named
    // FIELD with the column index, FIELD2 to FIELD4.
    list->SaveToXML(file, "catalogue", "disc", names);

    const QJsonObject got = read("xml", file);
    EXPECT_EQ(got["root"].toString(), "catalogue");
    const QJsonArray records = got["records"].toArray();
    const std::vector<Row> rows = sampleRows();
    ASSERT_EQ(records.size(), qsizetype(rows.size()));
    const char *tags[] = {"artist", "title", "FIELD2", "FIELD3", "FIELD4"};
    for (size_t i = 0; i < rows.size(); ++i) {
        const QJsonArray rec = records[qsizetype(i)].toArray();
        // Each record lists its own tag first, then one tag and text pair per column.
        ASSERT_EQ(rec.size(), 6);
        EXPECT_EQ(rec[0].toString(), "disc");
        for (int c = 0; c < 5; ++c) {
            const QJsonArray f = rec[c + 1].toArray();
            EXPECT_EQ(f[0].toString(), tags[c]);
            const std::string want = c == 0 ? rows[i].caption
                                            : (c - 1 < int(rows[i].subs.size()) ? rows[i].subs[size_t(c - 1)] : "");
            EXPECT_EQ(f[1].toString(), u(want)) << i << "," << c;
        }
    }
    const std::string bytes = testutil::readFile(file);
    // 60 bytes cover the declaration with its CR LF and the root start tag on its own line.
    EXPECT_EQ(bytes.substr(0, 60), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<catalogue>\r\n");
    EXPECT_NE(bytes.find("<artist>Tom &amp; Jerry &lt;live&gt;</artist>\r\n"), std::string::npos);
}

TEST(ListExportXml, EmptyListsAndFailures)
{
    TempDir dir;
    TStringList none;
    auto empty = catalogueList({});
    empty->SaveToXML(dir.file("e.xml"), "L", "R", none);
    // Unlike CSV and HTML, an empty list still gets a file: the declaration and an empty root
    // element.
    EXPECT_EQ(testutil::readFile(dir.file("e.xml")), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<L>\r\n</L>\r\n");

    TEnhListView noColumns;
    noColumns.Items.Add()->SetCaption("x");
    noColumns.SaveToXML(dir.file("n.xml"), "L", "R", none);
    // With no columns each row becomes a record element with no fields.
    EXPECT_EQ(testutil::readFile(dir.file("n.xml")), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<L>\r\n<R>\r\n</R>\r\n</L>\r\n");

    const std::string bad = unwritableFile(dir);
    try {
        empty->SaveToXML(bad, "L", "R", none);
        ADD_FAILURE() << "no error";
    } catch (const EEnhListViewError &e) {
        EXPECT_EQ(testutil::shown(e.Message), "Cannot create file " + bad + ": No such file or directory");
    }
}

// ---- fixed-width text -----------------------------------------------------------------------------

TEST(ListExportAscii, ColumnsAlignedAndContinuationLines)
{
    TempDir dir;
    TEnhListView list;
    list.Columns.Add("A", 50);
    list.Columns.Add("B", 50, taRightJustify);
    list.Columns.Add("C", 50, taCenter);
    auto add = [&](const char *a, const char *b, const char *c) {
        TListItem *it = list.Items.Add();
        it->SetCaption(a);
        it->SubItems.Add(b);
        it->SubItems.Add(c);
    };
    add("abc", "12", "x");
    add("d", "12345", "a\r\nb");
    const std::string file = dir.file("t.txt");
    // Each cell is padded to its column's width and followed by one blank; B is right-aligned, so
    // "12" in width 5 gets three blanks before it, and C centres with the extra blank on the left,
    // so "x" in width 4 is two blanks, x, one blank.
    list.SaveToAscii(file);
    // Widths 3, 5 and 4 ("a" CR LF "b" counts its line break).
    EXPECT_EQ(testutil::readFile(file), "abc    12   x  \r\n"
                                        "d   12345   a  \r\n"
                                        "            b  \r\n");
    // The export must leave no override cursor behind once it is done.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A second-column cell continuing below a first column of width 3.
    TEnhListView two;
    two.Columns.Add("A", 50);
    two.Columns.Add("B", 50);
    TListItem *it = two.Items.Add();
    it->SetCaption("xyz");
    it->SubItems.Add("a\r\nb");
    two.SaveToAscii(file);
    // "xyz" fills the width 3 of column A plus its blank, so the continuation line puts b after
    // four blanks.
    EXPECT_EQ(testutil::readFile(file), "xyz a    \r\n    b\r\n");

    // Cells longer than 255 characters keep their columns in line.
    TEnhListView wide;
    wide.Columns.Add("A", 50);
    wide.Columns.Add("B", 50);
    TListItem *w = wide.Items.Add();
    w->SetCaption(std::string(300, 'w'));
    w->SubItems.Add("end");
    wide.SaveToAscii(file);
    // The 300-character caption makes column A 300 wide, with no cut at 255, so "end" stays in
    // line after one blank.
    EXPECT_EQ(testutil::readFile(file), std::string(300, 'w') + " end \r\n");

    auto empty = catalogueList({});
    empty->SaveToAscii(file);
    // Unlike the CSV and HTML exports, an empty list still creates the file, with nothing in it.
    EXPECT_TRUE(testutil::fileExists(file));
    EXPECT_EQ(testutil::readFile(file), "");

    // A failed create throws EInOutError, and the next check requires the cursor to be restored on
    // that path too.
    EXPECT_THROW(list.SaveToAscii(unwritableFile(dir)), EInOutError);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
