// ImageDisk (.IMD): an ASCII header "IMD v.vv: date time", a comment, 0x1A; then each track:
// its mode (0..5: 500, 300, 250 kbit/s FM, then the same in MFM), cylinder, head (bit 7: a
// cylinder map follows, bit 6: a head map follows), sector count, sector size code (0..6,
// or 0xFF: a table of 16-bit lengths follows the maps); the sector numbering map, the
// optional maps; then one record per sector: 0 no data, 1 data, 2 one byte for all of it,
// 3 and 4 the same with a deleted-data mark, 5 and 6 with a data error, 7 and 8 both.
#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "container_file.h"

namespace brindle {

namespace {

constexpr int kRates[] = {500, 300, 250, 500, 300, 250};

// The file's bytes in memory.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    bool failed() const { return false; }
    std::uint8_t byte() { return bytes_[at_++]; }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    void skip(std::size_t n) { at_ += n; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The file read a window at a time, for the headers only: sector data is skipped.
class StreamCursor {
public:
    StreamCursor(std::size_t size, const ContainerReader& read) : size_(size), read_(read) {}
    bool has(std::size_t n) const { return size_ - at_ >= n; }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == size_; }
    bool failed() const { return failed_; }
    std::uint8_t byte() { return take(1)[0]; }
    // At most a window's worth; the caller has checked has(n).
    std::span<const std::uint8_t> take(std::size_t n) {
        if (at_ < start_ || at_ + n > start_ + window_.size()) fill(n);
        auto out = std::span<const std::uint8_t>(window_).subspan(at_ - start_, n);
        at_ += n;
        return out;
    }
    void skip(std::size_t n) { at_ += n; }

private:
    static constexpr std::size_t kWindow = 1 << 16;
    void fill(std::size_t n) {
        start_ = at_;
        window_.resize(std::min(std::max(kWindow, n), size_ - at_));
        if (!read_(start_, window_)) {
            failed_ = true;
            std::fill(window_.begin(), window_.end(), 0);
        }
    }

    std::size_t size_;
    const ContainerReader& read_;
    std::vector<std::uint8_t> window_;
    std::size_t start_ = 0;
    std::size_t at_ = 0;
    bool failed_ = false;
};

Status bad(const std::string& what, std::size_t at) { return Status::failure(what + " at byte " + std::to_string(at)); }

}  // namespace

// The model from a cursor over the file; stored sectors get `stored` and their offset in
// the file.
template <class In>
Result<ContainerImage> parseImd(In& in, ContainerSector::Data stored) {
    if (!in.has(4)) return Status::failure("not an ImageDisk file");
    auto signature = in.take(4);
    if (std::string_view(reinterpret_cast<const char*>(signature.data()), 4) != "IMD ")
        return Status::failure("not an ImageDisk file");
    ContainerImage image;
    image.kind = "imd";
    image.comment = "IMD ";
    for (;;) {
        if (!in.has(1)) return Status::failure("the ImageDisk header does not end");
        std::uint8_t c = in.byte();
        if (c == 0x1A) break;
        image.comment.push_back(char(c));
    }
    std::size_t described = 0;
    while (!in.atEnd()) {
        const std::size_t start = in.at();
        if (image.tracks.size() == kMostTracks) return bad("more tracks than 256 cylinders of 2 heads", start);
        if (!in.has(5)) return bad("a track header is cut short", start);
        const int mode = in.byte();
        const int cylinder = in.byte();
        const int headByte = in.byte();
        const int count = in.byte();
        const int sizeCode = in.byte();
        if (mode > 5) return bad("unknown recording mode " + std::to_string(mode), start);
        if ((headByte & 0x3F) > 1) return bad("head " + std::to_string(headByte & 0x3F), start);
        if (sizeCode > 6 && sizeCode != 0xFF) return bad("unknown sector size code " + std::to_string(sizeCode), start);
        const bool cylinderMap = headByte & 0x80, headMap = headByte & 0x40;
        const std::size_t n = std::size_t(count);
        std::size_t maps = n * (1 + (cylinderMap ? 1 : 0) + (headMap ? 1 : 0) + (sizeCode == 0xFF ? 2 : 0));
        if (!in.has(maps)) return bad("the sector maps are cut short", start);
        // A copy: the cursor's window moves on as the sector records are read.
        auto taken = in.take(maps);
        const std::vector<std::uint8_t> all(taken.begin(), taken.end());
        auto ids = std::span<const std::uint8_t>(all).subspan(0, n);
        std::size_t next = n;
        auto piece = [&](bool present, std::size_t length) {
            if (!present) return std::span<const std::uint8_t>();
            auto p = std::span<const std::uint8_t>(all).subspan(next, length);
            next += length;
            return p;
        };
        auto cylinders = piece(cylinderMap, n);
        auto heads = piece(headMap, n);
        auto lengths = piece(sizeCode == 0xFF, 2 * n);
        ContainerTrack track;
        track.cylinder = cylinder;
        track.head = headByte & 0x3F;
        track.fm = mode < 3;
        track.rate = kRates[mode];
        for (std::size_t k = 0; k < n; ++k) {
            ContainerSector s;
            s.cylinder = cylinderMap ? cylinders[k] : cylinder;
            s.head = headMap ? heads[k] : track.head;
            s.id = ids[k];
            s.length = sizeCode == 0xFF ? int(le16(lengths.data() + 2 * k)) : 128 << sizeCode;
            if (s.length < 128 || s.length > 8192 || (s.length & (s.length - 1)) != 0)
                return bad("a sector length of " + std::to_string(s.length), start);
            if (!in.has(1)) return bad("a sector record is cut short", in.at());
            const std::size_t recordAt = in.at();
            const int record = in.byte();
            if (record > 8) return bad("unknown sector record type " + std::to_string(record), recordAt);
            if (record != 0) {
                const bool compressed = record % 2 == 0;
                s.deleted = record == 3 || record == 4 || record >= 7;
                s.dataError = record >= 5;
                if (compressed) {
                    if (!in.has(1)) return bad("a compressed sector is cut short", recordAt);
                    s.data = ContainerSector::Data::Fill;
                    s.fill = in.byte();
                } else {
                    if (!in.has(std::size_t(s.length))) return bad("a sector's data is cut short", recordAt);
                    s.data = stored;
                    s.at = in.at();
                    in.skip(std::size_t(s.length));
                }
                described += std::size_t(s.length);
                if (described > kMostContainerData)
                    return Status::failure("the ImageDisk file describes more data than any floppy disc holds");
            }
            track.sectors.push_back(s);
        }
        image.tracks.push_back(std::move(track));
    }
    if (in.failed()) return Status::failure("cannot read the ImageDisk file");
    if (Status s = image.index(); !s) return s;
    return image;
}

Result<ContainerImage> indexImdFile(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    return parseImd(in, ContainerSector::Data::Stored);
}

Result<ContainerImage> indexImdStream(std::size_t size, const ContainerReader& read) {
    StreamCursor in(size, read);
    return parseImd(in, ContainerSector::Data::InFile);
}

Result<ContainerImage> readImdFile(std::span<const std::uint8_t> bytes) {
    auto image = indexImdFile(bytes);
    if (image) image->store.assign(bytes.begin(), bytes.end());
    return image;
}

}  // namespace brindle
