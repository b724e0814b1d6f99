#include "platform/AppPaths.h"
#include "platform/FileIO.h"
#include "platform/HookVariable.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace AppPaths {

namespace {

std::string CurrentFolder()
{
    std::vector<char> cwd(4096);
    while (!getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() >= (1u << 20))
            return std::string();
        cwd.resize(cwd.size() * 2);
    }
    return cwd.data();
}

// Where the folder at `path` really lies, when the walk that every write
// takes (fileio::OpenFolder) reaches it.
enum class Real {
    Found,     // its path, without links, is in `real`
    Missing,   // nothing to resolve: it is not there
    AsNamed,   // a link on the way is not followed, or the system does not
               // tell the folder's path: the path is left as named for the
               // walk that opens it
};

Real RealFolder(const std::string &path, std::string &real)
{
    fileio::FolderRef folder;
    try {
        if (!fileio::OpenFolder(path, folder))
            return Real::Missing;
    } catch (const EProgramFolderLost &) {
        return Real::AsNamed;
    }
    // The folder's own path, as the system names what the descriptor holds.
    std::vector<char> buf(PATH_MAX + 1);
    const std::string link = "/proc/self/fd/" + std::to_string(folder.Fd());
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size() || buf[0] != '/')
        return Real::AsNamed;
    real.assign(buf.data(), size_t(n));
    return Real::Found;
}

std::optional<std::string> &Fixed()
{
    static std::optional<std::string> fixed;
    return fixed;
}

std::string Compute()
{
    if (const char *home = HookVariable("MIXDECK_HOME"))
        return NormalPath(home);
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    // No /proc: the current folder is the best guess left.
    return NormalPath(slash == std::string::npos ? CurrentFolder() : exe.substr(0, slash));
}

} // namespace

std::string NormalPath(const std::string &path)
{
    if (path.empty())
        return std::string();
    // Without a current folder (it was removed) a relative path stays
    // relative: nothing else would name the same place.
    const std::string cwd = path[0] == '/' ? std::string() : CurrentFolder();
    const bool absolute = path[0] == '/' || !cwd.empty();
    const std::string whole = path[0] == '/' || cwd.empty() ? path : cwd + "/" + path;
    std::vector<std::string> parts;
    const auto joined = [&parts, absolute] {
        std::string out;
        for (const std::string &part : parts)
            out += (out.empty() && !absolute ? "" : "/") + part;
        return out;
    };
    bool asNamed = false;   // from here on every name stays as it is named
    size_t at = 0;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part != ".." || asNamed) {
            parts.push_back(part);
            continue;
        }
        // ".." climbs from where the path so far really leads: its links
        // are resolved first, by the rules every write keeps to. What does
        // not exist yet has no links; there the name before ".." simply
        // goes. A link those rules do not follow stays in the path, and
        // the rest with it, for the start to refuse.
        std::string resolved;
        const Real real = absolute ? RealFolder(joined(), resolved) : Real::Missing;
        if (real == Real::AsNamed) {
            asNamed = true;
            parts.push_back(part);
            continue;
        }
        if (real == Real::Found) {
            parts.clear();
            size_t from = 1;
            while (from < resolved.size()) {
                size_t slash = resolved.find('/', from);
                if (slash == std::string::npos)
                    slash = resolved.size();
                parts.push_back(resolved.substr(from, slash - from));
                from = slash + 1;
            }
        }
        if (!parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (!absolute)
            parts.push_back(part);   // a relative path that climbs keeps it
    }
    return joined();
}

std::string ExecutablePath()
{
    std::vector<char> buf(4096);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        if (size_t(n) < buf.size())
            return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);   // the name may have been cut: try a larger buffer
    }
    return std::string();
}

std::string ProgramFolder() { return Fixed() ? *Fixed() : Compute(); }

std::string FixProgramFolder()
{
    if (!Fixed())
        Fixed() = Compute();
    return *Fixed();
}

} // namespace AppPaths
