// SHA-256 (FIPS 180-4) of bytes in memory, for --version to name the image it carries
// without a crypto library in the build. Needs nothing but the C++ library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class Sha256 {
   public:
    Sha256();
    // May be called any number of times, with any lengths, before Digest.
    void Add(const std::uint8_t* bytes, std::size_t count);
    // The digest of everything added as 64 lower-case hexadecimal digits, as sha256sum
    // prints it; the object is spent afterwards.
    std::string HexDigest();

   private:
    void Compress(const std::uint8_t* block);

    std::uint32_t state_[8];
    std::uint8_t pending_[64];
    std::size_t pendingCount_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// The digest of count bytes, in hexadecimal.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace cli
