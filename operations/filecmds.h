// The file commands over names in any user area: copying out (one file, to a stream, or
// many into a folder), copying in, deleting, renaming and changing attributes. Each call
// is one session; a file the name rules cannot name is reached by its listed form.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "brindle/base/clock.h"
#include "reach.h"

namespace brindle {

struct CopyOutOptions {
    bool text = false;       // CR LF to LF, ending at the first ^Z
    bool noClobber = false;  // an existing host file is refused, not replaced
    bool userDirs = false;   // many files: one folder per user area, "03/"
    bool preserve = false;   // the host file takes the modification time the disk keeps
    // The file is cut at its byte count only where the format keeps one (CP/M 3, ISX);
    // elsewhere it comes out in whole records, whatever its last entry's byte 13 holds.
    bool exact = false;
    // Host files are written whole under a private name and renamed into place, as cp
    // leaves them to the system to write out; sync makes them durable before the command
    // ends, every file and then every folder they went into flushed once.
    bool sync = false;
};

// "not replaced: PATH exists", the refusal of noClobber.
std::string existsText(const std::string& hostPath);

// The one file `name` (qualified: "03pip.com") copied to hostPath.
Status getFileTo(const ImageOperations& ops, const std::string& image, const std::string& format,
                 const std::string& name, const std::string& hostPath, const CopyOutOptions& options);

// The file written to a stream (standard output for cat and `get ... -`); of the options
// only text and exact count.
Status catFile(const ImageOperations& ops, const std::string& image, const std::string& format, const std::string& name,
               std::FILE* out, const CopyOutOptions& options);

// One problem of a many-file command: the name as the user gave it (or the file's "3:pip.com")
// and what went wrong.
struct FileProblem {
    std::string name;
    Status status;
};

// Called after each file of a many-file command: files done so far and of how many.
using ProgressCall = std::function<void(std::size_t done, std::size_t total)>;

// Patterns to match in every user area while the image is open anyway, and the names they
// match, as listNames gives them: what a many-file command says it left in other areas.
struct OtherAreas {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
};

// Every file the names and patterns match, copied into folder (made when missing), in one
// reading session: the problems of single files and names, or the failure of the session.
// A name that matches nothing is "no file matches"; the rest is done. `others`, where
// given, has its names filled in the same session.
Result<std::vector<FileProblem>> getFilesInto(const ImageOperations& ops, const std::string& image,
                                              const std::string& format, const std::vector<CpmName>& names,
                                              const std::string& folder, const CopyOutOptions& options,
                                              const ProgressCall& progress = {}, OtherAreas* others = nullptr);
inline constexpr const char* kNoFileMatches = "no file matches";
// A disk without CP/M 3 stamps or a DateStamper file has nowhere to keep a file's times.
inline constexpr const char* kKeepsNoTimes = "the disk keeps no time stamps for the file";

struct CopyInOptions {
    bool text = false;      // LF to CR LF, the last record filled with ^Z
    bool preserve = false;  // the file's stamps take the host file's modification time
};

// hostPath copied in as `name` (qualified).
Status putFileAs(const ImageOperations& ops, const std::string& image, const std::string& format,
                 const std::string& hostPath, const std::string& name, const CopyInOptions& options);

// One host file to copy in, and the name it gets (qualified).
struct PutRequest {
    std::string hostPath;
    std::string name;
};

// Every host file copied in, in one writing session (one lock, one mount, one weighing)
// whose directory is written back once, at its end. Each file is its own step: one that
// fails is undone in memory before the next, so the image ends as the other steps made
// it. `step` hears each file's outcome as soon as it is known. The outcome of each file in
// order, or the failure of the session (then nothing of the command reached the image).
using StepCall = std::function<void(std::size_t index, const Status& outcome)>;
Result<std::vector<Status>> putFilesAs(const ImageOperations& ops, const std::string& image, const std::string& format,
                                       const std::vector<PutRequest>& files, const CopyInOptions& options,
                                       const StepCall& step = {});

// The files a name or pattern stands for get `time` as their access and modification
// time, where the disk keeps stamps.
Status touchFiles(const ImageOperations& ops, const std::string& image, const std::string& format, const CpmName& name,
                  HostTime time);

// The files a name or pattern stands for deleted, in one session.
Status removeFiles(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const CpmName& name);

// The files each name or pattern stands for deleted, all in one session: each name is its
// own step, and one that stands for no file (or only for files an earlier name deleted)
// is "No such file" while the others are done. The outcome of each name in order, or the
// failure of the session.
Result<std::vector<Status>> removeFilesNamed(const ImageOperations& ops, const std::string& image,
                                             const std::string& format, const std::vector<CpmName>& names);

// `from` renamed to `to` (both qualified; the user areas may differ).
Status renameFileNamed(const ImageOperations& ops, const std::string& image, const std::string& format,
                       const std::string& from, const std::string& to);

// The attributes of the files a name or pattern stands for: bits in `set` set, bits in
// `clear` cleared. The attributes after the change, per listed name.
struct FileAttributes {
    std::string listed;
    unsigned attributes = 0;
};
Result<std::vector<FileAttributes>> changeAttributes(const ImageOperations& ops, const std::string& image,
                                                     const std::string& format, const CpmName& name, unsigned set,
                                                     unsigned clear);

// A CP/M 3 password mode to give the files: the password flags of `mode` (none: no
// protection, and the password entry goes), and the file's password, which a file that
// has a password entry must be given and one without gets. The password is never shown
// and reaches the disk only in the encoded form CP/M 3 keeps.
struct ProtectionChange {
    unsigned mode = 0;  // AttrPasswordRead, AttrPasswordWrite, AttrPasswordDelete, or 0
    std::string password;
};
// The same, with a password mode set too; all in one session, nothing written when any
// file refuses (a wrong password, no stamp slot to keep the mode in).
Result<std::vector<FileAttributes>> changeAttributes(const ImageOperations& ops, const std::string& image,
                                                     const std::string& format, const CpmName& name, unsigned set,
                                                     unsigned clear, const ProtectionChange& protection);

// The password mode as CP/M 3's DIR [FULL] shows it: "Read", "Write" or "Delete" (the
// strongest protection the flags hold), or empty for none.
std::string passwordModeText(unsigned attributes);

// The names matching the patterns as listImageFiles gives them, and how many files the
// pattern `hidden` leaves out for want of an extension (none counted when it is empty).
struct NameListing {
    std::vector<std::string> names;
    int withoutExtension = 0;
};
Result<NameListing> listNames(const ImageOperations& ops, const std::string& image, const std::string& format,
                              const std::vector<std::string>& patterns, const std::string& everything);

// Files in the image (pseudo-entries and nameless entries not counted); a failure where it
// does not mount under the format.
Result<int> countFiles(const ImageOperations& ops, const std::string& image, const std::string& format);

}  // namespace brindle
