// The record of unfinished installs, read over arbitrary bytes (its form
// and the earlier one of names only): what it reads is written back to the
// same notes, every name stays below the program folder, and the start's
// finishing of the notes, over a scratch folder that stands as the program
// folder, never leaves it.
#include "FuzzFiles.h"
#include "webupdate/WuInstall.h"
#include "webupdate/WuPaths.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<wuinstall::TNote> notes, again;
    std::string why;
    if (wuinstall::Parse(bytes, notes, why)) {
        if (!wuinstall::Parse(wuinstall::Format(notes), again, why) || !(again == notes))
            std::abort();
        for (const wuinstall::TNote &note : notes) {
            for (const std::string &name : {note.Cabinet, note.Folder}) {
                if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos ||
                    ("/" + name + "/").find("/../") != std::string::npos)
                    std::abort();
            }
            if (note.Cabinet == "." || (note.Sealed() && (note.Size < 0 || note.Sha256.size() != 64)))
                std::abort();
        }
    }
    const fuzzfiles::Scratch &s = fuzzfiles::Folder();
    s.put(wuinstall::RecordName, data, size);
    wuinstall::FinishAtStart(s.path(), 1 << 20);
    s.clear();
    return 0;
}
