/*
 * Computes SHA-256 digests with libcrypto's EVP interface and writes them as lowercase hex.
 * TSha256 sets up its context on the first Update. HexDigest finishes the digest and marks the
 * object fresh, so it can hash again. OfFile reads a descriptor from offset zero with pread, which
 * leaves the descriptor's position unchanged. IsDigest accepts only text in HexDigest's format.
 */
#include "webupdate/WuSha256.h"

#include <cerrno>
#include <memory>
#include <new>
#include <openssl/evp.h>
#include <unistd.h>

namespace wusha256 {

namespace {

EVP_MD_CTX *Ctx(void *p) { return static_cast<EVP_MD_CTX *>(p); }

} // namespace

TSha256::TSha256() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_)
        throw std::bad_alloc();
}

TSha256::~TSha256() { EVP_MD_CTX_free(Ctx(ctx_)); }

void TSha256::Update(const void *data, size_t size)
{
    if (fresh_) {
        // SHA-256 is always there: libcrypto fails it only without memory.
        if (EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
        fresh_ = false;
    }
    if (size > 0 && EVP_DigestUpdate(Ctx(ctx_), data, size) != 1)
        throw std::bad_alloc();
}

std::string TSha256::HexDigest()
{
    // Starts the context even when no data came, so empty input gives the digest of zero bytes.
    Update(nullptr, 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(Ctx(ctx_), digest, &length) != 1)
        throw std::bad_alloc();
    // The next Update starts a new digest, so the object can be reused.
    fresh_ = true;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3c becomes "3c".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

std::string Of(const std::string &bytes)
{
    TSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

bool OfFile(int fd, int64_t &size, std::string &hex)
{
    TSha256 sha;
    size = 0;
    static constexpr size_t Block = 256 * 1024;
    const std::unique_ptr<char[]> block(new char[Block]);
    for (;;) {
        // Reads at offset size, so the loop retries after EINTR without losing bytes; on an error,
        // hex is left untouched.
        const ssize_t n = pread(fd, block.get(), Block, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        sha.Update(block.get(), size_t(n));
        size += n;
    }
    hex = sha.HexDigest();
    return true;
}

bool IsDigest(const std::string &text)
{
    // 32 digest bytes make 64 digits; uppercase is refused, as HexDigest never writes it.
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace wusha256
