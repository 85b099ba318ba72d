#include "brindle/fs/names.h"

#include <cstring>
#include <utility>
#include <vector>

#include "brindle/base/messages.h"
#include "brindle/defs/diskdefs.h"

namespace brindle {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII only (DEL is a control character too), without the characters that
// CP/M's command line gives a meaning.
bool legalNameCharacter(unsigned char c) {
    if (c < 0x20 || c >= 0x7F) return false;
    return std::strchr("<>,;:=?*[]_", c) == nullptr;
}

std::uint8_t upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? std::uint8_t(c - 'a' + 'A') : c; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

Result<SplitName> splitName(std::string_view fullname, unsigned osFlags) {
    SplitName out;
    std::memset(out.name, ' ', sizeof out.name);
    std::memset(out.ext, ' ', sizeof out.ext);
    auto illegal = [] { return Status::failure(ErrorKind::IllegalName, msg::kIllegalName); };
    if (fullname.size() < 2 || !isDigit(fullname[0]) || !isDigit(fullname[1])) return illegal();
    out.user = (fullname[0] - '0') * 10 + (fullname[1] - '0');
    std::string_view rest = fullname.substr(2);
    int userLimit = (osFlags & HighUsers) ? 32 : 16;
    if (rest.empty() || out.user >= userLimit) return illegal();

    std::size_t i = 0;
    for (; i < 8 && i < rest.size() && rest[i] != '.'; ++i) {
        unsigned char c = static_cast<unsigned char>(rest[i]);
        if (!legalNameCharacter(c) || (c == ' ' && i == 0)) return illegal();
        out.name[i] = upper(c);
    }
    // A name part longer than eight characters is cut; whatever follows is ignored.
    if (i >= rest.size() || rest[i] != '.') return out;
    bool nameEmpty = i == 0;

    std::string_view type = rest.substr(i + 1, 3);
    for (std::size_t k = 0; k < type.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(type[k]);
        if (!legalNameCharacter(c) || c == '.') return illegal();
        out.ext[k] = upper(c);
    }
    if (nameEmpty && type.empty()) return illegal();
    return out;
}

bool sameName(int user1, const std::uint8_t* name1, const std::uint8_t* ext1, int user2, const std::uint8_t* name2,
              const std::uint8_t* ext2) {
    if (user1 != user2) return false;
    for (int i = 0; i < 8; ++i)
        if ((name1[i] & 0x7F) != (name2[i] & 0x7F)) return false;
    for (int i = 0; i < 3; ++i)
        if ((ext1[i] & 0x7F) != (ext2[i] & 0x7F)) return false;
    return true;
}

void copyNameKeepAttributes(std::uint8_t* target, const std::uint8_t* source, int count) {
    for (int i = 0; i < count; ++i) target[i] = std::uint8_t((target[i] & 0x80) | (source[i] & 0x7F));
}

// The classic two-position glob walk: on a mismatch, go back to the last "*" and let it
// take one more character. It gives the same answers as trying every split of the text
// after each "*", but in time proportional to text × pattern, whatever the pattern.
bool matchPattern(std::string_view text, std::string_view pattern) {
    std::size_t t = 0, p = 0;
    std::size_t starPattern = std::string_view::npos, starText = 0;
    // After a "*" followed by a plain character, only the places where that character
    // stands can go on matching: the others are passed over at once.
    auto skipToCandidate = [&] {
        if (p < pattern.size() && pattern[p] != '?' && pattern[p] != '*') {
            char want = lower(pattern[p]);
            while (t < text.size() && lower(text[t]) != want) ++t;
        }
        starText = t;
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            if (p == pattern.size()) return true;  // a last "*" takes whatever is left
            starText = t;
            skipToCandidate();
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            t = starText + 1;
            skipToCandidate();
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

NamePattern::NamePattern(std::string pattern) : pattern_(std::move(pattern)) {
    // The user digits (or "??") stand first; what follows decides whether the walk is needed.
    if (pattern_.size() < 2 || pattern_[0] == '*' || pattern_[1] == '*') return;
    const std::string_view rest = std::string_view(pattern_).substr(2);
    if (rest == "*") kind_ = Kind::Anything;
    else if (rest == "*.*") kind_ = Kind::WithDot;
}

std::optional<std::string> fullUserPattern(std::string_view pattern) {
    if (pattern.size() >= 255) return std::nullopt;
    std::string full;
    if (pattern.size() >= 2 && isDigit(pattern[0]) && pattern[1] == ':') {
        full = std::string{'0', pattern[0]};
        full += pattern.substr(2);
    } else if (pattern.size() >= 3 && isDigit(pattern[0]) && isDigit(pattern[1]) && pattern[2] == ':') {
        full = std::string(pattern.substr(0, 2));
        full += pattern.substr(3);
    } else {
        full = "??";
        full += pattern;
    }
    return full;
}

bool matchUserPattern(std::string_view listedName, std::string_view pattern) {
    auto full = fullUserPattern(pattern);
    return full && matchPattern(listedName, *full);
}

}  // namespace brindle
