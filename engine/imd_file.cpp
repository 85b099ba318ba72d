// ImageDisk (.IMD): an ASCII header "IMD v.vv: date time", a comment, 0x1A; then each track:
// its mode (0..5: 500, 300, 250 kbit/s FM, then the same in MFM), cylinder, head (bit 7: a
// cylinder map follows, bit 6: a head map follows), sector count, sector size code (0..6,
// or 0xFF: a table of 16-bit lengths follows the maps); the sector numbering map, the
// optional maps; then one record per sector: 0 no data, 1 data, 2 one byte for all of it,
// 3 and 4 the same with a deleted-data mark, 5 and 6 with a data error, 7 and 8 both.
#include <string>

#include "bytes.h"
#include "container_file.h"

namespace brindle {

namespace {

constexpr int kRates[] = {500, 300, 250, 500, 300, 250};

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::uint8_t byte() { return bytes_[at_++]; }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Status bad(const std::string& what, std::size_t at) { return Status::failure(what + " at byte " + std::to_string(at)); }

}  // namespace

// The model with its sectors' offsets into `bytes`, which become its store.
Result<ContainerImage> indexImdFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "IMD ")
        return Status::failure("not an ImageDisk file");
    ContainerImage image;
    image.kind = "imd";
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != 0x1A) ++end;
    if (end == bytes.size()) return Status::failure("the ImageDisk header does not end");
    image.comment.assign(reinterpret_cast<const char*>(bytes.data()), end);
    Cursor in(bytes);
    (void)in.take(end + 1);
    std::size_t described = 0;
    while (!in.atEnd()) {
        const std::size_t start = in.at();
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
        auto ids = in.take(n);
        auto cylinders = cylinderMap ? in.take(n) : std::span<const std::uint8_t>();
        auto heads = headMap ? in.take(n) : std::span<const std::uint8_t>();
        auto lengths = sizeCode == 0xFF ? in.take(2 * n) : std::span<const std::uint8_t>();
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
                    s.data = ContainerSector::Data::Stored;
                    s.at = in.at();
                    (void)in.take(std::size_t(s.length));
                }
                described += std::size_t(s.length);
                if (described > kMostContainerData)
                    return Status::failure("the ImageDisk file describes more data than any floppy disc holds");
            }
            track.sectors.push_back(s);
        }
        image.tracks.push_back(std::move(track));
    }
    if (Status s = image.index(); !s) return s;
    return image;
}

Result<ContainerImage> readImdFile(std::span<const std::uint8_t> bytes) {
    auto image = indexImdFile(bytes);
    if (image) image->store.assign(bytes.begin(), bytes.end());
    return image;
}

}  // namespace brindle
