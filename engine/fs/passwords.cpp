/*
 * Keeps file passwords as entries in a drive's in-memory directory, each with the file's status
 * plus 16. setPasswordMode ties the pieces together: it finds the file's entry, compares the
 * password, adds or frees the entry and writes the mode byte into the file's stamp slot. Passwords
 * are compared byte for byte, so callers should pass them through normalPassword first. Code that
 * changes the directory here also sets directoryChanged and calls buildPasswordList.
 */
#include "brindle/fs/passwords.h"

#include <cstring>

#include "stamps.h"

namespace brindle {

namespace {

constexpr const char* kWrongPassword = "wrong password";
constexpr const char* kKeepsNoMode = "the disk keeps no password mode for the file";

// The file's bytes as a password entry names them: user, name and type, low seven bits.
bool names(PhysDirectoryEntry password, PhysDirectoryEntry file) {
    if (password.userStatus() != file.userStatus() + 16) return false;
    // Masking both sides lets a file with high bits set in its name or type still match its entry.
    for (int k = 0; k < 11; ++k)
        if ((password.bytes()[kFileName + k] & 0x7F) != (file.bytes()[kFileName + k] & 0x7F)) return false;
    return true;
}

// Undoes encode: the first character comes from the last password byte, and XOR with the same key
// restores it. The key is taken as stored, not checked against the sum.
Password decoded(PhysDirectoryEntry e) {
    Password p;
    const std::uint8_t* b = e.bytes();
    for (int k = 0; k < kPasswordLength; ++k)
        p[std::size_t(k)] = b[kPasswordBytes + kPasswordLength - 1 - k] ^ b[kPasswordKey];
    return p;
}

// A new password entry for the file: the password last character first, each byte XOR-ed
// with the key; the key is the sum of the characters.
void encode(PhysDirectoryEntry e, PhysDirectoryEntry file, const Password& password) {
    std::uint8_t* b = e.bytes();
    std::memset(b, 0, kEntrySize);
    b[kUserStatus] = std::uint8_t(file.userStatus() + 16);
    for (int k = 0; k < 11; ++k) b[kFileName + k] = file.bytes()[kFileName + k] & 0x7F;
    // "A" padded with seven blanks sums to 65 + 7 * 32 = 289, so the key is 0x21; the last byte
    // becomes 0x41 ^ 0x21 = 0x60 and the seven before it 0x01.
    unsigned sum = 0;
    for (std::uint8_t c : password) sum += c;
    b[kPasswordKey] = std::uint8_t(sum & 0xFF);
    for (int k = 0; k < kPasswordLength; ++k)
        b[kPasswordBytes + kPasswordLength - 1 - k] = password[std::size_t(k)] ^ b[kPasswordKey];
}

// The modes combine: read and write together give 0xC0.
std::uint8_t modeByte(unsigned mode) {
    std::uint8_t byte = 0;
    if (mode & AttrPasswordRead) byte |= 0x80;
    if (mode & AttrPasswordWrite) byte |= 0x40;
    if (mode & AttrPasswordDelete) byte |= 0x20;
    return byte;
}

}  // namespace

Result<Password> normalPassword(std::string_view given) {
    if (given.empty() || given.size() > kPasswordLength)
        return Status::failure(ErrorKind::IllegalPassword, "a password has 1 to 8 characters");
    Password p;
    // Blank padding gives a fixed length: "ab" becomes "AB" and six blanks. As blanks are refused
    // in the input, padding can't make two different lengths equal.
    p.fill(' ');
    for (std::size_t k = 0; k < given.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(given[k]);
        if (c <= ' ' || c >= 0x7F)
            return Status::failure(ErrorKind::IllegalPassword, "a password holds no blank or control character");
        p[k] = std::uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return p;
}

std::vector<PasswordEntryInfo> passwordEntries(Drive& drive) {
    std::vector<PasswordEntryInfo> entries;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isPasswordEntry(e.userStatus())) continue;
        // The listed form of the file it protects: the same bytes with the file's status.
        std::uint8_t file[kEntrySize];
        // The status is changed in a copy, so the directory itself stays as it was.
        std::memcpy(file, e.bytes(), kEntrySize);
        file[kUserStatus] = std::uint8_t(e.userStatus() - 16);
        entries.push_back({i, listedName(drive, PhysDirectoryEntry(file))});
    }
    return entries;
}

std::optional<int> findPasswordEntry(Drive& drive, PhysDirectoryEntry file) {
    for (int i = 0; i < drive.geometry.maxdir; ++i)
        if (drive.isPasswordEntry(drive.entry(i).userStatus()) && names(drive.entry(i), file)) return i;
    return std::nullopt;
}

void namePasswordEntry(Drive& drive, int index, PhysDirectoryEntry file) {
    std::uint8_t* b = drive.entry(index).bytes();
    // Only status and name change; the key depends on the password alone, so the stored password
    // still decodes.
    b[kUserStatus] = std::uint8_t(file.userStatus() + 16);
    for (int k = 0; k < 11; ++k) b[kFileName + k] = file.bytes()[kFileName + k] & 0x7F;
    drive.directoryChanged = true;
    buildPasswordList(drive);
}

Status setPasswordMode(FileNode& node, unsigned mode, const Password& password) {
    Drive& drive = *node.drive;
    if (!drive.hasCpm3Labels() || !hasStampEntry(drive, node.number))
        return Status::failure(ErrorKind::NoPasswordMode, kKeepsNoMode);
    PhysDirectoryEntry file = drive.entry(node.number);
    std::optional<int> entry = findPasswordEntry(drive, file);
    if (entry && decoded(drive.entry(*entry)) != password)
        return Status::failure(ErrorKind::WrongPassword, kWrongPassword);
    mode &= kPasswordModes;
    // An entry that is already there keeps its password, and only the mode byte changes. A full
    // directory returns here, before the mode byte is touched.
    if (mode && !entry) {
        auto free = findFreeEntry(drive);
        if (!free) return free.status();
        encode(drive.entry(*free), file, password);
    } else if (!mode && entry) {
        drive.entry(*entry).setUserStatus(kFreeEntry);
    }
    stampSlot(drive, node.number)[kSlotPasswordMode] = modeByte(mode);
    drive.directoryChanged = true;
    // The node's cached attributes must agree with the mode byte just written.
    node.attributes = (node.attributes & ~kPasswordModes) | mode;
    buildPasswordList(drive);
    return Status::success();
}

}  // namespace brindle
