// TeleDisk (.TD0). A 12-byte header: "TD" (stored as is) or "td" (everything after the
// header compressed with LZSS and adaptive Huffman codes, TeleDisk's "advanced
// compression"), the volume sequence, a check byte, the version, the data rate (bit 7:
// single density), the drive type, the stepping (bit 7: a comment block follows), the DOS
// allocation flag, the sides, and a CRC of the first ten bytes. The comment block: its CRC,
// length, six bytes of date and time, then the text. Each track: sector count (0xFF ends
// the image), cylinder, head (bit 7: single density), a CRC byte; each sector: cylinder,
// head, ID, size code, flags, a CRC byte, and unless the flags say there is none (0x10,
// 0x20) or the size code is past 8 KB, its data: a 16-bit length, the encoding (0 stored,
// 1 a two-byte pattern repeated, 2 runs of literals and repeated patterns), the bytes.
#include <algorithm>
#include <array>
#include <string>

#include "base/bytes.h"
#include "container_file.h"

namespace brindle {

namespace {

std::uint16_t teleDiskCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= std::uint16_t(b << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

// LZSS over a 4096-byte window (60-byte matches, of 3 bytes at least) with an adaptive
// Huffman code of the 314 literals and lengths and a fixed code of the position's upper
// six bits, as TeleDisk's advanced compression uses it.
class LzhDecoder {
public:
    explicit LzhDecoder(std::span<const std::uint8_t> in) : in_(in) {
        for (int i = 0; i < kChars; ++i) {
            freq_[i] = 1;
            son_[i] = i + kT;
            parent_[i + kT] = i;
        }
        for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[kT] = 0xFFFF;
        parent_[kRoot] = 0;
        window_.fill(' ');
        buildPositionTables();
    }

    // Everything the input holds, up to `most` bytes; false past it.
    bool decodeAll(std::vector<std::uint8_t>& out, std::size_t most) {
        while (bitsLeft() > 0) {
            int c = decodeChar();
            if (c < 256) {
                if (!emit(out, std::uint8_t(c), most)) return false;
                continue;
            }
            int from = (r_ - decodePosition() - 1) & (kWindow - 1);
            int length = c - 255 + kThreshold;
            for (int k = 0; k < length; ++k)
                if (!emit(out, window_[std::size_t((from + k) & (kWindow - 1))], most)) return false;
        }
        return true;
    }

private:
    static constexpr int kWindow = 4096, kLookahead = 60, kThreshold = 2;
    static constexpr int kChars = 256 - kThreshold + kLookahead;
    static constexpr int kT = kChars * 2 - 1, kRoot = kT - 1;
    static constexpr unsigned kMaxFreq = 0x8000;

    bool emit(std::vector<std::uint8_t>& out, std::uint8_t b, std::size_t most) {
        if (out.size() >= most) return false;
        out.push_back(b);
        window_[std::size_t(r_)] = b;
        r_ = (r_ + 1) & (kWindow - 1);
        return true;
    }

    // Bits of the input not yet taken; past its end the code reads zeros.
    std::int64_t bitsLeft() const { return std::int64_t(in_.size() - next_) * 8 + bufferedReal_; }

    void fill() {
        while (length_ <= 8) {
            unsigned b = 0;
            if (next_ < in_.size()) {
                b = in_[next_++];
                bufferedReal_ += 8;
            }
            buffer_ |= b << (8 - length_);
            length_ += 8;
        }
    }
    int bit() {
        fill();
        int b = int((buffer_ >> 15) & 1);
        buffer_ = (buffer_ << 1) & 0xFFFF;
        --length_;
        bufferedReal_ = std::max(bufferedReal_ - 1, 0);
        return b;
    }
    int byte() {
        fill();
        int b = int(buffer_ >> 8);
        buffer_ = (buffer_ << 8) & 0xFFFF;
        length_ -= 8;
        bufferedReal_ = std::max(bufferedReal_ - 8, 0);
        return b;
    }

    void buildPositionTables() {
        // Groups of first bytes sharing the upper six bits and the length of the code.
        static constexpr int kGroups[][2] = {{32, 1}, {16, 3}, {8, 8}, {4, 12}, {2, 24}, {1, 16}};
        int at = 0, code = 0, length = 3;
        for (const auto& [width, count] : kGroups) {
            for (int k = 0; k < count; ++k, ++code)
                for (int w = 0; w < width; ++w, ++at) {
                    code_[std::size_t(at)] = std::uint8_t(code);
                    codeLength_[std::size_t(at)] = std::uint8_t(length);
                }
            ++length;
        }
    }

    int decodePosition() {
        int i = byte();
        int c = code_[std::size_t(i)] << 6;
        for (int j = codeLength_[std::size_t(i)] - 2; j > 0; --j) i = (i << 1) + bit();
        return c | (i & 0x3F);
    }

    int decodeChar() {
        int c = son_[kRoot];
        while (c < kT) c = son_[std::size_t(c + bit())];
        c -= kT;
        update(c);
        return c;
    }

    void reconstruct() {
        int j = 0;
        for (int i = 0; i < kT; ++i)
            if (son_[i] >= kT) {
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        for (int i = 0, k = kChars; k < kT; i += 2, ++k) {
            unsigned f = freq_[i] + freq_[i + 1];
            int l = k - 1;
            while (f < freq_[l]) --l;
            ++l;
            std::copy_backward(freq_.begin() + l, freq_.begin() + k, freq_.begin() + k + 1);
            std::copy_backward(son_.begin() + l, son_.begin() + k, son_.begin() + k + 1);
            freq_[l] = f;
            son_[l] = i;
        }
        for (int i = 0; i < kT; ++i) {
            int k = son_[i];
            parent_[k] = i;
            if (k < kT) parent_[k + 1] = i;
        }
    }

    void update(int symbol) {
        if (freq_[kRoot] == kMaxFreq) reconstruct();
        int c = parent_[symbol + kT];
        do {
            unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                int i = son_[c];
                parent_[i] = l;
                if (i < kT) parent_[i + 1] = l;
                int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < kT) parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = parent_[c]) != 0);
    }

    std::span<const std::uint8_t> in_;
    std::size_t next_ = 0;
    unsigned buffer_ = 0;
    int length_ = 0;        // bits in buffer_
    int bufferedReal_ = 0;  // of them, bits that came from the input
    std::array<unsigned, kT + 1> freq_{};
    std::array<int, kT + kChars> parent_{};
    std::array<int, kT> son_{};
    std::array<std::uint8_t, kWindow> window_{};
    int r_ = kWindow - kLookahead;
    std::array<std::uint8_t, 256> code_{};
    std::array<std::uint8_t, 256> codeLength_{};
};

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    std::size_t at() const { return at_; }
    std::uint8_t byte() { return bytes_[at_++]; }
    unsigned word() {
        unsigned w = le16(bytes_.data() + at_);
        at_ += 2;
        return w;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Status bad(const std::string& what) { return Status::failure("the TeleDisk file " + what); }

// One sector's data block, decoded to `length` bytes appended to `store`.
Status decodeSector(std::span<const std::uint8_t> block, int encoding, std::size_t length,
                    std::vector<std::uint8_t>& store) {
    const std::size_t start = store.size();
    auto tooLong = [&] { return store.size() - start > length; };
    Cursor in(block);
    switch (encoding) {
        case 0:
            if (block.size() != length) return bad("holds a stored sector of the wrong length");
            store.insert(store.end(), block.begin(), block.end());
            break;
        case 1: {
            if (block.size() != 4) return bad("holds a repeated sector of the wrong length");
            unsigned count = in.word();
            auto pattern = in.take(2);
            if (std::size_t(count) * 2 != length) return bad("repeats a pattern past its sector");
            for (unsigned k = 0; k < count; ++k) store.insert(store.end(), pattern.begin(), pattern.end());
            break;
        }
        case 2:
            while (in.has(1)) {
                int type = in.byte();
                if (!in.has(1)) return bad("holds a run cut short");
                std::size_t count = in.byte();
                if (type == 0) {
                    if (!in.has(count)) return bad("holds a run cut short");
                    auto literal = in.take(count);
                    store.insert(store.end(), literal.begin(), literal.end());
                } else {
                    if (type > 13) return bad("holds a run of an unknown kind");
                    std::size_t width = std::size_t(1) << type;
                    if (!in.has(width)) return bad("holds a run cut short");
                    auto pattern = in.take(width);
                    if (count * width > length) return bad("runs past its sector");
                    for (std::size_t k = 0; k < count; ++k) store.insert(store.end(), pattern.begin(), pattern.end());
                }
                if (tooLong()) return bad("runs past its sector");
            }
            if (store.size() - start != length) return bad("holds a sector of runs of the wrong length");
            break;
        default: return bad("holds a sector of unknown encoding " + std::to_string(encoding));
    }
    return Status::success();
}

}  // namespace

Result<ContainerImage> readTd0File(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) return Status::failure("not a TeleDisk file");
    const bool compressed = bytes[0] == 't';
    if (!((bytes[0] == 'T' && bytes[1] == 'D') || (bytes[0] == 't' && bytes[1] == 'd')))
        return Status::failure("not a TeleDisk file");
    if (teleDiskCrc(bytes.first(10)) != le16(bytes.data() + 10)) return bad("header's CRC does not match");
    if (bytes[2] != 0) return bad("is one volume of several, which Brindle does not join");
    // TeleDisk before 2.0 compressed with LZW, a code of its own that Brindle does not read.
    if (compressed && bytes[4] < 20) return bad("uses the compression of TeleDisk 1.x, which Brindle does not read");
    const bool allFm = bytes[5] & 0x80;
    const bool hasComment = bytes[7] & 0x80;
    static constexpr int kRates[] = {250, 300, 500, 0};
    const int rate = kRates[bytes[5] & 3];

    std::vector<std::uint8_t> expanded;
    std::span<const std::uint8_t> body = bytes.subspan(12);
    if (compressed) {
        LzhDecoder decoder(body);
        if (!decoder.decodeAll(expanded, kMostContainerData)) return bad("expands past what any floppy disc holds");
        body = expanded;
    }

    ContainerImage image;
    image.kind = "tele";
    Cursor in(body);
    if (hasComment) {
        if (!in.has(10)) return bad("comment block is cut short");
        (void)in.take(2);
        unsigned length = in.word();
        (void)in.take(6);
        if (!in.has(length)) return bad("comment is cut short");
        auto text = in.take(length);
        image.comment.assign(text.begin(), text.end());
        std::replace(image.comment.begin(), image.comment.end(), '\0', '\n');
    }
    for (;;) {
        if (!in.has(1)) return bad("ends before its last track");
        const int count = in.byte();
        if (count == 0xFF) break;
        if (image.tracks.size() == kMostTracks) return bad("holds more tracks than 256 cylinders of 2 heads");
        if (!in.has(3)) return bad("has a track header cut short");
        ContainerTrack track;
        track.cylinder = in.byte();
        const int headByte = in.byte();
        (void)in.byte();
        track.head = headByte & 0x7F;
        track.fm = allFm || (headByte & 0x80);
        track.rate = rate;
        if (track.head > 1) return bad("has a track of head " + std::to_string(track.head));
        for (int k = 0; k < count; ++k) {
            if (!in.has(6)) return bad("has a sector header cut short");
            ContainerSector s;
            s.cylinder = in.byte();
            s.head = in.byte();
            s.id = in.byte();
            const int sizeCode = in.byte();
            const int flags = in.byte();
            (void)in.byte();
            s.deleted = flags & 0x04;
            s.dataError = flags & 0x02;
            s.length = sizeCode <= 6 ? 128 << sizeCode : 0;
            if ((flags & 0x30) == 0 && sizeCode <= 6) {
                if (!in.has(3)) return bad("has a sector's data cut short");
                unsigned blockLength = in.word();
                if (blockLength == 0 || !in.has(blockLength)) return bad("has a sector's data cut short");
                const int encoding = in.byte();
                auto block = in.take(blockLength - 1);
                if (image.store.size() + std::size_t(s.length) > kMostContainerData)
                    return bad("describes more data than any floppy disc holds");
                s.at = image.store.size();
                if (Status st = decodeSector(block, encoding, std::size_t(s.length), image.store); !st) return st;
                s.data = ContainerSector::Data::Stored;
            }
            // A sector past 8 KB is recorded without data: it is no sector a definition names.
            if (s.length > 0) track.sectors.push_back(s);
        }
        image.tracks.push_back(std::move(track));
    }
    if (Status s = image.index(); !s) return s;
    return image;
}

}  // namespace brindle
