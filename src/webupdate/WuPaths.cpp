/*
 * Checks names and paths against a folder, first as text and then against the file system.
 * CleanRelativeName and FoldPath both split on '/' with SplitParts and drop empty and "." parts;
 * the first refuses any "..", while the second pops one kept part for each. IsInside folds the
 * path, resolves its longest existing prefix with realpath, appends the rest as plain names, and
 * compares the result with the resolved folder. InFolder only joins text.
 */
#include "webupdate/WuPaths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace wupaths {

namespace {

// Every '/' ends a part, so a leading, trailing or doubled slash gives empty parts: "/a//b" gives
// "", "a", "", "b", and the empty string gives one empty part.
std::vector<std::string> SplitParts(const std::string &path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool RealPath(const std::string &path, std::string &out)
{
    // When realpath is given a buffer, that buffer must hold PATH_MAX bytes; a path that does not
    // exist makes it fail, and out is left unchanged.
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf))
        return false;
    out = buf;
    return true;
}

} // namespace

std::string Slashes(const std::string &path)
{
    std::string s = path;
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

bool CleanRelativeName(const std::string &name, std::string &clean)
{
    clean.clear();
    const std::string s = Slashes(name);
    if (s.empty() || s[0] == '/')
        return false;
    // A ':' as the second character marks a drive-letter name such as "C:x", which is refused even
    // without a slash.
    if (s.size() >= 2 && s[1] == ':')
        return false;
    std::string out;
    for (const std::string &part : SplitParts(s)) {
        // Control bytes are checked before empty and "." parts are skipped, so they are refused in
        // every part.
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F)
                return false;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        if (!out.empty())
            out += '/';
        out += part;
    }
    if (out.empty())
        return false;
    clean = out;
    return true;
}

bool FoldPath(const std::string &path, std::string &folded)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> stack;
    for (const std::string &part : SplitParts(path)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." with nothing to pop would climb above the start: "a/../.." fails, while
            // "a/../b" folds to "b".
            if (stack.empty())
                return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i > 0)
            out += '/';
        out += stack[i];
    }
    // A relative path that folds away completely becomes "."; an absolute one still gives "/".
    if (out.empty())
        out = ".";
    folded = out;
    return true;
}

bool IsInside(const std::string &folder, const std::string &path)
{
    std::string root;
    if (!RealPath(folder, root))
        return false;
    std::string folded;
    if (!FoldPath(path, folded))
        return false;
    // The nearest part of path that exists is resolved; what follows it are
    // plain names (FoldPath left no ".." in them).
    std::string existing = folded;
    std::string rest;
    // Walks up one part at a time until lstat finds something: for "/srv/app/new/x" where only
    // "/srv/app" exists, this ends with existing "/srv/app" and rest "new/x". lstat counts a
    // dangling link as existing; realpath then fails on it, and the result is false.
    while (true) {
        struct stat st;
        if (lstat(existing.c_str(), &st) == 0)
            break;
        const size_t slash = existing.rfind('/');
        // A relative path with no existing part is resolved against the current folder.
        if (slash == std::string::npos) {
            rest = existing + (rest.empty() ? "" : "/" + rest);
            existing = ".";
            break;
        }
        rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    std::string resolved;
    if (!RealPath(existing, resolved))
        return false;
    if (!rest.empty())
        resolved += (resolved == "/" ? "" : "/") + rest;
    // A root of "/" holds every resolved path.
    if (root == "/")
        return true;
    // Comparing with root plus '/' keeps "/srv/app2" from counting as inside "/srv/app".
    return resolved == root || resolved.compare(0, root.size() + 1, root + "/") == 0;
}

std::string InFolder(const std::string &folder, const std::string &name)
{
    const std::string path = Slashes(name);
    // A folder of "/" avoids a doubled slash; an empty name gives folder followed by "/".
    return !path.empty() && path[0] == '/' ? path : (folder == "/" ? "" : folder) + "/" + path;
}

} // namespace wupaths
