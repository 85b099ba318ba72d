// get, put, rm and cat: one file or many, in any user area.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "builtin.h"
#include "files.h"
#include "operations/operations.h"
#include "progress.h"

namespace brindle::cli {

namespace {

// A trailing slash is enough, so a folder that does not exist yet can be named as out/. The empty
// check must come first, because back() on an empty string is undefined. With the error code,
// is_directory answers false for a path it cannot examine instead of throwing.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return (!path.empty() && path.back() == '/') || std::filesystem::is_directory(path, ec);
}

// Shared by get and cat, so a flag has the same effect in both. An option with two spellings is
// looked up by the first one in its list, as -n is for --no-clobber.
CopyOutOptions copyOutOptions(const Arguments& args) {
    CopyOutOptions options;
    options.text = args.has("--text");
    options.noClobber = args.has("-n");
    options.userDirs = args.has("--user-dirs");
    options.preserve = args.has("-p");
    options.exact = args.has("--exact");
    options.sync = args.has("--sync");
    return options;
}

// A name without wildcards still counts as a pattern when it covers every user area, since one
// file may exist in several of them.
bool isPattern(const CpmName& name) { return hasWildcard(name.name) || name.anyUser(); }

// The patterns to try in every user area for the hint below: only those whose area came by
// default count, since a prefix or -u chose the area on purpose.
std::vector<std::string> defaultAreaPatterns(const Context& c, const std::vector<std::string>& given,
                                             const std::vector<CpmName>& names) {
    std::vector<std::string> everywhere;
    if (c.args.has("-u")) return everywhere;
    // Entry i of names is the parsed form of given[i], so the two lists must stay parallel. The
    // original text is needed because a prefix is visible only there: *.asm qualifies, while
    // 0:*.asm and plain pip.com do not. Only the bare name is kept, so that the search covers all
    // areas.
    for (std::size_t i = 0; i < names.size() && i < given.size(); ++i)
        if (hasWildcard(names[i].name) && !names[i].anyUser() && given[i].find(':') == std::string::npos)
            everywhere.push_back(names[i].name);
    return everywhere;
}

// Files in other user areas that the patterns would have matched there (of `matched`, what
// those patterns match in every area): said on standard error, as ls says what the default
// pattern hides, since user area 0 is only the default.
void sayOtherAreas(const std::vector<std::string>& matched, const std::vector<CpmName>& names,
                   const std::string& leftUndone) {
    std::vector<std::string> left;
    for (const std::string& listed : matched) {
        // A listed name starts with its user digits, as in 00pip.com; anything shorter than three
        // characters or without a leading digit is not a file and is passed over.
        if (listed.size() < 3 || listed[0] < '0' || listed[0] > '9') continue;
        // A file is taken when one of the names covers it in its own area. Given *.asm in area 0
        // together with 3:*.asm, the file 03a.asm is taken but 05a.asm is left.
        bool taken = std::any_of(names.begin(), names.end(), [&](const CpmName& n) {
            return n.user == userOf(listed) && matchUserPattern(listed, n.pattern());
        });
        // Overlapping patterns can list a file twice; the search keeps it from being counted twice
        // in the message.
        if (!taken && std::find(left.begin(), left.end(), listed) == left.end()) left.push_back(listed);
    }
    if (left.empty()) return;
    std::cerr << left.size() << (left.size() == 1 ? " file" : " files") << " in other user areas " << leftUndone
              << "; use -u all\n";
}

// Reads the image a second time, after the command has done its work, and returns early when no
// pattern qualifies to spare that reading. A listing that fails only drops the hint; the command's
// own result stands.
void hintOtherAreas(const Context& c, const std::vector<std::string>& given, const std::vector<CpmName>& names,
                    const std::string& leftUndone) {
    std::vector<std::string> everywhere = defaultAreaPatterns(c, given, names);
    if (everywhere.empty()) return;
    auto listing = listNames(c.ops, c.args.positional[0], c.args.value("-f"), everywhere, "");
    if (listing) sayOtherAreas(listing->names, names, leftUndone);
}

// The files a pattern (or a name in every user area) stands for, by their listed names;
// a plain name stands for itself.
Result<std::vector<std::string>> expandNames(const Context& c, const std::vector<CpmName>& names,
                                             std::vector<FileProblem>& problems) {
    std::vector<std::string> files;
    for (const CpmName& name : names) {
        // A plain name is added without checking that it exists; a missing file shows up later,
        // when the caller tries to read it.
        if (!isPattern(name)) {
            files.push_back(name.qualified());
            continue;
        }
        // Each pattern gets a listing of its own, so one that matches nothing can be reported by
        // name. A file matched by two patterns therefore appears twice in the result. A listing
        // that fails ends the expansion, unlike a pattern without matches, which only adds a
        // problem.
        auto listing = listNames(c.ops, c.args.positional[0], c.args.value("-f"), {name.pattern()}, "");
        if (!listing) return listing.status();
        std::size_t before = files.size();
        for (const std::string& listed : listing->names)
            if (listed.size() > 2 && listed[0] >= '0' && listed[0] <= '9') files.push_back(listed);
        if (files.size() == before)
            problems.push_back({name.shown(), Status::failure(ErrorKind::NotFound, kNoFileMatches)});
    }
    return files;
}

// Each name written to standard output, one after the other; a pattern stands for every
// file it matches, in directory order.
int catNames(const Context& c, const std::vector<std::string>& given) {
    // An empty result means the user option could not be used, which is a usage error; it has to
    // be checked before *user is read below.
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    auto names = parseNames(given, *user);
    if (!names) return kFailure;
    std::vector<FileProblem> problems;
    auto files = expandNames(c, *names, problems);
    if (!files) return c.report(files.status());
    // One plain name is reported under the text the user typed; several names or a pattern need a
    // label for each file. The size test comes first and guards front().
    const bool single = given.size() == 1 && !isPattern(names->front());
    for (const std::string& file : *files) {
        Status s = catFile(c.ops, c.args.positional[0], c.args.value("-f"), file, stdout, copyOutOptions(c.args));
        // An unknown format concerns the whole image, so the loop stops here instead of repeating
        // the same failure for each file. Other failures are collected and the remaining files are
        // still written.
        if (s.kind() == ErrorKind::UnknownFormat) return c.report(s);
        if (!s) problems.push_back({single ? std::string() : std::to_string(userOf(file)) + ":" + shownName(file), s});
    }
    hintOtherAreas(c, given, *names, "not shown");
    if (single && !problems.empty()) return reportFor(c, given.front(), problems.front().status);
    return reportProblems(problems);
}

int catCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    // Besides the message, this ensures that at least one name follows the image, which catNames
    // relies on when it takes the first one.
    if (p.size() < 2) return c.usageError("NAME is missing: which files to write");
    return catNames(c, {p.begin() + 1, p.end()});
}

}  // namespace

std::vector<KnownOption> getOptions() {
    return {kUserOption,
            kAllUsersOption,
            {{"--text"}, false},
            {{"-n", "--no-clobber"}, false},
            {{"--user-dirs"}, false},
            {{"-p", "--preserve"}, false},
            {{"--exact"}, false},
            {{"--sync"}, false}};
}

// There are three destinations, tried in this order: standard output, a single host file, then a
// folder. Only the folder copy can take several names or a pattern.
int getFiles(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    // Two checks, so that the message can say which argument is missing; the second may use p[1]
    // because the first has passed.
    if (p.size() < 2) return c.usageError("NAME is missing: which files to copy");
    if (p.size() < 3) return c.usageError("the destination is missing: a host file, a folder or - after " + p[1]);
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    const std::string& dest = p.back();
    // Drops the image in front and the destination at the end: disk.img a.com b.com out/ leaves
    // a.com and b.com.
    std::vector<std::string> given(p.begin() + 1, p.end() - 1);
    if (dest == "-") return catNames(c, given);
    auto names = parseNames(given, *user);
    if (!names) return kFailure;
    const CopyOutOptions options = copyOutOptions(c.args);
    if (!isFolder(dest)) {
        // A pattern is refused even if it would match just one file, so whether the command is
        // accepted depends on its arguments and not on what the disk holds.
        if (names->size() != 1 || isPattern(names->front()))
            return fail("not a folder: " + dest + " (many files go into a folder: end it with /)");
        Status got = getFileTo(c.ops, p[0], c.args.value("-f"), names->front().qualified(), dest, options);
        return reportFor(c, failedOnTheHost(got) ? dest : given.front(), got);
    }
    Progress progress("get");
    // The hint of files left in other areas is read in the copy's own session.
    OtherAreas others{defaultAreaPatterns(c, given, *names), {}};
    // The call fills others.names while the image is open, so no second listing is needed as in
    // hintOtherAreas. Its result has two levels: a failed status means the copy as a whole failed,
    // while the list inside holds the problems of single files.
    auto problems = getFilesInto(
        c.ops, p[0], c.args.value("-f"), *names, dest, options,
        [&](std::size_t done, std::size_t total) { progress.update(done, total); }, &others);
    if (!problems) return c.report(problems.status());
    if (!others.patterns.empty()) sayOtherAreas(others.names, *names, "not copied");
    return reportProblems(*problems);
}

std::vector<KnownOption> putOptions() { return {kUserOption, {{"--text"}, false}, {{"-p", "--preserve"}, false}}; }

namespace {

// A host file other than the image itself.
bool isOtherHostFile(const std::string& path, const std::string& image) {
    // Naming the image again as the last argument does not count as a second host file. If the two
    // paths cannot be compared, equivalent answers false, so an existing path is then treated as
    // another host file.
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !std::filesystem::equivalent(path, image, ec);
}

}  // namespace

// Works in two ways: a single host file stored under a given name, or one or more host files
// stored under their own last components. Three arguments select the first way unless the last is
// a user area or another host file.
int putFiles(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("FILE is missing: which host files to copy in");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    // The -u option also accepts all, which suits reading and deleting but gives no single place
    // to store a file.
    if (*user == kAnyUser) return c.usageError("a file goes into one user area: -u N or a last argument such as 3:");
    CopyInOptions text;
    text.text = c.args.has("--text");
    text.preserve = c.args.has("-p");
    // Two host files are two files: a last argument that exists on the host is never taken
    // as the CP/M name, so a.asm is not stored under b.asm's name.
    if (p.size() == 3 && !isUserOnly(p[2]) && !isOtherHostFile(p[2], p[0])) {
        // With no b.asm on the host, put disk.img a.asm b.asm arrives here and stores a.asm as
        // b.asm. A name covering every user area is refused for the same reason as -u all.
        auto name = parseCpmName(p[2], *user);
        if (!name || name->anyUser()) {
            std::cerr << printableName(p[2]) << ": " << msg::kIllegalName
                      << " (several files: put IMAGE FILE... [USER:])\n";
            return kFailure;
        }
        Status put = putFileAs(c.ops, p[0], c.args.value("-f"), p[1], name->qualified(), text);
        if (put) sayStoredName(p[2]);
        // The name in the message follows the side that failed: the host file for a host error,
        // the CP/M name otherwise.
        return put ? kSuccess : reportFor(c, failedOnTheHost(put) ? p[1] : p[2], put);
    }
    std::vector<std::string> hosts(p.begin() + 1, p.end());
    // The size test keeps a lone argument as the host file to copy, even if it looks like a user
    // area.
    if (hosts.size() > 1 && isUserOnly(hosts.back())) {
        // Replaces the area from -u. The conversion stops at the colon, so 3: gives 3; it would
        // throw without leading digits, so it depends on the isUserOnly test above.
        user = std::stoi(hosts.back());
        hosts.pop_back();
    }
    // Names the name rules refuse are problems of their own; the rest go in in one session.
    std::vector<std::size_t> given;  // for each request, its place among the hosts
    std::vector<PutRequest> requests;
    std::vector<std::pair<std::size_t, FileProblem>> problems;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        auto name = parseCpmName(lastComponent(hosts[i]), *user);
        // With one host file, a refused name ends the command here. The code after the copy relies
        // on this when it reads the first outcome.
        if (!name && hosts.size() == 1) return reportFor(c, hosts[i], name.status());
        if (!name) problems.push_back({i, {hosts[i], name.status()}});
        else {
            requests.push_back({hosts[i], name->qualified()});
            given.push_back(i);
        }
    }
    Progress progress("put");
    // Refused names count as done from the start, so the progress can reach the total: with three
    // hosts and one refused, the copies report 2 and 3 of 3.
    std::size_t done = problems.size();
    // The callback's index counts requests, not hosts. If the second of three hosts was refused,
    // given holds 0 and 2, so request 1 belongs to hosts[2].
    auto outcomes = putFilesAs(c.ops, p[0], c.args.value("-f"), requests, text, [&](std::size_t i, const Status& put) {
        const std::string& host = hosts[given[i]];
        if (put) sayStoredName(lastComponent(host));
        else problems.push_back({given[i], {host, put}});
        progress.update(++done, hosts.size());
    });
    if (!outcomes) return c.report(outcomes.status());
    // A single host here had an acceptable name, so there is exactly one request and one outcome.
    // The callback may have put the same failure in problems, but returning now keeps it from
    // being reported twice.
    if (hosts.size() == 1) return reportFor(c, hosts.front(), outcomes->front());
    // Each problem in the order of the files given.
    std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Refused names were collected before the copy and failures during it, so the list had to be
    // sorted by place; the place is dropped now because reportProblems takes only the problems.
    std::vector<FileProblem> inOrder;
    for (auto& [place, problem] : problems) inOrder.push_back(std::move(problem));
    return reportProblems(inOrder);
}

std::vector<KnownOption> removeOptions() { return {kUserOption, kAllUsersOption}; }

int removeFiles(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("NAME is missing: which files to delete");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    auto names = parseNames({p.begin() + 1, p.end()}, *user);
    if (!names) return kFailure;
    auto outcomes = removeFilesNamed(c.ops, p[0], c.args.value("-f"), *names);
    if (!outcomes) return c.report(outcomes.status());
    // One name is reported as the result of the whole command, and the hint follows only if the
    // deletion succeeded. With several names the hint comes regardless of failures.
    if (names->size() == 1) {
        int status = reportFor(c, names->front().shown(), outcomes->front());
        if (status == kSuccess) hintOtherAreas(c, {p.begin() + 1, p.end()}, *names, "not deleted");
        return status;
    }
    // Each name is its own step: a name that matches nothing leaves the others done.
    std::vector<FileProblem> problems;
    // Outcomes are in the order of the names, and p[0] is the image, so outcome i belongs to p[i +
    // 1].
    for (std::size_t i = 0; i < names->size(); ++i)
        if (!(*outcomes)[i]) problems.push_back({p[i + 1], (*outcomes)[i]});
    hintOtherAreas(c, {p.begin() + 1, p.end()}, *names, "not deleted");
    return reportProblems(problems);
}

// Nothing ties this text to the code: a new option for get also needs an entry in getOptions and,
// if it changes the copy, a line in copyOutOptions.
const char* const kGetHelp =
    "Copy files out of an image. With one NAME and a HOSTPATH that is not a folder, the file\n"
    "goes to HOSTPATH (replaced when it exists, as cp does). When DEST is a folder or ends\n"
    "in /, every file the names and patterns match goes into it; a name that matches\n"
    "nothing is reported after the rest was done. DEST - writes to standard output.\n"
    "\n"
    "  -u N              user area N for names without a prefix (default 0); 3:pip.com\n"
    "                    names user area 3\n"
    "  --text            CR LF becomes LF, and the file ends at the first ^Z\n"
    "  -n, --no-clobber  refuse to replace an existing host file\n"
    "  --user-dirs       many files: one sub-folder per user area, 00/, 03/\n"
    "  -p, --preserve    the host file takes the modification time the disk keeps\n"
    "  --exact           cut a file at its byte count where the disk keeps one (CP/M 3),\n"
    "                    else give whole records\n"
    "  --sync            make the host files durable before the command ends (without it,\n"
    "                    as with cp, each is written whole before it takes its name)\n"
    "\n"
    "Usage: brindle get [-d FILE] [-f FORMAT] [OPTION]... IMAGE PATTERN... DEST\n"
    "Example: brindle get -f ibm-3740 disk.img '*.*' backup/\n";

const char* const kPutHelp =
    "Copy host files into an image. One HOSTPATH goes in as NAME (default: its last\n"
    "component); several go in under their own names, into the user area of a last\n"
    "argument such as 3: (default 0, or -u N). An existing CP/M file is never replaced.\n"
    "When the name stored differs from the one given (a name part longer than eight\n"
    "characters is cut, its extension dropped), a line on standard error says what was\n"
    "stored: \"abcdefghij.c stored as ABCDEFGH\".\n"
    "\n"
    "  -u N              user area N for names without a prefix\n"
    "  --text            LF becomes CR LF, and the last record is filled with ^Z\n"
    "  -p, --preserve    the file's stamps take the host file's modification time, where\n"
    "                    the disk keeps stamps\n"
    "\n"
    "Usage: brindle put [-d FILE] [-f FORMAT] [OPTION]... IMAGE FILE... [USER:]\n"
    "Example: brindle put -f ibm-3740 disk.img *.asm 3:\n";

const char* const kRemoveHelp =
    "Delete files from an image: each NAME or pattern is its own step; one that matches\n"
    "nothing is reported after the others were deleted.\n"
    "\n"
    "  -u N              user area N for names without a prefix (default 0)\n"
    "\n"
    "Usage: brindle rm [-d FILE] [-f FORMAT] [-u N] IMAGE PATTERN...\n"
    "Example: brindle rm -f ibm-3740 disk.img 3:*.bak\n";

namespace {

// Accepts fewer options than get, since -n, --user-dirs, -p and --sync concern host files and cat
// creates none.
const RegisterCommand catCommandReg{
    Command{.name = "cat",
            .options = {kUserOption, kAllUsersOption, {{"--text"}, false}, {{"--exact"}, false}},
            .needsImage = true,
            .run = catCommand,
            .usageLine = "brindle cat [-d FILE] [-f FORMAT] [-u N] [--text] [--exact] IMAGE NAME...",
            .order = 20,
            .help = "Write files of an image to standard output, one after the other (get IMAGE NAME -\n"
                    "does the same).\n"
                    "\n"
                    "  -u N              user area N for names without a prefix (default 0)\n"
                    "  --text            CR LF becomes LF, and each file ends at its first ^Z\n"
                    "\n"
                    "Example: brindle cat --text -f ibm-3740 disk.img readme.txt\n"}};

}  // namespace

}  // namespace brindle::cli
