// CP/M 3 password protection. A protected file has a password entry (status 16 + its user
// number, its name and type) that keeps the password encoded: the eight characters last
// first, each XOR-ed with the entry's key byte (byte 13). The file's password mode (read,
// write or delete protection) is kept in the password-mode byte of its stamp slot, so a
// file can carry a mode only on a disk whose directory has CP/M 3 stamp entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/fs/lookup.h"

namespace brindle {

inline constexpr int kPasswordLength = 8;
inline constexpr int kPasswordKey = 13;    // entry byte: the key every password byte is XOR-ed with
inline constexpr int kPasswordBytes = 16;  // entry bytes 16..23: the password, last character first
inline constexpr unsigned kPasswordModes = AttrPasswordRead | AttrPasswordWrite | AttrPasswordDelete;

// A password as CP/M 3 compares it: upper case, blank-padded to eight characters.
using Password = std::array<std::uint8_t, kPasswordLength>;

// The password a person gives, as CP/M 3 keeps it; refused when empty, longer than eight
// characters, or holding a blank, a control character or a byte outside 7-bit ASCII.
Result<Password> normalPassword(std::string_view given);

// One password entry of the directory.
struct PasswordEntryInfo {
    int index = 0;       // its directory index
    std::string listed;  // the protected file's name in the listing's form: "00pip.com"
};

// Every password entry of the drive, in directory order; none on a disk without CP/M 3
// passwords.
std::vector<PasswordEntryInfo> passwordEntries(Drive& drive);

// The password mode of `node` (a file) set to `mode` (password attribute flags; 0 for
// none), which needs the file's password: the one its password entry keeps, or for a file
// without one the password it is given. A mode makes or keeps the password entry; no mode
// removes it, as CP/M 3 removes a password set to none. Fails, changing nothing, where the
// disk keeps no password mode for the file, the password is wrong, or no entry is free.
Status setPasswordMode(FileNode& node, unsigned mode, const Password& password);

// The drive's password list (the "[passwd]" pseudo-file), built anew from its entries.
void buildPasswordList(Drive& drive);

// The password entry of the file (its user, name and type; low seven bits), if any.
std::optional<int> findPasswordEntry(Drive& drive, PhysDirectoryEntry file);
// The password entry at `index` made to name `file` (a file renamed, as CP/M 3 renames its
// password entry with it); the password stays.
void namePasswordEntry(Drive& drive, int index, PhysDirectoryEntry file);

}  // namespace brindle
