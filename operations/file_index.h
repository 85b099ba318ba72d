// Every file of a mounted directory found in one pass over it: a command over many files
// (a long listing, a get or rm of a pattern) then takes each file's entries, node and
// details from the index instead of walking the whole directory once or more per file.
// The index describes the directory as it was when built; a change of the directory's
// names or extents needs a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindle/cpmfs.h"
#include "operations.h"

namespace brindle {

class FileIndex {
public:
    struct File {
        FileKey key;
        int first = -1;           // the entry of the lowest extent number, the first such in directory order
        int last = -1;            // the entry of the highest extent number, the first such in directory order
        int head = -1;            // the file's first entry in directory order
        int tail = -1;            // its last
        std::int64_t blocks = 0;  // block pointers its entries hold, other than 0
    };

    // A file as the listing gives it: one name per entry that holds its file's lowest extent.
    struct Listed {
        int entry = 0;
        std::string_view name;  // "03pip.com", in the index's own buffer
    };

    explicit FileIndex(Drive& drive);
    FileIndex(const FileIndex&) = delete;
    FileIndex& operator=(const FileIndex&) = delete;

    // The file an entry of the directory belongs to; none for an entry that names no file.
    const File* fileOf(int entry) const;
    // The file the name rules find by a qualified name ("03pip.com"), as lookupName does.
    const File* find(std::string_view qualified) const;
    // The file listed as `qualified`, compared in its shown form without letter case: for a
    // stored name the name rules refuse. The first such in directory order.
    std::optional<Listed> findListed(std::string_view qualified) const;

    // The file's listed name: that of its first entry of the lowest extent number.
    Listed listedOf(const File& file) const;
    // The entries of the file, in directory order.
    std::vector<int> entriesOf(const File& file) const;
    // The node lookupName gives the file.
    FileNode nodeOf(const File& file) const { return fileNodeAt(drive_, file.first, file.last); }

    // The listed files matching any of the patterns, pattern by pattern, each pattern's in
    // directory order, as expandPatterns gives them; pseudo-entries are never among them.
    std::vector<Listed> matching(const std::vector<std::string>& patterns) const;
    // The same files, each handed to `each` in that order instead of gathered.
    template <typename Each>
    void forEachMatching(const std::vector<std::string>& patterns, Each&& each) const {
        for (const std::string& pattern : patterns) forEachMatching(pattern, each);
    }
    // Those of one pattern.
    template <typename Each>
    void forEachMatching(const std::string& pattern, Each&& each) const {
        // The user prefix is read once per pattern, not once per name.
        auto full = fullUserPattern(pattern);
        if (!full) return;
        const NamePattern matcher(std::move(*full));
        std::size_t start = 0;
        for (const auto& [entry, end] : listed_) {
            std::string_view name(names_.data() + start, end - start);
            start = end;
            if (matcher.matches(name)) each(Listed{entry, name});
        }
    }

    Drive& drive() const { return drive_; }

private:
    std::size_t slotOf(const FileKey& key) const;

    Drive& drive_;
    std::vector<File> files_;
    std::vector<int> slots_;                           // index into files_, or -1 for a free slot
    std::vector<int> fileOfEntry_;                     // per entry: index into files_, or -1
    std::vector<int> nextEntry_;                       // per entry: the file's next entry in directory order, or -1
    std::string names_;                                // the listed names side by side
    std::vector<std::pair<int, std::size_t>> listed_;  // entry and where its name ends in names_
    std::size_t mask_ = 0;
};

}  // namespace brindle
