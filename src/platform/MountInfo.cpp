#include "platform/MountInfo.h"

#include "platform/FileRead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

std::atomic<uint64_t> tableReads{0};

// The table last read, and what tells when it is no longer this process's.
struct Cache {
    std::mutex mutex;
    std::shared_ptr<const Table> table;
    std::chrono::steady_clock::time_point readAt;
    pid_t pid = 0;        // the process that read it
    ino_t ns = 0;         // in this mount namespace
    int watch = -1;       // the table kept open, polled for changes
};

Cache &cache()
{
    static Cache c;
    return c;
}

} // namespace

bool ReadTable(std::string &text)
{
    tableReads.fetch_add(1, std::memory_order_relaxed);
    return fileio::ReadFile("/proc/self/mountinfo", text, kMaxBytes);
}

uint64_t TableReads() { return tableReads.load(std::memory_order_relaxed); }

const Mount *Table::Find(uint64_t id) const
{
    const auto at = byId.find(id);
    return at == byId.end() ? nullptr : &mounts[at->second].second;
}

std::shared_ptr<const Table> Parse(const std::string &text)
{
    auto table = std::make_shared<Table>();
    ForEach(text, [&](uint64_t id, const Mount &m) {
        table->byId.emplace(id, table->mounts.size());   // the first line of an id, as Find takes it
        table->mounts.emplace_back(id, m);
        return true;
    });
    return table;
}

std::shared_ptr<const Table> Current()
{
    struct stat ns{};
    const bool knowsNs = stat("/proc/self/ns/mnt", &ns) == 0;
    const pid_t pid = getpid();
    const auto now = std::chrono::steady_clock::now();
    Cache &c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    bool stale = !c.table || !knowsNs || now - c.readAt > std::chrono::milliseconds(kMaxTableAgeMs);
    if (c.watch < 0 || c.pid != pid || c.ns != ns.st_ino) {
        // A child shares its parent's open table, and with it whether a
        // change was already told: it opens one of its own. Opened before
        // the table is read, so a change after that read is told.
        if (c.watch >= 0)
            close(c.watch);
        c.watch = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        c.pid = pid;
        c.ns = ns.st_ino;
        stale = true;
    } else {
        // Each change is told once, to the poll that comes first after it.
        pollfd p{c.watch, POLLPRI, 0};
        if (poll(&p, 1, 0) != 0)
            stale = true;
    }
    if (!stale)
        return c.table;
    std::string text;
    if (!ReadTable(text)) {
        c.table.reset();
        return nullptr;
    }
    c.table = Parse(text);
    c.readAt = now;
    return c.table;
}

} // namespace mountinfo
