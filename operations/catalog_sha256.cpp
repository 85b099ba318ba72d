/*
 * Computes SHA-256 digests of data that arrives in pieces of any length. add() cuts the input into
 * blocks of 64 bytes and holds the rest in pending_ for the next call. blocks() sends whole blocks
 * either to the processor's SHA instructions or to the plain rounds of block(); both update the
 * same eight words of state_. hex() pads the message through add() and prints the state, which
 * uses the object up: call it once, after the last add().
 */
#include "catalog_sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace brindle {

namespace {

constexpr std::uint32_t kRound[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
                                      0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
                                      0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
                                      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                                      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
                                      0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
                                      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                                      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                                      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
                                      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
                                      0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would run into
// the sign bit at 24.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

#if defined(__x86_64__)
// The blocks through the SHA extensions of x86 processors (SHA-NI), several times as fast
// as the rounds in C++. The state is kept in the two halves those instructions take:
// ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void blocksWithShaExtensions(std::uint32_t* state, const std::uint8_t* data,
                                                                   std::size_t blocks) {
    // Reverses the bytes within each 32-bit word, as bigEndian32 does for one word.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // From the lowest lane up, tmp holds b a d c and state1 holds h g f e. The two steps make f e
    // b a (state0) and h g d c (state1); the second needs the old state1, so state0 comes first.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
#pragma GCC unroll 16
        // Each turn does four rounds. w is a ring of the last 16 schedule words, four to an entry:
        // turns 0 to 3 load them from the block, later turns use entries computed ahead.
        for (int i = 0; i < 16; ++i) {
            __m128i& cur = w[i % 4];
            if (i < 4)
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            // Two rounds on the low two words of msg. The result is the new ABEF and the old
            // state0 serves as CDGH, so the halves swap roles; the second call, on the upper two
            // words, swaps them back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (i >= 3 && i <= 14) {
                // The next four words of the schedule, from these and the ones before.
                __m128i& next = w[(i + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(i + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
            // Must follow the step above, which still reads this entry unchanged. It prepares the
            // entry for its reuse three turns later; after turn 12 no such turn is left.
            if (i >= 1 && i <= 12) w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], cur);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Undoes the packing, back to a b c d and e f g h in the order block() uses.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// Both features are needed, as the function is compiled for both; running it on a processor
// without them would be an illegal instruction.
bool hasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}
#endif

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Makes blocks() take the plain rounds even where the processor has the extensions; the digest is
// the same.
Sha256 Sha256::portable() {
    Sha256 hash;
    hash.portableOnly_ = true;
    return hash;
}

void Sha256::block(const std::uint8_t* data) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = bigEndian32(data + 4 * i);
    // The 16 words of the block are stretched to 64, one for each round, from words 2, 7, 15 and
    // 16 places back. Sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::blocks(const std::uint8_t* data, std::size_t count) {
#if defined(__x86_64__)
    // The processor is asked once, at the first call.
    static const bool extensions = hasShaExtensions();
    if (extensions && !portableOnly_) {
        blocksWithShaExtensions(state_.data(), data, count);
        return;
    }
#endif
    for (; count > 0; --count, data += 64) block(data);
}

void Sha256::add(std::span<const std::uint8_t> bytes) {
    totalBytes_ += bytes.size();
    std::size_t at = 0;
    // Held bytes come first in the message, so they are filled up to a block before new input is
    // hashed. With 36 held, 30 new bytes give 28 to that block and leave 2 pending.
    if (pendingBytes_ > 0) {
        std::size_t take = std::min(bytes.size(), pending_.size() - pendingBytes_);
        std::memcpy(pending_.data() + pendingBytes_, bytes.data(), take);
        pendingBytes_ += take;
        at = take;
        // Still short of a block: going on would copy over the held bytes from the start of
        // pending_.
        if (pendingBytes_ < pending_.size()) return;
        blocks(pending_.data(), 1);
        pendingBytes_ = 0;
    }
    std::size_t whole = (bytes.size() - at) / 64;
    blocks(bytes.data() + at, whole);
    at += whole * 64;
    std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
    pendingBytes_ = bytes.size() - at;
}

std::string Sha256::hex() {
    // The padding: a 1 bit, zeros up to 56 bytes of the last block, the length in bits.
    std::uint64_t bits = totalBytes_ * 8;
    std::uint8_t tail[72] = {0x80};
    // The length needs 8 bytes after the padding. With 55 bytes pending, 1 byte of padding fits
    // the same block; with 56 it takes 64 and a second block, which with the length fills all 72
    // bytes of tail.
    std::size_t padding = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
    for (int i = 0; i < 8; ++i) tail[padding + i] = std::uint8_t(bits >> (56 - 8 * i));
    add(std::span<const std::uint8_t>(tail, padding + 8));
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Highest digit first with zeros kept, so the result is 64 characters long.
    for (std::uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(word >> shift) & 15];
    return out;
}

// Empty input also gives a full digest, never an empty string.
std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

}  // namespace brindle
