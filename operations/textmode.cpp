/*
 * Converts text between CP/M and host line ends as a stream. Each filter keeps the little it must
 * remember between apply calls in its own fields, so a CR LF pair or a record may be cut anywhere
 * by a chunk border. Call finish once after the last chunk, since a held CR or the padding comes
 * out only there.
 */
#include "textmode.h"

namespace brindle {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kRecord = 128;

class FromCpm : public ChunkFilter {
public:
    void apply(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) override {
        for (std::size_t i = 0; i < length && !ended_; ++i) {
            std::uint8_t c = data[i];
            // A CR is held until the next byte says whether it begins a line end.
            if (pendingCr_ && c != kLf) out.push_back(kCr);
            // In CR CR LF the first CR is written when the second arrives, and the second is
            // dropped before the LF, giving CR LF.
            pendingCr_ = false;
            if (c == kCpmEndOfText) ended_ = true;
            else if (c == kCr) pendingCr_ = true;
            else out.push_back(c);
        }
    }
    void finish(std::vector<std::uint8_t>& out) override {
        if (pendingCr_) out.push_back(kCr);
        pendingCr_ = false;
    }
    bool ended() const override { return ended_; }

private:
    bool pendingCr_ = false;
    bool ended_ = false;
};

class ToCpm : public ChunkFilter {
public:
    void apply(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out) override {
        std::size_t before = out.size();
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t c = data[i];
            // last_ outlives the call, so a LF that opens a chunk gets no second CR when the
            // previous chunk ended in one.
            if (c == kLf && last_ != kCr) out.push_back(kCr);
            out.push_back(c);
            last_ = c;
        }
        // Counts only what this call added, as out may already hold other bytes.
        written_ += out.size() - before;
    }
    void finish(std::vector<std::uint8_t>& out) override {
        std::size_t rest = written_ % kRecord;
        // With 130 bytes written, rest is 2 and 126 fill bytes follow; a full last record or empty
        // text gets none.
        if (rest != 0) out.insert(out.end(), kRecord - rest, kCpmEndOfText);
        written_ = 0;
    }

private:
    std::uint8_t last_ = 0;
    std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<ChunkFilter> cpmToHostText() { return std::make_unique<FromCpm>(); }
std::unique_ptr<ChunkFilter> hostToCpmText() { return std::make_unique<ToCpm>(); }

std::vector<std::uint8_t> filterAll(ChunkFilter& filter, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    filter.apply(bytes.data(), bytes.size(), out);
    filter.finish(out);
    return out;
}

}  // namespace brindle
