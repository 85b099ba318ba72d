// Container files written byte by byte in their published layouts, for the reader tests,
// the agreement tests against LibDsk and the fuzzers' seed corpora: ImageDisk with every
// record type and map, TeleDisk with every sector encoding, a comment and LZH
// compression, CopyQM with both kinds of run. Each track is described once (TrackSpec) and
// written in any of the layouts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::test {

struct SectorSpec {
    int id = 1;
    int cylinder = -1;  // of the ID field; -1: the track's
    int head = -1;
    std::vector<std::uint8_t> data;  // empty: a sector without data
    bool deleted = false;
    bool dataError = false;
};

struct TrackSpec {
    int cylinder = 0;
    int head = 0;
    int secLength = 512;
    bool fm = false;
    std::vector<SectorSpec> sectors;
};

// A track of `count` sectors with IDs from `firstId`, each sector's bytes a pattern of its
// place, so that a sector read from the wrong place shows.
inline TrackSpec patternTrack(int cylinder, int head, int count, int secLength, int firstId = 1) {
    TrackSpec t{cylinder, head, secLength, false, {}};
    for (int k = 0; k < count; ++k) {
        SectorSpec s;
        s.id = firstId + k;
        s.data.resize(std::size_t(secLength));
        for (std::size_t i = 0; i < s.data.size(); ++i)
            s.data[i] = std::uint8_t(cylinder * 37 + head * 101 + k * 11 + int(i % 251));
        t.sectors.push_back(s);
    }
    return t;
}

inline int sizeCodeOf(int secLength) {
    int code = 0;
    while ((128 << code) < secLength) ++code;
    return code;
}

inline void putWord(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(std::uint8_t(v & 0xFF));
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
}

inline bool allSame(const std::vector<std::uint8_t>& d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [&](std::uint8_t b) { return b == d[0]; });
}

// ---------------------------------------------------------------------------
// ImageDisk

struct ImdOptions {
    bool compress = true;    // a sector of one byte value as a compressed record
    bool maps = false;       // write cylinder and head maps even where they match the track
    bool sizeTable = false;  // the 0xFF size code with a table of lengths
    std::string comment = "Brindle tests";
};

inline std::vector<std::uint8_t> imdFile(const std::vector<TrackSpec>& tracks, const ImdOptions& o = {}) {
    std::vector<std::uint8_t> out;
    std::string header = "IMD 1.18: 25/12/2026 12:00:00\r\n" + o.comment;
    out.insert(out.end(), header.begin(), header.end());
    out.push_back(0x1A);
    for (const TrackSpec& t : tracks) {
        bool cylinderMap = o.maps, headMap = o.maps;
        for (const SectorSpec& s : t.sectors) {
            cylinderMap |= s.cylinder >= 0 && s.cylinder != t.cylinder;
            headMap |= s.head >= 0 && s.head != t.head;
        }
        out.push_back(std::uint8_t(t.fm ? 2 : 5));
        out.push_back(std::uint8_t(t.cylinder));
        out.push_back(std::uint8_t(t.head | (cylinderMap ? 0x80 : 0) | (headMap ? 0x40 : 0)));
        out.push_back(std::uint8_t(t.sectors.size()));
        out.push_back(std::uint8_t(o.sizeTable ? 0xFF : sizeCodeOf(t.secLength)));
        for (const SectorSpec& s : t.sectors) out.push_back(std::uint8_t(s.id));
        if (cylinderMap)
            for (const SectorSpec& s : t.sectors)
                out.push_back(std::uint8_t(s.cylinder >= 0 ? s.cylinder : t.cylinder));
        if (headMap)
            for (const SectorSpec& s : t.sectors) out.push_back(std::uint8_t(s.head >= 0 ? s.head : t.head));
        if (o.sizeTable)
            for (std::size_t k = 0; k < t.sectors.size(); ++k) putWord(out, unsigned(t.secLength));
        for (const SectorSpec& s : t.sectors) {
            if (s.data.empty()) {
                out.push_back(0);
                continue;
            }
            bool compressed = o.compress && allSame(s.data);
            int record = 1 + (compressed ? 1 : 0) + (s.deleted ? 2 : 0) + (s.dataError ? 4 : 0);
            out.push_back(std::uint8_t(record));
            if (compressed) out.push_back(s.data[0]);
            else out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// TeleDisk

inline std::uint16_t tdCrc(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint16_t(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

// TeleDisk's sector encodings: 0 stored, 1 a repeated two-byte pattern, 2 runs.
enum class TdEncoding { Stored, Repeat, Runs };

// Runs: literals of up to 255 bytes, and repeats of a two-byte pattern where one shows.
inline std::vector<std::uint8_t> tdRuns(const std::vector<std::uint8_t>& d) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < d.size()) {
        std::size_t repeat = 1;
        while (i + 2 * (repeat + 1) <= d.size() && repeat < 255 && d[i + 2 * repeat] == d[i] &&
               d[i + 2 * repeat + 1] == d[i + 1])
            ++repeat;
        if (repeat >= 3) {
            out.insert(out.end(), {1, std::uint8_t(repeat), d[i], d[i + 1]});
            i += 2 * repeat;
            continue;
        }
        std::size_t n = std::min<std::size_t>(d.size() - i, 16);
        out.push_back(0);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), d.begin() + long(i), d.begin() + long(i + n));
        i += n;
    }
    return out;
}

// LZSS with adaptive Huffman codes as TeleDisk's "advanced compression" reads it: a
// 4096-byte window first filled with spaces, matches of 3 to 60 bytes, positions coded in
// a fixed code of their upper six bits and six plain bits.
class LzhEncoder {
public:
    std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& in) {
        start();
        std::vector<std::uint8_t> window(kN, ' ');
        int r = kN - kF;
        std::size_t i = 0;
        while (i < in.size()) {
            int bestLength = 0, bestPosition = 0;
            const int most = int(std::min<std::size_t>(kF, in.size() - i));
            // Matches within what was already written (and the spaces before it).
            for (int back = 1; back < kN - kF && most > kThreshold; ++back) {
                int from = (r - back) & (kN - 1);
                int length = 0;
                while (length < most && length < back &&
                       window[std::size_t((from + length) & (kN - 1))] == in[i + std::size_t(length)])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestPosition = back - 1;
                }
            }
            if (bestLength > kThreshold) {
                encodeChar(255 - kThreshold + bestLength);
                encodePosition(bestPosition);
            } else {
                bestLength = 1;
                encodeChar(in[i]);
            }
            for (int k = 0; k < bestLength; ++k) {
                window[std::size_t(r)] = in[i++];
                r = (r + 1) & (kN - 1);
            }
        }
        if (bits_ > 0) out_.push_back(std::uint8_t(buffer_ >> 8));
        // A byte more: LibDsk's decoder stops at the end of its input with bits unread.
        out_.push_back(0);
        return out_;
    }

private:
    static constexpr int kN = 4096, kF = 60, kThreshold = 2;
    static constexpr int kChars = 256 - kThreshold + kF, kT = kChars * 2 - 1, kR = kT - 1;

    void start() {
        out_.clear();
        buffer_ = 0;
        bits_ = 0;
        for (int i = 0; i < kChars; ++i) {
            freq_[i] = 1;
            son_[i] = i + kT;
            parent_[i + kT] = i;
        }
        for (int i = 0, j = kChars; j <= kR; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[kT] = 0xFFFF;
        parent_[kR] = 0;
    }

    void putBits(int count, unsigned code) {  // the top `count` bits of a 16-bit code
        for (int k = 0; k < count; ++k) {
            unsigned bit = (code >> (15 - k)) & 1;
            buffer_ |= bit << (15 - bits_);
            if (++bits_ == 8) {
                out_.push_back(std::uint8_t(buffer_ >> 8));
                buffer_ = 0;
                bits_ = 0;
            }
        }
    }

    // From the leaf's place up to the root: an odd place is the second of its pair, a 1.
    void encodeChar(int c) {
        unsigned code = 0;
        int length = 0;
        int k = parent_[c + kT];
        do {
            code >>= 1;
            if (k & 1) code += 0x8000;
            ++length;
        } while ((k = parent_[k]) != kR);
        putBits(length, code);
        update(c);
    }

    void encodePosition(int position) {
        int upper = position >> 6;
        // The first code byte of the group of `upper` and its length, as the decoder's tables.
        static constexpr int kGroups[][2] = {{32, 1}, {16, 3}, {8, 8}, {4, 12}, {2, 24}, {1, 16}};
        int at = 0, code = 0, length = 3;
        for (const auto& [width, count] : kGroups) {
            if (upper < code + count) {
                at += (upper - code) * width;
                break;
            }
            at += width * count;
            code += count;
            ++length;
        }
        putBits(length, unsigned(at) << 8);
        putBits(6, unsigned(position & 0x3F) << 10);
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
        if (freq_[kR] == 0x8000) reconstruct();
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

    std::vector<std::uint8_t> out_;
    unsigned buffer_ = 0;
    int bits_ = 0;
    std::array<unsigned, kT + 1> freq_{};
    std::array<int, kT + kChars> parent_{};
    std::array<int, kT> son_{};
};

struct TdOptions {
    TdEncoding encoding = TdEncoding::Stored;
    bool compressed = false;  // "td": LZH after the header
    int sides = 1;
    std::string comment = {};  // none when empty
};

inline std::vector<std::uint8_t> td0File(const std::vector<TrackSpec>& tracks, const TdOptions& o = {}) {
    std::vector<std::uint8_t> header = {std::uint8_t(o.compressed ? 't' : 'T'),
                                        std::uint8_t(o.compressed ? 'd' : 'D'),
                                        0,
                                        0,
                                        21,
                                        0,
                                        1,
                                        std::uint8_t(o.comment.empty() ? 0 : 0x80),
                                        0,
                                        std::uint8_t(o.sides)};
    std::uint16_t crc = tdCrc(header.data(), header.size());
    putWord(header, crc);
    std::vector<std::uint8_t> body;
    if (!o.comment.empty()) {
        std::vector<std::uint8_t> block = {0, 0};
        putWord(block, unsigned(o.comment.size()));
        block.insert(block.end(), {126, 11, 25, 12, 0, 0});
        block.insert(block.end(), o.comment.begin(), o.comment.end());
        std::uint16_t c = tdCrc(block.data() + 2, block.size() - 2);
        block[0] = std::uint8_t(c & 0xFF);
        block[1] = std::uint8_t(c >> 8);
        body.insert(body.end(), block.begin(), block.end());
    }
    for (const TrackSpec& t : tracks) {
        std::uint8_t th[3] = {std::uint8_t(t.sectors.size()), std::uint8_t(t.cylinder),
                              std::uint8_t(t.head | (t.fm ? 0x80 : 0))};
        body.insert(body.end(), th, th + 3);
        body.push_back(std::uint8_t(tdCrc(th, 3) & 0xFF));
        for (const SectorSpec& s : t.sectors) {
            int flags = (s.data.empty() ? 0x20 : 0) | (s.deleted ? 0x04 : 0) | (s.dataError ? 0x02 : 0);
            std::uint8_t crcByte = s.data.empty() ? 0 : std::uint8_t(tdCrc(s.data.data(), s.data.size()) & 0xFF);
            body.insert(body.end(), {std::uint8_t(s.cylinder >= 0 ? s.cylinder : t.cylinder),
                                     std::uint8_t(s.head >= 0 ? s.head : t.head), std::uint8_t(s.id),
                                     std::uint8_t(sizeCodeOf(t.secLength)), std::uint8_t(flags), crcByte});
            if (s.data.empty()) continue;
            std::vector<std::uint8_t> block;
            TdEncoding e = o.encoding;
            // A repeat only where the sector is one pattern throughout.
            if (e == TdEncoding::Repeat) {
                bool pattern = true;
                for (std::size_t i = 2; i < s.data.size(); ++i) pattern &= s.data[i] == s.data[i % 2];
                if (!pattern) e = TdEncoding::Stored;
            }
            if (e == TdEncoding::Stored) {
                block.push_back(0);
                block.insert(block.end(), s.data.begin(), s.data.end());
            } else if (e == TdEncoding::Repeat) {
                block.push_back(1);
                putWord(block, unsigned(s.data.size() / 2));
                block.insert(block.end(), {s.data[0], s.data[1]});
            } else {
                block.push_back(2);
                std::vector<std::uint8_t> runs = tdRuns(s.data);
                block.insert(block.end(), runs.begin(), runs.end());
            }
            putWord(body, unsigned(block.size()));
            body.insert(body.end(), block.begin(), block.end());
        }
    }
    body.push_back(0xFF);
    if (o.compressed) body = LzhEncoder().encode(body);
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

// ---------------------------------------------------------------------------
// CopyQM

struct CqmOptions {
    int cylinders = 0;  // the disc's (0x5B); the used ones (0x5A) are the tracks given
    bool runs = true;   // repeated bytes as negative counts
    std::string comment = {};
};

// Tracks in cylinder and head order, all of one sector length and count, IDs from the first
// track's first ID.
inline std::vector<std::uint8_t> cqmFile(const std::vector<TrackSpec>& tracks, int heads, const CqmOptions& o = {}) {
    std::vector<std::uint8_t> h(133, 0);
    auto word = [&](std::size_t at, unsigned v) {
        h[at] = std::uint8_t(v & 0xFF);
        h[at + 1] = std::uint8_t(v >> 8);
    };
    const TrackSpec& first = tracks.front();
    const unsigned sectors = unsigned(first.sectors.size());
    const int used = int(tracks.size()) / heads;
    const int cylinders = o.cylinders > 0 ? o.cylinders : used;
    h[0] = 'C';
    h[1] = 'Q';
    h[2] = 0x14;
    word(0x03, unsigned(first.secLength));
    h[0x05] = 1;
    word(0x0B, (unsigned(cylinders) * unsigned(heads) * sectors) & 0xFFFF);
    word(0x10, sectors);
    word(0x12, unsigned(heads));
    h[0x5A] = std::uint8_t(used);
    h[0x5B] = std::uint8_t(cylinders);
    word(0x6F, unsigned(o.comment.size()));
    h[0x71] = std::uint8_t(first.sectors.front().id - 1);
    h[0x74] = 1;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 0x84; ++i) sum += h[i];
    h[0x84] = std::uint8_t(-sum & 0xFF);
    std::vector<std::uint8_t> out = h;
    out.insert(out.end(), o.comment.begin(), o.comment.end());
    std::vector<std::uint8_t> data;
    for (const TrackSpec& t : tracks)
        for (const SectorSpec& s : t.sectors) data.insert(data.end(), s.data.begin(), s.data.end());
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t same = 1;
        while (i + same < data.size() && same < 0x7FFF && data[i + same] == data[i]) ++same;
        if (o.runs && same >= 4) {
            putWord(out, unsigned(-int(same)) & 0xFFFF);
            out.push_back(data[i]);
            i += same;
            continue;
        }
        std::size_t n = std::min<std::size_t>(data.size() - i, o.runs ? 64 : 0x7000);
        putWord(out, unsigned(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
        i += n;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Extended DSK

// Tracks in cylinder and head order on `heads` sides (the file keeps each cylinder's sides
// in turn), each with its recording mode (1 FM, 2 MFM), a sector size code of its own
// sectors and every sector's stored length; at most 29 sectors to a track.
inline std::vector<std::uint8_t> edskFile(const std::vector<TrackSpec>& tracks, int heads) {
    std::vector<std::uint8_t> out(256, 0);
    const std::string signature = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
    std::copy(signature.begin(), signature.end(), out.begin());
    const std::string creator = "Brindle tests";
    std::copy(creator.begin(), creator.end(), out.begin() + 0x22);
    out[0x30] = std::uint8_t(tracks.size() / std::size_t(heads));
    out[0x31] = std::uint8_t(heads);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpec& t = tracks[i];
        std::vector<std::uint8_t> track(256, 0);
        const std::string info = "Track-Info\r\n";
        std::copy(info.begin(), info.end(), track.begin());
        track[0x10] = std::uint8_t(t.cylinder);
        track[0x11] = std::uint8_t(t.head);
        track[0x12] = 1;
        track[0x13] = t.fm ? 1 : 2;
        track[0x14] = std::uint8_t(sizeCodeOf(t.secLength));
        track[0x15] = std::uint8_t(t.sectors.size());
        track[0x16] = 0x4E;
        track[0x17] = 0xE5;
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const SectorSpec& s = t.sectors[k];
            std::uint8_t* e = track.data() + 0x18 + 8 * k;
            e[0] = std::uint8_t(s.cylinder >= 0 ? s.cylinder : t.cylinder);
            e[1] = std::uint8_t(s.head >= 0 ? s.head : t.head);
            e[2] = std::uint8_t(s.id);
            e[3] = std::uint8_t(sizeCodeOf(t.secLength));
            e[6] = std::uint8_t(s.data.size() & 0xFF);
            e[7] = std::uint8_t(s.data.size() >> 8);
            track.insert(track.end(), s.data.begin(), s.data.end());
        }
        track.resize((track.size() + 255) / 256 * 256, 0);
        out[0x34 + i] = std::uint8_t(track.size() / 256);
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

}  // namespace brindle::test
