// brindle check: the checker's findings, repair with a backup of the directory area, and
// putting a backup back. Exit status 0 when the image checks clean (after a repair: when
// nothing is left to mend), 1 with "N problems found" last on standard error, 2 usage.
#include <iostream>

#include "command.h"
#include "json.h"
#include "operations/image_check.h"

namespace brindle::cli {

namespace {

// Works for any item with a `kind` that findingKindName takes and a `text`, which lets findings
// and repair changes share one JSON shape. An empty list gives "[]".
template <class Item>
std::string jsonList(const std::vector<Item>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "{\"kind\": " + jsonString(findingKindName(items[i].kind)) + ", \"text\": " + jsonString(items[i].text) +
               "}";
    }
    return out + "]";
}

// The same list form for bare strings; repair uses it for the damaged names, which carry no kind.
std::string jsonNames(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + jsonString(names[i]);
    return out + "]";
}

// Every finding or change takes one line of output, and its text can hold names out of the image,
// hence printableName before it reaches the terminal.
void printLine(const std::string& text) { std::cout << printableName(text) << "\n"; }

// The last line of standard error when problems are left; the status scripts read.
int problemsFound(std::size_t count) {
    // Standard output is buffered apart from standard error; without the flush the count could
    // appear before the findings on a terminal that shows both.
    std::cout.flush();
    if (count == 0) return kSuccess;
    std::cerr << count << (count == 1 ? " problem found\n" : " problems found\n");
    return kFailure;
}

// A check that could not be made ends in c.report and prints no count. Otherwise the number of
// findings decides the status in both output forms, so --json also exits with kFailure and the
// count on standard error when there are problems.
int checkOnly(const Context& c, const std::string& image) {
    auto findings = checkImageFile(c.ops, image, c.args.value("-f"));
    if (!findings) return c.report(findings.status());
    if (c.args.has("--json")) {
        std::cout << "{\"image\": " << jsonString(image) << ", \"problems\": " << findings->size()
                  << ", \"findings\": " << jsonList(*findings) << "}\n";
    } else {
        for (const Finding& f : *findings) printLine(f.text);
        if (findings->empty()) std::cout << "no problems found\n";
    }
    return problemsFound(findings->size());
}

// The status counts only what was left alone, not what was changed: 3 changes with nothing left
// alone give kSuccess, 3 changes with 2 left alone give "2 problems found". A dry run counts the
// same way. Damaged names are listed but not counted.
int repair(const Context& c, const std::string& image) {
    RepairRequest request;
    request.dryRun = c.args.has("--dry-run");
    request.eraseUnknown = c.args.has("--erase-unknown");
    auto outcome = repairImageFile(c.ops, image, c.args.value("-f"), request);
    if (!outcome) return c.report(outcome.status());
    const RepairReport& r = outcome->report;
    if (c.args.has("--json")) {
        // An empty backupPath means no backup was written, and becomes null in the JSON so that a
        // script does not take "" for a path.
        std::cout << "{\"image\": " << jsonString(image) << ", \"dry_run\": " << (request.dryRun ? "true" : "false")
                  << ", \"changes\": " << jsonList(r.changes) << ", \"damaged\": " << jsonNames(r.damaged)
                  << ", \"left_alone\": " << jsonList(r.leftAlone)
                  << ", \"backup\": " << (outcome->backupPath.empty() ? "null" : jsonString(outcome->backupPath))
                  << "}\n";
        return problemsFound(r.leftAlone.size());
    }
    for (const RepairChange& change : r.changes) printLine(change.text);
    for (const std::string& name : r.damaged) printLine("damaged: " + name);
    for (const Finding& f : r.leftAlone) printLine("left alone: " + f.text);
    // Tested before dryRun, so a dry run that finds nothing to mend says so and does not report 0
    // changes. The backup path is printed only in the last branch, where changes were really made.
    if (r.changes.empty()) std::cout << "nothing to repair\n";
    else if (request.dryRun)
        std::cout << r.changes.size() << " changes would be made (dry run: the image is unchanged)\n";
    else
        std::cout << r.changes.size() << " changes made; the directory was saved to "
                  << printableName(outcome->backupPath) << "\n";
    return problemsFound(r.leftAlone.size());
}

int restore(const Context& c, const std::string& image) {
    const std::string backup = c.args.value("--restore");
    // The message is led by the name of the backup, since the user gave two files and the image
    // alone would not say which restore went wrong. A failure returns before the success line.
    if (Status s = restoreDirectoryBackup(c.ops, image, c.args.value("-f"), backup); !s)
        return fail(printableName(backup) + ": " + failureText(s));
    std::cout << "directory restored from " << printableName(backup) << "\n";
    return kSuccess;
}

int runCheck(const Context& c) {
    const Arguments& a = c.args;
    if (a.positional.size() != 1) return c.usageError("check takes one IMAGE");
    bool repairing = a.has("--repair");
    // Both options only shape a repair; alone they are refused, so that nobody takes a plain check
    // for a dry run. With both given, the message names --dry-run.
    if ((a.has("--dry-run") || a.has("--erase-unknown")) && !repairing)
        return c.usageError(std::string(a.has("--dry-run") ? "--dry-run" : "--erase-unknown") + " goes with --repair");
    // Together with the test above this leaves --restore alone: --dry-run without --repair has
    // already been refused, and with --repair it is refused here.
    if (a.has("--restore") && (repairing || a.has("--json")))
        return c.usageError("--restore goes alone, without --repair or --json");
    // Only one of the three modes runs. Repair and restore are reached solely by their own option;
    // everything else falls through to the check.
    if (a.has("--restore")) return restore(c, a.positional[0]);
    if (repairing) return repair(c, a.positional[0]);
    return checkOnly(c, a.positional[0]);
}

// The code also reads -f, which is not in this list: a command with needsImage true names only its
// own options here, while catalog and detect, with needsImage false, list -d themselves.
const RegisterCommand reg{
    Command{.name = "check",
            .options = {{{"--json"}, false},
                        {{"--repair"}, false},
                        {{"--dry-run"}, false},
                        {{"--erase-unknown"}, false},
                        {{"--restore"}, true}},
            .needsImage = true,
            .run = runCheck,
            .usageLine = "brindle check [-d FILE] [-f FORMAT] IMAGE [--json] [--repair [--dry-run] [--erase-unknown]] "
                         "[--restore BACKUP]",
            .order = 50,
            .help = "List every problem of an image, one per line, with the file it concerns; the image is\n"
                    "opened read-only. Exit status 0 when clean, 1 with \"N problems found\" last on standard\n"
                    "error.\n"
                    "\n"
                    "  --json            one JSON object with the findings and their kinds\n"
                    "  --repair          mend what needs no guess and say each change; the directory area is\n"
                    "                    saved to IMAGE.dir-backup-YYYYMMDD-HHMMSS before the first change\n"
                    "  --dry-run         with --repair: only say what would change\n"
                    "  --erase-unknown   with --repair: erase entries of an unknown status too\n"
                    "  --restore BACKUP  put a saved directory area back\n"
                    "\n"
                    "Example: brindle check --repair -f ibm-3740 disk.img\n"}};

}  // namespace

}  // namespace brindle::cli
