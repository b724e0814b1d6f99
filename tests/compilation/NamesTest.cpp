// File names as the file system holds them: the compilation label shows the
// whole name of the file saved or loaded, split from its folder at "/"
// only (a backslash is a byte of the name, and under BIG5 or GB18030 the
// second byte of many letters).
#include "MainFixture.h"

#include "common/ChildLocale.h"
#include "platform/Cp1252.h"

#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <string>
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
