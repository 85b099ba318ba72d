#include "command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "operations/definitions.h"
#include "operations/format_detection.h"
#include "operations/operations.h"

namespace brindle::cli {

namespace {

std::string workingFolder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return workingFolder();
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A definitions file in a folder; none when the folder is not known.
std::string diskdefsIn(const std::string& folder) {
    return folder.empty() ? std::string() : joinPath(folder, "diskdefs");
}

}  // namespace

void Context::useDefinitionsFor(const std::string& image) const {
    ops.paths.startDiskdefsPath = diskdefsIn(workingFolder());
    ops.paths.imageDiskdefsPath = args.has("-d") ? args.value("-d") : diskdefsIn(folderOf(image));
    ops.paths.imageDiskdefsRequired = args.has("-d");
    ops.waitForLock = args.has("--wait");
    ops.writeShortImage = args.has("--force");
    ops.forceWrite = args.has("--force");
    if (args.has("-T")) ops.useOpener(std::make_shared<const ImageOpener>(args.value("-T")));
}

Result<std::string> detectedFormat(const ImageOperations& ops, const std::string& image) {
    auto detection = detectFormat(ops, image);
    if (!detection) return detection.status();
    return chooseDetectedFormat(*detection, image);
}

std::string lowerCase(std::string text) {
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

namespace {

// Whether b is a with one letter changed, added or dropped.
bool oneEditApart(const std::string& a, const std::string& b) {
    if (a.size() > b.size()) return oneEditApart(b, a);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (a.size() == b.size()) return a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0;
    return a.compare(i, std::string::npos, b, i + 1, std::string::npos) == 0;
}

std::vector<std::string> formatNames(const ImageOperations& ops) {
    std::vector<std::string> names;
    if (auto entries = listDefinitions(ops))
        for (const DefinitionEntry& e : *entries) names.push_back(e.name);
    return names;
}

// The names the given one could have meant: those that begin with it, or one letter away.
std::vector<std::string> formatsLike(const ImageOperations& ops, const std::string& given) {
    const std::string wanted = lowerCase(given);
    std::vector<std::string> like;
    for (const std::string& name : formatNames(ops)) {
        const std::string lower = lowerCase(name);
        bool close = lower.rfind(wanted, 0) == 0 || oneEditApart(lower, wanted);
        if (close && std::find(like.begin(), like.end(), name) == like.end()) like.push_back(name);
    }
    if (like.size() > 5) like.resize(5);
    return like;
}

}  // namespace

std::optional<std::string> formatMeant(const ImageOperations& ops, const std::string& given) {
    std::optional<std::string> meant;
    for (const std::string& name : formatNames(ops)) {
        if (lowerCase(name) != lowerCase(given)) continue;
        if (meant && *meant != name) return std::nullopt;  // two fit: the person must say which
        meant = name;
    }
    return meant;
}

int Context::report(const Status& status) const {
    if (status) return kSuccess;
    if (status.kind() == ErrorKind::UnknownFormat && args.has("-f")) {
        std::cerr << status.text() << "\n";
        std::string text = "no format is named '" + args.value("-f") + "'";
        std::vector<std::string> like = formatsLike(ops, args.value("-f"));
        for (std::size_t i = 0; i < like.size(); ++i) text += (i == 0 ? " (did you mean " : ", ") + like[i];
        if (!like.empty()) text += "?)";
        return fail(text + "; `brindle formats` lists them");
    }
    // Whatever failed, an image that is not there is the first thing to say, by its name.
    std::error_code ec;
    if (readsImage && !args.positional.empty() && !std::filesystem::exists(args.positional.front(), ec) &&
        status.subject() != args.positional.front())
        return fail(args.positional.front() + ": " + failureText(status));
    return brindle::cli::report(status);
}

int Context::usageError(const std::string& reason) const { return cli::usageError(args.command, reason); }

std::string usageOf(const std::string& command) {
    const std::string shown = "brindle " + command;
    std::string lines;
    std::size_t start = 0;
    const std::string text = usageText();
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::size_t at = line.find("brindle ");
        if (at == std::string::npos) continue;
        std::string form = line.substr(at);
        if (form == shown || form.rfind(shown + " ", 0) == 0)
            lines += (lines.empty() ? "usage: " : "       ") + form + "\n";
    }
    return lines;
}

int usageError(const std::string& command, const std::string& reason) {
    std::cerr << "brindle " << command << ": " << reason << "\n" << usageOf(command);
    return kUsage;
}

namespace {

// The copy routines' words for a file of the host, as this program says them.
std::string ownWords(const std::string& text) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {msg::kCannotCreateHost, "can not create host file"}, {msg::kCannotWriteHost, "can not write host file"},
        {msg::kCannotCloseHost, "can not close host file"},   {msg::kCannotOpenHost, "can not open host file"},
        {msg::kCannotReadHost, "can not read host file"},
    };
    for (const auto& [theirs, ours] : words)
        if (text == theirs) return std::string(ours);
    return text;
}

// The copy routines' diagnostic lines say again what the failure they return says.
bool repeatsTheFailure(const std::string& line) {
    return line.rfind("imgcopy: ", 0) == 0 || line.rfind("unixToCpm: ", 0) == 0;
}

}  // namespace

std::string failureText(const Status& status) {
    std::string text = ownWords(status.text());
    const std::string& cause = status.cause();
    if (!cause.empty() && text.find(cause) == std::string::npos) text += ": " + cause;
    return text;
}

void showDiagnosticsOwnWay() {
    setDiagnosticSink([](const std::string& line) {
        if (!repeatsTheFailure(line)) std::cerr << line << std::flush;
    });
}

int fail(const std::string& text) {
    std::cerr << text << "\n";
    return kFailure;
}

void useWorkingFolderDefinitions(ImageOperations& ops) { ops.paths.startDiskdefsPath = diskdefsIn(workingFolder()); }

const std::vector<KnownOption>& imageOptions() {
    static const std::vector<KnownOption> accepted = {
        {{"-d"}, true},
        {{"-f"}, true},
        {{"--wait"}, false},   // wait for another program's lock on the image
        {{"--force"}, false},  // write anyway: to a short image or one unlike its format
        {{"-T", "--container"}, true},
    };
    return accepted;
}

namespace {

std::vector<Command>& registered() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

RegisterCommand::RegisterCommand(Command command) { registered().push_back(std::move(command)); }

std::vector<Command> registeredCommands() {
    std::vector<Command> sorted = registered();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Command& a, const Command& b) { return a.order < b.order; });
    return sorted;
}

std::string registeredUsage() {
    std::string lines;
    for (const Command& command : registeredCommands())
        if (!command.usageLine.empty()) lines += "       " + command.usageLine + "\n";
    return lines;
}

Status outputFailure(int error) {
    return Status::failure("can not write standard output: " + systemText(error != 0 ? error : EIO));
}

int finishOutput(int status) {
    // A listing cut short (a full disk, a closed pipe, a file size limit) is a failure too.
    // A write that failed earlier (a text longer than the buffer is written as it goes)
    // left its reason in errno; a failing flush now gives its own.
    int earlier = errno;
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
    int error = errno != 0 ? errno : earlier;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed || status != kSuccess) return status;  // a failure already has its text
    return report(outputFailure(error));
}

int report(const Status& status) {
    if (status) return kSuccess;
    std::cerr << failureText(status) << "\n";
    return kFailure;
}

int printNames(const std::vector<std::string>& names) {
    // One write for the whole listing: a directory of thousands of names is one system call.
    std::string out;
    out.reserve(names.size() * 16);
    for (const std::string& name : names) {
        out += printableName(name);
        out += '\n';
    }
    errno = 0;
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        return report(outputFailure(errno));
    return kSuccess;
}

}  // namespace brindle::cli
