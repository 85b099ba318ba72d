#include "brindle/defs/diskdefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "brindle/base/messages.h"
#include "brindle/base/system_text.h"

namespace brindle {

namespace {

// The file is read in pieces of at most 255 characters, each ending after a line feed
// when one comes first; so a longer line is taken as several lines. A carriage return
// before a line feed is dropped, as a text-mode read does.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // Where the next line starts in the text.
    std::size_t position() const { return pos_; }
    // Goes on from a line's start.
    void moveTo(std::size_t position) { pos_ = position; }

    // The next line without its line feed, valid until the next call; false at the end.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        // Most lines are shorter than a piece and carry no carriage return, or one only
        // before their line feed: they are taken as they lie in the text.
        const std::string_view rest = text_.substr(pos_);
        const std::size_t feed = rest.find('\n');
        std::size_t length = feed == std::string_view::npos ? rest.size() : feed;
        const std::size_t taken = feed == std::string_view::npos ? length : length + 1;
        if (feed != std::string_view::npos && length > 0 && rest[length - 1] == '\r') --length;
        // The characters the piece would hold: the line's and its line feed.
        const std::size_t held = length + (feed == std::string_view::npos ? 0 : 1);
        if (held <= 255 && noReturnBefore(pos_ + length)) {
            line = rest.substr(0, length);
            pos_ += taken;
            return true;
        }
        return nextPiece(line);
    }

private:
    // Character by character, as the pieces are defined.
    bool nextPiece(std::string_view& line) {
        piece_.clear();
        while (pos_ < text_.size() && piece_.size() < 255) {
            char c = text_[pos_];
            if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
                ++pos_;
                continue;
            }
            ++pos_;
            piece_.push_back(c);
            if (c == '\n') break;
        }
        if (piece_.empty()) return false;
        if (piece_.back() == '\n') piece_.pop_back();
        line = piece_;
        return true;
    }

    // Whether no carriage return lies between the position and `end`. The next one is
    // looked for once and kept, so that a text without any costs a single search.
    bool noReturnBefore(std::size_t end) {
        if (!looked_ || nextReturn_ < pos_) {
            looked_ = true;
            nextReturn_ = text_.find('\r', pos_);
            if (nextReturn_ == std::string_view::npos) nextReturn_ = text_.size();
        }
        return nextReturn_ >= end;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool looked_ = false;
    std::size_t nextReturn_ = 0;  // the first carriage return from where it was looked for on
    std::string piece_;
};

struct SplitLine {
    std::string_view word;  // empty: an empty line
    std::optional<std::string_view> value;
};

// The first word is the first run of characters other than blank and tab; the value is
// everything after the one character that ended the word, blanks included. A line whose
// word is followed by nothing but that character has no value.
SplitLine splitLine(std::string_view line) {
    SplitLine out;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.word = line.substr(start, i - start);
    if (out.word.empty() || i >= line.size()) return out;
    std::string_view rest = line.substr(i + 1);
    if (!rest.empty()) out.value = rest;
    return out;
}

std::string_view cutComments(std::string_view line) {
    if (auto p = line.find('#'); p != std::string_view::npos) line = line.substr(0, p);
    if (auto p = line.find(';'); p != std::string_view::npos) line = line.substr(0, p);
    return line;
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

struct ParsedNumber {
    std::int64_t value = 0;  // saturated at the 64-bit limits
    std::size_t end = 0;     // index of the first character not taken
    bool digits = false;
};

// Reads a number as strtol does: leading white space, a sign, then with base 0 a "0x"
// prefix for hexadecimal or a leading "0" for octal; reading stops at the first
// character that does not fit.
ParsedNumber parseNumber(std::string_view s, std::size_t pos, int base) {
    ParsedNumber n;
    std::size_t i = pos;
    while (i < s.size() && isCSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (base == 0) {
        if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
            digitValue(s[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else if (i < s.size() && s[i] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    std::int64_t v = 0;
    bool saturated = false;
    std::size_t digitsStart = i;
    while (i < s.size() && digitValue(s[i]) < base) {
        int d = digitValue(s[i]);
        if (!saturated && v > (INT64_MAX - d) / base) saturated = true;
        if (!saturated) v = v * base + d;
        ++i;
    }
    n.digits = i > digitsStart;
    if (!n.digits) {
        n.end = pos;
        return n;
    }
    if (saturated) v = INT64_MAX;
    n.value = negative ? -v : v;
    n.end = i;
    return n;
}

int toInt32(std::int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

Result<std::vector<int>> parseSkewtab(std::string_view value) {
    std::vector<int> table;
    std::size_t pos = 0;
    while (pos < value.size()) {
        ParsedNumber n = parseNumber(value, pos, 10);
        if (!n.digits) return Status::failure(msg::kInvalidSkewtab);
        table.push_back(toInt32(n.value));
        pos = n.end;
        if (pos < value.size()) {
            if (value[pos] != ',') return Status::failure(msg::kInvalidSkewtab);
            ++pos;
        }
    }
    return table;
}

Result<std::int64_t> parseOffset(std::string_view value, const DiskGeometry& g) {
    ParsedNumber n = parseNumber(value, 0, 10);
    if (!n.digits) return Status::failure(msg::kOffsetNotNumber);
    if (n.value > INT32_MAX || n.value < INT32_MIN) return Status::failure(msg::kInvalidOffsetValue);
    std::int64_t unit = 1;
    if (n.end < value.size()) {
        switch (value[n.end]) {
            case 'K':
            case 'k': unit = 1024; break;
            case 'M':
            case 'm': unit = 1048576; break;
            case 'S':
            case 's':
            case 'T':
            case 't': {
                if (g.sectrk < 0 || g.tracks < 0 || g.secLength < 0) return Status::failure(msg::kOffsetBeforeGeometry);
                bool track = value[n.end] == 'T' || value[n.end] == 't';
                unit = track ? std::int64_t(g.sectrk) * g.secLength : g.secLength;
                break;
            }
            default: return Status::failure(msg::kUnknownUnit);
        }
    }
    // Both factors fit in 32 bits, so the product fits in 64.
    std::int64_t effective = n.value * unit;
    if (effective < 0 || effective > INT32_MAX) return Status::failure(msg::kOffsetOutOfRange);
    return effective;
}

Status applyOs(std::string_view value, DiskGeometry& g) {
    // A zsys disk keeps its directory as a 2.2 one does.
    if (value == "2.2" || value == "zsys") g.osFlags |= HighUsers;
    else if (value == "3") g.osFlags |= HighUsers | Cpm3Stamps | Cpm3Labels;
    else if (value == "isx") g.osFlags |= IsxLastRecord;
    else if (value == "p2dos") g.osFlags |= HighUsers | Cpm3Stamps;
    else return Status::failure(msg::kInvalidOsType);
    return Status::success();
}

// A value outside its keyword's range is refused with the keyword, the value as written
// and the range, so that a hostile or mistyped definition is never quietly taken.
Status outOfRange(std::string_view word, std::string_view value, std::int64_t low, std::int64_t high,
                  std::string_view also = {}) {
    std::size_t start = value.find_first_not_of(" \t");
    std::size_t end = value.find_last_not_of(" \t");
    std::string shown =
        start == std::string_view::npos ? std::string() : std::string(value.substr(start, end - start + 1));
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    std::string text = std::string(word) + " " + shown + " " + std::string(msg::kOutOfRange) + " (" +
                       std::to_string(low) + " to " + std::to_string(high);
    if (!also.empty()) text += ", " + std::string(also);
    return Status::failure(text + ")");
}

// The number a keyword gives, within [low, high].
Result<int> rangedNumber(std::string_view word, std::string_view value, std::int64_t low, std::int64_t high) {
    std::int64_t n = parseNumber(value, 0, 0).value;
    if (n < low || n > high) return outOfRange(word, value, low, high);
    return int(n);
}

// The limits of the keywords. Tracks and sectors reach beyond any real disk, far enough
// for the largest hard-disk layouts; the rest are the limits of the DPB's own fields.
constexpr std::int64_t kTrackLimit = 1 << 20;
constexpr std::int64_t kSectorLimit = 65536;
constexpr std::int64_t kSectorLengthLimit = 16384;
constexpr std::int64_t kEntryLimit = 65536;  // DRM is a 16-bit field
constexpr std::int64_t kBlockLimit = 65536;  // DSM is a 16-bit field
constexpr int kMaxExtentMask = 15;           // 16 logical extents of 16K in one entry
constexpr std::int64_t kHeadLimit = 64;

struct NumberKeyword {
    std::string_view word;
    int DiskGeometry::*field;
    std::int64_t low;
    std::int64_t high;
};

// The keywords that take one number within a range. -1 for boottrk and bootsec is the
// value they have when not given.
constexpr NumberKeyword kNumberKeywords[] = {
    {"tracks", &DiskGeometry::tracks, 1, kTrackLimit},
    {"sectrk", &DiskGeometry::sectrk, 1, kSectorLimit},
    {"maxdir", &DiskGeometry::maxdir, 1, kEntryLimit},
    {"dirblks", &DiskGeometry::dirblks, 0, kBlockLimit},
    {"skew", &DiskGeometry::skew, 0, kSectorLimit},
    {"logicalextents", &DiskGeometry::logicalExtents, 0, kMaxExtentMask + 1},
    {"heads", &DiskGeometry::heads, 1, kHeadLimit},
    {"secbase", &DiskGeometry::secbase, 0, 255},
    {"dsm", &DiskGeometry::dsm, 0, kBlockLimit - 1},
};

Status applyBootValue(std::string_view word, std::string_view value, int& field, std::int64_t high) {
    std::int64_t n = parseNumber(value, 0, 0).value;
    if (n != -1 && (n < 0 || n > high)) return outOfRange(word, value, 0, high, "or -1 for none");
    field = int(n);
    return Status::success();
}

Status applySeclen(std::string_view value, DiskGeometry& g) {
    std::int64_t n = parseNumber(value, 0, 0).value;
    if (n == 137) {
        g.secLength = 128;
        g.sector137 = true;
        return Status::success();
    }
    if (n < 1 || n > kSectorLengthLimit) return outOfRange("seclen", value, 1, kSectorLengthLimit, "or 137");
    g.secLength = int(n);
    return Status::success();
}

Status applyBlocksize(std::string_view value, DiskGeometry& g) {
    std::int64_t n = parseNumber(value, 0, 0).value;
    if (n <= 0) return Status::failure(msg::kInvalidBlocksize);
    if (n < 128 || n > 16384) return outOfRange("blocksize", value, 128, 16384);
    g.blksiz = int(n);
    return Status::success();
}

// EXM is a mask of low extent bits: one less than a power of two.
Status applyExm(std::string_view value, DiskGeometry& g) {
    auto n = rangedNumber("exm", value, 0, kMaxExtentMask);
    if (!n) return n.status();
    if ((*n & (*n + 1)) != 0) return Status::failure("exm " + std::to_string(*n) + " " + std::string(msg::kExmNotMask));
    g.exm = *n;
    return Status::success();
}

Status applySideOrder(std::string_view value, DiskGeometry& g) {
    if (value == "alternate") g.sideOrder = SideOrder::Alternate;
    else if (value == "outout") g.sideOrder = SideOrder::OutOut;
    else if (value == "outback") g.sideOrder = SideOrder::OutBack;
    else if (value == "cylinder") g.sideOrder = SideOrder::Cylinder;
    else return Status::failure(msg::kInvalidSideOrder);
    // The side order places every track: the image keeps cylinders in order.
    g.trackOrder = TrackOrder::Linear;
    return Status::success();
}

Status applyKeyword(std::string_view word, std::string_view value, DiskGeometry& g) {
    for (const NumberKeyword& k : kNumberKeywords) {
        if (word != k.word) continue;
        auto n = rangedNumber(word, value, k.low, k.high);
        if (!n) return n.status();
        g.*(k.field) = *n;
        return Status::success();
    }
    if (word == "seclen") return applySeclen(value, g);
    if (word == "blocksize") return applyBlocksize(value, g);
    if (word == "boottrk") return applyBootValue(word, value, g.boottrk, kTrackLimit);
    if (word == "bootsec") return applyBootValue(word, value, g.bootsec, INT_MAX);
    if (word == "exm") return applyExm(value, g);
    if (word == "sideorder") return applySideOrder(value, g);
    if (word == "skewtab") {
        auto table = parseSkewtab(value);
        if (!table) return table.status();
        g.skewtab = std::move(*table);
    } else if (word == "offset") {
        auto offset = parseOffset(value, g);
        if (!offset) return offset.status();
        g.offset = *offset;
    } else if (word == "os") {
        return applyOs(value, g);
    } else if (word == "libdsk:format") {
        g.libdskFormat = std::string(value.substr(0, 255));
    } else if (word == "trackorder") {
        if (value == "linear") g.trackOrder = TrackOrder::Linear;
        else if (value == "interleave80") g.trackOrder = TrackOrder::Interleave80;
        else return Status::failure(msg::kInvalidTrackOrder);
    }
    // Any other word with a value is ignored.
    return Status::success();
}

// One of the keywords that place a disk in its image, as applyKeyword takes it, without
// looking through the others.
Status applyPlacingKeyword(std::string_view word, std::string_view value, DiskGeometry& g) {
    if (word == "seclen") return applySeclen(value, g);
    if (word == "offset") {
        auto offset = parseOffset(value, g);
        if (!offset) return offset.status();
        g.offset = *offset;
        return Status::success();
    }
    static_assert(kNumberKeywords[0].word == "tracks" && kNumberKeywords[1].word == "sectrk");
    const NumberKeyword& k = kNumberKeywords[word == "tracks" ? 0 : 1];
    auto n = rangedNumber(word, value, k.low, k.high);
    if (!n) return n.status();
    g.*(k.field) = *n;
    return Status::success();
}

std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// The values computed when a definition is closed.
void deriveValues(DiskGeometry& g) {
    std::int64_t sectors = saturatingProduct(g.sectrk, g.tracks);
    std::int64_t dataSectors = sectors - g.bootSectors();
    if (sectors == INT64_MAX || sectors == INT64_MIN) dataSectors = sectors;
    // blksiz is -1 only when the definition gave no blocksize (the checks then refuse it);
    // dividing the most negative product by -1 would trap.
    g.size = g.blksiz > 0 ? saturatingProduct(g.secLength, dataSectors) / g.blksiz : 0;
    // A BIOS may leave blocks at the end of the disk unused; a larger DSM is refused later.
    if (g.dsm >= 0 && g.dsm < g.size) g.size = g.dsm + 1;
    if (g.logicalExtents == 0) {
        g.logicalExtents = g.exm >= 0 ? g.exm + 1 : g.derivedLogicalExtents();
    }
}

Status checkComplete(const DiskGeometry& g) {
    if (g.boottrk < 0 && g.bootsec < 0) return Status::failure(msg::kBootMissing);
    if (g.secLength < 0) return Status::failure(msg::kSecLengthMissing);
    if (g.sectrk < 0) return Status::failure(msg::kSectrkMissing);
    if (g.tracks < 0) return Status::failure(msg::kTracksMissing);
    if (g.blksiz < 0) return Status::failure(msg::kBlocksizeMissing);
    if (g.maxdir < 0) return Status::failure(msg::kMaxdirMissing);
    return Status::success();
}

// The values that must agree with each other once the definition is whole.
Status checkRelations(const DiskGeometry& g) {
    if (g.dsm >= 0 && g.dsm >= g.size)
        return Status::failure("dsm " + std::to_string(g.dsm) + " " + std::string(msg::kDsmBeyondDisk) + " (" +
                               std::to_string(g.size) + " blocks)");
    if (g.exm >= 0) {
        // DRI's rule: an entry's block pointers must hold all the extents the mask names.
        int most = g.derivedLogicalExtents();
        if (g.exm + 1 > most)
            return Status::failure("exm " + std::to_string(g.exm) + " " + std::string(msg::kExmTooLarge) + " (" +
                                   std::to_string(g.blksiz) + "-byte blocks, " + std::to_string(g.size) +
                                   " blocks: at most exm " + std::to_string(most - 1) + ")");
        if (g.logicalExtents != g.exm + 1) return Status::failure(msg::kExmAndExtents);
    }
    // A track that is a whole cylinder holds half its sectors on each side; tracks counts
    // cylinders.
    if (g.sideOrder == SideOrder::Cylinder) {
        if (g.heads != 2 || g.sectrk % 2 != 0) return Status::failure(msg::kCylinderNeedsTwoSides);
        return Status::success();
    }
    if (g.sideOrder != SideOrder::Alternate && g.heads < 2) return Status::failure(msg::kSideOrderNeedsHeads);
    if (g.heads > 0 && g.tracks % g.heads != 0)
        return Status::failure("tracks " + std::to_string(g.tracks) + " " + std::string(msg::kTracksNotHeads) + " " +
                               std::to_string(g.heads));
    return Status::success();
}

}  // namespace

std::int64_t DiskGeometry::bootSectors() const { return bootsec >= 0 ? bootsec : saturatingProduct(boottrk, sectrk); }

Result<DiskGeometry> parseDiskDefinition(std::string_view text, std::string_view format) {
    DiskGeometry g;
    g.osFlags = 0;
    bool inside = false;
    bool chosen = false;
    bool found = false;
    LineReader reader(text);
    std::string_view raw;
    while (reader.next(raw)) {
        SplitLine line = splitLine(cutComments(raw));
        if (line.word == "diskdef" && line.value) g.sector137 = false;
        if (!inside) {
            if (line.word == "diskdef" && line.value) {
                // Each definition starts from the same values; the derived size is not reset.
                DiskGeometry fresh;
                fresh.size = g.size;
                g = std::move(fresh);
                inside = true;
                chosen = *line.value == format;
                found = found || chosen;
            }
            continue;
        }
        if (line.word.empty()) continue;
        if (line.word == "end" && !line.value) {
            deriveValues(g);
            inside = false;
            if (chosen) break;
            continue;
        }
        if (!line.value) return Status::failure(msg::kInvalidKeyword);
        if (Status s = applyKeyword(line.word, *line.value, g); !s) return s;
    }
    // A chosen definition that the file ends without "end" is closed by the end of the file.
    if (inside && chosen) deriveValues(g);
    if (!found) return Status::failure(ErrorKind::UnknownFormat, msg::kUnknownFormat);
    if (Status s = checkComplete(g); !s) return s;
    if (Status s = checkRelations(g); !s) return s;
    return g;
}

std::vector<std::string> parseFormatNames(std::string_view text) {
    std::vector<std::string> names;
    LineReader reader(text);
    std::string_view raw;
    while (reader.next(raw)) {
        SplitLine line = splitLine(raw);
        if (line.word == "diskdef" && line.value) names.emplace_back(*line.value);
    }
    return names;
}

namespace {

bool isCommentMark(char c) { return c == '#' || c == ';'; }

// What ends a line's first word once its comment is cut: a blank, a tab or a comment mark.
constexpr auto kWordEnds = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {' ', '\t', '#', ';'}) ends[c] = true;
    return ends;
}();
bool endsWord(char c) { return kWordEnds[static_cast<unsigned char>(c)]; }

// A word against a keyword of the same length, compared as one fixed-length piece.
template <std::size_t N>
bool isWord(std::string_view word, const char (&keyword)[N]) {
    return std::memcmp(word.data(), keyword, N - 1) == 0;
}

// The outline of one piece, line by line as LineReader gives them.
class Outliner {
public:
    void line(std::string_view raw) {
        std::size_t first = 0;
        while (first < raw.size() && (raw[first] == ' ' || raw[first] == '\t')) ++first;
        // A name as parseFormatNames reads it; only a line whose first word begins so can
        // give one.
        if (raw.size() - first >= 7 && raw.substr(first, 7) == "diskdef") {
            SplitLine named = splitLine(raw);
            if (named.word == "diskdef" && named.value) out_.names.emplace_back(*named.value);
        }
        if (state_ == State::Done) return;
        // The first word and its value as splitLine gives them once the comment is cut at
        // the line's first '#' or ';' (as cutComments does): the word ends at a blank, a tab
        // or the comment; a value follows only a blank or tab that a character other than
        // a comment mark follows.
        const char* const data = raw.data();
        std::size_t end = first;
        while (end < raw.size() && !endsWord(data[end])) ++end;
        const std::string_view word(data + first, end - first);
        if (word.empty()) return;
        const bool hasValue = end + 1 < raw.size() && !isCommentMark(raw[end]) && !isCommentMark(raw[end + 1]);
        const auto value = [&] {
            std::size_t mark = end + 1;
            while (mark < raw.size() && !isCommentMark(data[mark])) ++mark;
            return std::string_view(data + end + 1, mark - end - 1);
        };
        if (state_ == State::Before) {
            if (word == "diskdef" && hasValue) {
                started_ = value();
                state_ = State::Inside;
            }
            return;
        }
        if (word.size() == 3 && isWord(word, "end") && !hasValue) {
            state_ = State::Done;
            return;
        }
        if (!hasValue) {
            refused_ = true;
            state_ = State::Done;
            return;
        }
        if (word.size() == 6 &&
            (isWord(word, "seclen") || isWord(word, "sectrk") || isWord(word, "tracks") || isWord(word, "offset"))) {
            if (!applyPlacingKeyword(word, value(), g_)) {
                refused_ = true;
                state_ = State::Done;
            }
        }
    }

    // Whether only a line naming a definition can change the outline: before the
    // definition's own line, or after its end.
    bool waitsForName() const { return state_ != State::Inside; }

    DefinitionOutline finish() {
        using Kind = DefinitionOutline::Kind;
        if (out_.names.size() != 1) return std::move(out_);
        // One name: the piece's only definition line is its own, or the name is never found.
        out_.kind = Kind::Unusable;
        if (refused_ || !started_ || *started_ != out_.names.front()) return std::move(out_);
        if (g_.secLength < 0 || g_.sectrk < 0 || g_.tracks < 0) return std::move(out_);
        out_.kind = Kind::Placed;
        out_.placement = std::move(g_);
        return std::move(out_);
    }

private:
    // The lines as parseDiskDefinition reads them for the piece's one name: until "end",
    // or the first line it would refuse.
    enum class State { Before, Inside, Done } state_ = State::Before;
    bool refused_ = false;
    std::optional<std::string_view> started_;  // the value of the definition's diskdef line
    DiskGeometry g_;
    DefinitionOutline out_;
};

// Whether a piece starts at the line from `at` on: its first word, after blanks and tabs,
// is "diskdef" and a blank follows it.
bool startsPiece(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return text.size() - at >= 8 && text.substr(at, 8) == "diskdef ";
}

// From a line's start on, the start of the first line that is too long for the reader to
// take whole or whose first character other than a blank or tab is a 'd'; the end of the
// text when there is none.
std::size_t nextLineThatMayName(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        if (end - at >= 254) return at;
        std::size_t first = at;
        while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
        if (first < end && text[first] == 'd') return at;
        at = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    return at;
}

}  // namespace

DefinitionOutline outlineDefinition(std::string_view piece) {
    Outliner outliner;
    LineReader reader(piece);
    std::string_view raw;
    while (reader.next(raw)) outliner.line(raw);
    return outliner.finish();
}

std::vector<OutlinedPiece> outlineDefinitions(std::string_view text) {
    std::vector<OutlinedPiece> pieces;
    std::optional<Outliner> current;
    std::size_t start = 0;
    LineReader reader(text);
    std::string_view raw;
    for (std::size_t at = reader.position();; at = reader.position()) {
        const bool lineStart = at == 0 || text[at - 1] == '\n';
        // Outside a definition only a line whose first word is "diskdef" can start a piece
        // or name a definition: the reader goes on from the next line that may, the lines
        // before it changing nothing. A line short enough for the reader to take whole has
        // its first word where the line's first character other than a blank or tab is; a
        // longer one is taken in parts, each with a first word of its own, and is read.
        if (lineStart && (!current || current->waitsForName())) {
            at = nextLineThatMayName(text, at);
            if (at == text.size()) break;
            reader.moveTo(at);
        }
        if (!reader.next(raw)) break;
        // A piece starts only where a line of the text starts, never inside a line that
        // the reader takes in several parts.
        if ((at == 0 || text[at - 1] == '\n') && startsPiece(text, at)) {
            if (current) pieces.push_back({text.substr(start, at - start), current->finish()});
            current.emplace();
            start = at;
        }
        if (current) current->line(raw);
    }
    if (current) pieces.push_back({text.substr(start), current->finish()});
    return pieces;
}

namespace {

// The whole of an open regular file, at most kMaxDiskdefsBytes; `st` is what fstat said of it.
Result<std::string> readOpenFile(int fd, const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return Status::failure(path + " is not a regular file; definitions are read only from one");
    if (st.st_size > kMaxDiskdefsBytes)
        return Status::failure(path + " is larger than " + std::to_string(kMaxDiskdefsBytes >> 20) +
                               " MB; definitions are read only from a smaller file");
    // Read straight into the text, sized as the file is now; a file that grows while it
    // is read gets more room as it goes.
    std::string text(std::size_t(st.st_size) + 1, '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) text.resize(std::min(text.size() * 2, std::size_t(kMaxDiskdefsBytes) + 2));
        ssize_t n = read(fd, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(path + ": " + systemText(errno));
        if (n == 0) {
            text.resize(length);
            return text;
        }
        length += std::size_t(n);
        // The file may grow while it is read.
        if (std::int64_t(length) > kMaxDiskdefsBytes)
            return Status::failure(path + " is larger than " + std::to_string(kMaxDiskdefsBytes >> 20) +
                                   " MB; definitions are read only from a smaller file");
    }
}

}  // namespace

Result<std::optional<std::string>> readDiskdefsFile(const std::string& path, bool required) {
    if (path.empty()) return std::optional<std::string>();
    // Non-blocking, so that opening a FIFO does not wait for a writer; fstat then refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (required) return Status::failure(path + ": " + systemText(error));
        return std::optional<std::string>();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return Status::failure(path + ": " + systemText(error));
    }
    // A folder opens on Linux but is no definitions file.
    if (!required && S_ISDIR(st.st_mode)) {
        close(fd);
        return std::optional<std::string>();
    }
    auto text = readOpenFile(fd, path, st);
    close(fd);
    if (!text) return text.status();
    return std::optional<std::string>(std::move(*text));
}

Result<std::vector<DiskdefsText>> readDiskdefsFiles(const std::vector<std::string>& paths) {
    std::vector<DiskdefsText> texts;
    for (const std::string& path : paths) {
        auto text = readDiskdefsFile(path);
        if (!text) return text.status();
        if (*text) texts.push_back({path, std::move(**text)});
    }
    return texts;
}

std::optional<std::string> readFirstDiskdefs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto text = readDiskdefsFile(path);
        if (text && *text) return std::move(**text);
    }
    return std::nullopt;
}

bool repeatsEarlierText(const std::vector<DiskdefsText>& texts, std::size_t index) {
    for (std::size_t i = 0; i < index && i < texts.size(); ++i)
        if (texts[i].text == texts[index].text) return true;
    return false;
}

Result<FoundDefinition> findDiskDefinition(const std::vector<DiskdefsText>& texts, std::string_view format) {
    if (texts.empty()) return Status::failure(msg::kNoDiskdefs);
    std::optional<FoundDefinition> found;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DiskdefsText& t = texts[i];
        // A file that repeats an earlier one gives what that one gave.
        if (repeatsEarlierText(texts, i)) continue;
        // After the definition is found a later file matters only where it defines the
        // name too, and it can not without holding the name's letters.
        if (found && t.text.find(format) == std::string::npos) continue;
        auto g = parseDiskDefinition(t.text, format);
        if (!g && g.kind() == ErrorKind::UnknownFormat) continue;
        if (!found) {
            if (!g) return g.status();
            found = FoundDefinition{std::move(*g), t.path, {}};
            continue;
        }
        // A later file that can not give the definition is no rival of the one in use.
        if (g && !(*g == found->geometry)) {
            found->otherPath = t.path;
            break;
        }
    }
    if (!found) return Status::failure(ErrorKind::UnknownFormat, msg::kUnknownFormat);
    return std::move(*found);
}

Result<DiskGeometry> readDiskDefinition(const std::vector<std::string>& paths, std::string_view format) {
    auto texts = readDiskdefsFiles(paths);
    if (!texts) return texts.status();
    auto found = findDiskDefinition(*texts, format);
    if (!found) return found.status();
    return std::move(found->geometry);
}

}  // namespace brindle
