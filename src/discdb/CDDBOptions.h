#pragma once
// The online-database settings file "CDDB.ini" (section "CDDB Options"):
// the settings record, its defaults, and reading and writing it. The
// options window holds the record in its controls and moves it through
// these functions; the grabbing window reads the category list alone when
// no options window is there.
//
// Reading never aborts on one bad key: a "servertouse" that names no entry
// is clamped into the list, a "password" that is not Base64 reads as empty,
// integers that are not numbers (or do not fit a four-digit field) read as
// the key's default. Ports are the exception: a port is kept as the file
// holds it (a number from 1 to 65535 in decimal, a missing key and a zero
// however written as 0, anything else as its text). 0, like an empty
// field, means the protocol's own port (8880, 80, or 8080 for the proxy);
// what is no port is refused, with its key named, where it would be used
// or saved (see UsablePort). Saving writes the whole file in one atomic
// replace.
#include <string>
#include <vector>

namespace cddbopts {

inline constexpr const char *kSection = "CDDB Options";
inline constexpr const char *kCategList = "categlist";
inline constexpr const char *kFileName = "CDDB.ini";

inline constexpr const char *kErrorReading = "Error reading CDDB.ini";
inline constexpr const char *kErrorSaving = "Error saving CDDB.ini";

// The category list used when the file holds none; its first item is a
// single blank (no category).
inline constexpr const char *kBuiltInCategories =
    " , blues, classical, country, data, folk, jazz, misc, newage, reggae, rock, soundtrack,";

// The defaults of a new settings file. The server is the successor of the
// closed freedb.org that still answers (cddbp on 8880, HTTP on 80 with the
// usual cgi path); a file already written keeps whatever it names. The submission
// address stays as it was: that database publishes no mail address for
// submissions.
inline constexpr const char *kDefaultServer = "gnudb.gnudb.org N000.00 W000.00 gnudb.org, successor of freedb";
inline constexpr const char *kDefaultCDDBPort = "8880";
inline constexpr const char *kDefaultHTTPPort = "80";
inline constexpr const char *kDefaultCGIPath = "/~cddb/cddb.cgi";
inline constexpr const char *kDefaultUserEmail = "your.name@your.domain.com";
inline constexpr const char *kDefaultSubmitEmail = "freedb-submit@freedb.org";
inline constexpr const char *kDefaultTimeOut = "30";

// The SOCKS choices, in the order of the options window's list.
inline const std::vector<std::string> kSocksVersions = {"Not use SOCKS", "SOCKS v4.0", "SOCKS v4.0A",
                                                        "SOCKS v5.0"};

// At most this many categories are taken from a list text, and this many
// servers from each table.
inline constexpr int kMaxCategories = 1000;
inline constexpr int kMaxServers = 1000;
// A settings file larger than this is not read.
inline constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// The record as the options window's controls hold it: numbers as the text
// of their fields.
struct CDDBOptions {
    std::string TimeOut;
    // Index of the selected entry in the server list of the protocol; -1 none.
    int ServerToUse = 0;
    std::vector<std::string> Categories;
    std::vector<std::string> CDDBServerList, CDDBPortList;
    std::vector<std::string> HTTPServerList, CGIPathList, HTTPPortList;
    bool UseHTTP = false;
    bool UseProxy = false;
    std::string SocksVer;
    std::string ProxyAddress, ProxyPort;
    bool UseProxyAuth = false;
    std::string Username, Password;  // the password in plain
    std::string UserEmail, SMTPAddr, CDDBEmail;

    bool operator==(const CDDBOptions &) const = default;
};

// Items of a list text: the part before each "," is one item (it may be
// blank or empty); whatever follows the last "," is dropped.
std::vector<std::string> SplitCategoryList(const std::string &text);
// Every item followed by ",".
std::string JoinCategoryList(const std::vector<std::string> &items);

// The category items of the settings file: its "categlist", or the
// built-in list when the file, the key or the value is missing or empty.
// Reading never creates or changes the file.
std::vector<std::string> ReadCategoryItems(const std::string &iniPath);

// The record of a new settings file.
CDDBOptions DefaultOptions();

// The record held by the text of a settings file (keys missing from it read
// as their defaults). Never throws for what the text holds.
CDDBOptions ParseOptions(const std::string &iniText);

// Reads the settings file: false when it does not exist. Raises
// EStateFileError (its Cause saying why) when it exists but cannot be read
// or is too large.
bool LoadOptions(const std::string &path, CDDBOptions &options);

// Rewrites the file's section "CDDB Options" with the record's keys, in
// their fixed order, keeping the file's other sections; one atomic replace.
// Raises an Exception when the file cannot be written, EStateFileError when
// the file there cannot be read (the old file stays either way).
void SaveOptions(const std::string &path, const CDDBOptions &options);
// The file text SaveOptions writes when there was no file.
std::string OptionsText(const CDDBOptions &options);

// The stored form of the proxy password: Base64 (standard alphabet, "="
// padding, no line breaks); empty stays empty. Decoding text that is not
// Base64 gives the empty text.
std::string EncodePassword(const std::string &text);
std::string DecodePassword(const std::string &text);

// ---- ports ----------------------------------------------------------------------------
// The key of a server's port: "cddbport" or "httpport" followed by the
// server's index; and the proxy's.
std::string PortKey(bool http, int index);
inline constexpr const char *kProxyPortKey = "proxyport";
// A port text that can be used and saved: empty or 0 (the protocol's own
// port then stands in: 8880, 80, 8080 for the proxy) or a number from 1 to
// 65535, in at most five decimal digits.
bool UsablePort(const std::string &text);
// The port a usable port text means: its number, or protocolPort for an
// empty text or 0; 0 for a text that is no port.
int PortNumber(const std::string &text, int protocolPort);
// A port that is not usable: the program's sentence, which names it and
// its key and says what follows, and the text it holds (shown after the
// sentence as it stands, cut when long, like any text not the program's).
struct PortProblem {
    std::string Words;  // "The HTTP port of ... (httpport0 in CDDB.ini) is not ..., so .... It reads:\n"
    std::string Text;
    bool empty() const { return Words.empty(); }
};
inline constexpr const char *kNothingSent = "nothing was sent";
inline constexpr const char *kNotSaved = "the settings were not saved";
// The problem of a port text, empty for a usable one. what: "HTTP port of
// the server in use" and the like; key: its key in the settings file;
// reach: a sentence that says where its field is, put before the text (or
// nothing).
PortProblem CheckPort(const std::string &text, const std::string &what, const std::string &key,
                      const std::string &outcome, const std::string &reach = std::string());
// The first port of the record that cannot be saved (kNotSaved); empty
// when every port can. Every server's port counts, of both tables, and the
// proxy's, whether a proxy is used or not. The refusal says how the options
// window reaches the port's field, also where the field is not open to
// typing as the settings stand (a port of the other protocol's servers, the
// proxy's while no proxy is used).
PortProblem SaveRefusal(const CDDBOptions &options);

// The user e-mail address check of the options window: an "@" that is not
// first, and after it a "." that is neither first nor last of that part.
// The placeholder of a new settings file is nobody's address and fails.
bool CheckEmailAddress(const std::string &text);

} // namespace cddbopts
