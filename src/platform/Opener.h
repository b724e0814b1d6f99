#pragma once
// The desktop's opener (xdg-open), started by the program itself so that
// its answer is heard: it gets the address as its one argument (a list,
// never a command line split again), its standard streams go nowhere, and it
// runs in a session of its own, so that the program which it may become (a
// browser) neither ends with this one nor receives its terminal's signals.
//
// The program waits a short while for it (kAnswerMs), the windows painting
// meanwhile (the user's clicks and keys wait until after): an opener that
// ends in that time with a non-zero exit status did not open anything, and
// Run says why. One still running then (it became the browser, waits for
// one, or is still looking for one on a slow machine) goes on being watched
// without holding anything up: when it ends with a non-zero status within
// kListenMs of its start, the caller's late answer is told why, from the
// event loop; one that ends with 0, or later, says nothing. Every opener is
// reaped when it ends, whenever that is; nothing ends it, and the program's
// own end leaves it running (its watch simply goes with the application
// object).
//
// For the interface thread only.
#include <functional>
#include <string>
#include <vector>

namespace opener {

// The program the desktop opens addresses and files with.
inline constexpr const char *kDesktopOpener = "xdg-open";
// How long the program waits for the opener's answer, the user's input held.
// A failure that comes later is still said (kListenMs), so this wait only
// has to cover an opener that fails at once: the shorter it is, the sooner
// the windows take input again.
inline constexpr int kAnswerMs = 500;
// How long after its start the failure of an opener is still reported.
inline constexpr int kListenMs = 60000;

struct Result {
    bool Opened = false;
    // When not opened: why, to end the sentence "Could not open <name>: ".
    std::string Why;
};

// Told, on the interface thread, that an opener which was still running at
// the end of its answer time has failed after all.
using LateAnswer = std::function<void(const Result &)>;

// Starts program (looked up in PATH when it has no '/') with args after its
// name and waits up to the answer time for its answer. When it is still
// running then, the result says opened, and late (when given) is called if
// it fails before kListenMs are over.
Result Run(const std::string &program, const std::vector<std::string> &args, LateAnswer late = {});

// For the tests only (no setting or variable reaches it): a shorter time to
// listen for late failures (0: kListenMs again).
void ListenTimeForTests(int ms);

// What an opener's ending says: an exit status of 0 (exited true) opened;
// any other, or a signal, tells why not. program names it.
Result Judge(const std::string &program, bool exited, int statusOrSignal);

// Openers started and not yet reaped.
int Watching();

} // namespace opener
