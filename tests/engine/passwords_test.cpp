// CP/M 3 password protection over directories laid out byte by byte: the password entry
// read as no file, the password mode from the stamp slot, and modes set, kept and removed.
#include <gtest/gtest.h>

#include <cstring>

#include "brindle/fs/passwords.h"
#include "drive_fixture.h"

namespace brindle {
namespace {

using test::ImageBuilder;
using test::mountImage;

using Raw = std::array<std::uint8_t, 32>;

// The password entry CP/M 3 keeps for `name` of user 0: the characters last first, each
// XOR-ed with the key.
Raw passwordEntry(const char* nameAndType, const char* password, std::uint8_t key) {
    Raw e{};
    e[0] = 16;
    std::memcpy(&e[1], nameAndType, 11);
    e[13] = key;
    for (int k = 0; k < 8; ++k) e[std::size_t(23 - k)] = std::uint8_t(password[k] ^ key);
    return e;
}

Raw stampEntry(std::uint8_t mode0, std::uint8_t mode1 = 0, std::uint8_t mode2 = 0) {
    Raw e{};
    e[0] = 0x21;
    e[9] = mode0;
    e[19] = mode1;
    e[29] = mode2;
    return e;
}

// PIP.COM (read-protected, password SECRET) and STAT.COM (none) in the group of entries
// 0..3, the password entry at 4. The password bytes 0xE0.. would be blocks of 1K each.
ImageBuilder protectedDisk() {
    ImageBuilder image(test::smallFloppy());
    image.addFile(0, "PIP", "COM", test::patternBytes(300, 1), 0);
    image.addFile(0, "STAT", "COM", test::patternBytes(200, 2), 1);
    image.setRawEntry(3, stampEntry(0x80));
    image.setRawEntry(4, passwordEntry("PIP     COM", "SECRET  ", 0xA5));
    return image;
}

std::array<std::uint8_t, 32> entryBytes(Drive& drive, int index) {
    std::array<std::uint8_t, 32> e;
    std::memcpy(e.data(), drive.entry(index).bytes(), 32);
    return e;
}

Password password(const char* text) { return *normalPassword(text); }

TEST(Passwords, EntryIsNoFileAndTheModeComesFromTheStampSlot) {
    auto m = mountImage(protectedDisk(), "  os 3\n");
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    FileNode pip, stat;
    ASSERT_TRUE(lookupName(m->root, "00pip.com", pip).ok());
    ASSERT_TRUE(lookupName(m->root, "00stat.com", stat).ok());
    EXPECT_EQ(pip.attributes & kPasswordModes, unsigned(AttrPasswordRead));
    EXPECT_EQ(stat.attributes & kPasswordModes, 0u);
    auto entries = passwordEntries(m->drive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].index, 4);
    EXPECT_EQ(entries[0].listed, "00pip.com");
    EXPECT_EQ(m->drive.passwordList, "00PIP     .COM SECRET  \n");
    // Two files of one block each: the password's bytes hold no blocks.
    DriveStatistics s = driveStatistics(m->root);
    EXPECT_EQ(s.usedBlocks, 2);
    FileNode none;
    EXPECT_FALSE(lookupName(m->root, "16pip.com", none).ok());
}

// p2dos keeps CP/M 3 stamps but no passwords: the byte of the slot is no password mode.
TEST(Passwords, NoModeWithoutCpm3Passwords) {
    auto m = mountImage(protectedDisk(), "  os p2dos\n");
    ASSERT_TRUE(m->status.ok());
    FileNode pip;
    ASSERT_TRUE(lookupName(m->root, "00pip.com", pip).ok());
    EXPECT_EQ(pip.attributes & kPasswordModes, 0u);
    EXPECT_TRUE(passwordEntries(m->drive).empty());
}

TEST(Passwords, TheRightPasswordChangesTheModeAndNoModeRemovesTheEntry) {
    auto m = mountImage(protectedDisk(), "  os 3\n");
    ASSERT_TRUE(m->status.ok());
    FileNode pip;
    ASSERT_TRUE(lookupName(m->root, "00pip.com", pip).ok());
    const Raw kept = entryBytes(m->drive, 4);

    Status wrong = setPasswordMode(pip, AttrPasswordWrite, password("other"));
    EXPECT_EQ(wrong.kind(), ErrorKind::WrongPassword);
    EXPECT_EQ(wrong.text(), "wrong password");
    EXPECT_EQ(m->drive.entry(3).bytes()[9], 0x80);

    // Given in lower case, compared as CP/M 3 compares it.
    ASSERT_TRUE(setPasswordMode(pip, AttrPasswordWrite, password("secret")).ok());
    EXPECT_EQ(m->drive.entry(3).bytes()[9], 0x40);
    EXPECT_EQ(entryBytes(m->drive, 4), kept);
    EXPECT_EQ(pip.attributes & kPasswordModes, unsigned(AttrPasswordWrite));
    EXPECT_TRUE(m->drive.directoryChanged);

    ASSERT_TRUE(setPasswordMode(pip, 0, password("SECRET")).ok());
    EXPECT_EQ(m->drive.entry(3).bytes()[9], 0);
    EXPECT_EQ(m->drive.entry(4).userStatus(), kFreeEntry);
    EXPECT_TRUE(passwordEntries(m->drive).empty());
    EXPECT_EQ(m->drive.passwordList, "");
}

TEST(Passwords, AFileWithoutOneGetsTheEncodedPassword) {
    auto m = mountImage(protectedDisk(), "  os 3\n");
    ASSERT_TRUE(m->status.ok());
    FileNode stat;
    ASSERT_TRUE(lookupName(m->root, "00stat.com", stat).ok());
    ASSERT_TRUE(setPasswordMode(stat, AttrPasswordDelete, password("Ab1")).ok());
    EXPECT_EQ(m->drive.entry(3).bytes()[19], 0x20);
    // The first free entry; key = 'A' + 'B' + '1' + five blanks = 0x154 -> 0x54.
    Raw expected = passwordEntry("STAT    COM", "AB1     ", 0x54);
    EXPECT_EQ(entryBytes(m->drive, 2), expected);
    EXPECT_EQ(m->drive.passwordList, "00STAT    .COM AB1     \n00PIP     .COM SECRET  \n");
    // Nothing of it in the clear: the password is only in its encoded form.
    const std::string bytes(m->drive.directory.begin(), m->drive.directory.end());
    EXPECT_EQ(bytes.find("AB1"), std::string::npos);
    EXPECT_EQ(bytes.find("1BA"), std::string::npos);
}

TEST(Passwords, RefusedWhereNoModeCanBeKept) {
    // No stamp entry: no slot to keep the mode in.
    ImageBuilder plain(test::smallFloppy());
    plain.addFile(0, "PIP", "COM", test::patternBytes(300, 1), 0);
    for (const char* extra : {"  os 3\n", ""}) {
        auto m = mountImage(plain, extra);
        ASSERT_TRUE(m->status.ok());
        FileNode pip;
        ASSERT_TRUE(lookupName(m->root, "00pip.com", pip).ok());
        Status s = setPasswordMode(pip, AttrPasswordRead, password("x"));
        EXPECT_EQ(s.kind(), ErrorKind::NoPasswordMode) << extra;
        EXPECT_EQ(s.text(), "the disk keeps no password mode for the file");
        EXPECT_FALSE(m->drive.directoryChanged);
    }
    // A full directory: no entry for the password.
    ImageBuilder full = protectedDisk();
    full.setRawEntry(2, passwordEntry("X       Y  ", "P       ", 1));
    for (int i = 5; i < 64; ++i)
        full.setRawEntry(i, i % 4 == 3 ? stampEntry(0) : passwordEntry("X       Y  ", "P       ", 1));
    auto m = mountImage(full, "  os 3\n");
    ASSERT_TRUE(m->status.ok());
    FileNode stat;
    ASSERT_TRUE(lookupName(m->root, "00stat.com", stat).ok());
    EXPECT_EQ(setPasswordMode(stat, AttrPasswordRead, password("x")).kind(), ErrorKind::DirectoryFull);
    EXPECT_EQ(m->drive.entry(3).bytes()[19], 0);
}

TEST(Passwords, WhatAPasswordMayHold) {
    struct Case {
        std::string given;
        std::string normal;  // empty: refused
    };
    for (const Case& c :
         {Case{"pass", "PASS    "}, Case{"12345678", "12345678"}, Case{"a.b;c", "A.B;C   "}, Case{"", ""},
          Case{"123456789", ""}, Case{"a b", ""}, Case{"a\tb", ""}, Case{"\x7f", ""}, Case{"\xc3\xa9", ""}}) {
        auto p = normalPassword(c.given);
        if (c.normal.empty()) {
            EXPECT_FALSE(p.ok()) << c.given;
            if (!p.ok()) {
                EXPECT_EQ(p.status().kind(), ErrorKind::IllegalPassword);
            }
            continue;
        }
        ASSERT_TRUE(p.ok()) << c.given;
        EXPECT_EQ(std::string(p->begin(), p->end()), c.normal);
    }
}

}  // namespace
}  // namespace brindle
