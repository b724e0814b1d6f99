#include "platform/AppPaths.h"
#include "platform/HookVariable.h"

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
    size_t at = 0;
    while (at < whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            parts.push_back(part);
            continue;
        }
        // ".." climbs from where the path so far really leads: its links
        // are resolved first. What does not exist yet has no links; there
        // the name before ".." simply goes.
        if (absolute) {
            char *real = realpath(joined().c_str(), nullptr);
            if (real) {
                const std::string resolved = real;
                std::free(real);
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
