// Benchmarks of the engine and the operations on images made at start-up in a temporary
// folder: mounting, listing and looking up in large directories, reading and writing
// large files on a hard-disk and a floppy layout, and making the largest shipped format.
//
// The image files stay in the host's page cache after they are made, so the figures are
// those of the engine and the system calls it makes, not of the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_builder.h"
#include "operations/details.h"
#include "operations/filecmds.h"
#include "operations/format_detection.h"

namespace brindle::bench {
namespace {

// 512 MB hard disk: 512-byte sectors, identity skew, tracks in file-system order,
// 8192 directory entries. The 2048-entry directory is the same disk with a smaller maxdir.
const std::string kHardDisk = "bench-hd512m";
// 128-byte sectors, 26 per track, skew 6, enough tracks for an 8 MB file.
const std::string kFloppy = "bench-3740-8m";

constexpr int kReadChunk = 4096;   // what copying a file out reads per call
constexpr int kWriteChunk = 2048;  // what copying a file in writes per call

test::TempDir& workspace() {
    static test::TempDir dir;
    return dir;
}

DiskGeometry directoryGeometry(int entries) {
    DiskGeometry g = geometryOf(kHardDisk);
    g.maxdir = entries;
    return g;
}

// An image whose directory of `entries` entries is full: one file of one record per entry.
const std::string& fullDirectoryImage(int entries) {
    static std::map<int, std::string> made;
    auto it = made.find(entries);
    if (it != made.end()) return it->second;
    std::string image = workspace().file("full" + std::to_string(entries) + ".img");
    makeEmptyImage(image, kHardDisk);
    fillDirectory(image, directoryGeometry(entries), entries);
    return made.emplace(entries, image).first->second;
}

std::vector<std::uint8_t> fileData(std::int64_t size) {
    return test::patternBytes(std::size_t(size), std::uint32_t(size));
}

std::string hostFile(std::int64_t size) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(size);
    if (it != made.end()) return it->second;
    std::string path = workspace().file("host" + std::to_string(size) + ".bin");
    test::writeFileBytes(path, fileData(size));
    return made.emplace(size, path).first->second;
}

// An image of `format` holding one file, DATA.BIN, of `size` bytes.
const std::string& imageWithFile(const std::string& format, std::int64_t size) {
    static std::map<std::pair<std::string, std::int64_t>, std::string> made;
    auto key = std::make_pair(format, size);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::string image = workspace().file(format + "-" + std::to_string(size) + ".img");
    makeEmptyImage(image, format);
    putHostFile(image, format, hostFile(size), "DATA.BIN");
    return made.emplace(key, image).first->second;
}

const std::string& emptyImage(const std::string& format) {
    static std::map<std::string, std::string> made;
    auto it = made.find(format);
    if (it != made.end()) return it->second;
    std::string image = workspace().file(format + "-empty.img");
    makeEmptyImage(image, format);
    return made.emplace(format, image).first->second;
}

// A mounted drive for the length of one benchmark; dropped without writing anything back.
struct Mounted {
    Drive drive;
    FileNode root;

    Mounted(const std::string& image, const DiskGeometry& geometry, AccessMode mode) {
        check(openDriveImage(drive, image, mode), "open " + image);
        check(mountWithGeometry(drive, root, geometry, 0), "mount " + image);
    }
    ~Mounted() { (void)discardDrive(drive); }
};

void BM_Mount(benchmark::State& state) {
    int entries = int(state.range(0));
    const std::string& image = fullDirectoryImage(entries);
    DiskGeometry geometry = directoryGeometry(entries);
    for (auto _ : state) {
        Drive drive;
        FileNode root;
        check(openDriveImage(drive, image, AccessMode::ReadOnly), "open");
        check(mountWithGeometry(drive, root, geometry, 0), "mount");
        benchmark::DoNotOptimize(drive.allocMap.data());
        (void)discardDrive(drive);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_ExpandPatterns(benchmark::State& state) {
    int entries = int(state.range(0));
    Mounted m(fullDirectoryImage(entries), directoryGeometry(entries), AccessMode::ReadOnly);
    for (auto _ : state) {
        std::vector<std::string> names = expandPatterns({"*.*"}, m.root);
        if (names.size() != std::size_t(entries)) state.SkipWithError("wrong number of names");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_LookupLast(benchmark::State& state) {
    int entries = int(state.range(0));
    Mounted m(fullDirectoryImage(entries), directoryGeometry(entries), AccessMode::ReadOnly);
    std::string last = fillName(entries - 1);
    for (auto _ : state) {
        FileNode node;
        if (!lookupName(m.root, last, node)) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(node.size);
    }
}

void BM_ReadFile(benchmark::State& state, const std::string& format) {
    std::int64_t size = state.range(0);
    Mounted m(imageWithFile(format, size), geometryOf(format), AccessMode::ReadOnly);
    std::vector<std::uint8_t> buffer(kReadChunk);
    for (auto _ : state) {
        FileNode node;
        OpenFile file;
        check(lookupName(m.root, "00DATA.BIN", node), "lookup");
        check(openFile(node, file, OpenMode::Read), "open");
        std::int64_t total = 0;
        for (auto got = readFile(file, buffer.data(), kReadChunk); got && *got > 0;
             got = readFile(file, buffer.data(), kReadChunk))
            total += *got;
        if (total != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_WriteFile(benchmark::State& state, const std::string& format) {
    std::int64_t size = state.range(0);
    std::vector<std::uint8_t> data = fileData(size);
    Mounted m(emptyImage(format), geometryOf(format), AccessMode::ReadWrite);
    for (auto _ : state) {
        FileNode node;
        OpenFile file;
        check(createFile(m.root, "00DATA.BIN", node, 0666), "create");
        check(openFile(node, file, OpenMode::Write), "open");
        for (std::int64_t at = 0; at < size; at += kWriteChunk) {
            std::int64_t n = std::min<std::int64_t>(kWriteChunk, size - at);
            if (auto written = writeFile(file, data.data() + at, n); !written || *written != n)
                state.SkipWithError("short write");
        }
        // The same blocks are taken again next time; the directory never reaches the image.
        state.PauseTiming();
        check(removeFile(m.root, "00DATA.BIN"), "remove");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The shipped format with the most bytes; new images cover the whole disk.
std::pair<std::string, std::int64_t> largestShippedFormat() {
    ImageOperations ops;
    std::vector<std::string> paths = {ops.paths.shippedDiskdefsPath};
    auto text = readFirstDiskdefs(paths);
    if (!text) throw std::runtime_error("no shipped diskdefs at " + ops.paths.shippedDiskdefsPath);
    std::pair<std::string, std::int64_t> best("", 0);
    for (const std::string& name : parseFormatNames(*text)) {
        auto g = readDiskDefinition(paths, name);
        if (!g) continue;
        std::int64_t bytes = std::int64_t(g->tracks) * g->sectrk * g->secLength;
        if (bytes > best.second) best = {name, bytes};
    }
    return best;
}

void BM_MakeFileSystem(benchmark::State& state) {
    static const auto largest = largestShippedFormat();
    state.SetLabel(largest.first);
    ImageOperations ops;
    std::string image = workspace().file("mkfs.img");
    for (auto _ : state) check(ops.makeFileSystem(image, largest.first, {}), "mkfs");
    state.SetBytesProcessed(state.iterations() * largest.second);
}

// The scorer over a full directory already in memory: the checker, the names and the
// first records of the text files it reads.
void BM_ScoreDrive(benchmark::State& state) {
    int entries = int(state.range(0));
    Mounted m(fullDirectoryImage(entries), directoryGeometry(entries), AccessMode::ReadOnly);
    for (auto _ : state) {
        auto fit = scoreDrive(m.drive);
        if (!fit || fit->doubtful()) state.SkipWithError("a consistent directory scored as doubtful");
        benchmark::DoNotOptimize(fit);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

// An 8 MB disk (the AltairZ80 hard disk) holding text files, weighed against the whole
// shipped library: every definition whose size fits is mounted and scored once.
const std::string& libraryImage() {
    static const std::string image = [] {
        std::string path = workspace().file("detect8m.img");
        ImageOperations ops;
        check(ops.makeFileSystem(path, "altairhd", {}), "mkfs altairhd");
        std::string host = workspace().file("text.txt");
        for (int i = 0; i < 32; ++i) {
            std::string text;
            for (int line = 0; line < 20 + 37 * i; ++line)
                text += "line " + std::to_string(line) + " of text file " + std::to_string(i) + "\r\n";
            test::writeFileBytes(host, std::vector<std::uint8_t>(text.begin(), text.end()));
            check(ops.putFile(path, "altairhd", host, "T" + std::to_string(i) + ".TXT"), "put");
        }
        return path;
    }();
    return image;
}

void BM_DetectLibrary(benchmark::State& state) {
    ImageOperations ops;
    const std::string& image = libraryImage();
    for (auto _ : state) {
        auto detection = detectFormat(ops, image);
        if (!detection || chooseDetectedFormat(*detection, image).value() != "altairhd")
            state.SkipWithError("the 8 MB disk was not taken for altairhd");
        benchmark::DoNotOptimize(detection);
    }
}

// The definition search on an 8-inch floppy no definition gives (3 boot tracks, skew 5)
// holding text files and programs, and on the 8 MB disk above: every plausible geometry
// mounted and weighed.
const std::string& oddFloppyImage() {
    static const std::string image = [] {
        test::BuilderGeometry g;
        g.boottrk = 3;
        g.skew = 5;
        g.linear = true;
        test::ImageBuilder b(g);
        for (int i = 0; i < 12; ++i) {
            std::string text;
            for (int line = 0; line < 10 + 25 * i; ++line) text += "line " + std::to_string(line) + " of notes\r\n";
            text += '\x1a';
            b.addFile(0, "NOTE" + std::to_string(i), "TXT", std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        std::vector<std::uint8_t> program = test::patternBytes(6000, 1);
        program[0] = 0xC3;
        b.addFile(0, "RUN", "COM", program);
        std::string path = workspace().file("odd-floppy.img");
        b.writeTo(path);
        return path;
    }();
    return image;
}

void BM_SearchDefinition(benchmark::State& state, bool hardDisk) {
    ImageOperations ops;
    const std::string& image = hardDisk ? libraryImage() : oddFloppyImage();
    for (auto _ : state) {
        auto found = searchDefinitions(ops, image);
        if (!found || found->proposals.empty()) {
            state.SkipWithError("nothing proposed");
            break;
        }
        const DiskGeometry& g = found->proposals.front().geometry;
        if (hardDisk ? g.blksiz != 4096 || g.maxdir != 1024 : g.skew != 5 || g.boottrk != 3)
            state.SkipWithError("the top proposal is not the disk's geometry");
        state.counters["weighed"] = found->weighed;
        benchmark::DoNotOptimize(found);
    }
}

constexpr std::int64_t kMiB = 1 << 20;

// The commands over many files, each on a disk whose directory holds exactly n entries,
// so that any cost of files x directory capacity shows as growth faster than n.
constexpr int kManyFileBytes = 4096;

std::string manyFormat(int entries) { return "bench-many-" + std::to_string(entries); }

// Operations that read a definitions file of their own: bench-hd512m with maxdir n for
// every n the benchmarks ask for.
ImageOperations& manyOperations() {
    static ImageOperations ops = [] {
        std::string path = workspace().file("many-diskdefs");
        std::ofstream out(path);
        for (int n = 256; n <= 8192; n *= 2)
            out << "diskdef " << manyFormat(n) << "\n  seclen 512\n  tracks 16384\n  sectrk 64\n"
                << "  blocksize 16384\n  maxdir " << n << "\n  skew 1\n  boottrk 1\n  os 2.2\n"
                << "  trackorder linear\nend\n";
        ImageOperations made;
        made.paths.imageDiskdefsPath = path;
        made.paths.startDiskdefsPath.clear();
        made.paths.shippedDiskdefsPath.clear();
        made.writeShortImage = true;
        made.forceWrite = true;
        return made;
    }();
    return ops;
}

// An image whose n entries hold n files of `bytes` bytes each.
const std::string& manyFilesImage(int entries, int bytes) {
    static std::map<std::pair<int, int>, std::string> made;
    auto key = std::make_pair(entries, bytes);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::string image = workspace().file("many" + std::to_string(entries) + "-" + std::to_string(bytes) + ".img");
    makeEmptyImage(image, kHardDisk);
    fillDirectory(image, directoryGeometry(entries), entries, bytes);
    return made.emplace(key, image).first->second;
}

void BM_ListDetails(benchmark::State& state) {
    int entries = int(state.range(0));
    const std::string& image = manyFilesImage(entries, kRecordSize);
    for (auto _ : state) {
        auto listing = listDetailed(manyOperations(), image, manyFormat(entries), {"*.*"}, "*");
        if (!listing || listing->files.size() != std::size_t(entries)) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(listing->files.data());
    }
    state.SetComplexityN(entries);
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_GetMany(benchmark::State& state) {
    int entries = int(state.range(0));
    const std::string& image = manyFilesImage(entries, kManyFileBytes);
    const std::string folder = workspace().file("got");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        auto problems = getFilesInto(manyOperations(), image, manyFormat(entries), {CpmName{0, "*.*"}}, folder, {});
        if (!problems || !problems->empty()) state.SkipWithError("get failed");
    }
    state.SetComplexityN(entries);
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_PutMany(benchmark::State& state) {
    int entries = int(state.range(0));
    const std::string folder = workspace().file("put" + std::to_string(entries));
    std::vector<PutRequest> files;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < entries; ++i) {
        std::string host = folder + "/f" + std::to_string(i);
        test::writeFileBytes(host, fileData(kManyFileBytes + i));
        files.push_back({host, fillName(i)});
    }
    const std::string empty = workspace().file("putmany-empty.img"), image = workspace().file("putmany.img");
    makeEmptyImage(empty, kHardDisk);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(empty, image, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto outcomes = putFilesAs(manyOperations(), image, manyFormat(entries), files, {});
        if (!outcomes || !outcomes->back()) state.SkipWithError("put failed");
    }
    state.SetComplexityN(entries);
    state.SetItemsProcessed(state.iterations() * entries);
}

BENCHMARK(BM_Mount)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandPatterns)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupLast)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadFile, hd512, kHardDisk)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, fd128skew6, kFloppy)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteFile, hd512, kHardDisk)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteFile, fd128skew6, kFloppy)->Arg(kMiB)->Arg(8 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeFileSystem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreDrive)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDefinition, floppy, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDefinition, hd8m, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDetails)->RangeMultiplier(2)->Range(1024, 8192)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_GetMany)->RangeMultiplier(2)->Range(256, 2048)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PutMany)->RangeMultiplier(2)->Range(256, 2048)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace brindle::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
