// Taking a failed put back: the part of the directory (and of the DateStamper file) a
// new file can change is kept aside before it goes in, and put back when it fails, so
// that a many-file put leaves the drive as the files before it made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

struct Drive;
struct FileNode;

// A file fills entries in directory order, and its stamps live in those entries' stamp
// slots and in the stamp entry of their group of four: the part of the directory from the
// first free entry to the last one the file can take covers every byte it can change.
// The allocation map follows from the directory and is rebuilt after a failure.
class PutUndo {
public:
    // Before a file of about `bytes` bytes goes in (text mode at most doubles it).
    void take(const Drive& drive, std::int64_t bytes, bool text);

    // After the file named `name` (qualified), created since take, failed: the drive as
    // take found it.
    void restore(FileNode& root, const std::string& name) const;

private:
    int firstFree_ = 0;  // no entry before it is free, from one file to the next
    int end_ = 0;
    std::size_t slotFrom_ = 0;  // where the stamp slots kept begin in the stamp buffer
    std::vector<std::uint8_t> directory_;
    std::vector<std::uint8_t> stamps_;
    bool directoryChanged_ = false;
    bool stampsChanged_ = false;
};

}  // namespace brindle
