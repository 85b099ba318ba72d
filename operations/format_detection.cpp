#include "format_detection.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "brindle/cpmfs.h"
#include "definitions.h"
#include "host_output.h"

namespace brindle {

namespace {

// How far the top candidate must lead every other layout to be taken without asking.
constexpr int kClearLead = 10;

std::int64_t slotBytes(const DiskGeometry& g) { return g.sector137 ? 137 : g.secLength; }

// Silences the diagnostic lines of mounting attempts that are expected to fail.
class QuietDiagnostics {
public:
    QuietDiagnostics() : previous_(setDiagnosticSink([](const std::string&) {})) {}
    ~QuietDiagnostics() { setDiagnosticSink(std::move(previous_)); }
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

private:
    DiagnosticSink previous_;
};

// Mounts the device with a geometry (or the disk's own record for `amstrad`), weighs the
// directory and hands the device back for the next candidate. A geometry that does not
// mount is no candidate; a read that fails while weighing is the detection's failure.
Result<std::optional<FormatCandidate>> weigh(std::unique_ptr<SectorDevice>& device, const std::string& name,
                                             const DiskGeometry* geometry) {
    // A layout the storage cannot take (a container of another geometry) is no candidate.
    if (geometry && !device->setLayout(DeviceLayout::of(*geometry))) return std::optional<FormatCandidate>();
    Drive drive;
    FileNode root;
    drive.device = std::move(device);
    Status mounted = geometry ? mountWithGeometry(drive, root, *geometry, 0) : mountDrive(drive, root, name, 0, {});
    Result<std::optional<FormatCandidate>> candidate = std::optional<FormatCandidate>();
    // Definitions reaching this far fit the image's size and pass the geometry checks, so
    // a failed mount is a failed read, unless the directory lies past what the layout can
    // reach or past the end of a short image; the built-in format fails on every other disk.
    const bool unreachable =
        !mounted && (mounted.kind() == ErrorKind::OutsideGeometry || mounted.kind() == ErrorKind::ShortImage);
    if (!mounted && geometry && !unreachable) candidate = mounted;
    if (mounted) {
        auto fit = scoreDrive(drive);
        DiskGeometry used = geometry ? *geometry : drive.geometry;
        if (fit)
            candidate =
                std::optional<FormatCandidate>(FormatCandidate{{name}, std::move(used), std::move(*fit), false});
        else candidate = fit.status();
    }
    device = std::move(drive.device);
    return candidate;
}

// The geometry as its bytes lie: the directory's blocks reserved whatever dirblks says, and
// without a skew, sectors of 512 bytes and twice as many of 256 put every byte in one place.
DiskGeometry asMounted(DiskGeometry g) {
    g.dirblks = std::max(g.dirblks, int((std::int64_t(g.maxdir) * kEntrySize + g.blksiz - 1) / g.blksiz));
    g.libdskFormat.clear();
    if (!g.skewtab && g.skew <= 1 && !g.sector137 && g.secLength % kRecordSize == 0) {
        const int per = g.secLength / kRecordSize;
        g.bootsec = int(g.bootSectors() * per);
        g.boottrk = -1;
        g.sectrk *= per;
        g.secLength = kRecordSize;
        g.skew = 1;
    }
    return g;
}

void addCandidate(std::vector<FormatCandidate>& candidates, FormatCandidate c) {
    for (FormatCandidate& known : candidates) {
        if (asMounted(known.geometry) == asMounted(c.geometry)) {
            known.names.push_back(c.names.front());
            return;
        }
    }
    candidates.push_back(std::move(c));
}

int osFeatures(const DiskGeometry& g) { return std::popcount(g.osFlags); }

std::string scored(const FormatCandidate& c) { return c.names.front() + " (" + std::to_string(c.fit.score) + ")"; }

}  // namespace

bool sameLayout(const DiskGeometry& a, const DiskGeometry& b) {
    DiskGeometry x = asMounted(a), y = asMounted(b);
    x.osFlags = y.osFlags;
    x.logicalExtents = y.logicalExtents;
    x.libdskFormat = y.libdskFormat;
    return x == y;
}

bool sizeFits(const DiskGeometry& g, std::int64_t imageBytes, bool& shortImage) {
    const std::int64_t track = std::int64_t(g.sectrk) * slotBytes(g);
    const std::int64_t whole = g.offset + track * g.tracks;
    shortImage = false;
    if (track <= 0) return false;
    if (imageBytes >= whole) return imageBytes - whole <= track;
    const std::int64_t blockBytes = std::int64_t(g.blksiz) / g.secLength * slotBytes(g);
    const std::int64_t directoryEnd = g.offset + g.bootSectors() * slotBytes(g) +
                                      (std::int64_t(g.maxdir) * kEntrySize + g.blksiz - 1) / g.blksiz * blockBytes;
    shortImage = true;
    return imageBytes >= directoryEnd && (imageBytes - g.offset) % track == 0;
}

Detection sorted(Detection detection);

Result<std::int64_t> imageSize(const std::string& image) {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(image, ec);
    if (ec) return Status::failure(image + ": " + ec.message()).naming(image);
    return std::int64_t(bytes);
}

// Every candidate but those of the layout `skip` (none: all), and the built-in format if asked.
Result<Detection> detectOnDevice(const ImageOperations& ops, std::unique_ptr<SectorDevice>& dev,
                                 std::int64_t imageBytes, bool withBuiltIn, const DiskGeometry* skip = nullptr) {
    auto texts = ops.definitionTexts();
    if (!texts) return texts.status();
    Detection detection;
    detection.imageBytes = imageBytes;
    QuietDiagnostics quiet;
    // A container's length says nothing of its geometry: every definition is tried, and
    // the container takes only the layouts it holds.
    const bool sized = dev->storageLength().has_value();
    // Of a sized image only the definitions its size leaves room for are parsed in full.
    const std::vector<NamedDefinition> fitting =
        sized ? definitionsThatMayFit(*texts, imageBytes) : std::vector<NamedDefinition>();
    for (const NamedDefinition& d : sized ? fitting : ops.usableDefinitions(*texts)) {
        bool shortImage = false;
        if (sized && !sizeFits(d.geometry, imageBytes, shortImage)) continue;
        if (skip && sameLayout(d.geometry, *skip)) continue;
        auto c = weigh(dev, d.name, &d.geometry);
        if (!c) return c.status();
        if (!*c) continue;
        (*c)->shortImage = shortImage;
        // An image that is exactly some other format's size is more likely that format.
        if (shortImage) (*c)->fit.score -= kClearLead;
        addCandidate(detection.candidates, std::move(**c));
    }
    // Only a disk that carries the record mounts as `amstrad`; on any other the attempt fails.
    if (!withBuiltIn) return sorted(std::move(detection));
    if (auto c = weigh(dev, "amstrad", nullptr); c && *c) addCandidate(detection.candidates, std::move(**c));
    return sorted(std::move(detection));
}

// Best first; of one layout the simpler directory first, so that a plain disk is not taken
// for one with time stamps.
Detection sorted(Detection detection) {
    std::stable_sort(detection.candidates.begin(), detection.candidates.end(),
                     [](const FormatCandidate& a, const FormatCandidate& b) {
                         if (a.fit.score != b.fit.score) return a.fit.score > b.fit.score;
                         return osFeatures(a.geometry) < osFeatures(b.geometry);
                     });
    return detection;
}

Result<Detection> detectFormat(const ImageOperations& ops, const std::string& image) {
    auto bytes = imageSize(image);
    if (!bytes) return bytes.status();
    auto device = ops.opener().open(image, AccessMode::ReadOnly);
    if (!device) return device.status();
    std::unique_ptr<SectorDevice> dev = std::move(*device);
    auto detection = detectOnDevice(ops, dev, *bytes, true);
    (void)dev->close();
    return detection;
}

Result<std::string> chooseDetectedFormat(const Detection& detection, const std::string& image) {
    const std::string prefix = "can not tell the format of " + image + ": ";
    const std::string suffix = "; name one with -f";
    // Where no definition reads the disk, the search may find one that does.
    const std::string search = "; name one with -f, or let brindle detect --search " + image + " propose one";
    const auto& c = detection.candidates;
    if (c.empty())
        return Status::failure(prefix + "no definition fits its size of " + std::to_string(detection.imageBytes) +
                               " bytes" + search);
    if (c.front().fit.empty) {
        std::string names;
        for (std::size_t i = 0; i < c.size() && i < 4; ++i) names += (i ? ", " : "") + c[i].names.front();
        if (c.size() > 4) names += ", ...";
        // Empty under every definition may also be a directory none of them reaches.
        return Status::failure(prefix + "it is empty, and an empty disk fits every format of its size (" + names + ")" +
                               search);
    }
    const FormatCandidate& top = c.front();
    auto rival = std::find_if(c.begin() + 1, c.end(),
                              [&](const FormatCandidate& x) { return !sameLayout(x.geometry, top.geometry); });
    const bool clear = !top.fit.doubtful() && (rival == c.end() || top.fit.score - rival->fit.score >= kClearLead);
    if (clear) return top.names.front();
    std::string text = prefix + scored(top);
    if (rival != c.end()) text += ", " + scored(*rival);
    return Status::failure(text + (top.fit.doubtful() ? search : suffix));
}

Result<std::string> betterReadingOf(const ImageOperations& ops, const std::string& image, Drive& drive,
                                    const FormatFit& fit) {
    auto bytes = imageSize(image);
    if (!bytes) return std::string();
    // A container keeps its own sector headers, so another layout of it is rarely a rival;
    // detect weighs them all. The session's device is not laid out afresh for them.
    if (!drive.device->storageLength()) return std::string();
    // The session's own device: a second opening could meet the session's lock.
    // The built-in format reads its own record, which any disk may lack; its geometry is
    // among the definitions' anyway.
    auto detection = detectOnDevice(ops, drive.device, *bytes, false, &drive.geometry);
    if (Status s = drive.device->setLayout(DeviceLayout::of(drive.geometry)); !s) return s;
    if (!detection) return detection.status();
    // Only what the contents show makes another layout a better reading: text files that
    // read as text under it. An empty directory, or one without such files, is no evidence
    // against the format the person named.
    for (const FormatCandidate& c : detection->candidates) {
        if (c.fit.doubtful() || c.fit.empty || c.fit.textFiles == 0) continue;
        if (c.fit.score - fit.score >= kClearLead)
            return "it reads as a " + c.names.front() + " disk (" + c.fit.reasons() + ")";
    }
    return std::string();
}

namespace {

struct Reading {
    std::string name;
    ContentFit contents;
};

std::vector<FileKey> fileKeys(Drive& drive) {
    std::vector<FileKey> keys;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (drive.isFileEntry(e.userStatus())) keys.push_back(fileKey(e));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The other definition's reading when its directory is sound and names a file the
// session's directory names too; none otherwise.
Result<std::optional<Reading>> rivalReading(std::unique_ptr<SectorDevice>& device, const NamedDefinition& d,
                                            const std::vector<FileKey>& own) {
    if (!device->setLayout(DeviceLayout::of(d.geometry))) return std::optional<Reading>();
    Drive drive;
    FileNode root;
    drive.device = std::move(device);
    Result<std::optional<Reading>> out = std::optional<Reading>();
    if (mountWithGeometry(drive, root, d.geometry, 0)) {
        auto fit = scoreDrive(drive);
        if (!fit) {
            out = fit.status();
        } else if (!fit->doubtful() && !fit->empty) {
            const std::vector<FileKey> keys = fileKeys(drive);
            std::vector<FileKey> shared;
            std::set_intersection(keys.begin(), keys.end(), own.begin(), own.end(), std::back_inserter(shared));
            if (!shared.empty()) {
                auto contents = weighContents(drive);
                if (contents) out = std::optional<Reading>(Reading{d.name, *contents});
                else out = contents.status();
            }
        }
    }
    device = std::move(drive.device);
    return out;
}

bool readsAll(const ContentFit& c) {
    return c.textRead == c.textFiles && c.programsRead == c.programs && c.extentsMatching == c.extents;
}

// How far a rival's reading must lead: two text files read as text more, say.
constexpr int kClearContentLead = 20;

std::string comparison(const Reading& rival, const ContentFit& own) {
    const ContentFit& r = rival.contents;
    std::vector<std::string> parts;
    auto part = [&](int theirs, int theirTotal, int ours, int ourTotal, const std::string& what) {
        if (theirs > ours)
            parts.push_back(std::to_string(theirs) + " of " + std::to_string(theirTotal) + " " + what +
                            ", this format " + std::to_string(ours) + " of " + std::to_string(ourTotal));
    };
    part(r.textRead, r.textFiles, own.textRead, own.textFiles, "text files as text");
    part(r.programsRead, r.programs, own.programsRead, own.programs, "programs as programs");
    part(r.extentsMatching, r.extents, own.extentsMatching, own.extents, "entries with records matching their blocks");
    std::string text = rival.name + " reads ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
    return text;
}

}  // namespace

Result<LookAlike> lookAlikeOf(const ImageOperations& ops, const std::string& image, Drive& drive) {
    // As for the other layouts of the size: a container's sectors are its own.
    if (!drive.device->storageLength()) return LookAlike{};
    auto own = weighContents(drive);
    if (!own) return own.status();
    // Files that all read as their names say leave no room for a better reading.
    if (readsAll(*own)) return LookAlike{};
    auto bytes = imageSize(image);
    if (!bytes) return LookAlike{};
    auto texts = ops.definitionTexts();
    if (!texts) return texts.status();
    const std::vector<FileKey> keys = fileKeys(drive);
    QuietDiagnostics quiet;
    std::optional<Reading> best;
    Status failed = Status::success();
    for (const NamedDefinition& d : ops.usableDefinitions(*texts)) {
        bool shortImage = false;
        if (!sizeFits(d.geometry, *bytes, shortImage) || sameLayout(d.geometry, drive.geometry)) continue;
        auto r = rivalReading(drive.device, d, keys);
        if (!r) {
            failed = r.status();
            break;
        }
        if (*r && (!best || (*r)->contents.score() > best->contents.score())) best = std::move(*r);
    }
    if (Status s = drive.device->setLayout(DeviceLayout::of(drive.geometry)); !s) return s;
    if (!failed) return failed;
    if (!best || best->contents.score() - own->score() < kClearContentLead || best->contents.textRead < own->textRead)
        return LookAlike{};
    return LookAlike{best->name, comparison(*best, *own)};
}

Result<SearchResult> searchDefinitions(const ImageOperations& ops, const std::string& image) {
    auto texts = ops.definitionTexts();
    if (!texts) return texts.status();
    std::vector<std::vector<int>> tables;
    for (const NamedDefinition& d : ops.usableDefinitions(*texts))
        if (d.geometry.skewtab && d.geometry.sectrk > 0 && d.geometry.skewtab->size() >= std::size_t(d.geometry.sectrk))
            tables.emplace_back(d.geometry.skewtab->begin(), d.geometry.skewtab->begin() + d.geometry.sectrk);
    auto bytes = imageSize(image);
    if (!bytes) return bytes.status();
    auto device = ops.opener().open(image, AccessMode::ReadOnly);
    if (!device) return device.status();
    std::unique_ptr<SectorDevice> dev = std::move(*device);
    QuietDiagnostics quiet;
    auto result = searchGeometries(dev, *bytes, tables);
    (void)dev->close();
    return result;
}

std::string proposalName(const std::string& image) {
    std::string name = std::filesystem::path(image).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '-';
    return name.empty() ? "found" : name;
}

Status saveProposal(const std::string& path, const std::string& name, const SearchProposal& proposal,
                    const std::string& image) {
    const bool blank = std::any_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '#' || c == ';'; });
    if (name.empty() || blank) return Status::failure("invalid definition name: " + name);
    auto existing = readDiskdefsFile(path);
    if (!existing) return existing.status();
    std::string text = *existing ? std::move(**existing) : std::string();
    const std::vector<std::string> names = parseFormatNames(text);
    if (std::find(names.begin(), names.end(), name) != names.end())
        return Status::failure(path + " already defines " + name);
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty()) text += '\n';
    text += definitionText(name, proposal, "proposed by brindle detect --search for " + image);
    auto replacement = Replacement::begin(path);
    if (!replacement) return replacement.status();
    std::FILE* f = std::fopen(replacement->path().c_str(), "wb");
    if (!f) return Status::failure(replacement->path() + ": " + systemText(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int error = errno;
    if (std::fclose(f) != 0 || !written) return Status::failure(path + ": " + systemText(written ? errno : error));
    return replacement->commit();
}

}  // namespace brindle
