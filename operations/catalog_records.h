// What the catalogue keeps of a collection: for every host file it walked (a source), the
// images in it (the file itself, or the members of a zip or tar archive), and for every
// image its files and the problems its check found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/base/result.h"

namespace brindle {

struct CatalogFile {
    int user = 0;
    std::string name;  // as the listing gives it, without the user digits: "pip.com"
    std::int64_t size = 0;
    std::int64_t records = 0;
    std::string attributes;                                // "R/O SYS ARC F1..F4", space separated
    std::int64_t created = 0, modified = 0, accessed = 0;  // seconds since 1970 UTC, 0: none kept
    std::string sha256;                                    // of its contents
};

struct CatalogProblem {
    std::string kind;  // the checker's kind ("shared-block", ...)
    std::string text;
};

// How an image came out: a format detection is sure of, candidates only, or not an image
// (or not readable) at all, with the reason.
enum class ImageStatus { Known, Unknown, Skipped };
const char* statusName(ImageStatus status);

struct CatalogImage {
    std::string member;  // the path inside an archive; empty for the file itself
    std::int64_t size = 0;
    std::string sha256;
    std::string container;  // "raw", or the LibDsk driver of a container ("edsk", "imd", ...)
    ImageStatus status = ImageStatus::Skipped;
    std::string format;      // when Known
    std::string candidates;  // the closest formats, best first, ", " between them
    std::string reason;      // why it is Unknown or Skipped
    std::vector<CatalogFile> files;
    std::vector<CatalogProblem> problems;
};

// A host file as the walk found it, and what reading it gave.
struct CatalogSource {
    std::string path;  // absolute
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds since 1970
    std::string sha256;      // of the whole file; empty when it could not be read
    std::string kind;        // "file", "zip" or "tar"
    std::vector<CatalogImage> images;
};

// The records as bytes, for the pipe between a worker and the writer, and back. Decoding
// checks every length: a truncated or garbled message is a failure, never a crash.
void encodeImage(const CatalogImage& image, std::string& out);
Result<CatalogImage> decodeImage(std::string_view bytes);

}  // namespace brindle
