#pragma once
// Extraction of cabinet archives.
#include <cstdint>
#include <functional>
#include <string>

// Extracts every file of the cabinet into Folder (the current folder when
// Folder is empty), each at its stored path: a stored folder part one level
// deep is created when missing, deeper missing folders are not. Every member
// is checked before anything is written: a stored name that is absolute,
// climbs out with "..", or would land outside Folder through a symbolic
// link, a member whose place holds anything but a regular file (a link, a
// device, a pipe, a folder), or members larger than Budget bytes in all
// refuse the whole cabinet. The members are extracted into staging folders
// and moved into place only when all of them are whole, each by a rename
// within one mount: a member's staging folder lies on its folder's mount, in
// StagingFolder, a folder that holds Folder (the program folder, which the
// program sweeps at its start), when that lies on the mount, else in Folder
// when it does, else in the mount's top folder below Folder. Before the
// first member moves every place is checked again: its folder made when
// missing, inside Folder, not reached through a link the walk refuses, on
// its staging folder's mount, and holding no more than a plain file at the
// member's name, which the writer's rule lets it replace (not another
// user's file in a shared sticky folder: the words name its owner) and the
// system would let it rename over; a place that fails refuses the cabinet,
// naming the member and why, and the folders made for it go again. A
// member that replaces a file keeps that file's permissions and group by
// the writer's rule (fileio::ModeTaken), never set-id bits; a new one gets
// a new file's, and takes a place found free only while it still is. Each
// member gets the stored DOS date and time as its last-write time (taken as
// they are, without a time-zone conversion).
// Returns 0 when every file was extracted, -1 on any failure; a refused or
// damaged cabinet writes nothing. Why (when given) gets the cause of a
// failure; a member that cannot be written names the system's reason (no
// space left, file too large, read-only file system). A refusal because the
// program folder was moved or replaced meanwhile is thrown
// (EProgramFolderLost), with everything the extraction held released.
// BeforeFirstMove (when given) is asked once every place passed its check,
// right before the first member moves: false refuses the cabinet there
// (Why gets what it set in its argument), with nothing placed.
int CabExtract(const std::string &Cabinet, const std::string &Folder, int64_t Budget = int64_t(1) << 31,
               std::string *Why = nullptr, const std::string &StagingFolder = std::string(),
               const std::function<bool(std::string &why)> &BeforeFirstMove = nullptr);

// The prefix of the staging folders an extraction makes (".cabinet-" and
// six letters or digits).
inline constexpr const char *CabStagingPrefix = ".cabinet-";

// Removes the staging folders that extractions left in Folder when they
// were killed (an extraction under way holds a lock on its own and keeps it).
// Every extraction does it where it stages first; the program does it in its
// folder at its start.
void CabSweepStaging(const std::string &Folder);

// True when the path names an existing folder.
bool CabFolderExists(const std::string &Path);
