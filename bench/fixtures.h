// Benchmark images, made with Brindle's own operations and engine: an empty image from
// mkfs, a directory filled with one-record files through a single mount, and files put
// in the way the put command does it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "operations/operations.h"

namespace brindle::bench {

// The bench-only definitions (bench/diskdefs) and the shipped ones.
const std::string& benchDiskdefs();
ImageOperations benchOperations();

// The definition of `format` in the bench file.
DiskGeometry geometryOf(const std::string& format);

// A new image with an empty directory; only the boot tracks and the directory are written.
void makeEmptyImage(const std::string& image, const std::string& format);

// Name of the i-th file of a filled directory, in text form with user digits ("00F0000042.DAT").
std::string fillName(int i);

// Mounts `image` with `geometry` once and creates `count` files of `bytes` bytes each
// (one 128-byte record by default), named by fillName, then writes the directory back.
void fillDirectory(const std::string& image, const DiskGeometry& geometry, int count, int bytes = kRecordSize);

// Puts a host file into the image as NAME (user area 0), as the put command does.
void putHostFile(const std::string& image, const std::string& format, const std::string& hostPath,
                 const std::string& name);

// Throws std::runtime_error with the text when there is one.
void check(const Status& result, const std::string& what);
void check(const Status& status, const std::string& what);

}  // namespace brindle::bench
