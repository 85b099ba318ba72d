// The catalogue database: one SQLite file, marked as Brindle's by its application_id and
// schema version, with the tables and indexes below. Any SQLite tool can read it.
//
//   sources   one row per host file walked: path (absolute), size, mtime (ns), sha256 of
//             the whole file, kind ("file", "zip", "tar"). A second run reads a file again
//             only when its size or mtime changed, and rewrites its rows only when its
//             sha256 did.
//   images    one row per image: the source it is in (source), member (its path inside an
//             archive, '' for the file itself), size, sha256, container ("raw" or the
//             LibDsk driver), status ('known', 'unknown', 'skipped'), format (when known),
//             candidates (the closest formats, best first), reason (why unknown or
//             skipped). Indexes: sha256.
//   files     one row per file of a known image: image, user, name (lower case, as the
//             listing gives it), size, records, attributes ("R/O SYS ARC ..."), created,
//             modified, accessed (seconds since 1970 UTC, NULL where the disk keeps none),
//             sha256 of the contents; keyed by image and n, its place in the listing.
//             Indexes: name, sha256.
//   problems  one row per finding of the check of a known image: image, kind, text.
//   meta      key/value: the definitions the formats were detected with.
//
// Every source is written in one transaction with its images, files and problems, so a
// run that is killed leaves whole sources only; the next run reads the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog_records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brindle {

// A query's answer: column names and rows of text, integers or nothing (NULL).
struct CatalogTable {
    using Value = std::variant<std::monostate, std::int64_t, std::string>;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

class CatalogStore {
public:
    // Opens the catalogue at `path`, making it when it does not exist (and `create`). A
    // file that is not a Brindle catalogue is refused: "FILE is not a Brindle catalogue".
    static Result<std::unique_ptr<CatalogStore>> open(const std::string& path, bool create);
    ~CatalogStore();
    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    struct Known {
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        std::string sha256;
    };
    // What the catalogue holds of the source at `path`, if anything.
    Result<std::optional<Known>> known(const std::string& path);

    Status begin();
    Status commit();

    // The source's rows replace the ones it had.
    Status put(const CatalogSource& source);
    // The source's contents are as recorded; only its mtime changed.
    Status touch(const std::string& path, std::int64_t mtime);
    // The sources under the roots (each a path, or a folder and everything in it) that are
    // not among `seen` lose their rows, but for those under `kept` (folders that could not
    // be read); their number.
    Result<std::int64_t> removeUnseen(const std::vector<std::string>& roots, const std::vector<std::string>& seen,
                                      const std::vector<std::string>& kept);

    // The fingerprint of the definitions the formats were detected with; empty if none.
    Result<std::string> meta(const std::string& key);
    Status setMeta(const std::string& key, const std::string& value);
    Result<std::int64_t> sourceCount();
    // For a run that writes more than the catalogue holds: the name and sha256 indexes of
    // the files go, and are made again (from the rows then there) at its end.
    Status dropFileIndexes();
    Status makeFileIndexes();
    // Every source loses its recorded mtime and sha256, so the next run reads each one
    // again and records it anew.
    Status forgetContents();

    // The questions: files by name pattern (* ? [..] as the shell matches, any case); files
    // of equal contents across images and images of equal bytes; images no format reads;
    // counts.
    Result<CatalogTable> findFiles(const std::string& pattern);
    Result<CatalogTable> duplicates();
    Result<CatalogTable> unknownImages();
    Result<CatalogTable> statistics();
    // Every image under the roots with its files and problems, for --json: one row per
    // image, files and problems as JSON text.
    Result<CatalogTable> imagesUnder(const std::vector<std::string>& roots);

private:
    explicit CatalogStore(sqlite3* db, std::string path);
    Status exec(const char* sql);
    // The statement of the text, prepared once for the life of the store.
    sqlite3_stmt* prepared(const char* sql);
    Result<CatalogTable> query(const char* sql, const std::vector<std::string>& texts);

    sqlite3* db_;
    std::string path_;
    std::map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace brindle
