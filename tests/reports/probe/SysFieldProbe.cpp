// Prints what a report's date and time fields show under each locale named
// on the command line ("language_Script_Territory", or "C").
//
// Every locale gets a process of its own that takes it as a user's session
// hands it over: in LANG, before the toolkit first asks for the system
// locale. Starting the program afresh for each of some six hundred locales
// would cost half a minute, so this process loads the libraries once and
// forks a copy per locale; it never touches a locale itself, so every copy
// meets the toolkit as a fresh start does. The caller passes an environment
// without LC_ALL and the other LC_ variables, so that LANG alone decides.
//
// One line per locale, fields separated by tabs: the name asked for, the
// system locale the toolkit took from LANG (language_Script_Territory),
// then at the fixed morning time the date field, the time field and the
// date-time field, then the time field at the fixed evening time.
#include "reports/Alrep.h"

#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString codes(const QLocale &l)
{
    return QLocale::languageToCode(l.language()) + u'_' + QLocale::scriptToCode(l.script()) + u'_' +
           QLocale::territoryToCode(l.territory());
}

QString field(TAlSysField &f, tAlSysDataType type, const QTime &time)
{
    Alrep::Now = [time] { return QDateTime(QDate(2026, 12, 12), time); };
    f.SetSysDataType(type);
    return f.PrintedText();
}

bool writeAll(const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// In the forked copy: the locale set, the fields printed.
[[noreturn]] void printUnder(const char *name)
{
    setenv("LANG", (std::string(name) + ".UTF-8").c_str(), 1);
    TAlReportForm form;
    TAlSysField *f = form.Add<TAlSysField>("Date");
    const QTime morning(7, 10, 51), evening(19, 10, 51);
    const QString line = QStringList{QString::fromLatin1(name), codes(QLocale::system()),
                                     field(*f, alr_Date, morning), field(*f, alr_Time, morning),
                                     field(*f, alr_DateTime, morning), field(*f, alr_Time, evening)}
                             .join(u'\t') +
                         u'\n';
    _exit(writeAll(line.toUtf8()) ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0)
            printUnder(argv[i]);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s: the copy for it failed\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
