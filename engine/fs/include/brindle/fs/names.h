// File names and patterns: the text form of a name ("00foo.com"), its split form
// (user number, 8 name bytes, 3 type bytes), comparison and wildcard matching.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/base/result.h"

namespace brindle {

struct SplitName {
    int user = 0;
    std::uint8_t name[8];
    std::uint8_t ext[3];
};

// Splits and checks a text-form name; only the HighUsers bit of osFlags is consulted.
Result<SplitName> splitName(std::string_view fullname, unsigned osFlags);

// Same user number, and the 8 + 3 name bytes equal in their low seven bits.
bool sameName(int user1, const std::uint8_t* name1, const std::uint8_t* ext1, int user2, const std::uint8_t* name2,
              const std::uint8_t* ext2);

// Each target byte keeps its own bit 7 and takes the low seven bits of the source byte.
void copyNameKeepAttributes(std::uint8_t* target, const std::uint8_t* source, int count);

// A character a listing cannot show as it is: below 0x20, or DEL.
inline bool isControlCharacter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Wildcards "?" (one character) and "*" (any run); other characters compare without case.
bool matchPattern(std::string_view text, std::string_view pattern);

// A pattern as matchPattern takes it, made ready for matching a directory's worth of
// names: the patterns of whole user areas ("*" and "*.*" after the user digits, as a
// listing without a pattern asks) are answered without the glob walk.
class NamePattern {
public:
    explicit NamePattern(std::string pattern);
    bool matches(std::string_view text) const {
        if (kind_ == Kind::Glob) return matchPattern(text, pattern_);
        if (text.size() < 2 || !userMatches(text[0], 0) || !userMatches(text[1], 1)) return false;
        if (kind_ == Kind::Anything) return true;
        for (std::size_t i = 2; i < text.size(); ++i)
            if (text[i] == '.') return true;
        return false;
    }

private:
    bool userMatches(char c, std::size_t at) const {
        const char p = pattern_[at];
        return p == '?' || p == c || ((p | 0x20) == (c | 0x20) && (p | 0x20) >= 'a' && (p | 0x20) <= 'z');
    }

    enum class Kind { Glob, Anything, WithDot };
    std::string pattern_;
    Kind kind_ = Kind::Glob;
};

// A pattern with an optional user prefix ("7:*", "12:x*"); without one it matches any user.
// Patterns of 255 characters or more match nothing.
bool matchUserPattern(std::string_view listedName, std::string_view pattern);

// The pattern matchPattern gets for a user pattern: the user digits ("07" for "7:", "??"
// without a prefix) before the rest. None for a pattern of 255 characters or more.
std::optional<std::string> fullUserPattern(std::string_view pattern);

}  // namespace brindle
