#pragma once
// Waiting for what the desktop's openers a test started have to say: the
// boxes they bring (also long after ShellOpen has returned), their reaping,
// and a look at this process's children for one left a zombie.
#include "common/TestUtil.h"
#include "platform/Opener.h"
#include "platform/ScriptedDialogs.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testutil {

// Waits, the event loop running, until the dialogs have shown count
// message boxes or ms have passed; true when they have.
inline bool WaitForBoxes(const ScriptedDialogs &dialogs, size_t count, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (dialogs.MessageBoxes().size() < count && clock.elapsed() < ms)
        QTest::qWait(20);
    return dialogs.MessageBoxes().size() >= count;
}

// Waits, the event loop running, until every opener started has been reaped
// and what its end brought has been said; true when that came within ms.
inline bool WaitUntilReaped(int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (opener::Watching() > 0 && clock.elapsed() < ms)
        QTest::qWait(20);
    // A failure heard at the end is said from the event loop right after.
    QTest::qWait(50);
    return opener::Watching() == 0;
}

// The process ids of this process's children that have ended and not been
// reaped, from /proc.
inline std::vector<int> ZombieChildren()
{
    std::vector<int> zombies;
    const pid_t self = getpid();
    DIR *proc = opendir("/proc");
    if (!proc)
        return zombies;
    while (dirent *e = readdir(proc)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readFile("/proc/" + name + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const int parent = std::atoi(stat.c_str() + close + 4);
        if (state == 'Z' && parent == self)
            zombies.push_back(std::stoi(name));
    }
    closedir(proc);
    return zombies;
}

} // namespace testutil
