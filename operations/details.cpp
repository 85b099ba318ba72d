/*
 * Reads a mounted disk's directory in a read session and turns it into the rows and totals of a
 * listing. A FileIndex supplies the matching names, and factsOf fills in what the directory tells
 * of each one. For a full listing, streamDetailed hands a sink the head first and then the files;
 * listDetailed gathers those same calls into lists through a sink of its own. Results are copied
 * into variables declared outside the session's callback, since the drive and the index are at
 * hand just inside it.
 */
#include "details.h"

#include <algorithm>
#include <utility>

#include "brindle/cpmfs.h"
#include "file_index.h"
#include "reach.h"

namespace brindle {

namespace {

// What the listing tells of a listed file besides its names.
void factsOf(const FileIndex& index, const FileIndex::Listed& listed, FileFacts& d) {
    // Everything is reset first, because streamDetailed passes one object for file after file:
    // otherwise the early return below would leave the previous file's figures in it.
    d = FileFacts{};
    // The name must start with two decimal digits: "13pip.com" gives 1 * 10 + 3 = 13.
    d.user = (listed.name[0] - '0') * 10 + (listed.name[1] - '0');
    const FileIndex::File* file = index.fileOf(listed.entry);
    if (!file) return;
    const FileNode node = index.nodeOf(*file);
    const Clock& clock = *index.drive().clock;
    d.size = node.size;
    // Rounded up so that a partly filled last record counts: with 128-byte records, 129 bytes give
    // (129 + 127) / 128 = 2, and an empty file gives 0.
    d.records = (node.size + kRecordSize - 1) / kRecordSize;
    d.blocks = file->blocks;
    d.attributes = node.attributes;
    d.created = keptDate(node.ctime, clock);
    d.accessed = keptDate(node.atime, clock);
    d.modified = keptDate(node.mtime, clock);
}

FileDetails detailsOf(std::string_view listedName, const FileFacts& facts) {
    FileDetails d;
    // Assigns just the base part; the two names are filled in below. The view is copied into a
    // string, so the result stays valid after the index is gone.
    static_cast<FileFacts&>(d) = facts;
    d.listedName = std::string(listedName);
    d.name = d.listedName.substr(2);
    return d;
}

FileDetails detailsOf(const FileIndex& index, const FileIndex::Listed& listed) {
    FileFacts facts;
    factsOf(index, listed, facts);
    return detailsOf(listed.name, facts);
}

// The names are matched once: the files found, then each one's details in a list of
// their number.
std::vector<FileDetails> detailsMatching(const FileIndex& index, const std::vector<std::string>& patterns) {
    const std::vector<FileIndex::Listed> found = index.matching(patterns);
    std::vector<FileDetails> files;
    files.reserve(found.size());
    for (const FileIndex::Listed& l : found) files.push_back(detailsOf(index, l));
    return files;
}

// Only a disk with CP/M 3 passwords keeps password modes: elsewhere no file is asked.
bool anyPasswordMode(const FileIndex& index, const std::vector<std::string>& patterns) {
    if (!index.drive().hasCpm3Labels()) return false;
    bool any = false;
    index.forEachMatching(patterns, [&](const FileIndex::Listed& l) {
        // The walk has no early stop, so once a file is found `!any` spares the remaining ones the
        // building of a node.
        const FileIndex::File* file = index.fileOf(l.entry);
        if (!any && file && (index.nodeOf(*file).attributes & kPasswordModes)) any = true;
    });
    return any;
}

std::vector<PasswordEntryDetails> matchingPasswordEntries(Drive& drive, const std::vector<std::string>& patterns) {
    std::vector<PasswordEntryDetails> found;
    // An entry is added once however many patterns match it, and the result keeps the order
    // passwordEntries gives.
    for (const PasswordEntryInfo& p : passwordEntries(drive))
        if (std::any_of(patterns.begin(), patterns.end(),
                        [&](const std::string& pattern) { return matchUserPattern(p.listed, pattern); }))
            found.push_back({userOf(p.listed), p.listed.substr(2)});
    return found;
}

DiskUsage usageOf(Drive& drive, FileNode& root, const std::string& format) {
    DiskUsage usage;
    DriveStatistics s = driveStatistics(root);
    usage.format = format;
    usage.blockSize = s.blockSize;
    usage.blocks = s.blocks;
    usage.usedBlocks = s.usedBlocks;
    usage.freeBlocks = s.freeBlocks;
    usage.directoryBlocks = drive.geometry.dirblks;
    usage.dirEntries = s.dirEntries;
    usage.freeDirEntries = s.freeDirEntries;
    usage.reservedTracks = drive.geometry.boottrk;
    usage.reservedSectors = drive.geometry.bootSectors();
    // DateStamper is asked first, so it wins on a disk that answers yes to both questions.
    if (drive.hasDateStamper()) usage.stamps = DiskUsage::Stamps::DateStamper;
    else if (drive.hasCpm3Stamps()) usage.stamps = DiskUsage::Stamps::Cpm3;
    // Copied whatever the stamps are; it has a meaning only where `stamps` is Cpm3.
    usage.cpm3CreateStamps = drive.createStamps;
    return usage;
}

}  // namespace

// Zero is passed through without asking the clock. The year is judged in the clock's local time: a
// time in 1977 becomes 0, one in 1978 is returned unchanged.
HostTime keptDate(HostTime t, const Clock& clock) { return t != 0 && clock.toLocal(t).year < 1978 ? 0 : t; }

Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::string& pattern) {
    // The vector is spelled out so that the call picks the overload for several patterns.
    return listFileDetails(ops, image, format, std::vector<std::string>{pattern});
}

Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::vector<std::string>& patterns) {
    std::vector<FileDetails> files;
    Status listed = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode&) {
        // The index is a temporary that ends with this statement; the details own their strings,
        // so nothing in `files` points into it.
        files = detailsMatching(FileIndex(drive), patterns);
        return Status::success();
    });
    if (!listed) return listed;
    return files;
}

// Builds a new index on every call, so it sees the directory as the caller's session has it now.
std::vector<FileDetails> mountedFileDetails(Drive& drive, FileNode&, const std::vector<std::string>& patterns) {
    return detailsMatching(FileIndex(drive), patterns);
}

Result<DiskUsage> diskUsage(const ImageOperations& ops, const std::string& image, const std::string& format) {
    DiskUsage usage;
    Status read = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        usage = usageOf(drive, root, format);
        return Status::success();
    });
    if (!read) return read;
    return usage;
}

Result<ListingCounts> streamDetailed(const ImageOperations& ops, const std::string& image, const std::string& format,
                                     const std::vector<std::string>& patterns, const std::string& everything,
                                     DetailsSink& sink) {
    ListingCounts counts;
    Status read = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        const FileIndex index(drive);
        ListingHead head;
        head.usage = usageOf(drive, root, format);
        head.passwordModes = anyPasswordMode(index, patterns);
        head.passwordEntries = matchingPasswordEntries(drive, patterns);
        // The head goes out before the first file, so a sink can rely on having the disk's use and
        // password facts when rows arrive.
        sink.head(head);
        // One count per pattern, in the same order; a pattern that matches nothing keeps its 0.
        counts.matches.assign(patterns.size(), 0);
        // Reused for each file: a sink that keeps the facts must copy them during the call.
        FileFacts facts;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            index.forEachMatching(patterns[i], [&](const FileIndex::Listed& l) {
                // A file that two patterns match is counted under both and handed to the sink
                // twice.
                ++counts.matches[i];
                factsOf(index, l, facts);
                sink.file(l.name, facts);
            });
        // A separate walk over the indexed names, independent of `patterns`: files already handed
        // to the sink can count here too, and none of these reach it.
        if (!everything.empty())
            index.forEachMatching(everything, [&](const FileIndex::Listed& l) {
                // The size test leaves out a name that is nothing but its user digits. "00readme"
                // counts, "00pip.com" does not.
                if (l.name.size() > 2 && l.name.find('.') == std::string_view::npos) ++counts.withoutExtension;
            });
        return Status::success();
    });
    if (!read) return read;
    return counts;
}

Result<DetailedListing> listDetailed(const ImageOperations& ops, const std::string& image, const std::string& format,
                                     const std::vector<std::string>& patterns, const std::string& everything) {
    // Holds a reference, so the listing must outlive it; below, the listing is declared first for
    // that reason.
    class Gathered : public DetailsSink {
    public:
        explicit Gathered(DetailedListing& listing) : listing_(listing) {}
        void head(const ListingHead& head) override {
            listing_.usage = head.usage;
            listing_.passwordModes = head.passwordModes;
            listing_.passwordEntries = head.passwordEntries;
        }
        void file(std::string_view listedName, const FileFacts& facts) override {
            // detailsOf copies the name, which the sink's contract keeps valid only during this
            // call.
            listing_.files.push_back(detailsOf(listedName, facts));
        }

    private:
        DetailedListing& listing_;
    };
    DetailedListing listing;
    Gathered gathered(listing);
    auto counts = streamDetailed(ops, image, format, patterns, everything, gathered);
    // On failure the partly filled listing is dropped and only the status goes back.
    if (!counts) return counts.status();
    listing.matches = std::move(counts->matches);
    listing.withoutExtension = counts->withoutExtension;
    return listing;
}

}  // namespace brindle
