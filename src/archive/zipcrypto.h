#pragma once

// The traditional PKWARE stream cipher of ZIP entries, both directions. Internal to the archive library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace examica::zipcrypto {

inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

// The length of the encryption header in front of every encrypted entry's data.
inline constexpr size_t kHeaderSize = 12;

class Cipher {
  public:
    explicit Cipher(const std::string& password) {
        for (unsigned char c : password)
            update(c);
    }
    unsigned char decrypt(unsigned char c) {
        const auto plain = static_cast<unsigned char>(c ^ keyByte());
        update(plain);
        return plain;
    }
    // Encrypts in place. The keys live in locals so that the three chains of the cipher overlap.
    void encrypt(unsigned char* p, size_t n) {
        uint32_t k0 = m_k[0], k1 = m_k[1], k2 = m_k[2];
        for (size_t i = 0; i < n; ++i) {
            const unsigned char plain = p[i];
            const uint32_t t = (k2 | 2) & 0xFFFF;
            p[i] = static_cast<unsigned char>(plain ^ (((t * (t ^ 1)) >> 8) & 0xFF));
            k0 = kCrcTable[(k0 ^ plain) & 0xFF] ^ (k0 >> 8);
            k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
            k2 = kCrcTable[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
        }
        m_k[0] = k0;
        m_k[1] = k1;
        m_k[2] = k2;
    }

  private:
    unsigned char keyByte() const {
        const uint32_t t = (m_k[2] | 2) & 0xFFFF;
        return static_cast<unsigned char>(((t * (t ^ 1)) >> 8) & 0xFF);
    }
    void update(unsigned char c) {
        m_k[0] = kCrcTable[(m_k[0] ^ c) & 0xFF] ^ (m_k[0] >> 8);
        m_k[1] = (m_k[1] + (m_k[0] & 0xFF)) * 134775813u + 1;
        m_k[2] = kCrcTable[(m_k[2] ^ (m_k[1] >> 24)) & 0xFF] ^ (m_k[2] >> 8);
    }
    uint32_t m_k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

} // namespace examica::zipcrypto
