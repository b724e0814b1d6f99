#include "webupdate/WuResult.h"

#include "platform/FileIO.h"
#include "platform/SystemText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wuresult {

std::string Refused(const std::string &name)
{
    return "Refused, it lies outside the program folder: " + systemtext::Name(name);
}

std::string Missing(const std::string &newFile)
{
    return "Not put in place, the new file is missing: " + systemtext::Name(newFile);
}

std::string NotReplaced(const std::string &installed, const std::string &newFile, const std::string &why,
                        bool newFileKept)
{
    if (!newFileKept)
        return "Could not replace " + systemtext::Name(installed) + " (" + why + "), and the new file " +
               systemtext::Name(newFile) + " is gone too";
    return "Could not replace " + systemtext::Name(installed) + " (" + why + "), the new file is kept as " +
           systemtext::Name(newFile);
}

std::string NotApplied(const std::string &component, const std::string &why)
{
    return "Could not put in place " + systemtext::Name(component) + ": " + why;
}

std::string Kept(const std::string &newFile)
{
    return "A new file was not put in place and is kept: " + systemtext::Name(newFile);
}

std::string NotStarted(const std::string &program, const std::string &why)
{
    return "Could not start " + systemtext::Name(program) + " again: " + why;
}

std::string FolderLost(const std::string &reason)
{
    return "The update was not put in place and MIXDECK was not started again: " + reason;
}

std::string FolderTaken(const std::string &folder)
{
    return "The update was not put in place and MIXDECK was not started again: another copy of MIXDECK runs on " +
           systemtext::Name(folder) + ". Its next start, or Check For Updates, installs the update.";
}

std::string FolderLostReason(const std::string &problem, const std::string &path)
{
    const std::string lead = "\"" + systemtext::Name(path) + "\" was not written: ";
    return problem.compare(0, lead.size(), lead) == 0 ? problem.substr(lead.size()) : problem;
}

namespace {

// Each line as the record holds it: its names and reasons in the record's
// own marks (never this process's key), every other control byte a blank.
std::string Text(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += systemtext::ToRecord(line) + '\n';
    return text;
}

} // namespace

bool Write(const std::string &file, const std::vector<std::string> &lines)
{
    return fileio::AtomicWriteFile(file, Text(lines));
}

bool Write(fileio::FolderRef entry, const std::vector<std::string> &lines)
{
    const std::string text = Text(lines);
    fileio::AtomicWriter out;
    return out.Open(std::move(entry)) && out.Write(text.data(), text.size()) && out.Commit();
}

std::vector<std::string> Parse(const std::string &text)
{
    std::vector<std::string> lines;
    const bool cut = text.size() > MaxBytes;
    // Cut at a line's end; a single line longer than the budget never in the
    // middle of a name (a name holds no line break).
    const size_t lineEnd = cut ? text.rfind('\n', MaxBytes) : std::string::npos;
    const std::string_view body = !cut ? std::string_view(text)
                                  : std::string_view(text).substr(0, lineEnd == std::string::npos
                                                                         ? systemtext::RecordCutPoint(text, MaxBytes)
                                                                         : lineEnd);
    // The record is the program's own: its marked names and reasons are
    // marked again as this process's, everything else is text (a control
    // byte a blank).
    for (size_t from = 0; from <= body.size();) {
        size_t end = body.find('\n', from);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string line = systemtext::FromRecord(body.substr(from, end - from));
        if (line.find_first_not_of(' ') != std::string::npos)
            lines.push_back(line);
        from = end + 1;
    }
    if (cut)
        lines.push_back("(more was not read)");
    return lines;
}

bool Take(const std::string &file, std::vector<std::string> &lines)
{
    lines.clear();
    // Read at start-up: the open never waits, and only a regular file counts.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // Within the budget, and one byte more to know whether it was cut.
    std::string text(MaxBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    text.resize(got);
    unlink(file.c_str());
    lines = Parse(text);
    return true;
}

} // namespace wuresult
