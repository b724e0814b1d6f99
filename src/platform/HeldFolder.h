#pragma once
// The program folder this process holds: its path, its identity and the
// further condition on writes into it.
#include "platform/Fd.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace fileio {
// The program folder this process holds (start-up names it once it has
// locked it), by its path and its identity. From then on nothing is written
// below that path unless the path still names that very folder: a folder
// moved, removed or replaced while the program runs gets no write, so a copy
// that took the new folder at the old path never sees this one's saves.
void HoldFolder(const std::string &folder, dev_t device, ino_t inode);
// The same with a descriptor of the folder the caller opened (a copy of it
// is kept).
void HoldFolder(const std::string &folder, int fd);
void ReleaseHeldFolder();
// The message for a write at path below the held folder's path that must
// not happen ("" when it may): it names the path and the folder and says
// what became of the folder, or gives the further condition's message
// (SetHeldFolderCondition).
std::string HeldFolderProblem(const std::string &path);
// The same for the folder alone: "" while it still stands at its path,
// whatever the further condition says.
std::string HeldFolderLostProblem(const std::string &path);
// Throws EProgramFolderLost with that message when there is one. Every
// writer of files and folders below the program folder calls it first.
void CheckHeldFolder(const std::string &path);
// A further condition on writes into the held program folder, asked at
// every check (where a write's walk ends inside the folder, and at its
// commit): a message refuses the write with EProgramFolderLost carrying
// it; "" lets it go on. Setting another one (nullptr to clear it) waits
// until no thread asks the old one, which is never asked again after.
void SetHeldFolderCondition(std::function<std::string()> condition);

// What the walk and the writer ask of the held folder.
struct HeldFolderNow {
    bool held = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    UniqueFd fd;   // a copy of its descriptor, when asked for and there is one
};
// The held folder as it is held at this moment.
HeldFolderNow HeldFolderState(bool withFd);
// Whether a folder of this identity is the held one.
bool IsHeldFolder(dev_t device, ino_t inode);
// The message for a write into the held folder, reached whatever way, that
// must not happen ("" while the folder still stands at its path and, with
// withCondition, the further condition lets it); shown names the write.
std::string HeldFolderInsideProblem(const std::string &shown, bool withCondition = true);
}
