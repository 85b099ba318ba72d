// SHA-256 (FIPS 180-4) of bytes given in pieces: the catalogue's fingerprint of images
// and of the files in them. Self-contained, so that the catalogue needs no crypto library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brindle {

class Sha256 {
public:
    Sha256();
    // Without the processor's SHA instructions even where it has them (the tests compare
    // the two ways).
    static Sha256 portable();
    void add(std::span<const std::uint8_t> bytes);
    // The digest of everything added, as 64 lower-case hex digits; the object is spent.
    std::string hex();

private:
    void block(const std::uint8_t* data);
    void blocks(const std::uint8_t* data, std::size_t count);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingBytes_ = 0;
    std::uint64_t totalBytes_ = 0;
    bool portableOnly_ = false;
};

// The digest of the bytes at once.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace brindle
