// brindle_bench_fill FORMAT IMAGE COUNT [BYTES]: creates COUNT files of BYTES bytes each
// (default 128, one record) in an image made by `brindle mkfs` with a bench definition,
// all through one mount, so that bench/compare.sh gets a directory of thousands of entries
// in well under a second.
#include <cstdio>
#include <exception>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: brindle_bench_fill FORMAT IMAGE COUNT [BYTES]\n");
        return 2;
    }
    try {
        brindle::DiskGeometry g = brindle::bench::geometryOf(argv[1]);
        brindle::bench::fillDirectory(argv[2], g, std::stoi(argv[3]), argc == 5 ? std::stoi(argv[4]) : 128);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle_bench_fill: %s\n", e.what());
        return 1;
    }
    return 0;
}
