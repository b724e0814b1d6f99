#include "platform/MountInfo.h"

#include "platform/FileRead.h"

#include <algorithm>
#include <string_view>

namespace mountinfo {

namespace {

// The next field of the line from at (fields are separated by one blank),
// octal escapes decoded; false at the line's end.
bool nextField(std::string_view line, size_t &at, std::string &field)
{
    field.clear();
    if (at >= line.size())
        return false;
    const size_t end = std::min(line.find(' ', at), line.size());
    for (size_t i = at; i < end; ++i) {
        const char c = line[i];
        if (c == '\\' && end - i >= 4 && line[i + 1] >= '0' && line[i + 1] <= '3' && line[i + 2] >= '0' &&
            line[i + 2] <= '7' && line[i + 3] >= '0' && line[i + 3] <= '7') {
            field += char((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 + (line[i + 3] - '0'));
            i += 3;
        } else {
            field += c;
        }
    }
    at = end + 1;
    return true;
}

bool parseId(const std::string &text, uint64_t &id)
{
    if (text.empty() || text.size() > 19)
        return false;
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        id = id * 10 + uint64_t(c - '0');
    }
    return true;
}

} // namespace

void ForEach(const std::string &text, const std::function<bool(uint64_t id, const Mount &m)> &each)
{
    std::string_view all(text);
    for (size_t start = 0; start < all.size();) {
        const size_t newline = all.find('\n', start);
        if (newline == std::string_view::npos)
            return;   // a line cut short is no line
        const std::string_view line = all.substr(start, newline - start);
        start = newline + 1;
        // id, parent id, major:minor, root, mount point, ...
        std::string field;
        Mount m;
        size_t at = 0;
        uint64_t id;
        if (!nextField(line, at, field) || !parseId(field, id) || !nextField(line, at, field) ||
            !nextField(line, at, m.device) || !nextField(line, at, m.root) || !nextField(line, at, m.point) ||
            m.device.empty() || m.root.empty() || m.root[0] != '/' || m.point.empty() || m.point[0] != '/')
            continue;
        if (!each(id, m))
            return;
    }
}

bool Find(const std::string &text, uint64_t id, Mount &out)
{
    bool found = false;
    ForEach(text, [&](uint64_t lineId, const Mount &m) {
        if (lineId != id)
            return true;
        out = m;
        found = true;
        return false;
    });
    return found;
}

bool ReadTable(std::string &text) { return fileio::ReadFile("/proc/self/mountinfo", text, kMaxBytes); }

} // namespace mountinfo
