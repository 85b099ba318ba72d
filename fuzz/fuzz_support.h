// What the fuzz targets share: the geometries an input can pick, reading the head of an
// input, and an image file held in memory (a memfd) that the device opens by path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"

namespace brindle::fuzz {

// Reads the input front to back; past its end every byte reads as 0.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    unsigned word() {
        unsigned lo = byte();
        return lo | (unsigned(byte()) << 8);
    }
    const std::uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    std::size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// One geometry an input can pick: a diskdefs text (so the same disk can be opened through
// the image operations by format name) or the built-in Amstrad record.
struct NamedGeometry {
    const char* name;
    const char* definition;  // the lines between "diskdef NAME" and "end"; none for amstrad
};

// Small disks of every directory convention and image layout the engine knows.
inline const std::vector<NamedGeometry>& geometryTable() {
    static const std::vector<NamedGeometry> table = {
        {"cpm22",
         "seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
         "trackorder linear\n"},
        {"cpm3",
         "seclen 512\ntracks 40\nsectrk 9\nblocksize 1024\nmaxdir 64\nskew 1\nboottrk 1\nos 3\n"
         "trackorder linear\n"},
        {"datestamper",
         "seclen 512\ntracks 40\nsectrk 10\nblocksize 1024\nmaxdir 64\nskew 1\nboottrk 1\n"
         "os 2.2\ntrackorder linear\n"},
        {"slots137",
         "seclen 137\ntracks 77\nsectrk 32\nblocksize 2048\nmaxdir 64\nskew 1\nboottrk 2\nos 2.2\n"
         "trackorder linear\n"},
        {"offset",
         "seclen 512\ntracks 80\nsectrk 16\nblocksize 1024\nmaxdir 128\nskew 1\nboottrk 1\n"
         "offset 2T\nos 2.2\ntrackorder linear\n"},
        {"interleave",
         "seclen 512\ntracks 160\nsectrk 10\nblocksize 2048\nmaxdir 128\nskew 1\nboottrk 2\n"
         "os 2.2\n"},
        {"isx",
         "seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos isx\n"
         "trackorder linear\n"},
        {"p2dos",
         "seclen 256\ntracks 40\nsectrk 16\nblocksize 2048\nmaxdir 128\nskewtab 0,2,4,6,8,10,12,14,1,3,5,7,9,11,13,15\n"
         "boottrk 2\nos p2dos\ntrackorder linear\n"},
        {"bootsec",
         "seclen 512\ntracks 40\nsectrk 9\nblocksize 4096\nmaxdir 128\nbootsec 5\nboottrk 0\n"
         "os 3\ntrackorder interleave80\n"},
        {"amstrad", nullptr},
    };
    return table;
}

// A geometry made up by the input itself, within what the definitions can say; the
// engine's own checks decide whether it can be mounted.
inline std::string rawDefinition(InputReader& in) {
    static const char* const osLines[] = {"os 2.2\n", "os p2dos\n",     "os 3\n",
                                          "os isx\n", "os 3\nos isx\n", "os zsys\n"};
    std::string d;
    std::uint8_t seclenCode = in.byte();
    d += "seclen " + std::to_string((seclenCode & 0x80) ? 137 : 128 << (seclenCode % 4)) + "\n";
    d += "sectrk " + std::to_string(in.byte() % 64 + 1) + "\n";
    d += "tracks " + std::to_string(in.byte() % 200 + 1) + "\n";
    d += "blocksize " + std::to_string(128 << (in.byte() % 8)) + "\n";
    d += "maxdir " + std::to_string(in.word() % 1024 + 1) + "\n";
    std::uint8_t boot = in.byte();
    d += "boottrk " + std::to_string(boot % 4) + "\n";
    if (boot & 0x80) d += "bootsec " + std::to_string((boot >> 2) % 16) + "\n";
    d += "skew " + std::to_string(in.byte() % 8) + "\n";
    std::uint8_t flags = in.byte();
    d += osLines[flags % 6];
    if (flags & 0x10) d += "trackorder linear\n";
    if (flags & 0x20) d += "offset " + std::to_string((flags >> 6) * 512) + "\n";
    std::uint8_t extents = in.byte();
    if (extents % 5) d += "logicalextents " + std::to_string(extents % 5) + "\n";
    std::uint8_t dirblks = in.byte();
    if (dirblks % 6) d += "dirblks " + std::to_string(dirblks % 6) + "\n";
    return d;
}

struct PickedGeometry {
    std::string name;      // the format name for the image operations
    std::string diskdefs;  // a whole diskdefs text defining it (empty for amstrad)
    bool amstrad = false;
};

// Byte 0 of an input below 128 picks a table geometry; from 128 on, the bytes that follow
// make one up.
inline PickedGeometry pickGeometry(InputReader& in) {
    const auto& table = geometryTable();
    std::uint8_t selector = in.byte();
    PickedGeometry g;
    if (selector < 128) {
        const NamedGeometry& n = table[selector % table.size()];
        g.name = n.name;
        g.amstrad = n.definition == nullptr;
        if (n.definition) g.diskdefs = std::string("diskdef ") + n.name + "\n" + n.definition + "end\n";
    } else {
        g.name = "raw";
        g.diskdefs = "diskdef raw\n" + rawDefinition(in) + "end\n";
    }
    if (g.amstrad) g.name = "amstrad";
    return g;
}

// The geometry for mountWithGeometry: read from the picked definition, or from the
// Amstrad record of the image on the open device.
inline Result<DiskGeometry> resolveGeometry(const PickedGeometry& g, SectorDevice& device) {
    if (g.amstrad) {
        DiskGeometry geometry;
        if (Status s = amsReadSuper(device, geometry); !s) return s;
        return geometry;
    }
    return parseDiskDefinition(g.diskdefs, g.name);
}

// An image file that lives in memory; the device and the image operations open it by path.
class MemoryImage {
public:
    MemoryImage() : fd_(memfd_create("brindle-fuzz-image", 0)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryImage() { ::close(fd_); }
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    void assign(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += std::size_t(n);
        }
    }

    std::vector<std::uint8_t> bytes() const {
        off_t length = ::lseek(fd_, 0, SEEK_END);
        std::vector<std::uint8_t> out(std::size_t(length < 0 ? 0 : length));
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(done));
            if (n <= 0) std::abort();
            done += std::size_t(n);
        }
        return out;
    }

    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// A finding the invariants do not allow: print what is known and stop, so libFuzzer keeps
// the input.
[[noreturn]] inline void fail(const std::string& what, const std::vector<Finding>& findings = {}) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    for (const Finding& f : findings) std::fprintf(stderr, "  finding: %s\n", f.text.c_str());
    std::abort();
}

}  // namespace brindle::fuzz
