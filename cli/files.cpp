/*
 * Turns the user area and name arguments of the file commands into parsed names, and turns
 * failures into text and an exit status. A command calls defaultUser first, asks userReason for
 * the words if that gives none, and hands the area to parseNames. After the work, reportFor
 * handles a single result and reportProblems a collected list. Both put the file's name before the
 * text, but reportFor passes failures of the image or session on to Context::report.
 */
#include "files.h"

#include <algorithm>
#include <iostream>

namespace brindle::cli {

// The test for all comes first, so --all-users wins even beside a numeric -u.
std::optional<int> defaultUser(const Arguments& args) {
    if (args.has("--all-users") || args.value("-u") == "all") return kAnyUser;
    if (!args.has("-u")) return 0;
    const std::string value = args.value("-u");
    // Only one or two digits reach std::stoi, which therefore can not throw; a sign, as in -1, is
    // refused here.
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) return {};
    int user = std::stoi(value);
    if (user > 31) return {};
    return user;
}

std::string userReason(const Arguments& args) {
    return "-u takes a user area 0-31 or all, not '" + args.value("-u") + "'";
}

// The first character that is no digit must be the closing colon: in 12: it is at index 2, the
// size less one. Only the form is tested, not the range.
bool isUserOnly(const std::string& arg) {
    return (arg.size() == 2 || arg.size() == 3) && arg.back() == ':' &&
           arg.find_first_not_of("0123456789") == arg.size() - 1;
}

// Stops at the first illegal name and reports it, so callers add no text. On success the result
// matches the given list index for index, which touch relies on.
std::optional<std::vector<CpmName>> parseNames(const std::vector<std::string>& given, int user) {
    std::vector<CpmName> names;
    for (const std::string& g : given) {
        auto name = parseCpmName(g, user);
        if (!name) {
            report(name.status());
            return {};
        }
        names.push_back(*name);
    }
    return names;
}

void sayStoredName(const std::string& given) {
    std::string name = given;
    // Parsing takes off a user prefix; the 0 has no effect, as only the name is used. Text that
    // does not parse is compared as given.
    if (auto parsed = parseCpmName(given, 0)) name = parsed->name;
    std::optional<std::string> stored = storedName(name);
    if (stored && storedDiffers(name, *stored)) std::cerr << printableName(name) << " stored as " << *stored << "\n";
}

namespace {

// Whether a failure is the file's own rather than the image's or the session's.
bool concernsTheFile(const Status& status) {
    // A kind missing from this list is treated by reportFor as the image's failure and goes out
    // without the file's name.
    static constexpr ErrorKind fileKinds[] = {ErrorKind::NotFound,     ErrorKind::Exists,
                                              ErrorKind::IllegalName,  ErrorKind::PermissionDenied,
                                              ErrorKind::NotRegular,   ErrorKind::NoSuchPath,
                                              ErrorKind::CpmFile,      ErrorKind::HostFile,
                                              ErrorKind::NoTimes,      ErrorKind::NoPasswordMode,
                                              ErrorKind::WrongPassword};
    return std::find(std::begin(fileKinds), std::end(fileKinds), status.kind()) != std::end(fileKinds);
}

// A name that matches nothing is said one way, whichever routine found it.
std::string fileFailureText(const Status& status) {
    if (status.involves(ErrorKind::NotFound)) return kNoFileMatches;
    return failureText(status);
}

}  // namespace

int reportProblems(const std::vector<FileProblem>& problems) {
    for (const FileProblem& p : problems)
        std::cerr << printableName(p.name) << ": " << fileFailureText(p.status) << "\n";
    return problems.empty() ? kSuccess : kFailure;
}

bool failedOnTheHost(const Status& status) { return !status && status.kind() == ErrorKind::HostFile; }

int reportFor(const Context& c, const std::string& given, const Status& status) {
    if (status) return kSuccess;
    // A failure that names the image is the image's, however it came about.
    const bool namesImage = !c.args.positional.empty() && status.subject() == c.args.positional.front();
    // The subject is tested as well as the kind: NotFound about the image path itself must not
    // read as a pattern without matches.
    if (namesImage || !concernsTheFile(status)) return c.report(status);
    std::cerr << printableName(given) << ": " << fileFailureText(status) << "\n";
    return kFailure;
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    // disks/a.img gives a.img, and a path ending in a slash gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace brindle::cli
