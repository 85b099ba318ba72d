// Cataloguing a collection: walking files and folders, reading each file (an image, or a
// zip or tar archive of images) in worker processes, and writing what they find into the
// catalogue database in one process.
//
// Each file is read in a worker of its own process, so that no image can stall or end a
// run: a worker that takes longer than the time limit over one image, or that dies, is
// killed and replaced, and the image is recorded as skipped with the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog_records.h"
#include "catalog_store.h"
#include "operations.h"

namespace brindle {

// One image file, as the operations read it: its bytes' sha256 (given, or read), its
// container, the format detection is sure of (else the candidates), and for a known
// format every file with its contents' sha256 and every finding of the check. `shown` is
// the name its texts use in place of `path` (an archive member is read from a private
// file).
CatalogImage catalogImageFile(const ImageOperations& ops, const std::string& path, const std::string& shown,
                              const std::string& sha256);

// What a worker tells about the file it reads, as it goes.
struct SourceSink {
    virtual ~SourceSink() = default;
    // The file was read whole: its size, sha256 and kind ("file", "zip", "tar").
    virtual void start(std::int64_t size, const std::string& sha256, const std::string& kind) = 0;
    // Work on one member of an archive begins.
    virtual void member(const std::string& name) = 0;
    virtual void image(const CatalogImage& image) = 0;
    // The contents are the `knownSha256` the caller gave: nothing else follows.
    virtual void unchanged() = 0;
};

class MemoryOpener;

// A worker's reader of files. It keeps the bytes it read for a file's sha256 (up to a
// limit), and the operations read the image from those instead of the file, so that every
// byte is read from the host once.
class CatalogReader {
public:
    explicit CatalogReader(const ImageOperations& ops);
    ~CatalogReader();
    CatalogReader(const CatalogReader&) = delete;
    CatalogReader& operator=(const CatalogReader&) = delete;

    // Reads the file at `path`: when its sha256 is `knownSha256` (non-empty), says
    // unchanged; else each image in it. `transient` comes back true when the file could
    // not be read at all (the next run tries again).
    void read(const std::string& path, const std::string& knownSha256, SourceSink& sink, bool& transient);

private:
    void readArchive(const std::string& path, SourceSink& sink);
    CatalogImage image(const std::string& path, const std::string& shown, const std::string& sha256,
                       std::vector<std::uint8_t> bytes, std::int64_t size);

    ImageOperations ops_;
    std::shared_ptr<MemoryOpener> opener_;
};

struct CatalogOptions {
    int jobs = 0;             // workers; 0: one per core
    double timeLimit = 60.0;  // seconds a worker may take over one image
};

struct CatalogProgress {
    std::size_t done = 0, total = 0;  // files
    std::size_t unknown = 0;          // images of the files read so far that no format reads
};

struct CatalogSummary {
    std::size_t files = 0, read = 0, unchanged = 0;
    std::int64_t removed = 0;                         // files gone since the last run
    std::size_t known = 0, unknown = 0, skipped = 0;  // images of the files read
    std::vector<std::string> unreadableFolders;       // their catalogued files are kept as they were
};

// Catalogues everything under the roots (files and folders) into the store: files whose
// size and mtime are as recorded are not read; files that changed are read again (and
// rewritten only when their sha256 changed); the rows of files under the roots that are
// gone are removed. `databasePath` is never read as a source. Progress goes to `progress`
// after every file.
Result<CatalogSummary> catalogPaths(const ImageOperations& ops, CatalogStore& store,
                                    const std::vector<std::string>& roots, const std::string& databasePath,
                                    const CatalogOptions& options,
                                    const std::function<void(const CatalogProgress&)>& progress);

// The roots as the catalogue keeps paths: absolute, without "." or ".." or doubled slashes.
std::string catalogPath(const std::string& path);

}  // namespace brindle
