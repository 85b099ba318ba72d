/*
 * Computes CP/M disk geometry, builds a disk image in memory from it, and supplies helpers for
 * pattern data, SHA-256 digests, file access and temporary folders. Block operations resolve a
 * block to logical track and physical sector through the boot area and skew table, then the
 * geometry turns that pair into a byte position in the image vector. The constructor validates the
 * geometry first, because the later divisions and index lookups rely on positive sizes and a skew
 * table that stays inside the track. Two sets of flags, for blocks and for directory slots, record
 * what has been handed out, and adding a file draws on both. Changes stay in memory until the
 * image is written to a path.
 */
#include "image_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brindle::test {

namespace {

// One logical extent is 128 records of 128 bytes, so a record count within it is at most 128 and
// fits one byte.
constexpr long long kLogicalExtentBytes = 16384;
constexpr int kRecordBytes = 128;
constexpr int kEntryBytes = 32;
constexpr std::uint8_t kSlotFiller = 0xE5;
constexpr int kSlotHead = 3;  // filler bytes before the data of a 137-byte slot
constexpr int kSlotLength = 137;

[[noreturn]] void misuse(const std::string& what) { throw std::invalid_argument("image builder: " + what); }

long long ceilDiv(long long a, long long b) { return (a + b - 1) / b; }

}  // namespace

// ---------------------------------------------------------------- geometry

int BuilderGeometry::bootSectors() const { return bootsec >= 0 ? bootsec : boottrk * sectrk; }

// The division truncates, so a partial block at the end of the disk is not counted. With the
// defaults, 26 * 77 - 52 = 1950 sectors of 128 bytes give 249600 / 1024 = 243 blocks. The sector
// product is taken in 64 bits before it is narrowed.
int BuilderGeometry::blocks() const {
    long long sectors = static_cast<long long>(sectrk) * tracks - bootSectors();
    return static_cast<int>(secLength * sectors / blksiz);
}

int BuilderGeometry::sectorsPerBlock() const { return blksiz / secLength; }

// Rounds up to whole blocks: 64 entries of 32 bytes fill exactly 2 blocks of 1024, while 65
// entries would need 3.
int BuilderGeometry::dirBlocks() const {
    return static_cast<int>(ceilDiv(static_cast<long long>(maxdir) * kEntryBytes, blksiz));
}

// With 256 blocks the highest number is 255, the last one a single byte can hold.
bool BuilderGeometry::wordPointers() const { return blocks() > 256; }

int BuilderGeometry::pointersPerEntry() const { return wordPointers() ? 8 : 16; }

int BuilderGeometry::logicalExtentCount() const {
    if (logicalExtents > 0) return logicalExtents;
    // With 4K blocks and one-byte pointers this gives 16 * 4096 / 16384 = 4. With 1K blocks and
    // two-byte pointers it gives 8 * 1024 / 16384 = 0, which the next line raises to 1.
    int derived = static_cast<int>((wordPointers() ? 8 : 16) * static_cast<long long>(blksiz) / kLogicalExtentBytes);
    return derived > 0 ? derived : 1;
}

// The smaller of two limits applies. Eight pointers to 1K blocks cover only 8192 bytes although
// one logical extent is 16384. Conversely, 16 pointers to 2K blocks could cover 32768, but
// logicalExtents = 1 holds the entry to 16384 and leaves half its pointers unused.
long long BuilderGeometry::entryCapacity() const {
    long long byPointers = static_cast<long long>(blksiz) * pointersPerEntry();
    return std::min(byPointers, kLogicalExtentBytes * logicalExtentCount());
}

// For 6 sectors and skew 2 the loop takes 0, 2, 4, comes back to the used 0, slides to 1 and
// continues with 3, 5. An explicit table is returned as it is; the ImageBuilder constructor checks
// its length and range.
std::vector<int> BuilderGeometry::skewTable() const {
    if (!skewtab.empty()) return skewtab;
    // Each logical sector lies `skew` physical sectors after the previous one;
    // when that lands on a sector already used, slide forward to the next
    // unused one (so skews sharing a factor with sectrk still cover the track).
    std::vector<int> table;
    std::vector<bool> used(static_cast<std::size_t>(std::max(sectrk, 0)), false);
    int j = 0;
    // Each pass starts with at least one unused sector, so the inner search ends.
    for (int i = 0; i < sectrk; ++i) {
        while (used[static_cast<std::size_t>(j)]) j = (j + 1) % sectrk;
        table.push_back(j);
        used[static_cast<std::size_t>(j)] = true;
        // The second modulo keeps j in range for a negative skew: from 0 with skew -1 and 26
        // sectors, -1 becomes 25.
        j = ((j + skew) % sectrk + sectrk) % sectrk;
    }
    return table;
}

int BuilderGeometry::slotLength() const { return sector137 ? kSlotLength : secLength; }

// In the interleaved order logical track 79 goes to image track 158, 80 to 1 and 159 to 159.
int BuilderGeometry::imageTrack(int logicalTrack) const {
    if (linear) return logicalTrack;
    return logicalTrack < 80 ? 2 * logicalTrack : 2 * (logicalTrack - 80) + 1;
}

// For 77 interleaved tracks the last logical track, 76, lies at image track 152, so the image
// needs 153 tracks.
int BuilderGeometry::imageTrackCount() const {
    if (tracks <= 0) return 0;
    if (linear) return tracks;
    // The interleaved order leaves gaps when the disk does not have exactly
    // 160 tracks; the image still has to reach the highest track used.
    int highest = imageTrack(std::min(tracks - 1, 79));
    // Past 80 tracks the first side already reaches image track 158, so the last track raises the
    // count only when it lies beyond that: 100 tracks still need 159, 160 tracks need 160.
    if (tracks > 80) highest = std::max(highest, imageTrack(tracks - 1));
    return highest + 1;
}

long long BuilderGeometry::imageSize() const {
    return offset + static_cast<long long>(imageTrackCount()) * sectrk * slotLength();
}

// Example with 137-byte slots, 26 sectors, interleaved sides and offset 0: logical track 1, sector
// 2 is slot 2 * 26 + 2 = 54, at byte 7398. Its data starts 3 bytes later, at 7401.
long long BuilderGeometry::slotPosition(int logicalTrack, int physicalSector) const {
    return offset + (static_cast<long long>(imageTrack(logicalTrack)) * sectrk + physicalSector) * slotLength();
}

long long BuilderGeometry::sectorPosition(int logicalTrack, int physicalSector) const {
    return slotPosition(logicalTrack, physicalSector) + (sector137 ? kSlotHead : 0);
}

// ---------------------------------------------------------------- entries

std::array<std::uint8_t, 32> Entry::bytes(const BuilderGeometry& g) const {
    // The lengths are checked before anything is built, so an oversized field throws instead of
    // being cut.
    if (name.size() > 8) misuse("name longer than 8 bytes: " + name);
    if (ext.size() > 3) misuse("type longer than 3 bytes: " + ext);
    const int pointers = g.pointersPerEntry();
    if (static_cast<int>(blocks.size()) > pointers) misuse("more block pointers than an entry holds");

    // Starting from zeros leaves the unused block pointers 0.
    std::array<std::uint8_t, 32> raw{};
    raw[0] = user;
    // Index k runs over the 11 name bytes: 0..7 come from the name and 8..10 from the type, blank
    // where the text is shorter. The same k selects the attribute bit.
    for (int k = 0; k < 11; ++k) {
        char c = ' ';
        if (k < 8 && static_cast<std::size_t>(k) < name.size()) c = name[static_cast<std::size_t>(k)];
        if (k >= 8 && static_cast<std::size_t>(k - 8) < ext.size()) c = ext[static_cast<std::size_t>(k - 8)];
        raw[static_cast<std::size_t>(k + 1)] = static_cast<std::uint8_t>(c);
        // The bit is added to the character already stored, so 'R' (0x52) with its attribute set
        // becomes 0xD2.
        if (attrMask & (1u << k)) raw[static_cast<std::size_t>(k + 1)] |= 0x80;
    }
    // Extent 33 is stored as 1 here and 1 in byte 14, since 33 = 1 * 32 + 1.
    raw[12] = static_cast<std::uint8_t>(extent & 0x1F);
    raw[13] = lastRecordBytes;
    raw[14] = static_cast<std::uint8_t>((extent >> 5) & 0x3F);
    raw[15] = recordCount;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int b = blocks[i];
        if (g.wordPointers()) {
            if (b < 0 || b > 0xFFFF) misuse("block pointer does not fit two bytes");
            // Two-byte pointers are stored low byte first: block 300 becomes 0x2C, 0x01.
            raw[16 + 2 * i] = static_cast<std::uint8_t>(b & 0xFF);
            raw[17 + 2 * i] = static_cast<std::uint8_t>(b >> 8);
        } else {
            if (b < 0 || b > 0xFF) misuse("block pointer does not fit one byte");
            raw[16 + i] = static_cast<std::uint8_t>(b);
        }
    }
    return raw;
}

// ---------------------------------------------------------------- image

ImageBuilder::ImageBuilder(BuilderGeometry g, std::uint8_t fill) : g_(std::move(g)), fill_(fill) {
    // This has to come before any derived number is asked for, since blocks() and dirBlocks()
    // divide by blksiz and the position arithmetic divides by sectrk and secLength.
    if (g_.secLength <= 0 || g_.sectrk <= 0 || g_.tracks <= 0 || g_.blksiz <= 0 || g_.maxdir <= 0)
        misuse("geometry numbers must be positive");
    if (g_.sector137 && g_.secLength != 128) misuse("137-byte slots hold 128-byte sectors");
    if (g_.offset < 0) misuse("negative offset");
    if (g_.bootSectors() < 0) misuse("negative boot area");
    skew_ = g_.skewTable();
    // A longer table is accepted; blockSector uses only its first sectrk entries, though the loop
    // below checks the range of all of them.
    if (static_cast<int>(skew_.size()) < g_.sectrk) misuse("skew table shorter than sectrk");
    for (int s : skew_)
        if (s < 0 || s >= g_.sectrk) misuse("skew table entry outside the track");

    image_.assign(static_cast<std::size_t>(g_.imageSize()), fill_);
    // The assignment above also overwrote the slot framing, so bytes 0..2 and 131..136 of each
    // slot are put back to the filler value. When the fill is 0xE5 already there is nothing to
    // restore.
    if (g_.sector137 && fill_ != kSlotFiller) {
        const long long slots = static_cast<long long>(g_.imageTrackCount()) * g_.sectrk;
        for (long long i = 0; i < slots; ++i) {
            auto slot = image_.begin() + static_cast<std::ptrdiff_t>(g_.offset + i * kSlotLength);
            std::fill(slot, slot + kSlotHead, kSlotFiller);
            std::fill(slot + kSlotHead + 128, slot + kSlotLength, kSlotFiller);
        }
    }
    blockTaken_.assign(static_cast<std::size_t>(std::max(g_.blocks(), 0)), false);
    // The directory occupies the first blocks, so marking them taken makes addFile start behind
    // it. The second bound keeps the index inside the flags on a disk smaller than its directory.
    for (int b = 0; b < g_.dirBlocks() && b < g_.blocks(); ++b) blockTaken_[static_cast<std::size_t>(b)] = true;
    slotTaken_.assign(static_cast<std::size_t>(directorySlots()), false);
}

void ImageBuilder::checkSector(int logicalTrack, int physicalSector) const {
    if (logicalTrack < 0 || logicalTrack >= g_.tracks)
        misuse("logical track " + std::to_string(logicalTrack) + " outside the disk");
    if (physicalSector < 0 || physicalSector >= g_.sectrk)
        misuse("sector " + std::to_string(physicalSector) + " outside the track");
}

// Only the data bytes are touched: sectorPosition skips the head of a 137-byte slot. An empty
// vector resets the whole sector to the fill byte.
void ImageBuilder::setSector(int logicalTrack, int physicalSector, const std::vector<std::uint8_t>& data) {
    checkSector(logicalTrack, physicalSector);
    const auto pos = static_cast<std::size_t>(g_.sectorPosition(logicalTrack, physicalSector));
    const std::size_t n = std::min(data.size(), static_cast<std::size_t>(g_.secLength));
    std::copy_n(data.begin(), n, image_.begin() + static_cast<std::ptrdiff_t>(pos));
    std::fill(image_.begin() + static_cast<std::ptrdiff_t>(pos + n),
              image_.begin() + static_cast<std::ptrdiff_t>(pos) + g_.secLength, fill_);
}

std::vector<std::uint8_t> ImageBuilder::sector(int logicalTrack, int physicalSector) const {
    checkSector(logicalTrack, physicalSector);
    const auto pos = static_cast<std::ptrdiff_t>(g_.sectorPosition(logicalTrack, physicalSector));
    return std::vector<std::uint8_t>(image_.begin() + pos, image_.begin() + pos + g_.secLength);
}

// With the defaults, sector 3 of block 3 is absolute sector 52 + 3 * 8 + 3 = 79, which is track 3,
// index 1. The skew table then turns index 1 into a physical sector, starting afresh on each
// track.
std::pair<int, int> ImageBuilder::blockSector(int block, int j) const {
    if (block < 0) misuse("negative block number");
    const long long absolute = g_.bootSectors() + static_cast<long long>(block) * g_.sectorsPerBlock() + j;
    const long long track = absolute / g_.sectrk;
    if (track >= g_.tracks) misuse("block " + std::to_string(block) + " runs past the last track");
    const int index = static_cast<int>(absolute % g_.sectrk);
    return {static_cast<int>(track), skew_[static_cast<std::size_t>(index)]};
}

void ImageBuilder::setBlock(int block, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> whole(data.begin(),
                                    data.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(data.size(), static_cast<std::size_t>(g_.blksiz))));
    // Padding to a full block means a short write also replaces whatever the rest of the block
    // held.
    whole.resize(static_cast<std::size_t>(g_.blksiz), fill_);
    const int spb = g_.sectorsPerBlock();
    for (int j = 0; j < spb; ++j) blockSector(block, j);  // refuse before writing anything
    for (int j = 0; j < spb; ++j) {
        auto [track, sec] = blockSector(block, j);
        auto first = whole.begin() + static_cast<std::ptrdiff_t>(j) * g_.secLength;
        setSector(track, sec, std::vector<std::uint8_t>(first, first + g_.secLength));
    }
}

std::vector<std::uint8_t> ImageBuilder::block(int block) const {
    std::vector<std::uint8_t> out;
    for (int j = 0; j < g_.sectorsPerBlock(); ++j) {
        auto [track, sec] = blockSector(block, j);
        auto s = sector(track, sec);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Counts the slots in whole directory blocks, which can exceed maxdir: 48 entries with 1K blocks
// take 2 blocks and so give 64 slots.
int ImageBuilder::directorySlots() const {
    return static_cast<int>(static_cast<long long>(g_.dirBlocks()) * g_.blksiz / kEntryBytes);
}

// Directory entries follow the same block and skew mapping as file data. With the defaults, slot
// 40 is byte 1280 of the directory: block 1, byte 256 within it, hence sector 2 of that block at
// offset 0.
long long ImageBuilder::entryPosition(int index) const {
    if (index < 0 || index >= directorySlots())
        misuse("directory slot " + std::to_string(index) + " outside the directory blocks");
    const long long byte = static_cast<long long>(index) * kEntryBytes;
    const int blk = static_cast<int>(byte / g_.blksiz);
    const long long inBlock = byte % g_.blksiz;
    auto [track, sec] = blockSector(blk, static_cast<int>(inBlock / g_.secLength));
    return g_.sectorPosition(track, sec) + inBlock % g_.secLength;
}

void ImageBuilder::setRawEntry(int index, const std::array<std::uint8_t, 32>& raw) {
    // An entry never straddles sectors: sector lengths are multiples of 32.
    const auto pos = static_cast<std::ptrdiff_t>(entryPosition(index));
    std::copy(raw.begin(), raw.end(), image_.begin() + pos);
    // The slot counts as used whatever the bytes say, even a first byte of 0xE5. Block pointers
    // inside raw bytes are not examined; setEntry is what marks blocks.
    slotTaken_[static_cast<std::size_t>(index)] = true;
}

std::array<std::uint8_t, 32> ImageBuilder::rawEntry(int index) const {
    const auto pos = static_cast<std::ptrdiff_t>(entryPosition(index));
    std::array<std::uint8_t, 32> raw{};
    std::copy_n(image_.begin() + pos, raw.size(), raw.begin());
    return raw;
}

// Entry::bytes and the slot check both run before the image changes, so a refused entry leaves
// image and flags as they were.
void ImageBuilder::setEntry(int index, const Entry& e) {
    setRawEntry(index, e.bytes(g_));
    // Pointer 0 is skipped, and numbers from blocks() upward have no flag to set.
    for (int b : e.blocks)
        if (b > 0 && b < g_.blocks()) blockTaken_[static_cast<std::size_t>(b)] = true;
}

// Only the image bytes change. Slots and blocks taken earlier stay taken, so addFile with -1 still
// passes over them.
void ImageBuilder::clearDirectory(std::uint8_t value) {
    std::array<std::uint8_t, 32> raw;
    raw.fill(value);
    for (int i = 0; i < directorySlots(); ++i) {
        const auto pos = static_cast<std::ptrdiff_t>(entryPosition(i));
        std::copy(raw.begin(), raw.end(), image_.begin() + pos);
    }
}

void ImageBuilder::reserveBlock(int block) {
    if (block < 0 || block >= g_.blocks()) misuse("reserved block outside the disk");
    blockTaken_[static_cast<std::size_t>(block)] = true;
}

// Example with the defaults: 20000 bytes need two entries. The first gets 16 blocks, extent 0 and
// 128 records; the second holds the other 3616 bytes in 4 blocks, with extent 1, 29 records and
// lastRecordBytes 32.
std::vector<int> ImageBuilder::addFile(std::uint8_t user, const std::string& name, const std::string& ext,
                                       const std::vector<std::uint8_t>& data, int firstEntry) {
    const long long size = static_cast<long long>(data.size());
    const long long capacity = g_.entryCapacity();
    const long long entries = size == 0 ? 1 : ceilDiv(size, capacity);

    std::vector<int> slots;
    // Explicit slots are not tested for being free, so a test can overwrite existing entries on
    // purpose.
    if (firstEntry >= 0) {
        for (long long k = 0; k < entries; ++k) slots.push_back(firstEntry + static_cast<int>(k));
        if (slots.back() >= directorySlots()) misuse("file runs past the directory");
    } else {
        // Both conditions matter: the flag covers slots written through this builder, the byte
        // covers changes made directly through bytes(). With a fill other than 0xE5 no slot
        // qualifies until clearDirectory has run.
        for (int i = 0; i < directorySlots() && static_cast<long long>(slots.size()) < entries; ++i)
            if (!slotTaken_[static_cast<std::size_t>(i)] && rawEntry(i)[0] == 0xE5) slots.push_back(i);
        if (static_cast<long long>(slots.size()) < entries) throw std::runtime_error("image builder: directory full");
    }

    // All slots are settled before this loop, so a full directory is reported before any block is
    // written.
    for (long long k = 0; k < entries; ++k) {
        Entry e;
        e.user = user;
        e.name = name;
        e.ext = ext;
        const long long start = k * capacity;
        const long long end = std::min(size, start + capacity);
        for (long long at = start; at < end; at += g_.blksiz) {
            // Searching from the start each time yields the lowest free block, so a file fills
            // gaps between taken blocks and need not be contiguous.
            auto free = std::find(blockTaken_.begin(), blockTaken_.end(), false);
            if (free == blockTaken_.end()) throw std::runtime_error("image builder: no free block");
            *free = true;
            const int b = static_cast<int>(free - blockTaken_.begin());
            const long long n = std::min<long long>(g_.blksiz, end - at);
            setBlock(b, std::vector<std::uint8_t>(data.begin() + at, data.begin() + at + n));
            e.blocks.push_back(b);
        }
        // An empty file skips this and keeps extent 0 and record count 0.
        if (end > start) {
            // Subtracting 1 keeps a full extent in its own number: end = 16384 gives extent 0 with
            // 128 records, not extent 1 with none. With a 32768-byte capacity, a full first entry
            // gets extent 1, again with 128 records.
            const long long lastExtent = (end - 1) / kLogicalExtentBytes;
            e.extent = static_cast<int>(lastExtent);
            e.recordCount = static_cast<std::uint8_t>(ceilDiv(end - lastExtent * kLogicalExtentBytes, kRecordBytes));
        }
        // A size that is a multiple of 128 stores 0 here, so 0 also stands for a completely filled
        // last record.
        if (k == entries - 1) e.lastRecordBytes = static_cast<std::uint8_t>(size % kRecordBytes);
        setEntry(slots[static_cast<std::size_t>(k)], e);
    }
    return slots;
}

void ImageBuilder::writeTo(const std::string& path) const { writeFileBytes(path, image_); }

// ---------------------------------------------------------------- helpers

std::vector<std::uint8_t> patternBytes(std::size_t n, std::uint32_t seed) {
    // splitmix64: every seed, 0 included, gives a full-quality stream.
    std::uint64_t state = seed;
    std::vector<std::uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Each 64-bit value is emitted low byte first and may be cut off midway, so a shorter
        // request is a prefix of a longer one with the same seed.
        for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(z >> (8 * i)));
    }
    return out;
}

namespace {

constexpr std::uint32_t kSha256Round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1..31; with 0 the left shift would be by 32, which is undefined for this type.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into the running state h, so blocks must be passed in message order. The
// eighth working variable is called k because h names the state array.
void sha256Block(std::uint32_t h[8], const std::uint8_t* p) {
    std::uint32_t w[64];
    // Message words are read high byte first, whatever the byte order of the host.
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
               (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256Round[i] + w[i];
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables shift from the last to the first so that each is copied before it is
        // overwritten; e must take d + t1 before d receives c.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

}  // namespace

std::string sha256Hex(const std::vector<std::uint8_t>& data) {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::size_t whole = data.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) sha256Block(h, data.data() + i);

    // Tail: the leftover bytes, 0x80, zeros, then the bit length in 8 bytes,
    // spilling into a second block when the length does not fit.
    std::uint8_t tail[128] = {};
    std::size_t rest = data.size() - whole;
    // The guard keeps memcpy from being called with the possibly null data() of an empty vector.
    if (rest) std::memcpy(tail, data.data() + whole, rest);
    tail[rest] = 0x80;
    // With 55 leftover bytes, 55 + 9 = 64 fits one block; with 56 a second block is needed.
    std::size_t tailLen = rest + 1 + 8 <= 64 ? 64 : 128;
    std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Filling backwards from the end stores the bit length high byte first.
    for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailLen; i += 64) sha256Block(h, tail + i);

    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each word gives eight digits from the top nibble down, leading zeros kept, so the digest has
    // 64 characters.
    for (std::uint32_t word : h)
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(word >> shift) & 0xF];
    return out;
}

std::string sha256Hex(const std::string& data) {
    return sha256Hex(std::vector<std::uint8_t>(data.begin(), data.end()));
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // An empty file gives an empty vector; only a failed open throws.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Existing content is replaced, and an empty vector leaves an empty file.
void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brindle-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; the final
    // name is read back from that buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal through ec, which is ignored here, so that
    // failure does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace brindle::test
