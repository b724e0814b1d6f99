#pragma once
// The fonts of a newcomer's machine: a font configuration that holds only the
// font files of the font packages scripts/deps installs for building and
// running the program (read from it), nothing of this machine's other fonts
// and no user's fonts, for a test that runs itself again in a child process
// under it.
#include "common/TestUtil.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace programtest {

// The font packages of the list of packages that building and running the
// program need in scripts/deps (not the test packages).
inline std::vector<std::string> DepsFontPackages()
{
    const std::string deps = testutil::readFile(testutil::sourcePath("scripts/deps"));
    const size_t start = deps.find("packages=(");
    const size_t end = start == std::string::npos ? start : deps.find(')', start);
    std::vector<std::string> out;
    if (end == std::string::npos)
        return out;
    const QString list = QString::fromStdString(deps.substr(start, end - start));
    auto it = QRegularExpression(QStringLiteral("(?<![\\w-])fonts-[a-z0-9.+-]+")).globalMatch(list);
    while (it.hasNext())
        out.push_back(it.next().captured().toStdString());
    return out;
}

// What a command printed, or nothing when it failed.
inline std::optional<std::string> Output(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().toStdString();
}

// A font configuration that holds the font files of those packages and
// nothing else, in a folder of its own (with the cache and an empty home
// for the child process).
struct NewcomersFonts {
    NewcomersFonts()
    {
        for (const char *sub : {"fonts", "cache", "home"})
            mkdir(dir.file(sub).c_str(), 0700);
        packages = DepsFontPackages();
        if (packages.empty())
            why = "scripts/deps names no font package";
        for (const std::string &package : packages) {
            const auto files = Output(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), QString::fromStdString(package)});
            if (!files) {
                why = package + ", which scripts/deps installs, is not installed here: run scripts/deps";
                return;
            }
            for (const QString &file : QString::fromStdString(*files).split(u'\n')) {
                static const QRegularExpression font(QStringLiteral("\\.(ttf|otf|ttc|pfb|pfa|pcf|pcf\\.gz)$"),
                                                     QRegularExpression::CaseInsensitiveOption);
                struct stat st;
                if (!font.match(file).hasMatch() || stat(file.toLocal8Bit().constData(), &st) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                // Under their own names, a folder for each package, as
                // the packages lay them out.
                const std::string folder = dir.file("fonts/" + package);
                mkdir(folder.c_str(), 0700);
                const std::string target = folder + "/" + file.section(u'/', -1).toStdString();
                if (symlink(file.toLocal8Bit().constData(), target.c_str()) == 0)
                    ++count;
            }
        }
        testutil::writeFile(dir.file("fonts.conf"),
                            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                            "<fontconfig>\n  <dir>" + dir.file("fonts") + "</dir>\n  <cachedir>" + dir.file("cache") +
                                "</cachedir>\n  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                                "</fontconfig>\n");
    }
    testutil::TempDir dir;
    std::vector<std::string> packages;
    int count = 0;
    std::string why;
};

// The variable that tells the child where the packages' fonts are.
inline const char *const kFontsVariable = "MIXDECK_FIT_FONTS";

// The environment of a child process under those fonts: the configuration,
// an empty home, and kFontsVariable naming the font folder.
inline QProcessEnvironment NewcomersEnvironment(const NewcomersFonts &fonts)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), QString::fromStdString(fonts.dir.file("fonts.conf")));
    for (const char *v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(v), QString::fromStdString(fonts.dir.file("home")));
    env.insert(QString::fromLatin1(kFontsVariable), QString::fromStdString(fonts.dir.file("fonts")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace programtest
