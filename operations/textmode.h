// Text mode: CP/M text files end their lines in CR LF and end at the first ^Z, their last
// record padded with ^Z; host text files end lines in LF and end at their last byte.
// A filter turns the bytes of one into the other, chunk by chunk, as they are copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace brindle {

inline constexpr std::uint8_t kCpmEndOfText = 0x1A;

class ChunkFilter {
public:
    virtual ~ChunkFilter() = default;
    // Appends the converted bytes of the next chunk to out.
    virtual void apply(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) = 0;
    // Appends what the end of the input adds.
    virtual void finish(std::vector<std::uint8_t>& out) = 0;
    // True once the text has ended: the rest of the input is not part of it.
    virtual bool ended() const { return false; }
};

// CP/M text to host text: CR LF becomes LF (a CR alone stays), the text ends at the first ^Z.
std::unique_ptr<ChunkFilter> cpmToHostText();
// Host text to CP/M text: a LF not already after a CR becomes CR LF; the last record is
// filled with ^Z.
std::unique_ptr<ChunkFilter> hostToCpmText();

// The whole of `bytes` through a filter.
std::vector<std::uint8_t> filterAll(ChunkFilter& filter, const std::vector<std::uint8_t>& bytes);

}  // namespace brindle
