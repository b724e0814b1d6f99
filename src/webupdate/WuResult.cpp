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

std::string NotReplaced(const std::string &installed, const std::string &newFile, const std::string &why)
{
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

std::string Text(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        for (char c : line)
            text += c == '\n' || c == '\r' ? ' ' : c;
        text += '\n';
    }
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
    const std::string body = cut ? text.substr(0, text.rfind('\n', MaxBytes) == std::string::npos
                                                      ? systemtext::CutPoint(text, MaxBytes)
                                                      : text.rfind('\n', MaxBytes))
                                 : text;
    std::string line;
    auto flush = [&] {
        if (line.find_first_not_of(' ') != std::string::npos)
            lines.push_back(line);
        line.clear();
    };
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\n') {
            flush();
            continue;
        }
        // A name or a reason of the system stays whole (it holds no line
        // break and no control byte but its own marks).
        const size_t span = systemtext::SpanEnd(body, i);
        if (span != std::string::npos) {
            line.append(body, i, span - i);
            i = span - 1;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        line += u < 0x20 || u == 0x7F ? ' ' : c;
    }
    flush();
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
