// Text from outside never passes for the program's own words: a server's
// greeting and a catalogue value that hold the marks the program puts around
// a file name (SO, DLE escapes, SI) are shown as the code page's letters,
// never as a decoded name: no direction override, no line break, no line of
// their own. Through the real windows against the scripted database server.
#include "ui_Main.h"  // before the fixture, so this target generates it
#include "OnlinePeers.h"

#include "discdb/CDDB.h"
#include "platform/Cp1252.h"
#include "ui_AddCD.h"
#include "ui_CDDB.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <string>
#include <vector>

namespace {

// Marks as the program once made them: a right-to-left override, then an
// escaped line feed and a line of its own.
const std::string kForged = "\x0E\xE2\x80\xAE" "evil\x10JFORGED LINE\x0F";

// Each byte one letter of the code page.
QString codePage(const std::string &bytes)
{
    QString r;
    for (const unsigned char b : bytes)
        r += QChar(cp1252::ToUnicode(b));
    return r;
}

// What a place showed holds no override, no line break and no line that
// begins with the forged words.
void expectNoForgery(const QString &shown, const char *where)
{
    SCOPED_TRACE(where);
    EXPECT_FALSE(shown.contains(QChar(0x202E))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QChar(0x1B))) << shown.toStdString();
    for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029), QChar(0x85)})
        EXPECT_FALSE(shown.contains(c)) << shown.toStdString();
}

class OwnWords : public OnlinePeersFixture {};

} // namespace

// A cddbp greeting with the marks: the options window's Test Server log and
// the grabbing window's status line show its bytes as letters; over HTTP a
// message-of-the-day line with them likewise.
TEST_F(OwnWords, AServersGreetingIsShownAsItsLetters)
{
    const std::string greeting = "201 fake.example " + kForged + " v1.5";
    cddbpPeer->script(R"({"greeting": )" + discdbtest::jsonString(greeting) + "}");
    openOptions(peerOptions(false, "10"));
    QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
    const QString log = options->ui->ConnectionStat->toPlainText();
    ASSERT_TRUE(log.contains(codePage(greeting))) << log.toStdString();
    for (const QString &line : log.split(u'\n')) {
        expectNoForgery(line, "the Test Server log");
        EXPECT_FALSE(line.startsWith(QStringLiteral("FORGED LINE"))) << log.toStdString();
    }
    options->hide();

    // The grabbing window's status line, every text it showed.
    QStringList statuses;
    openGrabbing();
    QObject::connect(grab->ui->ConnStat, &QStatusBar::messageChanged,
                     [&statuses](const QString &s) { statuses.push_back(s); });
    getFromInternet();
    EXPECT_TRUE(statuses.contains(codePage(greeting))) << statuses.join(u'|').toStdString();
    for (const QString &s : statuses)
        expectNoForgery(s, "the grabbing window's status line");
    grab->hide();

    // An HTTP message of the day.
    scriptReply(true, "motd", "210 MOTD follows\r\nLast words " + kForged + "\r\n.\r\n");
    openOptions(peerOptions(true, "10"));
    QTest::mouseClick(options->ui->TestServerBtn, Qt::LeftButton);
    const QString httpLog = options->ui->ConnectionStat->toPlainText();
    ASSERT_TRUE(httpLog.contains(codePage("Last words " + kForged))) << httpLog.toStdString();
    for (const QString &line : httpLog.split(u'\n')) {
        expectNoForgery(line, "the HTTP Test Server log");
        EXPECT_FALSE(line.startsWith(QStringLiteral("FORGED LINE"))) << httpLog.toStdString();
    }
}

// Catalogue values with the marks: the CD selectors show their letters, one
// line each, and an escaped ESC stays two letters.
TEST_F(OwnWords, ACatalogueValueIsShownAsItsLetters)
{
    testutil::writeFile(dir.file("MIXDECK.ini"),
                        "[00000000000C3B2B]\r\nartist=Artist One\r\ntitle=Checks\x0E\x10JFORGED LINE\x0F\r\n"
                        "totaltracks=1\r\ntrack0=Intro\r\ntime0=01:00\r\n\r\n"
                        "[0000000000154E37]\r\nartist=\x0E\x10[31m" + kForged + "\r\ntitle=Second\r\n"
                        "totaltracks=1\r\ntrack0=T1\r\ntime0=10:00\r\n");
    shown();
    for (int pane = 1; pane <= 3; ++pane) {
        QComboBox *selector = form->CDSelect(pane);
        ASSERT_EQ(selector->count(), 2) << pane;
        bool checks = false;
        for (int i = 0; i < selector->count(); ++i) {
            const QString item = selector->itemText(i);
            expectNoForgery(item, "a CD selector");
            checks = checks || item.contains(codePage("Checks\x0E\x10JFORGED LINE\x0F"));
        }
        EXPECT_TRUE(checks) << pane;
    }
}
