#pragma once
// SHA-256 (FIPS 180-4), for telling a cabinet the update downloaded from
// any other file at its name. Shared by the program and the updater (no Qt,
// no library of its own).
#include <cstddef>
#include <cstdint>
#include <string>

namespace wusha256 {

class TSha256 {
public:
    TSha256();
    void Update(const void *data, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent.
    std::string HexDigest();

private:
    void Block(const unsigned char *p);
    uint32_t h_[8];
    unsigned char buffer_[64];
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// The digest of bytes, in hexadecimal.
std::string Of(const std::string &bytes);

// The size and digest of the file open at fd, read from its start; false
// (errno set) when it cannot be read.
bool OfFile(int fd, int64_t &size, std::string &hex);

// Whether text is a digest as HexDigest writes it.
bool IsDigest(const std::string &text);

} // namespace wusha256
