// ImageDisk (.IMD): an ASCII header "IMD v.vv: date time", a comment, 0x1A; then each track:
// its mode (0..5: 500, 300, 250 kbit/s FM, then the same in MFM), cylinder, head (bit 7: a
// cylinder map follows, bit 6: a head map follows), sector count, sector size code (0..6,
// or 0xFF: a table of 16-bit lengths follows the maps); the sector numbering map, the
// optional maps; then one record per sector: 0 no data, 1 data, 2 one byte for all of it,
// 3 and 4 the same with a deleted-data mark, 5 and 6 with a data error, 7 and 8 both.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "container_file.h"

namespace brindle {

namespace {

constexpr int kRates[] = {500, 300, 250, 500, 300, 250};

// The file's bytes in memory, or a piece of them that starts at byte `base` of the file.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes, std::size_t base = 0) : bytes_(bytes), base_(base) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::size_t at() const { return base_ + at_; }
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
    std::size_t base_;
    std::size_t at_ = 0;
};

// The first bytes of a track of a file of `size` bytes, from byte `base`: past them every
// byte asked for is taken to be the record of a sector of stored data. The piece always
// holds the track's header and maps where the file does.
class PieceCursor {
public:
    PieceCursor(std::span<const std::uint8_t> piece, std::size_t base, std::size_t size)
        : piece_(piece), base_(base), size_(size) {}
    bool has(std::size_t n) const { return size_ - base_ - at_ >= n; }
    std::size_t at() const { return base_ + at_; }
    std::uint8_t byte() {
        if (at_ < piece_.size()) return piece_[at_++];
        ++at_;
        assumed_ = true;
        return 1;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto out = piece_.subspan(at_, n);
        at_ += n;
        return out;
    }
    void skip(std::size_t n) { at_ += n; }
    bool assumed() const { return assumed_; }

private:
    std::span<const std::uint8_t> piece_;
    std::size_t base_, size_;
    std::size_t at_ = 0;
    bool assumed_ = false;
};

// The file read a window at a time, for the headers only: sector data is skipped.
class StreamCursor {
public:
    // `window`: the bytes read at a time.
    StreamCursor(std::size_t size, const ContainerReader& read, std::size_t at = 0, std::size_t window = 1 << 16)
        : size_(size), read_(read), windowSize_(window), at_(at) {}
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
    void fill(std::size_t n) {
        start_ = at_;
        window_.resize(std::min(std::max(windowSize_, n), size_ - at_));
        if (!read_(start_, window_)) {
            failed_ = true;
            std::fill(window_.begin(), window_.end(), 0);
        }
    }

    std::size_t size_;
    const ContainerReader& read_;
    std::vector<std::uint8_t> window_;
    std::size_t windowSize_;
    std::size_t start_ = 0;
    std::size_t at_ = 0;
    bool failed_ = false;
};

Status bad(const std::string& what, std::size_t at) { return Status::failure(what + " at byte " + std::to_string(at)); }

}  // namespace

// One track from a cursor at its header, onto the end of `image.tracks`; stored sectors get
// `stored` and their offset in the file.
template <class In>
Status parseTrack(In& in, ContainerImage& image, ContainerSector::Data stored, std::size_t& described) {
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
    // At most 5 x 255 bytes; a copy, as the cursor's window moves on over the records.
    std::uint8_t all[5 * 255];
    auto taken = in.take(maps);
    std::copy(taken.begin(), taken.end(), all);
    const std::uint8_t* ids = all;
    const std::uint8_t* cylinders = ids + n;
    const std::uint8_t* heads = cylinders + (cylinderMap ? n : 0);
    const std::uint8_t* lengths = heads + (headMap ? n : 0);
    ContainerTrack& track = image.tracks.emplace_back();
    track.cylinder = cylinder;
    track.head = headByte & 0x3F;
    track.fm = mode < 3;
    track.rate = kRates[mode];
    track.fileAt = start;
    track.sectors.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        ContainerSector& s = track.sectors.emplace_back();
        s.cylinder = cylinderMap ? cylinders[k] : cylinder;
        s.head = headMap ? heads[k] : track.head;
        s.id = ids[k];
        s.length = sizeCode == 0xFF ? int(le16(lengths + 2 * k)) : 128 << sizeCode;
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
    }
    track.fileEnd = in.at();
    return Status::success();
}

// The header up to its end mark, into the comment; false where it does not end.
template <class In>
Status parseHeader(In& in, ContainerImage& image) {
    if (!in.has(4)) return Status::failure("not an ImageDisk file");
    auto signature = in.take(4);
    if (std::string_view(reinterpret_cast<const char*>(signature.data()), 4) != "IMD ")
        return Status::failure("not an ImageDisk file");
    image.kind = "imd";
    image.comment = "IMD ";
    for (;;) {
        if (!in.has(1)) return Status::failure("the ImageDisk header does not end");
        std::uint8_t c = in.byte();
        if (c == 0x1A) break;
        image.comment.push_back(char(c));
    }
    return Status::success();
}

// The model from a cursor over the file; stored sectors get `stored` and their offset in
// the file.
template <class In>
Result<ContainerImage> parseImd(In& in, ContainerSector::Data stored) {
    ContainerImage image;
    if (Status s = parseHeader(in, image); !s) return s;
    std::size_t described = 0;
    while (!in.atEnd())
        if (Status s = parseTrack(in, image, stored, described); !s) return s;
    if (in.failed()) return Status::failure("cannot read the ImageDisk file");
    if (Status s = image.index(); !s) return s;
    return image;
}

namespace {

// The data a track's sectors describe.
std::size_t describedBy(const ContainerTrack& track) {
    std::size_t bytes = 0;
    for (const ContainerSector& s : track.sectors)
        if (s.data != ContainerSector::Data::Missing) bytes += std::size_t(s.length);
    return bytes;
}

// The headers of a file of `size` bytes, each read with the first of its track's records:
// records past that piece are taken to be stored data (the track `assumed`) and the next
// header looked for after them. Where no sound header is found there, the track taken
// before it is walked record by record, and so is a track taken to reach past the end of
// the file. None where a header is not sound; ContainerFileDevice confirms each assumed
// track before it serves a sector from it or from any track after it.
std::optional<ContainerImage> guessImd(std::size_t size, const ContainerReader& read) {
    // The largest track header with its maps, and the records of a track of fills.
    constexpr std::size_t kProbe = 5 + 5 * 255 + 2 * 255;
    // Tracks as short as these are read many at a time, whole: a read for each header
    // would cost more than their bytes.
    constexpr std::size_t kShortTrack = std::size_t(1) << 14, kShortWindow = std::size_t(1) << 16;
    std::vector<std::uint8_t> piece;
    std::size_t pieceAt = 0;
    ContainerImage image;
    std::size_t at = 0, described = 0;
    {
        StreamCursor in(size, read, 0, kProbe);
        if (!parseHeader(in, image) || in.failed()) return std::nullopt;
        at = in.at();
    }
    while (at < size) {
        const std::size_t held = image.tracks.size(), before = described;
        // A new piece where the one read before does not hold this track's header and maps.
        if (at < pieceAt || at + std::min(kProbe, size - at) > pieceAt + piece.size()) {
            const bool shortTracks =
                held > 0 && image.tracks.back().fileEnd - image.tracks.back().fileAt <= kShortTrack;
            piece.resize(std::min(shortTracks ? kShortWindow : kProbe, size - at));
            pieceAt = at;
            if (!read(at, piece)) return std::nullopt;
        }
        PieceCursor cursor(std::span<const std::uint8_t>(piece).subspan(at - pieceAt), at, size);
        if (parseTrack(cursor, image, ContainerSector::Data::InFile, described)) {
            image.tracks.back().assumed = cursor.assumed();
            at = image.tracks.back().fileEnd;
            continue;
        }
        image.tracks.resize(held);
        described = before;
        if (!cursor.assumed()) {
            if (image.tracks.empty() || !image.tracks.back().assumed) return std::nullopt;
            at = image.tracks.back().fileAt;
            described -= describedBy(image.tracks.back());
            image.tracks.pop_back();
        }
        StreamCursor in(size, read, at, kShortTrack);
        if (!parseTrack(in, image, ContainerSector::Data::InFile, described) || in.failed()) return std::nullopt;
        at = image.tracks.back().fileEnd;
    }
    if (!image.index()) return std::nullopt;
    return image;
}

}  // namespace

Result<ContainerImage> indexImdFile(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    return parseImd(in, ContainerSector::Data::Stored);
}

Result<ContainerImage> indexImdStream(std::size_t size, const ContainerReader& read) {
    if (std::optional<ContainerImage> guessed = guessImd(size, read)) return std::move(*guessed);
    return walkImdStream(size, read);
}

Result<ContainerImage> walkImdStream(std::size_t size, const ContainerReader& read) {
    StreamCursor in(size, read);
    return parseImd(in, ContainerSector::Data::InFile);
}

namespace {

// Whether two tracks have one header and the same sectors, wherever their data lies.
bool sameShape(const ContainerTrack& a, const ContainerTrack& b) {
    if (a.cylinder != b.cylinder || a.head != b.head || a.fm != b.fm || a.rate != b.rate ||
        a.sectors.size() != b.sectors.size())
        return false;
    for (std::size_t k = 0; k < a.sectors.size(); ++k) {
        const ContainerSector &x = a.sectors[k], &y = b.sectors[k];
        if (x.cylinder != y.cylinder || x.head != y.head || x.id != y.id || x.length != y.length) return false;
    }
    return true;
}

// The sectors of `to` take their records from `from`, a track of the same shape.
void takeRecords(ContainerTrack& to, const ContainerTrack& from) {
    for (std::size_t k = 0; k < to.sectors.size(); ++k) {
        ContainerSector& s = to.sectors[k];
        const ContainerSector& f = from.sectors[k];
        s.data = f.data;
        s.fill = f.fill;
        s.at = f.at;
        s.deleted = f.deleted;
        s.dataError = f.dataError;
    }
    to.fileAt = from.fileAt;
    to.fileEnd = from.fileEnd;
    to.assumed = false;
}

Status notAsTaken(std::size_t at) { return bad("the ImageDisk file's tracks are not where its headers first led", at); }

}  // namespace

Status confirmImdTrack(ContainerTrack& track, std::span<const std::uint8_t> bytes) {
    ContainerImage one;
    Cursor in(bytes, track.fileAt);
    std::size_t described = 0;
    if (Status s = parseTrack(in, one, ContainerSector::Data::InFile, described); !s) return s;
    const ContainerTrack& found = one.tracks.front();
    if (found.fileEnd != track.fileEnd || !sameShape(found, track)) return notAsTaken(track.fileAt);
    takeRecords(track, found);
    return Status::success();
}

Status confirmImdTracks(std::vector<ContainerTrack>& tracks, std::size_t from, const ContainerImage& walked) {
    if (walked.tracks.size() != tracks.size()) return notAsTaken(from < tracks.size() ? tracks[from].fileAt : 0);
    for (std::size_t i = from; i < tracks.size(); ++i)
        if (!sameShape(tracks[i], walked.tracks[i])) return notAsTaken(tracks[i].fileAt);
    for (std::size_t i = from; i < tracks.size(); ++i) takeRecords(tracks[i], walked.tracks[i]);
    return Status::success();
}

Result<ContainerImage> readImdFile(std::span<const std::uint8_t> bytes) {
    auto image = indexImdFile(bytes);
    if (image) image->store.assign(bytes.begin(), bytes.end());
    return image;
}

}  // namespace brindle
