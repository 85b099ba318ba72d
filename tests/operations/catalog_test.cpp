// The catalogue's pieces: its sha256 against the published test vectors, the records a
// worker sends (any cut or garbled message is refused, never read past), and the
// database's refusal of any file that is not a Brindle catalogue.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "image_builder.h"
#include "operations/catalog_records.h"
#include "operations/catalog_sha256.h"
#include "operations/catalog_store.h"

namespace brindle {
namespace {

// The span borrows the string's storage and copies nothing, so the string has to outlive it. The
// length comes from size(), so zero bytes inside the text count as well.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CatalogSha256, PublishedVectorsInAnyPieces) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding fits, just misses, and takes a block of its own.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    // Each message is hashed once in a single call, then as a stream for both implementations and
    // six piece sizes, and must give the same digest each time.
    for (const Case& c : cases) {
        EXPECT_EQ(sha256Hex(bytesOf(c.message)), c.digest) << c.message.size();
        // The processor's SHA instructions, where it has them, and the rounds in C++.
        for (bool portable : {false, true})
            for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u}) {
                // SHA-256 works on blocks of 64 bytes. Pieces of 64 keep to the block edges, while
                // 63 and 65 drift by one byte a call, so the carried-over part takes on many
                // lengths.
                Sha256 h = portable ? Sha256::portable() : Sha256();
                // substr shortens the last piece: a million bytes in pieces of 4096 end with one
                // of 576. The empty message never enters the loop, so hex() must also be right
                // with nothing added. The temporary string lives only until add returns.
                for (std::size_t at = 0; at < c.message.size(); at += piece)
                    h.add(bytesOf(c.message.substr(at, piece)));
                EXPECT_EQ(h.hex(), c.digest)
                    << c.message.size() << " in pieces of " << piece << (portable ? " (C++)" : "");
            }
    }
}

// The first file fills nearly all its fields and the second leaves most at zero or empty, so the
// round trip meets both. The second name is six plain characters with a backslash, not a control
// byte.
CatalogImage sampleImage() {
    CatalogImage image;
    image.member = "disks/a.img";
    // This is 77 tracks of 26 sectors of 128 bytes: 77 * 26 * 128 = 256256. The first file's 7424
    // bytes are likewise 58 records of 128.
    image.size = 256256;
    image.sha256 = std::string(64, 'a');
    image.container = "raw";
    image.status = ImageStatus::Known;
    image.format = "ibm-3740";
    image.candidates = "ibm-3740, trs80m2";
    image.files = {{3, "pip.com", 7424, 58, "R/O SYS", 0, 1700000000, 0, std::string(64, 'b')},
                   {0, "a\\x01b", 0, 0, "", 0, 0, 0, std::string(64, 'c')}};
    image.problems = {{"shared-block", "block 5 is used by a.com and b.com"}};
    return image;
}

TEST(CatalogRecords, RoundTripAndEveryCutRefused) {
    std::string bytes;
    encodeImage(sampleImage(), bytes);
    auto back = decodeImage(bytes);
    ASSERT_TRUE(back.ok());
    std::string again;
    encodeImage(*back, again);
    // Comparing the two encodings covers every encoded field at once. A field that both directions
    // dropped would still pass, which is why a few decoded values are also checked by name.
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(back->files[0].name, "pip.com");
    EXPECT_EQ(back->files[0].modified, 1700000000);
    EXPECT_EQ(back->problems[0].kind, "shared-block");
    // The cuts run from the empty message to one byte short of the whole, so no proper prefix may
    // decode.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(decodeImage(std::string_view(bytes).substr(0, cut)).ok()) << cut;
    EXPECT_FALSE(decodeImage(bytes + "x").ok());
    // A count of files or a length far beyond the message is refused before anything grows.
    std::string huge = bytes;
    // The second offset is 27, and its 11 is the length of "disks/a.img". A different member name
    // in sampleImage moves it.
    for (std::size_t at : {std::size_t(0), std::size_t(8 + 11 + 8)}) {
        huge = bytes;
        huge[at + 7] = char(0x7F);
        EXPECT_FALSE(decodeImage(huge).ok()) << at;
    }
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A failed ASSERT leaves only this helper, and the calling test carries on. The database is closed
// before returning, so fileText then reads a finished file.
void sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CatalogStore, RefusesWhatIsNotOursAndLeavesItAlone) {
    test::TempDir dir;
    struct Case {
        const char* name;
        // The makers return void because ASSERT_TRUE inside a lambda needs that.
        std::function<void(const std::string&)> make;
        std::string text;  // the refusal, after the path
    };
    const std::string notOurs = " is not a Brindle catalogue";
    const std::vector<Case> cases = {
        {"text", [](const std::string& p) { writeFile(p, "a list of disks\n"); }, notOurs},
        {"other-sqlite", [](const std::string& p) { sql(p, "CREATE TABLE games (name TEXT);"); }, notOurs},
        {"our-id-without-tables",
         [](const std::string& p) { sql(p, "PRAGMA application_id = 1114784628; PRAGMA user_version = 1;"); }, notOurs},
        {"a-column-changed",
         [&](const std::string& p) {
             // The opened store is a temporary that ends with this statement, so the catalogue is
             // made and let go before sql changes it.
             ASSERT_TRUE(CatalogStore::open(p, true).ok());
             sql(p, "ALTER TABLE files RENAME COLUMN name TO title;");
         },
         notOurs},
        {"another-version",
         [&](const std::string& p) {
             ASSERT_TRUE(CatalogStore::open(p, true).ok());
             sql(p, "PRAGMA user_version = 7;");
         },
         " is a Brindle catalogue of another version (7); this program reads version 1"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        c.make(path);
        const std::string before = fileText(path);
        // Opening with true is the mode that creates a missing catalogue, so it is the one that
        // must be shown not to write into a file it refuses.
        auto store = CatalogStore::open(path, true);
        ASSERT_FALSE(store.ok()) << c.name;
        EXPECT_EQ(store.text(), path + c.text) << c.name;
        EXPECT_EQ(fileText(path), before) << c.name;
    }
    auto missing = CatalogStore::open(dir.file("none"), false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.text(), "there is no catalogue " + dir.file("none"));
    // A catalogue made here opens again as ours.
    ASSERT_TRUE(CatalogStore::open(dir.file("ours"), true).ok());
    // With false a missing file is an error, so success here shows that the line before really
    // left a catalogue on disk.
    EXPECT_TRUE(CatalogStore::open(dir.file("ours"), false).ok());
}

}  // namespace
}  // namespace brindle
