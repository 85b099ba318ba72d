// What the file commands share: the default user area, names as given, the line that says
// what name was stored, and the report of a many-file command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "operations/filecmds.h"
#include "operations/operations.h"

namespace brindle::cli {

// The -u option that names take: "-u N" for names without a prefix.
inline const KnownOption kUserOption{{"-u", "--user"}, true};

// The user area of -u (0 without it), kAnyUser for "-u all" and --all-users; none when it
// is neither a number 0..31 nor all.
std::optional<int> defaultUser(const Arguments& args);
// What is wrong with the -u value defaultUser refused.
std::string userReason(const Arguments& args);
// --all-users, which every command that takes a pattern accepts beside -u all.
inline const KnownOption kAllUsersOption{{"--all-users"}, false};

// Whether an argument names a user area alone: "3:", "12:".
bool isUserOnly(const std::string& arg);

// The names given, each in its user area; none after an illegal one (its text written).
std::optional<std::vector<CpmName>> parseNames(const std::vector<std::string>& given, int user);

// "abcdefghij.c stored as ABCDEFGH" on standard error when the directory keeps another name.
void sayStoredName(const std::string& given);

// Each problem as "NAME: text" on standard error, in order; 0 when there are none, else 1.
int reportProblems(const std::vector<FileProblem>& problems);

// A one-file command's result: 0, or its failure on standard error and 1. A failure of the
// file itself names the file as given ("0:gone.txt: no file matches"); one of the image
// names the image already.
int reportFor(const Context& c, const std::string& given, const Status& status);
// Whether a copy failed on the host's side of it (opening, reading, creating or writing a
// host file), so that the host path is the name to give.
bool failedOnTheHost(const Status& status);

// The host path's last component.
std::string lastComponent(const std::string& path);

}  // namespace brindle::cli
