// Containers from the command line: -T on every command, mkfs of a new container,
// convert, and the list of drivers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_run.h"
#include "container_fixtures.h"
#include "image_builder.h"

namespace brindle {
namespace {

// Rows are matched with their column padding and closing newline, because the round-trip test
// below picks the writable types out of this same listing by its text.
TEST(ContainerCommands, ContainersListsEveryDriverWithWhetherItIsWritten) {
    CommandRun r = brindle({"containers"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("edsk      read, write  Extended .DSK driver\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("imd       read, write  IMD file driver\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tele      read         TeleDisk file driver\n"), std::string::npos) << r.out;
    // Status 2 marks a command line that is itself wrong, here an operand the command does not
    // take; status 1 is kept for a well-formed command that fails.
    EXPECT_EQ(brindle({"containers", "extra"}).status, 2);
}

TEST(ContainerCommands, ANewContainerIsUsedLikeARawImage) {
    test::TempDir dir;
    std::string image = dir.file("sys.dsk");
    std::string host = dir.file("hello.txt");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any command reads it.
    std::ofstream(host) << "hello, container\n";
    // Each command needs what the one before it left, so the first failure ends the test. mkfs
    // names the type, put leaves it to be found from the file, and get names it by the long
    // option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"mkfs", "-T", "edsk", "-f", "cpcsys", image},
          {"put", "-f", "cpcsys", image, host, "HELLO.TXT"},
          {"get", "--container", "edsk", "-f", "cpcsys", image, "HELLO.TXT", dir.file("back.txt")}}) {
        CommandRun r = brindle(args);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(test::readBytes(dir.file("back.txt")), test::readBytes(host));
    CommandRun ls = brindle({"ls", "-f", "cpcsys", image});
    // The listing puts the user area in two digits before the name and shows it in lower case, so
    // HELLO.TXT in area 0 becomes 00hello.txt.
    EXPECT_EQ(ls.out, "00hello.txt\n");

    // The CPC system layout: sector IDs 0x41.. on every track.
    DSK_PDRIVER dsk = nullptr;
    // With a null type LibDsk works out the driver itself, so the name checked next is its own
    // judgement of the file and not an echo of -T.
    ASSERT_EQ(dsk_open(&dsk, image.c_str(), nullptr, nullptr), DSK_ERR_OK);
    EXPECT_STREQ(dsk_drvname(dsk), "edsk");
    DSK_GEOMETRY g{};
    // This fills in the geometry the next call needs; the two null pointers decline the format's
    // name and description.
    dg_stdformat(&g, FMT_CPCSYS, nullptr, nullptr);
    dsk_psect_t count = 0;
    DSK_FORMAT* headers = nullptr;
    // Cylinder 39 is the last of 40, so a container whose formatting stopped early fails here. The
    // count is asserted before the first header is read, as an empty result would leave nothing to
    // index.
    ASSERT_EQ(dsk_ptrackids(dsk, &g, 39, 0, &count, &headers), DSK_ERR_OK);
    ASSERT_EQ(count, 9u);
    EXPECT_EQ(headers[0].fmt_sector, 0x41u);
    // LibDsk allocates the header array and leaves it to the caller to free.
    std::free(headers);
    dsk_close(&dsk);

    // The imd copy is listed in its turn, so the conversion has to carry the directory over and
    // not merely exit with 0.
    CommandRun converted = brindle({"convert", "-f", "cpcsys", image, dir.file("sys.imd"), "--to", "imd"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(brindle({"ls", "-f", "cpcsys", dir.file("sys.imd")}).out, "00hello.txt\n");
}

// A container's length says nothing of its geometry: detection weighs the layouts the
// container holds, and a command without -f takes the one it is sure of.
TEST(ContainerCommands, DetectionWeighsTheLayoutsAContainerHolds) {
    test::TempDir dir;
    std::string image = dir.file("data.dsk");
    std::string host = dir.file("notes.txt");
    // The text has CR LF line ends and closes with 0x1A, the CP/M end-of-text mark, which gives
    // detection a file it can count as text.
    std::ofstream(host) << "notes of a CPC data disc\r\n\x1a";
    ASSERT_EQ(brindle({"mkfs", "-T", "edsk", "-f", "cpcdata", image}).status, 0);
    ASSERT_EQ(brindle({"put", "-f", "cpcdata", image, host, "NOTES.TXT"}).status, 0);
    CommandRun detect = brindle({"detect", image});
    EXPECT_EQ(detect.status, 0) << detect.err;
    // Only the first line of the report is compared, the one for the leading candidate; lines
    // after it may change without failing the test.
    EXPECT_EQ(detect.out.substr(0, detect.out.find('\n')), "   12  cpcdata  1 file, 1 text file read as text");
    CommandRun ls = brindle({"ls", image});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "00notes.txt\n");
    // A disc of another geometry is no candidate at all.
    CommandRun wrong = brindle({"ls", "-f", "ibm-3740", image});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err,
              "the definition gives 77 tracks of 26 x 128-byte sectors, the edsk container holds 40 tracks of 9 x "
              "512-byte sectors\n");
}

TEST(ContainerCommands, FailuresGiveTheirTextAlone) {
    test::TempDir dir;
    std::string image = dir.file("sys.dsk");
    ASSERT_EQ(brindle({"mkfs", "-T", "edsk", "-f", "cpcsys", image}).status, 0);
    // The err text is compared only for status 1. The empty strings beside status 2 mean that the
    // message is not checked, not that nothing is printed.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"ls", "-T", "nosuch", "-f", "cpcsys", image},
         1,
         "unknown container type \"nosuch\" (brindle containers lists the types)\n"},
        {{"ls", "-f", "pcw720", image},
         1,
         "the definition gives 160 tracks of 9 x 512-byte sectors, the edsk container holds 40 tracks of 9 x "
         "512-byte sectors\n"},
        {{"convert", "-f", "cpcsys", image, dir.file("x.td0"), "--to", "tele"},
         1,
         "Brindle does not write tele containers\n"},
        {{"convert", "-f", "cpcsys", image, dir.file("x.imd")}, 2, ""},
        {{"ls", "-T"}, 2, ""},
    };
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (c.status == 1) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // The refused conversion must not leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.td0")));
}

// Every type the list calls writable makes a disc that takes a file, lists it and converts
// back; a raw driver forced onto a container reads it as bytes without harm.
TEST(ContainerCommands, EveryWritableTypeRoundTrips) {
    test::TempDir dir;
    std::string host = dir.file("hello.txt");
    std::ofstream(host) << "hello, container\n";
    std::string edsk = dir.file("sys.dsk");
    ASSERT_EQ(brindle({"mkfs", "-T", "edsk", "-f", "cpcsys", edsk}).status, 0);
    // The list says which types are written: exactly these, each tried below.
    const std::vector<std::string> writable = {"dsk", "edsk",  "ldbs",  "imd",    "ydsk",
                                               "raw", "rawoo", "rawob", "logical"};
    std::vector<std::string> listed;
    std::istringstream rows(brindle({"containers"}).out);
    // A row counts as writable if it holds the words " read, write "; its type is the text up to
    // the first blank. A read-only row such as tele lacks them and is passed over.
    for (std::string row; std::getline(rows, row);)
        if (row.find(" read, write ") != std::string::npos) listed.push_back(row.substr(0, row.find(' ')));
    // The vectors are compared in order as well as content. A driver that becomes writable fails
    // here until it is added to the list, and so also goes through the loop below.
    EXPECT_EQ(listed, writable);
    for (const std::string& type : writable) {
        SCOPED_TRACE(type);
        // Each command on this image names its type, since a raw image carries no header from
        // which the type could be told.
        std::string image = dir.file(std::string("new.") + type);
        std::string back = dir.file(std::string("back-") + type + ".dsk");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"mkfs", "-T", type, "-f", "cpcsys", image},
              {"put", "-T", type, "-f", "cpcsys", image, host, "HELLO.TXT"},
              {"convert", "-T", type, "-f", "cpcsys", image, back, "--to", "edsk"}}) {
            CommandRun r = brindle(args);
            ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
        }
        EXPECT_EQ(brindle({"ls", "-T", type, "-f", "cpcsys", image}).out, "00hello.txt\n");
        EXPECT_EQ(brindle({"ls", "-f", "cpcsys", back}).out, "00hello.txt\n");
        EXPECT_EQ(brindle({"cat", "-f", "cpcsys", back, "HELLO.TXT"}).out, "hello, container\n");
        // Here the type is forced onto an edsk file, which is wrong for all but edsk itself.
        // Whether the listing succeeds depends on the type, so both 0 and 1 are accepted.
        CommandRun forced = brindle({"ls", "-T", type, "-f", "cpcsys", edsk});
        EXPECT_LT(forced.status, 2) << forced.err;
        std::string converted = dir.file(std::string("conv.") + type);
        // This is the opposite direction to the loop above: one edsk disc is written out as each
        // type, edsk included.
        CommandRun conv = brindle({"convert", "-f", "cpcsys", edsk, converted, "--to", type});
        EXPECT_EQ(conv.status, 0) << conv.err;
    }
}

TEST(ContainerCommands, APutThroughASymbolicLinkChangesItsTargetAndKeepsTheLink) {
    test::TempDir dir;
    std::string image = dir.file("sys.dsk");
    std::string link = dir.file("link.dsk");
    std::string host = dir.file("hello.txt");
    std::ofstream(host) << "hello, container\n";
    ASSERT_EQ(brindle({"mkfs", "-T", "edsk", "-f", "cpcsys", image}).status, 0);
    // The link's target is relative and so resolves against the link's own directory, not the
    // directory a command runs in.
    std::filesystem::create_symlink("sys.dsk", link);
    CommandRun put = brindle({"put", "-f", "cpcsys", link, host, "HELLO.TXT"});
    ASSERT_EQ(put.status, 0) << put.err;
    // is_symlink looks at the link itself without following it. A put that renamed a finished file
    // over the link would turn it into a regular file and leave sys.dsk without hello.txt.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(brindle({"ls", "-f", "cpcsys", image}).out, "00hello.txt\n");
}

TEST(ContainerCommands, ReadingALibDskContainerLeavesItByteIdentical) {
    test::TempDir dir;
    std::string image = dir.file("sys.ldbs");
    std::string host = dir.file("hello.txt");
    std::ofstream(host) << "hello, container\n";
    ASSERT_EQ(brindle({"mkfs", "-T", "ldbs", "-f", "cpcsys", image}).status, 0);
    ASSERT_EQ(brindle({"put", "-f", "cpcsys", image, host, "HELLO.TXT"}).status, 0);
    std::vector<std::uint8_t> before = test::readBytes(image);
    // Write permission goes only after mkfs and put have finished. The byte comparison at the end
    // is still needed, because a superuser can write to a file of mode 0444.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-f", "cpcsys", image},
                                                 {"df", "-f", "cpcsys", image},
                                                 {"check", "-f", "cpcsys", image},
                                                 {"get", "-f", "cpcsys", image, "HELLO.TXT", dir.file("back.txt")}}) {
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(test::readBytes(image), before);
}

// A damaged block store that LibDsk's driver grew by gigabytes when it read it: refused by
// the check of its header, and what passes the check goes to a sealed copy in memory,
// which can neither grow nor leave a file behind.
TEST(ContainerCommands, ADamagedBlockStoreIsReadWithoutGrowingAnything) {
    test::TempDir dir;
    std::string image = dir.file("bad.ldbs");
    // The sample is copied first, so a command that did change its input would damage only the
    // copy.
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR
                               "/fuzz/regressions/fuzz_libdsk_door/block-store-that-libdsk-grows-when-read",
                               image);
    std::vector<std::uint8_t> before = test::readBytes(image);
    // Its blocks claim lengths no floppy's block has: our check refuses it before LibDsk.
    CommandRun r = brindle({"ls", "-f", "cpcsys", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "the ldbs container is damaged: its header does not hold\n");
    EXPECT_EQ(test::readBytes(image), before);
    // A default-constructed iterator is the end of the directory, so the distance is the number of
    // entries: 1 means bad.ldbs alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A block store cut short, whether the type is detected or named: refused as damaged, with
// the file left as it was; a file of another kind named as a block store is refused too.
TEST(ContainerCommands, ACutShortBlockStoreIsCalledDamagedWhateverNamesItsType) {
    test::TempDir dir;
    std::string whole = dir.file("whole.ldbs");
    std::string host = dir.file("hello.txt");
    std::ofstream(host) << "hello, container\n";
    ASSERT_EQ(brindle({"mkfs", "-T", "ldbs", "-f", "cpcsys", whole}).status, 0);
    ASSERT_EQ(brindle({"put", "-f", "cpcsys", whole, host, "HELLO.TXT"}).status, 0);
    const std::vector<std::uint8_t> bytes = test::readBytes(whole);
    const std::string image = dir.file("cut.ldbs");
    // The cuts run from a short stub to the loss of a single final byte. The whole store has to be
    // longer than 100 bytes for the first of them to stay within it.
    for (std::size_t length : {std::size_t(100), bytes.size() / 2, bytes.size() - 1}) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        test::writeBytes(image, cut);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-f", "cpcsys", image},
                                                     {"ls", "-f", "cpcsys", "-T", "ldbs", image},
                                                     {"put", "-f", "cpcsys", "-T", "ldbs", image, host, "MORE.TXT"}}) {
            // Argument 3 is the image path where the type is detected and -T where it is named, so
            // the trace tells the two ls commands apart.
            SCOPED_TRACE(std::to_string(length) + " bytes, " + args[0] + " " + args[3]);
            CommandRun r = brindle(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "the ldbs container is damaged: its header does not hold\n");
            // Every command starts from the same cut file, so this also shows that put was refused
            // before it wrote anything.
            EXPECT_EQ(test::readBytes(image), cut);
        }
    }
    std::string raw = dir.file("raw.img");
    // 184320 bytes are 40 tracks of 9 x 512, the size the cpcsys definition asks for. The refusal
    // therefore comes from the named type, and its text says "not a ldbs container" where a cut
    // store is called damaged.
    test::writeBytes(raw, std::vector<std::uint8_t>(184320, 0xE5));
    CommandRun r = brindle({"ls", "-f", "cpcsys", "-T", "ldbs", raw});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "the file is not a ldbs container\n");
}

// A block store of one side under a definition whose tracks are whole cylinders: refused
// with what it holds, counted as the definition counts.
TEST(ContainerCommands, AOneSidedBlockStoreHoldsNoWholeCylinders) {
    test::TempDir dir;
    std::string defs = dir.file("diskdefs");
    // Both definitions have 40 tracks of 256-byte sectors. In "both", a track is a cylinder of two
    // sides, so its 32 sectors are 16 from each side, while "one" has a single side of 16.
    std::ofstream(defs) << "diskdef one\n  seclen 256\n  tracks 40\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n"
                           "  boottrk 2\nend\n"
                           "diskdef both\n  seclen 256\n  tracks 40\n  sectrk 32\n  blocksize 2048\n  maxdir 64\n"
                           "  boottrk 2\n  heads 2\n  sideorder cylinder\nend\n";
    std::string image = dir.file("one.ldbs");
    ASSERT_EQ(brindle({"mkfs", "-d", defs, "-f", "one", "-T", "ldbs", image}).status, 0);
    CommandRun r = brindle({"ls", "-d", defs, "-f", "both", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "the definition gives 40 tracks of 32 x 256-byte sectors, the ldbs container holds 40 tracks of 16 x "
              "256-byte sectors\n");
    std::string both = dir.file("both.ldbs");
    // The same definition accepts a store made for it with both sides, so the refusal above is due
    // to the absent side and not to the definition.
    ASSERT_EQ(brindle({"mkfs", "-d", defs, "-f", "both", "-T", "ldbs", both}).status, 0);
    CommandRun ls = brindle({"ls", "-d", defs, "-f", "both", both});
    EXPECT_EQ(ls.status, 0) << ls.err;
}

}  // namespace
}  // namespace brindle
