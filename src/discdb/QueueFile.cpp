/*
 * Loads the offline lookup queue, an INI file, into memory and gives its sections back as list
 * entries, then writes lookup marks back into them. Open checks the file's size before loading it.
 * Sections gives the names that ReadEntry and TrackTime read by. Every value read passes through
 * CellValue. WriteStates changes only the in-memory object, so the caller must save it.
 */
#include "discdb/QueueFile.h"

#include "compilation/Catalogue.h"
#include "discdb/CDDBExchange.h"
#include "platform/Classes.h"
#include "platform/Rtl.h"
#include "platform/SysUtils.h"

#include <sys/stat.h>

namespace queuefile {

std::unique_ptr<TMemIniFile> Open(const std::string &path)
{
    // Anything but a regular file is refused by the in-memory object's read.
    struct stat st;
    // A failed stat, as for a missing file, skips the size check and leaves the file to the
    // in-memory object.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) > kMaxFileBytes)
        RaiseUnreadable(path, EFBIG, kMaxFileBytes);
    return std::make_unique<TMemIniFile>(path);
}

std::vector<std::string> Sections(TCustomIniFile &queue)
{
    TStringList names;
    queue.ReadSections(names);
    std::vector<std::string> out;
    out.reserve(size_t(names.Count()));
    for (int i = 0; i < names.Count(); ++i)
        out.push_back(names[i]);
    return out;
}

std::string CellValue(const std::string &value)
{
    // The value is cut before it is cleaned, so a 5000-byte value keeps its first 4096 bytes.
    return cddbx::CleanText(value.size() > kMaxValue ? value.substr(0, kMaxValue) : value);
}

namespace {
std::string read(TCustomIniFile &ini, const std::string &pid, const char *key, const char *def)
{
    return CellValue(ini.ReadString(pid, key, def));
}
} // namespace

Entry ReadEntry(TCustomIniFile &queue, const std::string &pid, TCustomIniFile *catalogue)
{
    Entry e;
    e.Pid = CellValue(pid);
    e.DiscId = read(queue, pid, kDiscId, kUnknown);
    e.Tracks = read(queue, pid, kTotalTracks, kUnknown);
    e.Category = read(queue, pid, kCategory, kNA);
    e.Queried = read(queue, pid, kQueried, kNo);
    e.Founded = read(queue, pid, kFounded, kNA);
    e.Tof = read(queue, pid, kTrkFrameOffs, kUnknown);
    e.Tpt = read(queue, pid, kTpt, kNoTime);
    // The catalogue is consulted only for "N/A". A section there without the key yields "Unknown",
    // and an empty stored value keeps "N/A".
    if (e.Category == kNA && catalogue && catalogue->SectionExists(pid)) {
        const std::string stored = read(*catalogue, pid, catalogue::kCategory, catalogue::kUnknown);
        if (!stored.empty())
            e.Category = stored;
    }
    return e;
}

std::string TrackTime(TCustomIniFile &queue, const std::string &pid, int i)
{
    return read(queue, pid, catalogue::TimeKey(i).c_str(), kNoTime);
}

void WriteStates(TCustomIniFile &queue, const std::string &section, const Entry &entry)
{
    queue.WriteString(section, kCategory, Rtl::Trim(entry.Category));
    queue.WriteString(section, kQueried, entry.Queried);
    queue.WriteString(section, kFounded, entry.Founded);
}

} // namespace queuefile
