// CopyQM (.CQM). A 133-byte header: "CQ" 0x14, then the fields of a DOS boot sector
// (the sector length at 0x03, sectors per track at 0x10, heads at 0x12), the cylinders
// used (0x5A) and the disc's cylinders (0x5B), the length of a comment that follows the
// header (0x6F), the first sector ID less one (0x71, signed), and at 0x84 a byte that
// makes the bytes of the header add up to 0. Then the sectors of every cylinder and head
// in ID order, run-length coded: a signed 16-bit count, then that many bytes as they are
// (positive) or one byte repeated that many times (negative). A file may stop before the
// disc's last cylinder; the sectors it does not reach are missing.
#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "container_file.h"

namespace brindle {

namespace {

constexpr std::size_t kHeader = 133;

Status bad(const std::string& what) { return Status::failure("the CopyQM file " + what); }

}  // namespace

Result<ContainerImage> readCqmFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeader || bytes[0] != 'C' || bytes[1] != 'Q' || bytes[2] != 0x14)
        return Status::failure("not a CopyQM file");
    unsigned sum = 0;
    for (std::size_t i = 0; i < kHeader; ++i) sum += bytes[i];
    if (sum % 256 != 0) return bad("header's checksum does not match");
    const unsigned secLength = le16(bytes.data() + 0x03);
    const unsigned sectors = le16(bytes.data() + 0x10);
    const unsigned heads = le16(bytes.data() + 0x12);
    const unsigned cylinders = std::max<unsigned>(bytes[0x5A], bytes[0x5B]);
    const unsigned commentLength = le16(bytes.data() + 0x6F);
    const int base = int(std::int8_t(bytes[0x71])) + 1;
    if (secLength < 128 || secLength > 8192 || (secLength & (secLength - 1)) != 0)
        return bad("gives a sector length of " + std::to_string(secLength));
    if (sectors == 0 || sectors > 255) return bad("gives " + std::to_string(sectors) + " sectors per track");
    if (heads == 0 || heads > 2) return bad("gives " + std::to_string(heads) + " heads");
    if (cylinders == 0) return bad("gives no cylinders");
    if (base < 0 || base + int(sectors) - 1 > 255) return bad("numbers its sectors past 255");
    const std::size_t total = std::size_t(cylinders) * heads * sectors * secLength;
    if (total > kMostContainerData) return bad("describes more data than any floppy disc holds");
    if (bytes.size() - kHeader < commentLength) return bad("comment is cut short");

    ContainerImage image;
    image.kind = "copyqm";
    image.comment.assign(bytes.begin() + long(kHeader), bytes.begin() + long(kHeader + commentLength));
    std::vector<std::uint8_t>& store = image.store;
    store.reserve(std::min(total, (bytes.size() - kHeader) * 64));
    for (std::size_t at = kHeader + commentLength; at < bytes.size() && store.size() < total;) {
        if (bytes.size() - at < 2) return bad("has a run cut short");
        const int count = int(std::int16_t(le16(bytes.data() + at)));
        at += 2;
        if (count > 0) {
            if (bytes.size() - at < std::size_t(count)) return bad("has a run cut short");
            std::size_t n = std::min(std::size_t(count), total - store.size());
            store.insert(store.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
            at += std::size_t(count);
        } else if (count < 0) {
            if (at >= bytes.size()) return bad("has a run cut short");
            std::size_t n = std::min(std::size_t(-count), total - store.size());
            store.insert(store.end(), n, bytes[at]);
            at += 1;
        }
    }
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h) {
            ContainerTrack track;
            track.cylinder = int(c);
            track.head = int(h);
            for (unsigned k = 0; k < sectors; ++k) {
                ContainerSector s;
                s.cylinder = int(c);
                s.head = int(h);
                s.id = base + int(k);
                s.length = int(secLength);
                const std::size_t at = ((std::size_t(c) * heads + h) * sectors + k) * secLength;
                if (at + secLength <= store.size()) {
                    s.data = ContainerSector::Data::Stored;
                    s.at = at;
                }
                track.sectors.push_back(s);
            }
            image.tracks.push_back(std::move(track));
        }
    if (Status s = image.index(); !s) return s;
    return image;
}

}  // namespace brindle
