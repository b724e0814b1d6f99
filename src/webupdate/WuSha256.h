#pragma once
// SHA-256, for telling a cabinet the update downloaded from any other file
// at its name: libcrypto's (the one libcurl loads already), shared by the
// program and the updater (no Qt here).
#include <cstddef>
#include <cstdint>
#include <string>

namespace wusha256 {

// A digest taken a piece at a time, as the bytes come.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;
    void Update(const void *data, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent
    // (a later Update starts a new digest).
    std::string HexDigest();

private:
    void *ctx_;   // libcrypto's digest context
    bool fresh_ = true;
};

// The digest of bytes, in hexadecimal.
std::string Of(const std::string &bytes);

// The size and digest of the file open at fd, read from its start; false
// (errno set) when it cannot be read.
bool OfFile(int fd, int64_t &size, std::string &hex);

// Whether text is a digest as HexDigest writes it.
bool IsDigest(const std::string &text);

} // namespace wusha256
