#pragma once
// The running test once more in a child process of the test program, with
// another environment (a scale, a locale, a set of fonts): it must run and
// pass there.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace testutil {

// Leaves the leak checker out of a child run with env, in a build that has
// one (the parent's own check stays on): for a child whose libraries keep
// memory for good, such as the C library's locale folders or the X
// platform's message bus client.
inline void WithoutLeakCheck(QProcessEnvironment &env)
{
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
}

// Sets env for a child that shows its windows on the X server display
// (the toolkit's X platform, no Wayland), with the leak checker left out:
// the X platform's message bus client keeps a buffer for good.
inline void OnXServer(QProcessEnvironment &env, const std::string &display)
{
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    WithoutLeakCheck(env);
}

// Runs the current test again in a child with env; fails the test unless
// the child ran it and it passed. context is put before the child's output
// in the failure.
inline void RunThisTestAgain(const QProcessEnvironment &env, int timeoutMs, const std::string &context = "")
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                                      QString::fromUtf8(info->name()));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {filter});
    ASSERT_TRUE(child.waitForFinished(timeoutMs)) << context;
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << context << output;
    EXPECT_EQ(child.exitCode(), 0) << context << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << context << output;
}

} // namespace testutil
