// CRC-32 and the verdict on a received image; the SHA-256 from libcrypto, lower-case
// hexadecimal as sha256sum and kvz3170-update --version write it.
#include "image_check.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

std::string Sha256Hex(const std::uint8_t* data, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed in libcrypto");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    static std::uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

ImageVerdict CheckReceivedImage(const std::vector<std::uint8_t>& image, std::uint32_t announcedSize) {
    char text[128];
    if (image.size() != announcedSize) {
        std::snprintf(text, sizeof text, "length %zu differs from the announced %u", image.size(), announcedSize);
        return {false, text};
    }
    const std::size_t magicLength = sizeof STAND_IN_MAGIC - 1;
    if (image.size() < magicLength + 4 || std::memcmp(image.data(), STAND_IN_MAGIC, magicLength) != 0)
        return {true, "length ok, not a stand-in image (content not checked)"};
    std::size_t body = image.size() - 4;
    std::uint32_t trailer = static_cast<std::uint32_t>(image[body]) | (std::uint32_t(image[body + 1]) << 8) |
                            (std::uint32_t(image[body + 2]) << 16) | (std::uint32_t(image[body + 3]) << 24);
    std::uint32_t crc = Crc32(image.data(), body);
    if (crc != trailer) {
        std::snprintf(text, sizeof text, "crc mismatch (computed 0x%08x, trailer 0x%08x)", crc, trailer);
        return {false, text};
    }
    return {true, "length ok, crc ok"};
}
