// Extended DSK files written by Brindle itself: the disc header, then each track's header
// and data, in cylinder order with the sides of a cylinder together. The file is laid out
// in memory a track at a time and written with a few large writes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "brindle/base/system_text.h"
#include "container_file.h"

namespace brindle {

namespace {

constexpr std::size_t kBlock = 0x100;  // the disc header and each track header
constexpr std::size_t kMostTrackTable = kBlock - 0x34;
constexpr int kMostSectors = 29;  // sector headers a track header has room for
constexpr std::size_t kMostTrack = 0xFF00;
// What the sectors are formatted with before their data is written, and the gap a track
// header records: the values LibDsk's writer uses, so that the files of either writer agree.
constexpr std::uint8_t kFiller = 0xE5;
constexpr std::uint8_t kGap = 0x52;
constexpr char kCreator[] = "BRINDLE";

void putText(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text) {
    std::memcpy(out.data() + at, text.data(), text.size());
}

int sizeCode(int length) {
    int n = 0;
    while ((128 << n) < length && n < 7) ++n;
    return n;
}

// The data rate a track header records: 1 single or double density, 2 high, 3 extra high.
std::uint8_t rateCode(const ContainerTrack& track) {
    if (track.rate >= 1000) return 3;
    if (track.rate >= 500) return 2;
    return 1;
}

std::size_t trackLength(const ContainerTrack& track) {
    std::size_t data = 0;
    for (const ContainerSector& s : track.sectors) data += std::size_t(s.length);
    return (kBlock + data + kBlock - 1) / kBlock * kBlock;
}

// One track's block: header and data, every sector's bytes where its header is.
void layTrack(const ContainerImage& image, const ContainerTrack& track, std::vector<std::uint8_t>& out) {
    std::size_t start = out.size();
    out.resize(start + trackLength(track), 0);
    std::span<std::uint8_t> block(out.data() + start, out.size() - start);
    putText(out, start, "Track-Info\r\n");
    block[0x10] = std::uint8_t(track.cylinder);
    block[0x11] = std::uint8_t(track.head);
    block[0x12] = rateCode(track);
    block[0x13] = track.fm ? 1 : 2;
    block[0x14] = std::uint8_t(sizeCode(track.sectors.front().length));
    block[0x15] = std::uint8_t(track.sectors.size());
    block[0x16] = kGap;
    block[0x17] = kFiller;
    std::size_t data = kBlock;
    for (std::size_t k = 0; k < track.sectors.size(); ++k) {
        const ContainerSector& s = track.sectors[k];
        std::span<std::uint8_t> info = block.subspan(0x18 + k * 8, 8);
        info[0] = std::uint8_t(s.cylinder);
        info[1] = std::uint8_t(s.head);
        info[2] = std::uint8_t(s.id);
        info[3] = std::uint8_t(sizeCode(s.length));
        info[5] = s.deleted ? 0x40 : 0x00;  // ST2's control mark: deleted data
        info[6] = std::uint8_t(s.length & 0xFF);
        info[7] = std::uint8_t(s.length >> 8);
        std::span<std::uint8_t> bytes = block.subspan(data, std::size_t(s.length));
        switch (s.data) {
            case ContainerSector::Data::Stored:
                std::copy_n(image.store.begin() + long(s.at), bytes.size(), bytes.begin());
                break;
            case ContainerSector::Data::Fill: std::fill(bytes.begin(), bytes.end(), s.fill); break;
            default: std::fill(bytes.begin(), bytes.end(), kFiller); break;
        }
        data += std::size_t(s.length);
    }
}

Status writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Status::failure(systemText(n < 0 ? errno : EIO));
        bytes = bytes.subspan(std::size_t(n));
    }
    return Status::success();
}

}  // namespace

Status edskFits(const ContainerImage& image) {
    int heads = std::max(image.heads, 1);
    if (std::size_t(image.cylinders) * std::size_t(heads) > kMostTrackTable)
        return Status::failure("an edsk file holds at most 204 tracks");
    for (const ContainerTrack& track : image.tracks) {
        if (int(track.sectors.size()) > kMostSectors || trackLength(track) > kMostTrack)
            return Status::failure("an edsk file holds at most 29 sectors and 65024 bytes to a track");
        for (const ContainerSector& s : track.sectors)
            if (s.length < 128 || s.length > 0x8000 || s.cylinder < 0 || s.cylinder > 255 || s.head < 0 ||
                s.head > 255 || s.id < 0 || s.id > 255)
                return Status::failure("an edsk file records sector headers of a byte each and 128 to 32768 bytes");
    }
    return Status::success();
}

Status writeEdskFile(const ContainerImage& image, const std::string& path) {
    if (Status s = edskFits(image); !s) return s;
    int heads = std::max(image.heads, 1);
    std::vector<std::uint8_t> out(kBlock, 0);
    putText(out, 0, "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
    putText(out, 0x22, kCreator);
    out[0x30] = std::uint8_t(image.cylinders);
    out[0x31] = std::uint8_t(heads);
    for (int c = 0; c < image.cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            const ContainerTrack* track = image.track(c, h);
            if (track == nullptr || track->sectors.empty()) continue;
            out[0x34 + std::size_t(c * heads + h)] = std::uint8_t(trackLength(*track) / kBlock);
        }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Status::failure(systemText(errno));
    // Written a piece at a time, so that memory holds about one piece besides the model.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    Status written = Status::success();
    for (int c = 0; c < image.cylinders && written; ++c)
        for (int h = 0; h < heads && written; ++h) {
            const ContainerTrack* track = image.track(c, h);
            if (track != nullptr && !track->sectors.empty()) layTrack(image, *track, out);
            if (out.size() >= kPiece) {
                written = writeAll(fd, out);
                out.clear();
            }
        }
    if (written) written = writeAll(fd, out);
    if (::close(fd) != 0 && written) written = Status::failure(systemText(errno));
    return written;
}

}  // namespace brindle
