/*
 * Expands SZDD-packed files through libmspack, whose file access goes through a TMsPackSystem.
 * LzInspect only reads the header, and LzExpandedName works from the name alone. LzExpand refuses
 * a size announced over the budget, then expands into an atomic writer that is committed only when
 * the output matched the header's size to the byte. When the sizes differ, ExpandedSize reads the
 * packed file a second time, counting the output without keeping it, so the real size can be
 * reported.
 */
#include "webupdate/LzExpand.h"

#include "platform/SystemText.h"
#include "webupdate/MsPackSystem.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// Pairs one SZDD decompressor with its own file system, so the counters read after an extraction
// belong to it alone.
class TSzdd {
public:
    TSzdd() : D(mspack_create_szdd_decompressor(Sys.System())) {}
    // The header is closed through the decompressor that opened it, so it must go before the
    // decompressor is destroyed.
    ~TSzdd()
    {
        if (D && H)
            D->close(D, H);
        if (D)
            mspack_destroy_szdd_decompressor(D);
    }
    bool Open(const std::string &FileName)
    {
        if (!D)
            return false;
        // The header is read here, and H stays null when the file cannot be opened or is not SZDD.
        H = D->open(D, const_cast<char *>(FileName.c_str()));
        return H != nullptr;
    }
    TMsPackSystem Sys;
    msszdd_decompressor *D;
    msszddd_header *H = nullptr;
};

} // namespace

bool LzInspect(const std::string &FileName, TLzInfo &Info)
{
    TSzdd s;
    if (!s.Open(FileName))
        return false;
    // The header holds 32 bits without a sign.
    Info.Length = int64_t(uint64_t(s.H->length) & 0xFFFFFFFFu);
    Info.MissingChar = s.H->missing_char;
    return true;
}

// For example, "SETUP.EX_" with 'e' stored gives "SETUP.EXE", "readme.tx_" with 'T' gives
// "readme.txt", and with 0 stored gives "readme.tx". A name that is just "_" after its last '/'
// stays as it is.
std::string LzExpandedName(const std::string &FileName, char MissingChar)
{
    const size_t slash = FileName.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (FileName.size() <= base + 1 || FileName.back() != '_')
        return FileName;
    const unsigned char c = static_cast<unsigned char>(MissingChar);
    const bool usable = c >= 0x20 && c != 0x7F && c != '/' && c != '\\';
    std::string name = FileName.substr(0, FileName.size() - 1);
    if (!usable)
        return name;
    bool capitals = false;
    // Only the part after the last '/' is searched, so capitals in the folder part do not choose
    // the case.
    for (size_t i = base; i < name.size(); ++i)
        if (std::isupper(static_cast<unsigned char>(name[i])))
            capitals = true;
    name += capitals ? char(std::toupper(c)) : char(std::tolower(c));
    return name;
}

namespace {

// How many bytes the packed data really expand to, up to budget; -1 when
// more, or when the data are damaged before the end.
int64_t ExpandedSize(const std::string &Packed, int64_t Budget)
{
    // The file is opened anew, so this count starts from a fresh header and fresh counters.
    TSzdd s;
    if (!s.Open(Packed))
        return -1;
    s.Sys.CountOutput(Budget);
    // The empty file name reaches MsOpen in write mode, which CountOutput allows, and the output
    // is then only counted.
    if (s.D->extract(s.D, s.H, const_cast<char *>("")) != MSPACK_ERR_OK)
        return -1;
    // For example, a budget of 100 with 40 bytes left means 60 bytes came out.
    return Budget - s.Sys.Budget;
}

std::string SizeText(int64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

} // namespace

bool LzExpand(const std::string &Packed, const std::string &Target, int64_t Budget, std::string *Why, bool Program)
{
    std::string why;
    const bool ok = [&] {
        TSzdd s;
        if (!s.Open(Packed)) {
            why = "it is not a packed (SZDD) file or cannot be read";
            return false;
        }
        const int64_t announced = int64_t(uint64_t(s.H->length) & 0xFFFFFFFFu);
        // Refused from the announced size, before a byte is expanded.
        if (announced > Budget) {
            why = "its header announces " + SizeText(announced) + ", more than the " + SizeText(Budget) + " allowed";
            return false;
        }
        fileio::AtomicWriter out;
        if (!out.Open(Target, false, Program)) {
            why = "cannot write " + systemtext::Name(Target) + ": " + systemtext::Reason(errno);
            return false;
        }
        bool extracted = true;
        // An empty file has no data to decode.
        if (announced > 0) {
            // The output's budget is the announced size, not Budget, so a single byte past the
            // header's size stops the extraction as over budget.
            s.Sys.SetOutput(&out, announced);
            extracted = s.D->extract(s.D, s.H, const_cast<char *>(Target.c_str())) == MSPACK_ERR_OK;
            // The header's size, to the byte: more or less is a damaged file,
            // and the user is told both sizes.
            if (s.Sys.OverBudget || (extracted && s.Sys.Budget != 0)) {
                // The count uses the caller's Budget, so a real size up to that limit can be
                // named, and anything larger is reported as "more than" it.
                const int64_t real = ExpandedSize(Packed, Budget);
                why = "its header announces " + SizeText(announced) + ", but it expands to " +
                      (real >= 0 ? SizeText(real) : "more than " + SizeText(Budget));
                return false;
            }
            if (!extracted) {
                why = s.Sys.WriteError
                          ? "cannot write " + systemtext::Name(Target) + ": " + systemtext::Reason(s.Sys.WriteError)
                      : s.Sys.ReadError ? "it cannot be read: " + systemtext::Reason(s.Sys.ReadError)
                                        : std::string("its packed data are damaged");
                return false;
            }
        }
        // Nothing was committed on any earlier return, so Target is replaced only here.
        if (!out.Commit()) {
            why = "cannot write " + systemtext::Name(Target) + ": " + systemtext::Reason(errno);
            return false;
        }
        return true;
    }();
    if (Why)
        *Why = ok ? std::string() : why;
    return ok;
}
