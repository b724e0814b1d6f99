// File names as the file system holds them: the compilation label shows the
// whole name of the file saved or loaded, split from its folder at "/"
// only (a backslash is a byte of the name, and under BIG5 or GB18030 the
// second byte of many letters), and a cover picture is opened by the bytes
// of its path, whatever the locale makes of them as text.
#include "MainFixture.h"

#include "common/ChildLocale.h"
#include "common/InChild.h"
#include "compilation/ManageDB.h"
#include "platform/Cp1252.h"
#include "platform/SysUtils.h"

#include <QImage>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <langinfo.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Letters whose every second byte, in the locale's set, is the byte of "\"
// (許功蓋 in BIG5: B3 5C A5 5C BB 5C), and a word that ends in such a
// letter (深淺 in GB18030: C9 EE 9C 5C).
const std::vector<testutil::LocaleCase> &BackslashLetterLocales()
{
    static const std::vector<testutil::LocaleCase> cases = {
        {"zh_TW", "BIG5", "\u8A31\u529F\u84CB"},
        {"zh_CN", "GB18030", "\u6DF1\u6DFA"},
    };
    return cases;
}

// The locale the cover tests need: one whose character set is UTF-8, in
// which the byte FC alone is no letter.
const std::vector<testutil::LocaleCase> &Utf8Locale()
{
    static const std::vector<testutil::LocaleCase> cases = {{"C", "UTF-8", ""}};
    return cases;
}

bool LocaleIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

class CompilationLabel : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        std::filesystem::create_directories(dir.file("Compilations"));
        shown();
    }
    // The label as it reads, without the isolate marks around the name.
    QString label() { return testutil::words(ui().CompilationName->text()); }
    void save(const std::string &typed)
    {
        dialogs.AnswerPath(dir.file("Compilations/" + typed));
        // (Save is enabled by a change of the tape.)
        ui().SaveCompilationMenuItem->setEnabled(true);
        pickFromMenu({ui().TAPEManagerMenu}, ui().SaveCompilationMenuItem);
    }
    void load(const std::string &picked)
    {
        // A compilation that was loaded before is asked about first.
        if (form->CompilationLoaded)
            dialogs.AnswerButton(Dialogs::Button::Yes);
        dialogs.AnswerPath(dir.file("Compilations/" + picked));
        pickFromMenu({ui().TAPEManagerMenu}, ui().LoadCompilationMenuItem);
    }
    void expectNoBoxes()
    {
        for (const auto &b : dialogs.MessageBoxes())
            if (b.caption != "Warning")
                ADD_FAILURE() << "a box: " << b.ShownText();
        EXPECT_EQ(dialogs.UnscriptedCount(), 0);
        EXPECT_EQ(dialogs.PendingAnswers(), 0u);
    }
};

} // namespace

// A Linux name may hold a backslash: "AC\DC.cmp" loads, and the label says
// "AC\DC.cmp", not "DC.cmp"; saved as "AC\DC", the file written is
// "AC\DC.cmp" and the label says so.
TEST_F(CompilationLabel, ANameHoldingABackslashIsShownWhole)
{
    testutil::writeFile(dir.file("Compilations/AC\\DC.cmp"), "[INFOS]\r\ntapelength=90 min\r\n");
    load("AC\\DC.cmp");
    expectNoBoxes();
    EXPECT_EQ(label(), QStringLiteral("AC\\DC.cmp"));
    EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("90 min"));

    save("AC\\DC");
    expectNoBoxes();
    EXPECT_EQ(label(), QStringLiteral("AC\\DC.cmp"));
    EXPECT_NE(testutil::readFile(dir.file("Compilations/AC\\DC.cmp")).find("tapelength=90 min"), std::string::npos);
    EXPECT_FALSE(testutil::fileExists(dir.file("Compilations/AC\\DC")));
}

// Under zh_TW.BIG5 and zh_CN.GB18030, a compilation saved under a name whose
// letters end in the byte of "\" is written under that name, and the label
// shows the whole name, not ".cmp" or the letters after the last such
// byte; loaded again, the label shows it as well. "AC\DC.cmp" loads there
// too.
TEST_F(CompilationLabel, UnderBig5AndGb18030ASavedNameIsShownWhole)
{
    const testutil::LocaleCase *c = testutil::ChildLocale(BackslashLetterLocales());
    if (!c) {
        if (!testutil::RunUnderLocales(BackslashLetterLocales()))
            GTEST_SKIP() << "neither zh_TW.BIG5 nor zh_CN.GB18030 could be built here";
        return;
    }
    ASSERT_STREQ(nl_langinfo(CODESET), c->charset);
    const QString word = QString::fromUtf8(c->word);
    const std::string bytes = LocalBytes(word);
    ASSERT_EQ(LocalText(bytes), word);
    ASSERT_EQ(bytes.back(), '\\') << "the word's last byte is not the byte of a backslash";

    save(bytes);
    expectNoBoxes();
    EXPECT_EQ(label(), word + ".cmp");
    EXPECT_TRUE(testutil::fileExists(dir.file("Compilations/" + bytes + ".cmp"))) << "not written under its name";

    pickFromMenu({ui().TAPEManagerMenu}, ui().NewCompilationMenuItem);
    EXPECT_EQ(label(), QStringLiteral("None"));
    load(bytes + ".cmp");
    expectNoBoxes();
    EXPECT_EQ(label(), word + ".cmp");

    testutil::writeFile(dir.file("Compilations/AC\\DC.cmp"), "[INFOS]\r\ntapelength=60 min\r\n");
    load("AC\\DC.cmp");
    expectNoBoxes();
    EXPECT_EQ(label(), QStringLiteral("AC\\DC.cmp"));
    EXPECT_EQ(ui().TapeLen->currentText().trimmed(), QStringLiteral("60 min"));
}

// Under a UTF-8 locale a cover picture named M\xfcller (the Latin-1 byte FC,
// no letter of UTF-8) loads by its bytes, whatever its kind; the same
// picture under a plain name gives the same image.
TEST(CoverPictureNames, APictureNamedInBytesThatAreNoTextLoads)
{
    if (!testutil::ChildLocale(Utf8Locale()) && !LocaleIsUtf8()) {
        if (!testutil::RunUnderLocales(Utf8Locale()))
            GTEST_SKIP() << "C.UTF-8 is not there";
        return;
    }
    testutil::TempDir d;
    QImage picture(12, 9, QImage::Format_RGB32);
    picture.fill(qRgb(200, 30, 40));
    for (const char *kind : {"png", "bmp", "jpg"}) {
        SCOPED_TRACE(kind);
        const std::string plain = d.file(std::string("plain.") + kind);
        ASSERT_TRUE(picture.save(QString::fromStdString(plain), nullptr, 100));
        const std::string named = d.file(std::string("M\xfcller.") + kind);
        ASSERT_EQ(std::rename(plain.c_str(), named.c_str()), 0);
        QImage loaded;
        try {
            loaded = LoadPictureFile(named);
        } catch (const Exception &e) {
            ADD_FAILURE() << testutil::shown(e.Message);
            continue;
        }
        ASSERT_EQ(loaded.size(), QSize(12, 9));
        const QRgb p = loaded.pixel(6, 4);
        EXPECT_NEAR(qRed(p), 200, 8);
        EXPECT_NEAR(qGreen(p), 30, 8);
        EXPECT_NEAR(qBlue(p), 40, 8);
    }
}

// What is no picture file is refused before a byte of it is read, with
// the reason: a file larger than the budget (sparse here, so nothing of it
// is on disk), a named pipe without a writer (which never holds the
// loader: the check runs in a child that an alarm would end), a folder.
TEST(CoverPictureNames, WhatIsNoPictureFileIsRefusedBeforeItIsRead)
{
    testutil::TempDir d;
    const std::string big = d.file("big.png");
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(kMaxPictureFileBytes) + 1), 0);
        close(fd);
    }
    const std::string pipe = d.file("pipe.jpg");
    ASSERT_TRUE(testutil::makeNotAFile(testutil::NotAFile::Pipe, pipe));
    const std::string folder = d.file("folder.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {big, "big.png is larger than " + std::to_string(kMaxPictureFileBytes) + " bytes"},
        {pipe, "pipe.jpg is a named pipe, not a file"},
        {folder, "folder.png"},
        {d.file("missing.png"), "missing.png: No such file or directory"},
    };
    for (const Case &c : cases) {
        const std::string said = testutil::runInChild([&c] {
            alarm(30);
            try {
                LoadPictureFile(c.path);
            } catch (const EFOpenError &e) {
                return testutil::shown(e.Message);
            } catch (const Exception &e) {
                return "another error: " + e.Message;
            }
            return std::string("loaded");
        });
        EXPECT_EQ(said.rfind("Cannot open file " + c.path + "\n", 0), 0u) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
}
