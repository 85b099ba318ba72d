// Text conversion chunk by chunk: a line end or the end of the text may fall on any chunk
// boundary, and the result is the same as for the whole text at once.
#include <gtest/gtest.h>

#include <string>

#include "operations/textmode.h"

namespace brindle {
namespace {

std::string through(ChunkFilter& filter, const std::string& text, std::size_t chunk) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < text.size() && !filter.ended(); at += chunk) {
        std::size_t n = std::min(chunk, text.size() - at);
        filter.apply(reinterpret_cast<const std::uint8_t*>(text.data() + at), n, out);
    }
    filter.finish(out);
    return {out.begin(), out.end()};
}

TEST(TextMode, EveryChunkBoundaryGivesTheSameText) {
    struct Case {
        bool toCpm;
        std::string in, out;
    } cases[] = {
        {false, "a\r\nb\r\n\x1a\x1a", "a\nb\n"},
        {false, "cr at end\r", "cr at end\r"},
        {false,
         "cr\r\x1a"
         "after",
         "cr\r"},
        {false, "\r\r\n", "\r\n"},
        {false, "no end", "no end"},
        {true, "a\nb", "a\r\nb" + std::string(124, '\x1a')},
        {true, "kept\r\n", "kept\r\n" + std::string(122, '\x1a')},
        {true, std::string(126, 'x') + "\n", std::string(126, 'x') + "\r\n"},
        {true, "", ""},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1000)}) {
            auto filter = c.toCpm ? hostToCpmText() : cpmToHostText();
            EXPECT_EQ(through(*filter, c.in, chunk), c.out) << c.in << " in chunks of " << chunk;
        }
    }
}

}  // namespace
}  // namespace brindle
