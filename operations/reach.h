// Names as users give them: with a user prefix ("3:pip.com") or in the default user area,
// and every file a listing shows reachable by the name it shows, even where the stored
// name breaks the name rules (lower case, DEL or control characters, shown as \xNN).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations.h"

namespace brindle {

// The user area of a name that stands for its files in every area: "*:*.com", -u all.
inline constexpr int kAnyUser = -1;

// A name or a pattern in one user area, or in every one (kAnyUser).
struct CpmName {
    int user = 0;
    std::string name;  // without the prefix: "pip.com", "*.com", "a\x7f"

    bool anyUser() const { return user == kAnyUser; }
    // The engine's text form: "03pip.com"; only for a name of one user area.
    std::string qualified() const;
    // The pattern form the listing matches: "03:*.com", or "*.com" for every area.
    std::string pattern() const;
    // As a user writes it: "3:pip.com", "*:pip.com".
    std::string shown() const;
};

// "3:pip.com" or "03:pip.com" in its user area, "*:pip.com" in every area, else in
// defaultUser. A user above 31, and a name that holds a '/', are refused with the
// name-rule text: a CP/M name never holds a host path.
Result<CpmName> parseCpmName(const std::string& given, int defaultUser);

bool hasWildcard(const std::string& name);

// The name the directory keeps for `name` (no user prefix): "ABCDEFGH" for "abcdefghij.c";
// none where the name rules refuse it.
std::optional<std::string> storedName(const std::string& name);
// Whether the stored name differs from the given one other than in letter case.
bool storedDiffers(const std::string& given, const std::string& stored);

// Runs action with a name the engine finds the file by: the qualified name itself when the
// name rules find the file, else a stand-in that the file's entries carry while the action
// runs; after it the entries that still carry the stand-in get their own name back (their
// attribute bits as the action left them). A name that reaches nothing goes to the action
// as it is, which reports it as it always has.
Status withReachableName(FileNode& root, const std::string& qualified,
                         const std::function<Status(const std::string& legal)>& action);

// The listed names ("03pip.com") of the files a name or pattern stands for: a pattern the
// files it matches, a name the file it reaches. Pseudo-entries are never among them.
std::vector<std::string> filesNamed(FileNode& root, const CpmName& name);

// The listed name without its user digits, control characters shown as \xNN.
std::string shownName(const std::string& listed);
int userOf(const std::string& listed);

}  // namespace brindle
