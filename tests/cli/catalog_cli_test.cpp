// brindle catalog over a folder made here: images of several formats and containers, a
// zip and a tar of images, a damaged image, noise of an image's size, a text file, a cut
// archive and a FIFO. Every row is checked; then a second run over changes, a run that is
// killed and the one that continues it, an image that takes too long, and catalogue files
// that are not ours.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "cli_run.h"
#include "image_builder.h"
#include "operations/catalog_sha256.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error, so a caller that needs the
// file to exist has to check for it. Binary mode keeps the bytes exactly as they are, which every
// hash taken from them depends on.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shaOf(const std::string& bytes) {
    return sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// ASSERT_EQ returns from this helper alone: a command that fails marks the test as failed, but the
// caller still goes on to its next step. The message uses the first and last argument, so args
// must not be empty.
void run(const std::vector<std::string>& args) {
    CommandRun r = brindle(args);
    ASSERT_EQ(r.status, 0) << args[0] << " " << args.back() << ": " << r.err;
}

// An archive of the members (name, bytes) in libarchive's zip or ustar form.
void writeArchive(const std::string& path, bool zip, const std::vector<std::pair<std::string, std::string>>& members) {
    struct archive* a = archive_write_new();
    if (zip) archive_write_set_format_zip(a);
    else archive_write_set_format_ustar(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The header states the size and goes out ahead of the data, so the size has to be set
        // before archive_write_header.
        archive_entry_set_size(e, la_int64_t(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()), la_ssize_t(bytes.size()));
        archive_entry_free(e);
    }
    // Closing writes the end of the archive, such as the zip's central directory, so the file is
    // whole only after this call.
    archive_write_close(a);
    archive_write_free(a);
}

// The contents of a CP/M file as `brindle get` copies it out.
std::string cpmFileSha(const std::string& image, const std::string& format, const std::string& name,
                       const std::string& scratch) {
    // The name may carry a user area: "3:pip.com" is pip.com of user 3, while a plain "hello.txt"
    // is looked up in user 0.
    CommandRun r = brindle({"get", "-f", format, image, name, scratch});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string sha = shaOf(fileText(scratch));
    // SetUp passes the same scratch path again and again. With the file gone, a later get that
    // fails leaves an empty string to hash, not the bytes of the file before it.
    fs::remove(scratch);
    return sha;
}

// A CP/M file as a row should list it. Size is in bytes and records counts 128-byte records
// rounded up: 6 bytes give 1 record, 320 bytes give 3.
struct File {
    int user;
    std::string name;
    int size, records;
    std::string attributes, sha256;
};

// The string starts as "[", so a length above 1 means that a file has been written and a comma is
// due; no files give "[]". Nothing is escaped, so names and attributes must hold no quotes or
// backslashes. The three time stamps are fixed at null, so a file with stamps can not be expressed
// here.
std::string filesJson(const std::vector<File>& files) {
    std::string out = "[";
    for (const File& f : files)
        out += std::string(out.size() > 1 ? "," : "") + "{\"user\":" + std::to_string(f.user) + ",\"name\":\"" +
               f.name + "\",\"size\":" + std::to_string(f.size) + ",\"records\":" + std::to_string(f.records) +
               ",\"attributes\":\"" + f.attributes +
               "\",\"created\":null,\"modified\":null,\"accessed\":null,\"sha256\":\"" + f.sha256 + "\"}";
    return out + "]";
}

// One expected line of the JSON output. The rows are filled by position, so the order of these
// members matters; files and problems come last and have defaults, which lets the row of a skipped
// image stop after its reason. Member is empty for a file that is no archive.
struct Row {
    std::string path, member;
    long size;
    std::string sha256, container, status, format, candidates, reason;
    std::vector<File> files = {};
    std::string problems = "[]";

    // Compared as text with what the command prints, so the order of the keys and the absence of
    // spaces count. An empty format becomes null, while an empty sha256, candidates or reason
    // stays "". Problems is pasted in as it is and has to be a JSON array already.
    std::string json() const {
        return "{\"path\":\"" + path + "\",\"member\":\"" + member + "\",\"size\":" + std::to_string(size) +
               ",\"sha256\":\"" + sha256 + "\",\"container\":\"" + container + "\",\"status\":\"" + status +
               "\",\"format\":" + (format.empty() ? "null" : "\"" + format + "\"") + ",\"candidates\":\"" + candidates +
               "\",\"reason\":\"" + reason + "\",\"files\":" + filesJson(files) + ",\"problems\":" + problems + "}\n";
    }
};

// Each test gets the folder built anew by SetUp and may change it freely. It holds 11 files but
// gives 12 rows, since pack.zip has two members; the counts in the tests below rest on these two
// numbers.
class CatalogCollection : public ::testing::Test {
protected:
    void SetUp() override {
        // Paths are compared as text, so root is brought to its normal form first, without "."
        // parts or doubled slashes inside the temporary folder's path.
        root = fs::path(dir.path()).lexically_normal().string() + "/col";
        // The catalogue lies beside the scanned folder, not in it; inside, it would be one more
        // file to count and to give a row.
        db = dir.file("catalog.sqlite");
        fs::create_directories(root + "/copy");
        const std::string hello = dir.file("hello.txt"), pip = dir.file("pip.com"), note = dir.file("note.txt");
        writeText(hello, "hello\n");
        std::string pipBytes;
        // 40 times 8 bytes make 320, which is two and a half records: the row has to show the
        // exact size of 320 and yet 3 records.
        for (int i = 0; i < 40; ++i) pipBytes += "PIPBYTES";
        writeText(pip, pipBytes);
        writeText(note, "a note, kept on a CPC disk\n");

        const std::string ibm = root + "/ibm.img";
        run({"mkfs", "-f", "ibm-3740", ibm});
        run({"put", "-f", "ibm-3740", ibm, hello});
        run({"put", "-f", "ibm-3740", ibm, pip, "3:pip.com"});
        run({"attr", "-f", "ibm-3740", ibm, "3:pip.com", "+ro", "+sys"});
        // Copied after the last change to ibm.img, so both files have the same sha256. The test of
        // dups needs this pair, and the tar below adds the same bytes a third time.
        fs::copy_file(ibm, root + "/copy/ibm.img");
        helloSha = cpmFileSha(ibm, "ibm-3740", "hello.txt", dir.file("out"));
        pipSha = cpmFileSha(ibm, "ibm-3740", "3:pip.com", dir.file("out"));

        // The raw Kaypro image stays outside root. The catalogue meets this disk twice in other
        // forms, as kaypro.imd and as a member of pack.zip, and expected() hashes k.img for the
        // latter.
        const std::string kaypro = dir.file("k.img");
        run({"mkfs", "-f", "kpii", kaypro});
        run({"put", "-f", "kpii", kaypro, hello});
        run({"put", "-f", "kpii", kaypro, note});
        run({"convert", "-f", "kpii", kaypro, root + "/kaypro.imd", "--to", "imd"});
        noteSha = cpmFileSha(kaypro, "kpii", "note.txt", dir.file("out"));
        const std::string cpc = dir.file("c.img");
        run({"mkfs", "-f", "cpcdata", cpc});
        run({"put", "-f", "cpcdata", cpc, note});
        run({"convert", "-f", "cpcdata", cpc, root + "/cpc.dsk", "--to", "edsk"});

        // An entry of a status no CP/M writes: the image still reads as its format, and
        // the check names the entry.
        const std::string damaged = root + "/damaged.img";
        run({"mkfs", "-f", "ibm-3740", damaged});
        // a.txt goes in first and takes entry 0, so b.txt has entry 1, the number that the
        // expected problem names.
        run({"put", "-f", "ibm-3740", damaged, hello, "a.txt"});
        run({"put", "-f", "ibm-3740", damaged, pip, "b.txt"});
        std::string bytes = fileText(damaged);
        // The directory entry begins with user 0, a name of 8 bytes padded with spaces and the
        // extension TXT, 12 bytes in all. The length is given because the text starts with a NUL,
        // at which a plain C string would end.
        std::size_t entry = bytes.find(std::string("\0B       TXT", 12));
        ASSERT_NE(entry, std::string::npos);
        // With its status byte changed, b.txt is no longer a file of any user: the expected row
        // lists a.txt alone and reports "entry 1: unknown status 0x31".
        bytes[entry] = 0x31;
        writeText(damaged, bytes);

        // The seed is fixed and the standard defines what mt19937 yields, so the noise is the same
        // in every run. The scores -817 and -1206 in the expected reason depend on these very
        // bytes.
        std::mt19937 random(7);
        // 77 tracks of 26 sectors of 128 bytes make 256256, the size of the ibm-3740 images.
        // Formats therefore fit by size, and the contents have to rule them out.
        std::string noise(256256, '\0');
        for (char& c : noise) c = char(random() & 0xFF);
        writeText(root + "/noise.img", noise);
        writeText(root + "/notes.txt", "not a disk\n");
        writeArchive(root + "/pack.zip", true, {{"disks/k.img", fileText(kaypro)}, {"readme.txt", "read me\n"}});
        writeArchive(root + "/pack.tar", false, {{"ibm.img", fileText(ibm)}});
        // 300 bytes keep the start of the first member, disks/k.img, but not the whole of its
        // data. The member is still named in a row, as one that can not be unpacked; readme.txt,
        // which came after it, gets no row.
        writeText(root + "/cut.zip", fileText(root + "/pack.zip").substr(0, 300));
        // Opening a FIFO for reading waits for a writer, and none ever comes here. The catalogue
        // has to see from its type that it is no regular file and skip it.
        ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
    }

    // Hashes the file as it is at the time of the call, so expected() follows changes that a test
    // makes to the bytes.
    std::string sha(const std::string& name) { return shaOf(fileText(root + "/" + name)); }

    // Every row of the catalogue of the folder, as it is now.
    std::string expected() {
        // The same two files are expected in three rows: ibm.img, its copy and the tar member.
        const std::vector<File> ibmFiles = {{0, "hello.txt", 6, 1, "", helloSha},
                                            {3, "pip.com", 320, 3, "R/O SYS", pipSha}};
        // In the row of a known image the first candidate is the format itself; the others that
        // fit follow it.
        const std::string ibmCandidates =
            "ibm-3740, ibm-3740-cpm3, xerox820ii-8dssd, compupro-68k-fd-dpb0d, simh-sssd8";
        const std::string ibmSha = sha("ibm.img");
        // The row of an archive member carries the hash and size of the unpacked member, whereas
        // the rows of cpc.dsk and kaypro.imd carry those of the container file as it lies on disk.
        // One Kaypro disk thus has two different hashes in this table.
        const std::string kayproRaw = shaOf(fileText(dir.file("k.img")));
        // The rows stand in the order of their paths, and the members of pack.zip in the order
        // they were packed. A file added to SetUp needs its row at the right place, as the whole
        // output is compared as one string.
        std::vector<Row> rows = {
            {root + "/copy/ibm.img", "", 256256, ibmSha, "raw", "known", "ibm-3740", ibmCandidates, "", ibmFiles},
            {root + "/cpc.dsk",
             "",
             long(fs::file_size(root + "/cpc.dsk")),
             sha("cpc.dsk"),
             "edsk",
             "known",
             "cpcdata",
             "cpcdata, cpcdata-cpm3, cpcsys, vt180, actrix-am-ss",
             "",
             {{0, "note.txt", 27, 1, "", noteSha}}},
            {root + "/cut.zip", "disks/k.img", 131072, "", "raw", "skipped", "", "",
             "cannot unpack the member: ZIP decompression failed (-5)"},
            {root + "/damaged.img",
             "",
             256256,
             sha("damaged.img"),
             "raw",
             "known",
             "ibm-3740",
             ibmCandidates,
             "",
             {{0, "a.txt", 6, 1, "", helloSha}},
             "[{\"kind\":\"unknown-entry\",\"text\":\"entry 1: unknown status 0x31\"}]"},
            {root + "/ibm.img", "", 256256, ibmSha, "raw", "known", "ibm-3740", ibmCandidates, "", ibmFiles},
            {root + "/kaypro.imd",
             "",
             long(fs::file_size(root + "/kaypro.imd")),
             sha("kaypro.imd"),
             "imd",
             "known",
             "kpii",
             "kpii, superbrain, einstein, northstar-dd, ampro200",
             "",
             {{0, "hello.txt", 6, 1, "", helloSha}, {0, "note.txt", 27, 1, "", noteSha}}},
            {root + "/noise.img", "", 256256, sha("noise.img"), "raw", "unknown", "",
             "ibm-3740-cpm3, bb2-8sssd, simh-sssd8, ibm-3740, tarbell-8dssd",
             "can not tell the format of " + root +
                 "/noise.img: ibm-3740-cpm3 (-817), bb2-8sssd (-1206); name one with -f, or let brindle detect "
                 "--search " +
                 root + "/noise.img propose one"},
            {root + "/notes.txt", "", 11, sha("notes.txt"), "raw", "skipped", "", "",
             "can not tell the format of " + root +
                 "/notes.txt: no definition fits its size of 11 bytes; name one with -f, or let brindle detect "
                 "--search " +
                 root + "/notes.txt propose one"},
            {root + "/pack.tar", "ibm.img", 256256, ibmSha, "raw", "known", "ibm-3740", ibmCandidates, "", ibmFiles},
            {root + "/pack.zip",
             "disks/k.img",
             204800,
             kayproRaw,
             "raw",
             "known",
             "kpii",
             "kpii, zbios-kc-dir192-800, osborne1dd, zbios-cpa-200, osborne-exec",
             "",
             {{0, "hello.txt", 6, 1, "", helloSha}, {0, "note.txt", 27, 1, "", noteSha}}},
            {root + "/pack.zip", "readme.txt", 8, shaOf("read me\n"), "raw", "skipped", "", "",
             "can not tell the format of " + root +
                 "/pack.zip:readme.txt: no definition fits its size of 8 bytes; name one with -f, or let brindle "
                 "detect --search " +
                 root + "/pack.zip:readme.txt propose one"},
            {root + "/pipe", "", 0, "", "raw", "skipped", "", "", "not a regular file"},
        };
        std::string out;
        for (const Row& r : rows) out += r.json();
        return out;
    }

    // Serves both uses of the command: a folder in the arguments brings the catalogue up to date,
    // a word such as "find" or "stats" asks it a question. All calls of a test share one database,
    // so their order matters.
    CommandRun catalog(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"catalog", "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        return brindle(args);
    }

    test::TempDir dir;
    std::string root, db;
    std::string helloSha, pipSha, noteSha;
};

// Three workers may finish in any order, yet the rows have to come out sorted as in expected().
TEST_F(CatalogCollection, EveryImageAndFileIsRecorded) {
    CommandRun r = catalog({"-j", "3", "--json", root});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected());

    // Nothing has changed since the run above, so no file is read again. The second half of the
    // summary counts images read in this run, not those in the catalogue, hence the zeros.
    CommandRun summary = catalog({root});
    EXPECT_EQ(summary.out, "11 files: 0 read, 11 unchanged, 0 gone; images read: 0 known, 0 unknown, 0 skipped\n");
}

TEST_F(CatalogCollection, TheQuestionsAnswerFromTheCatalogue) {
    // 7 + 1 + 4 make 12 images from 11 files, because pack.zip counts as one file and two images.
    // The four skipped are the member of cut.zip, notes.txt, readme.txt and the FIFO.
    ASSERT_EQ(catalog({root}).out,
              "11 files: 11 read, 0 unchanged, 0 gone; images read: 7 known, 1 unknown, 4 skipped\n");
    // Columns as wide as their widest cell, numbers to the right.
    const std::string pad(root.size() + 11 - 4, ' ');
    // A hash has 64 digits and two spaces follow it, so 60 spaces come after the 6 letters of the
    // heading "sha256". The longest path ends in "/kaypro.imd", 11 characters, from which pad
    // takes the 4 of "path". The widest member, disks/k.img, also has 11, so an empty one takes 13
    // with its gap. The pattern NOTE* finds note.txt: case does not matter.
    EXPECT_EQ(catalog({"find", "NOTE*"}).out, "name      user  size  sha256" + std::string(60, ' ') + "path" + pad +
                                                  "  member       format\n" + "note.txt     0    27  " + noteSha +
                                                  "  " + root + "/cpc.dsk     " + std::string(13, ' ') + "cpcdata\n" +
                                                  "note.txt     0    27  " + noteSha + "  " + root + "/kaypro.imd  " +
                                                  std::string(13, ' ') + "kpii\n" + "note.txt     0    27  " + noteSha +
                                                  "  " + root + "/pack.zip    disks/k.img  kpii\n");
    std::istringstream lines(catalog({"--json", "find", "note.*"}).out);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    // Fatal, since found[2] below must exist.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "{\"name\":\"note.txt\",\"user\":0,\"size\":27,\"sha256\":\"" + noteSha + "\",\"path\":\"" +
                            root + "/cpc.dsk\",\"member\":\"\",\"format\":\"cpcdata\"}");
    EXPECT_EQ(found[2], "{\"name\":\"note.txt\",\"user\":0,\"size\":27,\"sha256\":\"" + noteSha + "\",\"path\":\"" +
                            root + "/pack.zip\",\"member\":\"disks/k.img\",\"format\":\"kpii\"}");

    CommandRun unknown = catalog({"--json", "unknown"});
    // The skipped images are left out: they were not read as disks at all, while noise.img was
    // tried and fits no format well enough.
    EXPECT_EQ(unknown.out,
              "{\"path\":\"" + root +
                  "/noise.img\",\"member\":\"\",\"size\":256256,\"container\":\"raw\",\"candidates\":\"ibm-3740-"
                  "cpm3, bb2-8sssd, simh-sssd8, ibm-3740, tarbell-8dssd\",\"reason\":\"can not tell the format of " +
                  root +
                  "/noise.img: ibm-3740-cpm3 (-817), bb2-8sssd (-1206); name one with -f, or let brindle detect "
                  "--search " +
                  root + "/noise.img propose one\"}\n");

    // The same disk three times (two files and a tar member); hello.txt in six images,
    // note.txt and pip.com in three each.
    std::string dups = catalog({"--json", "dups"}).out;
    // The rows are counted by how each begins. Every search starts one past the last hit; started
    // at the hit itself, it would find the same row for ever.
    std::size_t images = 0, files = 0;
    for (std::size_t at = dups.find("{\"kind\":\"image\""); at != std::string::npos;
         at = dups.find("{\"kind\":\"image\"", at + 1))
        ++images;
    for (std::size_t at = dups.find("{\"kind\":\"file\""); at != std::string::npos;
         at = dups.find("{\"kind\":\"file\"", at + 1))
        ++files;
    EXPECT_EQ(images, 3u) << dups;
    // Each file on these disks occurs more than once, so all are listed: 6 times hello.txt, 3
    // times note.txt and 3 times pip.com.
    EXPECT_EQ(files, 12u) << dups;
    // The first line shows the order: images come before files, and within a group the paths are
    // sorted, which puts copy/ibm.img ahead of ibm.img.
    EXPECT_EQ(dups.substr(0, dups.find('\n')), "{\"kind\":\"image\",\"sha256\":\"" + sha("ibm.img") +
                                                   "\",\"size\":256256,\"name\":\"\",\"path\":\"" + root +
                                                   "/copy/ibm.img\",\"member\":\"\"}");

    // Distinct images and containers leave out the 4 skipped rows: the other 8 less 2 repeats of
    // ibm.img make 6. The bytes are 6 times 6 for hello.txt, 3 times 27 for note.txt and 3 times
    // 320 for pip.com: 36 + 81 + 960 = 1077.
    EXPECT_EQ(catalog({"stats"}).out,
              "item                  count\n"
              "images                   12\n"
              "known                     7\n"
              "unknown                   1\n"
              "skipped                   4\n"
              "distinct images           6\n"
              "files                    12\n"
              "distinct files            3\n"
              "file bytes             1077\n"
              "images with problems      1\n"
              "format ibm-3740           4\n"
              "format kpii               2\n"
              "format cpcdata            1\n"
              "container raw             6\n"
              "container edsk            1\n"
              "container imd             1\n");
}

TEST_F(CatalogCollection, ASecondRunReadsOnlyWhatChangedAndForgetsWhatIsGone) {
    ASSERT_EQ(catalog({root}).status, 0);
    // New bytes; the same bytes under a new mtime; a file gone; a file new.
    run({"put", "-f", "ibm-3740", root + "/ibm.img", dir.file("note.txt")});
    // Written back unchanged, the file has a new time but its old contents; a time alone must not
    // make it count as read.
    std::string before = fileText(root + "/noise.img");
    writeText(root + "/noise.img", before);
    fs::remove(root + "/notes.txt");
    fs::copy_file(root + "/cpc.dsk", root + "/copy/cpc.dsk");
    // The two files read are ibm.img and the new copy/cpc.dsk, and the one gone is notes.txt. One
    // file less and one more leave the total at 11.
    CommandRun second = catalog({root});
    // noise.img is read and found as it was: unchanged.
    EXPECT_EQ(second.out, "11 files: 2 read, 9 unchanged, 1 gone; images read: 2 known, 0 unknown, 0 skipped\n");
    std::string json = catalog({"--json", root}).out;
    // The closing quote ties the search to a path field; within the reason text this name is
    // followed by a colon or a space.
    EXPECT_EQ(json.find("/notes.txt\""), std::string::npos);
    // The text sought runs from the last file of one row into the start of the row of kaypro.imd.
    // The row before that one is ibm.img's, so this shows that note.txt was recorded there and not
    // merely somewhere.
    EXPECT_NE(json.find(
                  "{\"user\":0,\"name\":\"note.txt\",\"size\":27,\"records\":1,\"attributes\":\"\",\"created\":null,"
                  "\"modified\":null,\"accessed\":null,\"sha256\":\"" +
                  noteSha + "\"}],\"problems\":[]}\n{\"path\":\"" + root + "/kaypro.imd\""),
              std::string::npos)
        << json;

    // A run over one folder leaves the rows of the others alone.
    fs::remove_all(root + "/copy");
    // A folder named on the command line that does not exist is an error, not an empty folder, and
    // its rows stay in the catalogue.
    CommandRun sub = catalog({root + "/copy"});
    EXPECT_EQ(sub.status, 1);
    EXPECT_EQ(sub.err, "cannot read " + root + "/copy: No such file or directory\n");
    fs::create_directories(root + "/copy");
    // Now the folder exists and is empty, so its two rows, ibm.img and cpc.dsk, do go. That there
    // are still 2 to remove proves that the failed run before left them alone.
    EXPECT_EQ(catalog({root + "/copy"}).out,
              "0 files: 0 read, 0 unchanged, 2 gone; images read: 0 known, 0 unknown, 0 skipped\n");
    EXPECT_EQ(catalog({root}).out,
              "9 files: 0 read, 9 unchanged, 0 gone; images read: 0 known, 0 unknown, 0 skipped\n");
}

TEST_F(CatalogCollection, AFolderThatCannotBeReadKeepsItsRows) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    ASSERT_EQ(catalog({root}).status, 0);
    // The mode is put back right after the run and before any check, so the folder can be read
    // again by the last comparison whatever the checks find.
    ASSERT_EQ(::chmod((root + "/copy").c_str(), 0), 0);
    CommandRun r = catalog({root});
    ::chmod((root + "/copy").c_str(), 0755);
    // Ten is eleven less copy/ibm.img, which is counted neither as unchanged nor as gone. The last
    // check finds its row still in place.
    EXPECT_EQ(r.out, "10 files: 0 read, 10 unchanged, 0 gone; images read: 0 known, 0 unknown, 0 skipped\n");
    EXPECT_EQ(r.err, "cannot read the folder " + root + "/copy; its files are kept as they were\n");
    EXPECT_EQ(catalog({"--json", root}).out, expected());
}

TEST_F(CatalogCollection, AnImageThatTakesTooLongIsLeftOutAndTheRunGoesOn) {
    // Nothing of this size is read in two seconds: its sha256 alone takes longer.
    const std::string big = root + "/big.img";
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to the last byte and writing just that one gives a file of 32 GiB without
        // writing the bytes before it. The shift is done in 64 bits, as it would overflow an int.
        out.seekp((std::int64_t(32) << 30) - 1);
        out.put('\0');
    }
    // Long enough for every other image on a loaded machine, far too short for 32 GB.
    CommandRun r = catalog({"--time-limit", "2", "--json", root});
    ASSERT_EQ(r.status, 0) << r.err;
    // The run as a whole succeeds; the image gets a row with its size but no hash, and the limit
    // is given as the reason.
    EXPECT_NE(r.out.find(
                  "{\"path\":\"" + root +
                  "/big.img\",\"member\":\"\",\"size\":34359738368,\"sha256\":\"\",\"container\":\"raw\",\"status\":"
                  "\"skipped\",\"format\":null,\"candidates\":\"\",\"reason\":\"reading it took longer than 2 "
                  "seconds\",\"files\":[],\"problems\":[]}\n"),
              std::string::npos)
        << r.out;
    fs::remove(big);
    EXPECT_EQ(catalog({"--json", root}).out, expected());
}

// The worker processes of a run: the children of its process.
std::vector<pid_t> childrenOf(pid_t pid) {
    // Linux lists the child processes here, as numbers with spaces between. If the process has
    // ended or has no children yet, the result is empty, which the caller takes as "try again".
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

TEST_F(CatalogCollection, AWorkerThatDiesCostsItsImageOnly) {
    // Read first (the walk goes in name order) and long enough to be caught at it.
    const std::string big = root + "/big.img";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::int64_t(4) << 30) - 1);
        out.put('\0');
    }
    // With exec the shell becomes brindle, so the pid that fork returns is brindle's own and its
    // children are the workers. Without it the worker might be a grandchild. One worker means that
    // there is no doubt about which process is reading big.img.
    const std::string command = "exec " + quote(BRINDLE_BINARY) + " catalog -j 1 --db " + quote(db) + " " +
                                quote(root) + " >" + quote(dir.file("out")) + " 2>&1";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<pid_t> workers;
    // The worker starts some time after the fork, so it is looked for every millisecond, at most
    // 2000 times.
    for (int tries = 0; tries < 2000 && workers.empty(); ++tries) {
        ::usleep(1000);
        workers = childrenOf(pid);
    }
    ASSERT_EQ(workers.size(), 1u);
    // SIGKILL: no handler (a sanitizer's among them) can catch it and talk into the output.
    ::kill(workers[0], SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The parent has to outlive its worker and exit with 0; that the files after big.img were read
    // shows that the work went on.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(dir.file("out"));
    EXPECT_EQ(fileText(dir.file("out")),
              "12 files: 12 read, 0 unchanged, 0 gone; images read: 7 known, 1 unknown, 5 skipped\n");
    std::string json = catalog({"--json", root}).out;
    // The worker's end is the signal that ended it.
    const std::string line = "{\"path\":\"" + root +
                             "/big.img\",\"member\":\"\",\"size\":4294967296,\"sha256\":\"\",\"container\":\"raw\","
                             "\"status\":\"skipped\",\"format\":null,\"candidates\":\"\",\"reason\":\"reading it "
                             "stopped the reader (signal ";
    // big.img sorts before copy/, so its row is the first of the output. Fatal, because the next
    // line cuts the signal number out from where this text ends.
    ASSERT_EQ(json.substr(0, line.size()), line);
    const std::string signal = json.substr(line.size(), json.find(')', line.size()) - line.size());
    EXPECT_EQ(signal, "9");
    fs::remove(big);
    EXPECT_EQ(catalog({"--json", root}).out, expected());
}

TEST(CatalogCommand, AnImageLargerThanAWorkerKeepsIsReadFromItsFile) {
    test::TempDir dir;
    const std::string defs = dir.file("diskdefs");
    // 1024 tracks of 64 sectors of 512 bytes make 33554432 bytes, or 32 MiB, the size expected in
    // the row. The definition is the test's own, so each command below needs -d to know big32m.
    writeText(defs,
              "diskdef big32m\n  seclen 512\n  tracks 1024\n  sectrk 64\n  blocksize 4096\n  maxdir 512\n"
              "  skew 1\n  boottrk 1\n  os 2.2\n  trackorder linear\nend\n");
    fs::create_directories(dir.file("col"));
    const std::string image = dir.file("col/big.img");
    writeText(dir.file("hello.txt"), "hello\n");
    run({"mkfs", "-d", defs, "-f", "big32m", image});
    run({"put", "-d", defs, "-f", "big32m", image, dir.file("hello.txt")});
    CommandRun r = brindle({"catalog", "-d", defs, "--db", dir.file("db"), "--json", dir.file("col")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The hash of the whole image is compared as well as the file found in it, so a read that
    // stopped short would show even if the directory came out right.
    EXPECT_EQ(r.out, "{\"path\":\"" + dir.file("col/big.img") + "\",\"member\":\"\",\"size\":33554432,\"sha256\":\"" +
                         shaOf(fileText(image)) +
                         "\",\"container\":\"raw\",\"status\":\"known\",\"format\":\"big32m\",\"candidates\":"
                         "\"big32m\",\"reason\":\"\",\"files\":[{\"user\":0,\"name\":\"hello.txt\",\"size\":6,"
                         "\"records\":1,\"attributes\":\"\",\"created\":null,\"modified\":null,\"accessed\":null,"
                         "\"sha256\":\"" +
                         shaOf("hello\n") + "\"}],\"problems\":[]}\n");
}

TEST(CatalogCommand, AFileThatIsNotACatalogueIsRefusedAndKept) {
    test::TempDir dir;
    const std::string db = dir.file("disks.txt");
    writeText(db, "my disks: wordstar, dbase\n");
    // Both ways into the database are tried, a scan that would write to it and a question that
    // would read it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"catalog", "--db", db, dir.path()}, {"catalog", "--db", db, "stats"}}) {
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, db + " is not a Brindle catalogue\n");
    }
    EXPECT_EQ(fileText(db), "my disks: wordstar, dbase\n");
    CommandRun none = brindle({"catalog", "--db", dir.file("none"), "dups"});
    EXPECT_EQ(none.err, "there is no catalogue " + dir.file("none") + "\n");
    // The database named here is still the text file, yet the complaint is about -j: the arguments
    // are checked before the catalogue is opened. The same holds for the two usage errors below,
    // which give status 2 and not 1.
    EXPECT_EQ(brindle({"catalog", "--db", db, "-j", "0", dir.path()}).err,
              "-j takes a number of workers from 1 to 1024\n");
    EXPECT_EQ(brindle({"catalog", "--db", db}).status, 2);
    EXPECT_EQ(brindle({"catalog", "--db", db, "find"}).status, 2);
}

// The number of files committed so far, or -1 if the database can not be opened or has no such
// table yet. Opened read-only, it does not create the file while the run under test is about to do
// so.
int sourcesIn(const std::string& db) {
    sqlite3* handle = nullptr;
    int count = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM sources", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    // Also needed when the open failed, since SQLite as a rule hands out a handle even then.
    sqlite3_close(handle);
    return count;
}

TEST(CatalogCommand, AKilledRunLeavesWholeFilesAndTheNextRunReadsTheRest) {
    test::TempDir dir;
    const std::string root = dir.file("many");
    fs::create_directories(root);
    const std::string first = root + "/0000.img";
    run({"mkfs", "-f", "ibm-3740", first});
    writeText(dir.file("hello.txt"), "hello\n");
    run({"put", "-f", "ibm-3740", first, dir.file("hello.txt")});
    // Images that differ in one byte of a file's contents.
    const std::string bytes = fileText(first);
    // The first match is the file's contents: the directory holds the name in capitals and without
    // a newline.
    const std::size_t at = bytes.find("hello\n");
    ASSERT_NE(at, std::string::npos);
    constexpr int kImages = 1500;
    for (int i = 1; i < kImages; ++i) {
        std::string b = bytes;
        // The three letters are i in base 26, lowest digit first, so no two images are alike.
        // Image 1499 gets 17, 5 and 2, which are R, F and C, and its file reads "RFClo".
        b[at] = char('A' + i % 26);
        b[at + 1] = char('A' + i / 26 % 26);
        b[at + 2] = char('A' + i / 676);
        char name[16];
        // Four digits with leading zeros make the order of the names that of the numbers.
        std::snprintf(name, sizeof name, "/%04d.img", i);
        writeText(root + name, b);
    }
    const std::string db = dir.file("catalog.sqlite");
    const std::string command = "TZ=UTC exec " + quote(BRINDLE_BINARY) + " catalog -j 1 --db " + quote(db) + " " +
                                quote(root) + " >/dev/null 2>&1";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once some files are committed, long before the last.
    int committed = 0;
    // Both -1, no catalogue yet, and 0, nothing committed yet, mean wait on. The loop gives up
    // after 3000 waits of 5 ms, about 15 seconds.
    for (int tries = 0; tries < 3000 && committed <= 0; ++tries) {
        ::usleep(5000);
        committed = sourcesIn(db);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    // Counted again once the process is gone, as it may have committed more between the last look
    // and the kill.
    committed = sourcesIn(db);
    ASSERT_GT(committed, 0);
    ASSERT_LT(committed, kImages);

    CommandRun next = brindle({"catalog", "--db", db, root});
    // Each file holds one image, so files and images agree. Had 100 been committed, the next run
    // would read 1400 and find 100 unchanged.
    EXPECT_EQ(next.out, std::to_string(kImages) + " files: " + std::to_string(kImages - committed) + " read, " +
                            std::to_string(committed) + " unchanged, 0 gone; images read: " +
                            std::to_string(kImages - committed) + " known, 0 unknown, 0 skipped\n");
    // What the two runs wrote is what one run writes.
    const std::string fresh = dir.file("fresh.sqlite");
    ASSERT_EQ(brindle({"catalog", "--db", fresh, root}).status, 0);
    std::string continued = brindle({"catalog", "--db", db, "--json", root}).out;
    EXPECT_EQ(continued, brindle({"catalog", "--db", fresh, "--json", root}).out);
    // The comparison above would also pass if both outputs were cut short alike; one line for each
    // image rules that out.
    EXPECT_EQ(std::count(continued.begin(), continued.end(), '\n'), kImages);
}

}  // namespace
}  // namespace brindle
