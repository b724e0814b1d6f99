/*
 * Converts disc lists between the CD Player's INI file and the MIXDECK catalogue. Player sections
 * are named by a bare disc id and keep track titles under plain indexes; catalogue sections use
 * the id zero-padded to eight characters, with track and time keys. Import chooses a file under
 * the home folder and asks before dropping an open compilation. MergeInto then adds unknown discs
 * whole and only fills gaps in known ones, and the catalogue is written back in one update. Export
 * clears the player object and rebuilds every section from the catalogue before writing it.
 */
#include "compilation/CDPlayer.h"

#include "compilation/Catalogue.h"
#include "compilation/Main.h"
#include "compilation/TapeModel.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/IniFiles.h"
#include "platform/Rtl.h"
#include "ui_Main.h"

#include <QMenu>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace cdplayer {

namespace {

// The player file holds no times, so every imported time and the tpt value read as this.
const char *const kTime = "00:00";

// The track count of a CD Player section, bounded like every per-track table
// of the program, so a hostile count can neither run past them nor loop for
// ever.
int numTracks(TCustomIniFile &player, const std::string &section)
{
    const int n = player.ReadInteger(section, kNumTracks, 0);
    // A count of -5 reads as 0 and one of 250 as kMaxTracks.
    if (n < 0)
        return 0;
    return n > catalogue::kMaxTracks ? catalogue::kMaxTracks : n;
}

// A catalogue section counts as present when it holds at least one key.
bool discKnown(TCustomIniFile &catalogue, const std::string &pid)
{
    TStringList keys;
    catalogue.ReadSection(pid, keys);
    return keys.Count() > 0;
}

} // namespace

// "1a2b" becomes "00001a2b"; ids of eight or more characters come back unchanged, never cut.
std::string PadPID(const std::string &id)
{
    if (id.size() >= 8)
        return id;
    return std::string(8 - id.size(), '0') + id;
}

// "00001a2b" becomes "1a2b"; an all-zero key such as "0000" becomes "0", and an empty key stays
// empty.
std::string StripLeadingZeros(const std::string &key)
{
    const size_t first = key.find_first_not_of('0');
    if (first == std::string::npos)
        return key.empty() ? key : "0";
    return key.substr(first);
}

// The index counts from 0, while the title counts from 1.
std::string DefaultTrackTitle(int i) { return "Track " + tape::LeadingZero(i + 1); }

void MergeInto(TCustomIniFile &player, TCustomIniFile &catalogue)
{
    TStringList sections;
    player.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        const std::string id = sections[s];
        const std::string pid = PadPID(id);
        // An unknown disc is written whole, with its track count, the zero time for each track and
        // the total time.
        if (!discKnown(catalogue, pid)) {
            const std::string artist = player.ReadString(id, kArtist, catalogue::kUnknown);
            const std::string title = player.ReadString(id, kTitle, catalogue::kUnknown);
            const int n = numTracks(player, id);
            catalogue.WriteString(pid, catalogue::kArtist, artist);
            catalogue.WriteString(pid, catalogue::kTitle, title);
            catalogue.WriteInteger(pid, catalogue::kTotalTracks, n);
            catalogue.WriteString(pid, catalogue::kTpt, kTime);
            for (int i = 0; i < n; ++i) {
                catalogue.WriteString(pid, catalogue::TrackKey(i),
                                      player.ReadString(id, Rtl::IntToStr(i), catalogue::kUnknown));
                catalogue.WriteString(pid, catalogue::TimeKey(i), kTime);
            }
        } else {
            // For a known disc, only track titles that are missing or still the default are
            // replaced, so titles edited in the catalogue survive. Artist, title, times and track
            // count stay as they are.
            const int n = numTracks(player, id);
            for (int i = 0; i < n; ++i) {
                const std::string key = catalogue::TrackKey(i);
                if (!catalogue.ValueExists(pid, key) ||
                    catalogue.ReadString(pid, key, std::string()) == DefaultTrackTitle(i))
                    catalogue.WriteString(pid, key,
                                          player.ReadString(id, Rtl::IntToStr(i), catalogue::kUnknown));
            }
        }
    }
}

void ImportFile(const std::string &playerFile, const std::string &catalogueFile)
{
    TMemIniFile player(playerFile);
    std::unique_ptr<TMemIniFile> cat = catalogue::Open(catalogueFile);
    MergeInto(player, *cat);
    // Nothing reaches the catalogue file until the whole merge is done.
    cat->UpdateFile();
}

void FillFromCatalogue(TCustomIniFile &catalogue, TMemIniFile &player)
{
    // Clearing first means a disc that is no longer in the catalogue does not linger in the
    // exported file.
    player.Clear();
    TStringList sections;
    catalogue.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        const std::string pid = sections[s];
        const std::string id = StripLeadingZeros(pid);
        if (id.empty())
            continue;  // an empty section name: nothing to write it under
        const int n = catalogue::ReadTrackCount(catalogue, pid);
        player.WriteString(id, kArtist, catalogue.ReadString(pid, catalogue::kArtist, catalogue::kUnknown));
        player.WriteString(id, kTitle, catalogue.ReadString(pid, catalogue::kTitle, catalogue::kUnknown));
        player.WriteInteger(id, kNumTracks, n);
        for (int i = 0; i < n; ++i)
            player.WriteString(id, Rtl::IntToStr(i),
                               catalogue.ReadString(pid, catalogue::TrackKey(i), catalogue::kUnknown));
    }
}

void ExportFile(const std::string &catalogueFile, const std::string &playerFile)
{
    // The old file is read (as the CD Player's own object would be) but
    // only replaced once the new contents are complete.
    TMemIniFile player(playerFile);
    std::unique_ptr<TMemIniFile> cat = catalogue::Open(catalogueFile);
    FillFromCatalogue(*cat, player);
    // Only at this point is the player file replaced, with its new contents complete.
    player.UpdateFile();
}

std::string WindowsFolder()
{
    // A HOME that is set but is not a directory gives an empty result; the password entry is not
    // tried then.
    if (const char *home = std::getenv("HOME"); home && *home)
        return Rtl::DirectoryExists(home) ? std::string(home) : std::string();
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return Rtl::DirectoryExists(pw->pw_dir) ? std::string(pw->pw_dir) : std::string();
    return {};
}

void ImportINIMenuItemClick(TMainForm &form)
{
    const std::string folder = WindowsFolder();
    if (folder.empty())
        return;
    Dialogs::FileRequest request;
    request.owner = &form;
    request.title = kImportTitle;
    request.filter = kImportFilter;
    request.initialDir = folder;
    request.fileName = kFileName;
    // As the export: "list" typed is found as list.ini.
    request.defaultExt = "ini";
    request.options = Dialogs::ofHideReadOnly | Dialogs::ofPathMustExist | Dialogs::ofFileMustExist;
    const std::optional<std::string> chosen = Dialogs::OpenFile(request);
    if (!chosen)
        return;
    // Asked only after a file is chosen; declining leaves the catalogue untouched.
    if (form.CompilationExists() && form.ConfirmLoseCompilation(&form) != Dialogs::Button::Yes)
        return;
    ImportFile(*chosen, form.CatalogueFile);
    // The open compilation is dropped after the catalogue changes, and printing is disabled.
    form.DiscardCompilation();
    form.ui->PrintMenuItem->menuAction()->setEnabled(false);
}

} // namespace cdplayer
