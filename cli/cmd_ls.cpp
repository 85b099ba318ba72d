// ls: names as the engine lists them, or a long listing with a summary, bare names, sorted
// listings and JSON.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <iostream>

#include "builtin.h"
#include "cmd_undelete.h"
#include "files.h"
#include "json.h"
#include "operations/details.h"
#include "operations/operations.h"

namespace brindle::cli {

namespace {

// Which user areas the listing covers: every one (-1) or one.
std::optional<int> listedUser(const Arguments& args) {
    if (args.has("--all-users") || args.value("-u") == "all") return -1;
    if (!args.has("-u")) return -1;
    return defaultUser(args);
}

std::vector<std::string> patternsFor(const std::vector<std::string>& given, int user) {
    std::vector<std::string> patterns;
    for (const std::string& g : given) {
        // *: takes every area, as in every other command: the pattern without a prefix
        // lists them all, whatever -u says.
        if (g.rfind("*:", 0) == 0) {
            patterns.push_back(g.substr(2));
            continue;
        }
        bool prefixed = g.find(':') != std::string::npos;
        patterns.push_back(user < 0 || prefixed ? g : std::to_string(user) + ":" + g);
    }
    return patterns;
}

std::string attributeText(unsigned a) {
    if ((a & (AttrReadOnly | AttrSystem | AttrArchive | AttrF1 | AttrF2 | AttrF3 | AttrF4)) == 0) return "-";
    static const std::pair<unsigned, const char*> names[] = {{AttrReadOnly, "R/O"}, {AttrSystem, "SYS"},
                                                             {AttrArchive, "ARC"},  {AttrF1, "F1"},
                                                             {AttrF2, "F2"},        {AttrF3, "F3"},
                                                             {AttrF4, "F4"}};
    std::string text;
    for (const auto& [bit, name] : names)
        if (a & bit) text += (text.empty() ? "" : " ") + std::string(name);
    return text.empty() ? "-" : text;
}

std::string jsonAttributes(unsigned a) {
    std::string text = attributeText(a);
    if (text == "-") return "[]";
    std::string out = "[";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(' ', start);
        out += (start ? "," : "") + jsonString(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out + "]";
}

std::string localTime(HostTime time) {
    if (time == 0) return "-";
    std::time_t t = std::time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::int64_t kilobytes(const FileDetails& f, const DiskUsage& u) { return f.blocks * u.blockSize / 1024; }

// The date columns the disk keeps: heading and value of each.
struct DateColumn {
    const char* heading;
    HostTime FileDetails::*time;
};

std::vector<DateColumn> dateColumns(const DiskUsage& u) {
    switch (u.stamps) {
        case DiskUsage::Stamps::DateStamper:
            return {{"Created", &FileDetails::created},
                    {"Accessed", &FileDetails::accessed},
                    {"Updated", &FileDetails::modified}};
        case DiskUsage::Stamps::Cpm3:
            if (u.cpm3CreateStamps) return {{"Created", &FileDetails::created}, {"Updated", &FileDetails::modified}};
            return {{"Accessed", &FileDetails::accessed}, {"Updated", &FileDetails::modified}};
        case DiskUsage::Stamps::None: break;
    }
    return {};
}

// The pieces of a line appended where they go: thousands of lines cost no string of
// their own per field.
void appendRight(std::string& out, std::int64_t value, std::size_t width) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::size_t length = std::size_t(end - digits);
    if (length < width) out.append(width - length, ' ');
    out.append(digits, length);
}

void appendPadded(std::string& out, const std::string& text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

// The password mode column, shown where a listed file has a mode or a password entry
// is listed: CP/M 3's DIR [FULL] words, "-" for none.
bool showsProtection(const DetailedListing& listing) {
    if (!listing.passwordEntries.empty()) return true;
    return std::any_of(listing.files.begin(), listing.files.end(),
                       [](const FileDetails& f) { return !passwordModeText(f.attributes).empty(); });
}

std::string protectionText(unsigned attributes) {
    std::string text = passwordModeText(attributes);
    return text.empty() ? "-" : text;
}

void appendLongLine(std::string& out, const FileDetails& f, const DiskUsage& u, const std::vector<DateColumn>& dates,
                    bool protection) {
    const std::size_t start = out.size();
    appendRight(out, f.user, 4);
    out += ' ';
    appendPadded(out, printableName(f.name), 12);
    out += ' ';
    appendRight(out, f.size, 9);
    out += ' ';
    appendRight(out, f.records, 6);
    out += ' ';
    appendRight(out, kilobytes(f, u), 5);
    out += "k ";
    appendPadded(out, attributeText(f.attributes), 23);
    if (protection) {
        out += ' ';
        appendPadded(out, protectionText(f.attributes), 6);
    }
    for (const DateColumn& d : dates) {
        out += ' ';
        appendPadded(out, localTime(f.*d.time), 16);
    }
    while (out.size() > start && out.back() == ' ') out.pop_back();
    out += '\n';
}

std::string summaryLine(const std::vector<FileDetails>& files, const DiskUsage& u) {
    std::int64_t used = 0;
    for (const FileDetails& f : files) used += kilobytes(f, u);
    std::int64_t free = u.freeBlocks * u.blockSize / 1024;
    return std::to_string(files.size()) + (files.size() == 1 ? " file, " : " files, ") + std::to_string(used) +
           "k used, " + std::to_string(free) + "k free, " + std::to_string(u.freeDirEntries) + "/" +
           std::to_string(u.dirEntries) + " directory entries free\n";
}

// Standard output in pieces of 64 KB: a listing of thousands of files is a few writes, and
// never held whole.
class ChunkedOutput {
public:
    ChunkedOutput() { text_.reserve(kPiece + 512); }
    ~ChunkedOutput() { flush(); }
    void add(const std::string& text) {
        text_ += text;
        if (text_.size() >= kPiece) flush();
    }
    // The buffer itself, to append to in place; written out once it holds a piece.
    std::string& text() { return text_; }
    void added() {
        if (text_.size() >= kPiece) flush();
    }
    void flush() {
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        text_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    std::string text_;
};

void longListing(const DetailedListing& listing, ChunkedOutput& out) {
    const std::vector<FileDetails>& files = listing.files;
    const DiskUsage& u = listing.usage;
    std::vector<DateColumn> dates = dateColumns(u);
    const bool protection = showsProtection(listing);
    std::string heading = "User Name             Bytes   Recs    kB  Attributes             ";
    if (protection) heading += " Prot  ";
    for (const DateColumn& d : dates) heading += " " + padded(d.heading, 16);
    while (heading.back() == ' ') heading.pop_back();
    out.add(heading + "\n");
    for (const FileDetails& f : files) {
        appendLongLine(out.text(), f, u, dates, protection);
        out.added();
    }
    // A password entry is no file: it names the file it protects, and holds no data.
    for (const PasswordEntryDetails& p : listing.passwordEntries) {
        std::string& t = out.text();
        appendRight(t, p.user, 4);
        t += ' ';
        appendPadded(t, printableName(p.name), 12);
        t += " password entry\n";
        out.added();
    }
    out.add(summaryLine(files, u));
}

void jsonListing(const DetailedListing& listing, ChunkedOutput& out) {
    const std::vector<FileDetails>& files = listing.files;
    const DiskUsage& u = listing.usage;
    const bool protection = showsProtection(listing);
    out.add("{\"files\":[");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileDetails& f = files[i];
        std::string& t = out.text();
        t += i ? ",{\"user\":" : "{\"user\":";
        appendRight(t, f.user, 0);
        t += ",\"name\":";
        t += jsonString(f.name);
        t += ",\"size\":";
        appendRight(t, f.size, 0);
        t += ",\"records\":";
        appendRight(t, f.records, 0);
        t += ",\"blocks\":";
        appendRight(t, f.blocks, 0);
        t += ",\"kilobytes\":";
        appendRight(t, kilobytes(f, u), 0);
        t += ",\"attributes\":";
        t += jsonAttributes(f.attributes);
        if (protection) {
            const std::string mode = passwordModeText(f.attributes);
            t += ",\"protection\":";
            t += mode.empty() ? "null" : jsonString(mode);
        }
        t += ",\"created\":";
        t += jsonTime(f.created);
        t += ",\"accessed\":";
        t += jsonTime(f.accessed);
        t += ",\"modified\":";
        t += jsonTime(f.modified);
        t += '}';
        out.added();
    }
    std::int64_t used = 0;
    for (const FileDetails& f : files) used += kilobytes(f, u);
    out.add("]");
    if (!listing.passwordEntries.empty()) {
        std::string entries = ",\"password_entries\":[";
        for (std::size_t i = 0; i < listing.passwordEntries.size(); ++i) {
            const PasswordEntryDetails& p = listing.passwordEntries[i];
            entries +=
                std::string(i ? "," : "") + "{" + jsonField("user", p.user) + ",\"name\":" + jsonString(p.name) + "}";
        }
        out.add(entries + "]");
    }
    out.add(",\"summary\":{" + jsonField("files", std::int64_t(files.size())) + "," +
            jsonField("kilobytes_used", used) + "," + jsonField("kilobytes_free", u.freeBlocks * u.blockSize / 1024) +
            "," + jsonField("directory_entries", u.dirEntries) + "," +
            jsonField("directory_entries_free", u.freeDirEntries) + "}}\n");
}

HostTime dateOf(const FileDetails& f) { return f.modified ? f.modified : f.created; }

// Directory order unless asked otherwise; names in order of name then user; the largest
// and the newest first.
bool sortFiles(std::vector<FileDetails>& files, const std::string& key) {
    auto byName = [](const FileDetails& a, const FileDetails& b) {
        return a.name != b.name ? a.name < b.name : a.user < b.user;
    };
    if (key.empty()) return true;
    if (key == "name") std::stable_sort(files.begin(), files.end(), byName);
    else if (key == "size")
        std::stable_sort(files.begin(), files.end(), [&](const FileDetails& a, const FileDetails& b) {
            return a.size != b.size ? a.size > b.size : byName(a, b);
        });
    else if (key == "date")
        std::stable_sort(files.begin(), files.end(), [&](const FileDetails& a, const FileDetails& b) {
            return dateOf(a) != dateOf(b) ? dateOf(a) > dateOf(b) : byName(a, b);
        });
    else return false;
    return true;
}

// As ls(1) says of a name that is not there: each pattern that matched nothing, and 1.
int reportUnmatched(const std::vector<std::string>& given, const std::vector<std::string>& patterns,
                    const std::vector<std::string>& names) {
    int status = kSuccess;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        bool matched = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& name) { return matchUserPattern(name, patterns[i]); });
        if (matched) continue;
        std::cerr << printableName(given[i]) << ": no file matches\n";
        status = kFailure;
    }
    return status;
}

void hintHidden(int count) {
    if (count == 0) return;
    std::cerr << count << (count == 1 ? " file" : " files") << " without an extension not shown; use '*'\n";
}

// The long, bare, sorted and JSON listings: the files, the disk's use and the count of
// files the default pattern hides, all from one reading of the image.
// `given` is empty for the default pattern, which may match nothing without a word.
int listDetails(const Context& c, const std::vector<std::string>& given, const std::vector<std::string>& patterns,
                const std::string& everything) {
    auto listing = listDetailed(c.ops, c.args.positional[0], c.args.value("-f"), patterns, everything);
    if (!listing) return c.report(listing.status());
    std::vector<FileDetails>& files = listing->files;
    if (!sortFiles(files, c.args.value("--sort")))
        return c.usageError("--sort takes name, size or date, not '" + c.args.value("--sort") + "'");
    {
        ChunkedOutput out;
        if (c.args.has("--json")) jsonListing(*listing, out);
        else if (c.args.has("-l")) longListing(*listing, out);
        else if (c.args.has("-1"))
            for (const FileDetails& f : files) out.add(printableName(f.name) + "\n");
        else
            for (const FileDetails& f : files) out.add(printableName(f.listedName) + "\n");
    }
    std::fflush(stdout);
    if (!c.args.has("--json")) hintHidden(listing->withoutExtension);
    if (given.empty()) return kSuccess;
    std::vector<std::string> names;
    for (const FileDetails& f : files) names.push_back(f.listedName);
    return reportUnmatched(given, patterns, names);
}

}  // namespace

std::vector<KnownOption> listOptions() {
    return {kUserOption,        {{"--all-users"}, false}, {{"-l", "--long"}, false}, {{"-1"}, false},
            {{"--sort"}, true}, {{"--json"}, false},      {{"--deleted"}, false}};
}

namespace {

bool wantsDetails(const Arguments& args) {
    return args.has("-l") || args.has("-1") || args.has("--sort") || args.has("--json");
}

}  // namespace

int listFiles(const Context& c) {
    // The sort key is checked before the image is read: a usage error costs nothing.
    if (const std::string key = c.args.value("--sort");
        c.args.has("--sort") && key != "name" && key != "size" && key != "date")
        return c.usageError("--sort takes name, size or date, not '" + key + "'");
    if (c.args.has("--deleted")) return listDeleted(c);
    std::optional<int> user = listedUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    const std::vector<std::string>& p = c.args.positional;
    std::vector<std::string> given(p.begin() + 1, p.end());
    // Only the default pattern hides files on its own: those without an extension are counted.
    const bool defaulted = given.empty();
    if (defaulted) given.push_back("*.*");
    const std::vector<std::string> patterns = patternsFor(given, *user);
    const std::string everything = defaulted ? patternsFor({"*"}, *user).front() : std::string();
    if (wantsDetails(c.args))
        return listDetails(c, defaulted ? std::vector<std::string>() : given, patterns, everything);
    auto listing = listNames(c.ops, p[0], c.args.value("-f"), patterns, everything);
    if (!listing) return c.report(listing.status());
    int status = printNames(listing->names);
    if (status == kSuccess) hintHidden(listing->withoutExtension);
    if (status == kSuccess && !defaulted) status = reportUnmatched(given, patterns, listing->names);
    return status;
}

const char* const kListHelp =
    "List the files of an image: names as the engine lists them (two user digits and the\n"
    "name, 00pip.com), every user area unless -u says one. The default pattern is *.*; a\n"
    "pattern may carry a user prefix (3:*). When *.* hides files without an extension, a\n"
    "line on standard error says so.\n"
    "\n"
    "  -l, --long        user, name, bytes, records, kB allocated, attributes (R/O SYS ARC\n"
    "                    F1-F4) and the dates the disk keeps, then a summary line; on a\n"
    "                    CP/M 3 disk with passwords, each file's password mode (Prot:\n"
    "                    Read, Write, Delete) and a line per password entry\n"
    "  -1                the bare names, without user digits, one per line\n"
    "  --sort KEY        name, size (largest first) or date (newest first); default:\n"
    "                    directory order\n"
    "  -u N | -u all     user area N for patterns without a prefix; all: every area\n"
    "  --all-users       every user area\n"
    "  --json            one JSON document: the files and the summary\n"
    "\n"
    "Example: brindle ls -l -f ibm-3740 disk.img\n";

}  // namespace brindle::cli
