// ls: names as the engine lists them, or a long listing with a summary, bare names, sorted
// listings and JSON.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string_view>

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

// The attribute names a listing shows, in their order.
constexpr std::pair<unsigned, std::string_view> kAttributeNames[] = {{AttrReadOnly, "R/O"}, {AttrSystem, "SYS"},
                                                                     {AttrArchive, "ARC"},  {AttrF1, "F1"},
                                                                     {AttrF2, "F2"},        {AttrF3, "F3"},
                                                                     {AttrF4, "F4"}};

// The pieces of a line written where they go, in a line's room of the output: thousands
// of lines cost no string of their own per line or field. Each returns the end of what it
// wrote.
char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A long line's room is blank before its fields are written: a field shorter than its
// column then only moves on to the column's end.
char* padTo(char* field, char* end, std::size_t width) { return std::max(end, field + width); }

// The number at the right of a column of `width` that is already blank.
char* putRight(char* out, std::int64_t value, std::size_t width) {
    if (value >= 0 && value < 10) {  // most user numbers and record counts: one digit
        out += width > 1 ? width - 1 : 0;
        *out++ = char('0' + value);
        return out;
    }
    std::uint64_t v = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    std::size_t length = value < 0 ? 2 : 1;
    for (std::uint64_t rest = v; rest >= 10; rest /= 10) ++length;
    char* const end = out + std::max(length, width);
    char* p = end;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) *--p = '-';
    return end;
}

char* putNumber(char* out, std::int64_t value) { return putRight(out, value, 0); }

// "R/O SYS", or "-" for none.
constexpr unsigned kListedAttributes = AttrReadOnly | AttrSystem | AttrArchive | AttrF1 | AttrF2 | AttrF3 | AttrF4;

char* putAttributes(char* out, unsigned a) {
    if ((a & kListedAttributes) == 0) {
        *out++ = '-';
        return out;
    }
    char* const start = out;
    for (const auto& [bit, name] : kAttributeNames) {
        if (!(a & bit)) continue;
        if (out != start) *out++ = ' ';
        out = put(out, name);
    }
    if (out == start) *out++ = '-';
    return out;
}

char* putJsonAttributes(char* out, unsigned a) {
    *out++ = '[';
    if ((a & kListedAttributes) == 0) {
        *out++ = ']';
        return out;
    }
    bool first = true;
    for (const auto& [bit, name] : kAttributeNames) {
        if (!(a & bit)) continue;
        if (!first) *out++ = ',';
        first = false;
        out = writeJsonString(out, name);
    }
    *out++ = ']';
    return out;
}

char* putLocalTime(char* out, HostTime time) {
    if (time == 0) {
        *out++ = '-';
        return out;
    }
    std::time_t t = std::time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    return put(out, std::string_view(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm)));
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::int64_t kilobytes(const FileFacts& f, const DiskUsage& u) { return f.blocks * u.blockSize / 1024; }

// The date columns the disk keeps: heading and value of each.
struct DateColumn {
    const char* heading;
    HostTime FileFacts::*time;
};

std::vector<DateColumn> dateColumns(const DiskUsage& u) {
    switch (u.stamps) {
        case DiskUsage::Stamps::DateStamper:
            return {{"Created", &FileFacts::created},
                    {"Accessed", &FileFacts::accessed},
                    {"Updated", &FileFacts::modified}};
        case DiskUsage::Stamps::Cpm3:
            if (u.cpm3CreateStamps) return {{"Created", &FileFacts::created}, {"Updated", &FileFacts::modified}};
            return {{"Accessed", &FileFacts::accessed}, {"Updated", &FileFacts::modified}};
        case DiskUsage::Stamps::None: break;
    }
    return {};
}

// Standard output in pieces of 64 KB, each line built in place in the room left: a
// listing of thousands of files is a few writes, and never held whole.
class ChunkedOutput {
public:
    ChunkedOutput() = default;
    ChunkedOutput(const ChunkedOutput&) = delete;
    ChunkedOutput& operator=(const ChunkedOutput&) = delete;
    ~ChunkedOutput() { flush(); }

    void add(std::string_view text) {
        if (text.size() > kPiece) {
            flush();
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        took(put(room(text.size()), text));
    }
    // Room for a line of at most `most` bytes (at most a piece), after what is held.
    char* room(std::size_t most) {
        if (used_ + most > kPiece) flush();
        return text_.get() + used_;
    }
    // The line written into the room ends at `end`.
    void took(char* end) { used_ = std::size_t(end - text_.get()); }
    void flush() {
        if (used_) std::fwrite(text_.get(), 1, used_, stdout);
        used_ = 0;
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    std::unique_ptr<char[]> text_ = std::make_unique<char[]>(kPiece);
    std::size_t used_ = 0;
};

// The long, bare and JSON listings, written file by file as the listing hands them over,
// then the password entries and the summary.
class ListingPrinter : public DetailsSink {
public:
    enum class Style { Long, Json, Bare, Listed };

    ListingPrinter(ChunkedOutput& out, Style style) : out_(out), style_(style) {}

    void head(const ListingHead& head) override {
        usage_ = head.usage;
        passwordEntries_ = head.passwordEntries;
        // The password mode column, shown where a listed file has a mode or a password
        // entry is listed: CP/M 3's DIR [FULL] words, "-" for none.
        protection_ = head.passwordModes || !head.passwordEntries.empty();
        dates_ = dateColumns(usage_);
        if (style_ == Style::Json) out_.add("{\"files\":[");
        if (style_ != Style::Long) return;
        std::string heading = "User Name             Bytes   Recs    kB  Attributes             ";
        if (protection_) heading += " Prot  ";
        for (const DateColumn& d : dates_) heading += " " + padded(d.heading, 16);
        while (heading.back() == ' ') heading.pop_back();
        out_.add(heading + "\n");
    }

    void file(std::string_view listedName, const FileFacts& f) override {
        const std::string_view name = listedName.substr(2);
        used_ += kilobytes(f, usage_);
        switch (style_) {
            case Style::Long: longLine(name, f); break;
            case Style::Json: jsonObject(name, f); break;
            case Style::Bare: nameLine(name); break;
            case Style::Listed: nameLine(listedName); break;
        }
        ++files_;
    }

    // What follows the files: the password entries and the summary.
    void finish() {
        if (style_ == Style::Long) longEnd();
        else if (style_ == Style::Json) jsonEnd();
    }

private:
    void nameLine(std::string_view name) {
        char* p = writePrintableName(out_.room(4 * name.size() + 1), name);
        *p++ = '\n';
        out_.took(p);
    }

    void longLine(std::string_view name, const FileFacts& f) {
        // The fixed columns take at most 4 numbers of 20 characters, the attributes, the
        // password mode and the blanks between them; a date at most 32.
        const std::size_t most = 4 * name.size() + 160 + 40 * dates_.size();
        char* const line = out_.room(most);
        std::memset(line, ' ', most);
        // Where the last field's own text ends: only blanks of the room follow it.
        char* written = putRight(line, f.user, 4);
        char* p = written + 1;
        written = writePrintableName(p, name);
        p = padTo(p, written, 12) + 1;
        p = putRight(p, f.size, 9) + 1;
        p = putRight(p, f.records, 6) + 1;
        p = put(putRight(p, kilobytes(f, usage_), 5), "k ");
        written = putAttributes(p, f.attributes);
        p = padTo(p, written, 23);
        if (protection_) {
            ++p;
            const std::string mode = passwordModeText(f.attributes);
            written = put(p, mode.empty() ? std::string_view("-") : std::string_view(mode));
            p = padTo(p, written, 6);
        }
        for (const DateColumn& d : dates_) {
            ++p;
            written = putLocalTime(p, f.*d.time);
            p = padTo(p, written, 16);
        }
        while (written > line && written[-1] == ' ') --written;
        *written++ = '\n';
        out_.took(written);
    }

    void longEnd() {
        // A password entry is no file: it names the file it protects, and holds no data.
        for (const PasswordEntryDetails& e : passwordEntries_) {
            const std::size_t most = 4 * e.name.size() + 64;
            char* p = out_.room(most);
            std::memset(p, ' ', most);
            p = putRight(p, e.user, 4);
            *p++ = ' ';
            char* field = p;
            p = padTo(field, writePrintableName(p, e.name), 12);
            out_.took(put(p, " password entry\n"));
        }
        const std::int64_t free = usage_.freeBlocks * usage_.blockSize / 1024;
        out_.add(std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") + std::to_string(used_) + "k used, " +
                 std::to_string(free) + "k free, " + std::to_string(usage_.freeDirEntries) + "/" +
                 std::to_string(usage_.dirEntries) + " directory entries free\n");
    }

    void jsonObject(std::string_view name, const FileFacts& f) {
        char* p = out_.room(6 * name.size() + 400);
        p = put(p, files_ ? ",{\"user\":" : "{\"user\":");
        p = putNumber(p, f.user);
        p = put(p, ",\"name\":");
        p = writeJsonString(p, name);
        p = put(p, ",\"size\":");
        p = putNumber(p, f.size);
        p = put(p, ",\"records\":");
        p = putNumber(p, f.records);
        p = put(p, ",\"blocks\":");
        p = putNumber(p, f.blocks);
        p = put(p, ",\"kilobytes\":");
        p = putNumber(p, kilobytes(f, usage_));
        p = put(p, ",\"attributes\":");
        p = putJsonAttributes(p, f.attributes);
        if (protection_) {
            const std::string mode = passwordModeText(f.attributes);
            p = put(p, ",\"protection\":");
            p = mode.empty() ? put(p, "null") : writeJsonString(p, mode);
        }
        p = put(p, ",\"created\":");
        p = writeJsonTime(p, f.created);
        p = put(p, ",\"accessed\":");
        p = writeJsonTime(p, f.accessed);
        p = put(p, ",\"modified\":");
        p = writeJsonTime(p, f.modified);
        *p++ = '}';
        out_.took(p);
    }

    void jsonEnd() {
        out_.add("]");
        if (!passwordEntries_.empty()) {
            std::string entries = ",\"password_entries\":[";
            for (std::size_t i = 0; i < passwordEntries_.size(); ++i) {
                const PasswordEntryDetails& e = passwordEntries_[i];
                entries += std::string(i ? "," : "") + "{" + jsonField("user", e.user) +
                           ",\"name\":" + jsonString(e.name) + "}";
            }
            out_.add(entries + "]");
        }
        out_.add(",\"summary\":{" + jsonField("files", files_) + "," + jsonField("kilobytes_used", used_) + "," +
                 jsonField("kilobytes_free", usage_.freeBlocks * usage_.blockSize / 1024) + "," +
                 jsonField("directory_entries", usage_.dirEntries) + "," +
                 jsonField("directory_entries_free", usage_.freeDirEntries) + "}}\n");
    }

    ChunkedOutput& out_;
    Style style_;
    DiskUsage usage_;
    std::vector<PasswordEntryDetails> passwordEntries_;
    std::vector<DateColumn> dates_;
    bool protection_ = false;
    std::int64_t files_ = 0;
    std::int64_t used_ = 0;
};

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

// Each pattern that matched no file, by the count of files each matched.
int reportUnmatched(const std::vector<std::string>& given, const std::vector<int>& matches) {
    int status = kSuccess;
    for (std::size_t i = 0; i < given.size() && i < matches.size(); ++i) {
        if (matches[i] > 0) continue;
        std::cerr << printableName(given[i]) << ": no file matches\n";
        status = kFailure;
    }
    return status;
}

ListingPrinter::Style styleOf(const Arguments& args) {
    if (args.has("--json")) return ListingPrinter::Style::Json;
    if (args.has("-l")) return ListingPrinter::Style::Long;
    if (args.has("-1")) return ListingPrinter::Style::Bare;
    return ListingPrinter::Style::Listed;
}

// The long, bare, sorted and JSON listings: the files, the disk's use and the count of
// files the default pattern hides, all from one reading of the image. Unsorted, each file
// is written as the listing hands it over; sorted, the listing is gathered first.
// `given` is empty for the default pattern, which may match nothing without a word.
int listDetails(const Context& c, const std::vector<std::string>& given, const std::vector<std::string>& patterns,
                const std::string& everything) {
    const std::string key = c.args.value("--sort");
    ListingCounts counts;
    {
        ChunkedOutput out;
        ListingPrinter printer(out, styleOf(c.args));
        if (key.empty()) {
            auto streamed =
                streamDetailed(c.ops, c.args.positional[0], c.args.value("-f"), patterns, everything, printer);
            if (!streamed) return c.report(streamed.status());
            counts = std::move(*streamed);
        } else {
            auto listing = listDetailed(c.ops, c.args.positional[0], c.args.value("-f"), patterns, everything);
            if (!listing) return c.report(listing.status());
            if (!sortFiles(listing->files, key))
                return c.usageError("--sort takes name, size or date, not '" + key + "'");
            printer.head({listing->usage, listing->passwordModes, listing->passwordEntries});
            for (const FileDetails& f : listing->files) printer.file(f.listedName, f);
            counts.matches = std::move(listing->matches);
            counts.withoutExtension = listing->withoutExtension;
        }
        printer.finish();
    }
    std::fflush(stdout);
    if (!c.args.has("--json")) hintHidden(counts.withoutExtension);
    if (given.empty()) return kSuccess;
    return reportUnmatched(given, counts.matches);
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
