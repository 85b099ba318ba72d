// Small helpers for the byte layouts on disk: everything multi-byte is little-endian,
// and stamps use packed BCD. Structures are always read and written through these,
// never by casting a struct over a buffer.
#pragma once

#include <cstdint>

namespace brindle {

inline unsigned le16(const std::uint8_t* p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }

inline void putLe16(std::uint8_t* p, unsigned v) {
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t((v >> 8) & 0xFF);
}

// Decoded nibble by nibble without checking that each nibble is a decimal digit.
inline int fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// v must be below 100.
inline std::uint8_t toBcd(int v) { return std::uint8_t((v / 10) * 16 + v % 10); }

}  // namespace brindle
