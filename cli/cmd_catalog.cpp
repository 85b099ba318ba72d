// brindle catalog: a collection of images into the catalogue database, and the questions
// it answers (find, dups, unknown, stats) as tables or JSON Lines.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "json.h"
#include "operations/catalog.h"

namespace brindle::cli {

namespace {

// $XDG_DATA_HOME/brindle/catalog.sqlite, else under ~/.local/share; the folders are made
// when a run needs them.
std::string defaultDatabase(bool make) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // XDG_DATA_HOME counts only when it is an absolute path: a value such as "data" is passed over
    // and HOME is tried. With HOME=/home/a the result is
    // /home/a/.local/share/brindle/catalog.sqlite; with neither variable usable the database goes
    // under the current folder.
    std::string folder = data != nullptr && *data == '/' ? data
                         : home != nullptr && *home      ? std::string(home) + "/.local/share"
                                                         : std::string(".");
    // mkdir makes one level a call, so the data folder has to come before brindle inside it. The
    // results are ignored because the folders normally exist already; a folder that could not be
    // made shows up as a failure when the database is opened.
    if (make)
        for (const std::string& part : {folder, folder + "/brindle"}) ::mkdir(part.c_str(), 0755);
    return folder + "/brindle/catalog.sqlite";
}

// A path given with --db is used as it stands and no folder is made for it, whatever `make` says.
// Only the default location is prepared, and only for a run that catalogues.
std::string database(const Context& c, bool make) {
    return c.args.has("--db") ? c.args.value("--db") : defaultDatabase(make);
}

// Text for the table. Strings go through printableName because they come from names inside images;
// a value that is neither number nor string becomes an empty cell. printTable measures and prints
// with this same function, which its padding relies on.
std::string cellText(const CatalogTable::Value& v) {
    if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
    if (std::holds_alternative<std::string>(v)) return printableName(std::get<std::string>(v));
    return "";
}

// The JSON twin of cellText: numbers stay bare, strings are quoted and escaped, and an absent
// value is null instead of an empty string, so a reader can tell the two apart.
std::string cellJson(const CatalogTable::Value& v) {
    if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
    if (std::holds_alternative<std::string>(v)) return jsonString(std::get<std::string>(v));
    return "null";
}

// Columns padded to their widest cell, numbers to the right; or one JSON object a row.
int printTable(const CatalogTable& t, bool json) {
    std::string out;
    // An empty table prints nothing at all in JSON, while the text form still prints its heading
    // line.
    if (json) {
        for (const auto& row : t.rows) {
            out += "{";
            // Cells are matched to column names by position, so a row must not have more cells
            // than there are columns. The text branch indexes its widths the same way.
            for (std::size_t c = 0; c < row.size(); ++c)
                out += (c ? "," : "") + jsonField(t.columns[c], cellJson(row[c]));
            out += "}\n";
        }
    } else {
        // Two passes are needed: the widths and the number columns are known only after every row
        // has been seen, and the heading, which is printed first, uses both.
        std::vector<std::size_t> width(t.columns.size());
        std::vector<bool> number(t.columns.size(), false);
        for (std::size_t c = 0; c < t.columns.size(); ++c) width[c] = t.columns[c].size();
        for (const auto& row : t.rows)
            for (std::size_t c = 0; c < row.size(); ++c) {
                width[c] = std::max(width[c], cellText(row[c]).size());
                // One integer anywhere makes the whole column a number column, heading included.
                // Empty cells in it are then padded on the left like the rest.
                if (std::holds_alternative<std::int64_t>(row[c])) number[c] = true;
            }
        auto line = [&](const std::vector<std::string>& cells) {
            std::string l;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                // The subtraction can not wrap below zero, since width[c] is the maximum over the
                // heading and the same cell texts that are printed here. A cell "7" in a column of
                // width 4 gets three spaces.
                std::string pad(width[c] - cells[c].size(), ' ');
                bool last = c + 1 == cells.size();
                // Text in the last column gets no padding, so one long name does not widen every
                // other line. The loop below still has work when the last cells are empty: the
                // separator and the padding before them would be left at the end.
                l += (c ? "  " : "") + (number[c] ? pad + cells[c] : cells[c] + (last ? "" : pad));
            }
            while (!l.empty() && l.back() == ' ') l.pop_back();
            return l + "\n";
        };
        out += line(t.columns);
        for (const auto& row : t.rows) {
            std::vector<std::string> cells;
            for (const auto& v : row) cells.push_back(cellText(v));
            out += line(cells);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kSuccess;
}

// "1234/5000 images, 3 unknown" on a terminal, at most ten times a second.
class ProgressLine {
public:
    // Asked once, on standard error, where the line is drawn: with that stream sent to a file or
    // pipe, show does nothing and no carriage returns end up in it.
    ProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() {
        // A width of 0 means nothing was ever drawn, so there is nothing to wipe.
        if (width_ == 0) return;
        // "%*s" with an empty string prints width_ spaces: the cursor goes back, the old text is
        // blanked, and the cursor returns to the start for whatever is written next.
        std::fprintf(stderr, "\r%*s\r", int(width_), "");
        std::fflush(stderr);
    }
    void show(const CatalogProgress& p) {
        auto now = std::chrono::steady_clock::now();
        // Calls closer than 100 ms to the last one drawn are dropped, except the one where done
        // equals total; without that exception the line could stop short of the final count.
        if (!terminal_ || (now - last_ < std::chrono::milliseconds(100) && p.done != p.total)) return;
        last_ = now;
        std::string line = std::to_string(p.done) + "/" + std::to_string(p.total) + " images, " +
                           std::to_string(p.unknown) + " unknown";
        // The new text overwrites the old in place, so a shorter one is filled with spaces to
        // cover the remains. width_ therefore never shrinks, and the destructor blanks enough.
        if (line.size() < width_) line.append(width_ - line.size(), ' ');
        width_ = line.size();
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    }

private:
    bool terminal_;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Answers one question from the existing catalogue: checks the arguments, opens the store, picks
// the query and hands its table to printTable. It asks for the database path without making
// folders, as a question has nothing to put there.
int question(const Context& c, const std::string& which) {
    const auto& p = c.args.positional;
    // p[0] is the question itself, so find needs exactly two words and the others exactly one. The
    // first comparison catches "find" alone and "dups x"; the second is needed for "dups x y",
    // where both sides of the first are false.
    if ((which == "find") != (p.size() == 2) || p.size() > 2)
        return c.usageError(which == "find" ? "find takes one PATTERN" : which + " takes no arguments");
    auto store = CatalogStore::open(database(c, false), false);
    if (!store) return report(store.status());
    Result<CatalogTable> table = which == "find"      ? (*store)->findFiles(p[1])
                                 : which == "dups"    ? (*store)->duplicates()
                                 : which == "unknown" ? (*store)->unknownImages()
                                                      : (*store)->statistics();
    if (!table) return report(table.status());
    return printTable(*table, c.args.has("--json"));
}

int catalog(const Context& c) {
    const auto& p = c.args.positional;
    if (p.empty()) return c.usageError("PATH is missing: the files and folders to catalogue, or a question");
    // The question words win over paths of the same name: a folder called find is catalogued by
    // writing ./find.
    if (p[0] == "find" || p[0] == "dups" || p[0] == "unknown" || p[0] == "stats") return question(c, p[0]);
    CatalogOptions options;
    // The values are held here: strtol's end pointer points into them.
    if (c.args.has("-j")) {
        const std::string given = c.args.value("-j");
        char* end = nullptr;
        long jobs = std::strtol(given.c_str(), &end, 10);
        // No digits leaves end at the start, and "4x" leaves it on the x; both are refused. A
        // number too large for long comes back as LONG_MAX and fails the upper limit.
        if (end == given.c_str() || *end != '\0' || jobs < 1 || jobs > 1024)
            return fail("-j takes a number of workers from 1 to 1024");
        options.jobs = int(jobs);
    }
    if (c.args.has("--time-limit")) {
        const std::string given = c.args.value("--time-limit");
        char* end = nullptr;
        double seconds = std::strtod(given.c_str(), &end);
        // Written as !(seconds > 0) and not seconds <= 0 because strtod accepts "nan", for which
        // every ordering comparison is false. "inf" is caught by the upper limit.
        if (end == given.c_str() || *end != '\0' || !(seconds > 0) || seconds > 86400)
            return fail("--time-limit takes seconds, more than 0");
        options.timeLimit = seconds;
    }
    c.ops.paths.imageDiskdefsPath = c.args.value("-d");
    // Marked as required only when the user named the file with -d.
    c.ops.paths.imageDiskdefsRequired = c.args.has("-d");
    const std::string db = database(c, true);
    auto store = CatalogStore::open(db, true);
    if (!store) return report(store.status());
    // Declared outside the block so that it outlives the progress line; the failure is a
    // placeholder which the assignment in the block replaces.
    Result<CatalogSummary> summary = Status::failure("");
    {
        // The block sets the lifetime of the progress line: its destructor wipes the terminal line
        // before the messages below are written to the same stream. The callback holds `line` by
        // reference and must not be called after the block.
        ProgressLine line;
        summary = catalogPaths(c.ops, **store, p, db, options, [&](const CatalogProgress& pr) { line.show(pr); });
    }
    if (!summary) return report(summary.status());
    // A folder that can not be read does not fail the run. The notes go to standard error, so JSON
    // Lines on standard output stay parseable.
    for (const std::string& folder : summary->unreadableFolders)
        std::fprintf(stderr, "cannot read the folder %s; its files are kept as they were\n",
                     printableName(folder).c_str());
    if (c.args.has("--json")) {
        // The rows come from the store by path, not from the summary, so images left unchanged in
        // this run are listed too. Each path given goes through catalogPath first, and the first
        // cell of a row is written out unquoted as a finished line of JSON.
        std::vector<std::string> roots;
        for (const std::string& r : p) roots.push_back(catalogPath(r));
        auto rows = (*store)->imagesUnder(roots);
        if (!rows) return report(rows.status());
        std::string out;
        for (const auto& row : rows->rows) out += std::get<std::string>(row[0]) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return kSuccess;
    }
    const CatalogSummary& s = *summary;
    std::printf("%zu files: %zu read, %zu unchanged, %lld gone; images read: %zu known, %zu unknown, %zu skipped\n",
                s.files, s.read, s.unchanged, static_cast<long long>(s.removed), s.known, s.unknown, s.skipped);
    return kSuccess;
}

// The defaults named for -j and --time-limit are not set in this command: without the option, the
// value CatalogOptions starts with is kept. A change there needs a change here.
const char* const kCatalogHelp =
    "Catalogue every image under the paths (files, folders, zip and tar archives) into a\n"
    "SQLite database: each image's size, sha256, container, format (or the candidates),\n"
    "the problems check finds, and each file's user, name, size, records, attributes,\n"
    "stamps and sha256. A second run reads only the files whose size or mtime changed and\n"
    "removes the rows of files that are gone. Files that are no images are kept with the\n"
    "reason. The questions: find PATTERN (files by name, with the images that hold them),\n"
    "dups (equal files across images, equal images), unknown (images no format reads),\n"
    "stats.\n"
    "\n"
    "  --db FILE           the catalogue (default ~/.local/share/brindle/catalog.sqlite)\n"
    "  -j N                workers that read images (default: one per core)\n"
    "  --time-limit SECS   the longest a worker may take over one image (default 60)\n"
    "  --json              JSON Lines: of a run, every image under the paths; of a\n"
    "                      question, one object a row\n"
    "\n"
    "Examples: brindle catalog ~/cpm\n"
    "          brindle catalog find 'ws*.com'\n";

// The flag beside each option says whether a value follows it; it must be true for those read with
// value(). Constructing this object at namespace scope is what registers the command, so nothing
// else here refers to it.
const RegisterCommand registered{Command{
    .name = "catalog",
    .options = {{{"-d"}, true}, {{"--db"}, true}, {{"-j"}, true}, {{"--time-limit"}, true}, {{"--json"}, false}},
    .needsImage = false,
    .run = catalog,
    .usageLine = "brindle catalog [-d FILE] [--db FILE] [-j N] [--time-limit SECS] [--json] "
                 "PATH...\n"
                 "       brindle catalog [--db FILE] [--json] find PATTERN | dups | unknown | stats",
    .order = 102,
    .help = kCatalogHelp}};

}  // namespace

}  // namespace brindle::cli
