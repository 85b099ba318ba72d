#include "reach.h"

#include <cassert>
#include <cstring>

#include "brindle/cpmfs.h"

namespace brindle {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isPseudoEntry(const std::string& listed) {
    return listed == "." || listed == ".." || listed == "[passwd]" || listed == "[label]";
}

std::string twoDigits(int user) { return std::string{char('0' + user / 10), char('0' + user % 10)}; }

// The directory index of the first extent of the file listed as `qualified` (compared in
// its shown form, without letter case), or none.
std::optional<int> findListed(FileNode& root, const std::string& qualified) {
    OpenFile listing;
    if (!openDirectory(root, listing)) return std::nullopt;
    // A read error ends the walk just as the end of the directory does, so the caller sees it as a
    // name not found.
    for (auto r = readDirectory(listing); r && *r; r = readDirectory(listing)) {
        const DirListEntry& e = **r;
        // Listing positions run four ahead of directory indexes: position 4 is entry 0, and the
        // rows before it have no index to return.
        if (e.position < 4) continue;
        if (equalNoCase(e.name, qualified) || equalNoCase(printableName(e.name), qualified)) return e.position - 4;
    }
    return std::nullopt;
}

// The eleven name bytes and user of an entry, low seven bits.
struct NameBytes {
    std::uint8_t user;
    std::uint8_t bytes[11];
};

// CP/M keeps file attributes in bit 7 of the name bytes, so the mask leaves the bare character:
// 0xC3 becomes 0x43, the letter C.
NameBytes nameBytesOf(PhysDirectoryEntry e) {
    NameBytes n{e.userStatus(), {}};
    for (int k = 0; k < 11; ++k) n.bytes[k] = e.bytes()[kFileName + k] & 0x7F;
    return n;
}

// A file of several extents has several entries with the same key, so the scan goes on after a
// match; renaming only one would split the file. Where no entry matches, nothing changes.
void giveName(Drive& drive, const FileKey& key, const NameBytes& to) {
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus()) || !(fileKey(e) == key)) continue;
        e.setUserStatus(to.user);
        copyNameKeepAttributes(e.fileName(), to.bytes, 8);
        copyNameKeepAttributes(e.fileType(), to.bytes + 8, 3);
    }
}

// Fills a blank entry with just the user and name, so that the key comes from the same fileKey
// that giveName applies to real entries and the two compare alike.
FileKey keyOf(const NameBytes& n) {
    std::uint8_t entry[kEntrySize] = {};
    entry[0] = n.user;
    std::memcpy(entry + kFileName, n.bytes, 11);
    return fileKey(PhysDirectoryEntry(entry));
}

// A legal name in the user area that no file has: "$BRNDL00.$$$" and on.
std::optional<NameBytes> freeStandIn(Drive& drive, std::uint8_t user) {
    for (int n = 0; n < 100; ++n) {
        NameBytes s{user, {}};
        // Six characters, two digits and three for the type fill the eleven bytes exactly, with no
        // padding: n = 7 gives "$BRNDL07$$$".
        std::string text = "$BRNDL" + twoDigits(n) + "$$$";
        std::memcpy(s.bytes, text.data(), 11);
        if (!findExtentEntry(drive, user, s.bytes, s.bytes + 8, 0, -1)) return s;
    }
    return std::nullopt;
}

std::string textOf(const NameBytes& n) {
    std::string name(reinterpret_cast<const char*>(n.bytes), 8);
    std::string ext(reinterpret_cast<const char*>(n.bytes + 8), 3);
    return twoDigits(n.user) + name + "." + ext;
}

}  // namespace

std::string CpmName::qualified() const {
    // kAnyUser has no digit form: -1 would come out as "0/", since '0' - 1 is '/'.
    assert(!anyUser());
    return twoDigits(user) + name;
}
std::string CpmName::pattern() const { return anyUser() ? name : twoDigits(user) + ":" + name; }
std::string CpmName::shown() const { return (anyUser() ? std::string("*") : std::to_string(user)) + ":" + name; }

Result<CpmName> parseCpmName(const std::string& given, int defaultUser) {
    CpmName out{defaultUser, given};
    std::size_t colon = given.find(':');
    // Only one or two digits make a user area: in "123:a" the colon is at 3, so the whole text
    // stays the name, in defaultUser. The digit test also means stoi below cannot throw.
    bool prefixed = (colon == 1 && isDigit(given[0])) || (colon == 2 && isDigit(given[0]) && isDigit(given[1]));
    if (prefixed) {
        out.user = std::stoi(given.substr(0, colon));
        out.name = given.substr(colon + 1);
    } else if (colon == 1 && given[0] == '*') {
        out.user = kAnyUser;
        out.name = given.substr(2);
    }
    if (out.user > 31 || out.name.empty() || out.name.find('/') != std::string::npos)
        return Status::failure(ErrorKind::IllegalName, msg::kIllegalName);
    return out;
}

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

std::optional<std::string> storedName(const std::string& name) {
    auto split = splitName("00" + name, 0);
    if (!split) return std::nullopt;
    std::string stored(reinterpret_cast<const char*>(split->name), 8);
    stored.erase(stored.find_last_not_of(' ') + 1);
    std::string ext(reinterpret_cast<const char*>(split->ext), 3);
    // For an all-blank extension find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // erase empties it and no dot is added.
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!ext.empty()) stored += "." + ext;
    return stored;
}

bool storedDiffers(const std::string& given, const std::string& stored) { return !equalNoCase(given, stored); }

Status withReachableName(FileNode& root, const std::string& qualified,
                         const std::function<Status(const std::string& legal)>& action) {
    FileNode node;
    Status found = lookupName(root, qualified, node);
    if (found) return action(qualified);
    std::optional<int> index = findListed(root, qualified);
    if (!index) return action(qualified);
    Drive& drive = *root.drive;
    // Copied before any renaming, because it serves twice: as the key that finds the entries and
    // as the name to put back.
    NameBytes own = nameBytesOf(drive.entry(*index));
    std::optional<NameBytes> standIn = freeStandIn(drive, own.user);
    if (!standIn) return action(qualified);
    giveName(drive, keyOf(own), *standIn);
    Status acted = action(textOf(*standIn));
    // Runs after a failed action too, and the action's own status is still what the caller gets.
    giveName(drive, keyOf(*standIn), own);
    return acted;
}

std::vector<std::string> filesNamed(FileNode& root, const CpmName& name) {
    std::vector<std::string> files;
    if (hasWildcard(name.name) || name.anyUser()) {
        for (std::string& listed : expandPatterns({name.pattern()}, root))
            if (!isPseudoEntry(listed)) files.push_back(std::move(listed));
        return files;
    }
    FileNode node;
    if (lookupName(root, name.qualified(), node)) {
        // Read back from the directory entry, so the caller gets the stored spelling and not the
        // typed one. A name that reaches nothing leaves the list empty.
        files.push_back(listedName(*root.drive, root.drive->entry(node.number)));
    } else if (std::optional<int> index = findListed(root, name.qualified())) {
        files.push_back(listedName(*root.drive, root.drive->entry(*index)));
    }
    return files;
}

std::string shownName(const std::string& listed) { return printableName(listed.substr(2)); }

// Needs the two leading digits: "13pip.com" gives 1 * 10 + 3 = 13.
int userOf(const std::string& listed) { return (listed[0] - '0') * 10 + (listed[1] - '0'); }

}  // namespace brindle
