// Copying one CP/M file of a mounted drive to a host file, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "operations.h"
#include "textmode.h"

namespace brindle {

// The CP/M file cpmName (with its user digits) copied out to hostPath, through the filter
// where one is given (text mode).
Status cpmToHost(FileNode& root, const std::string& cpmName, const std::string& hostPath,
                 ChunkFilter* filter = nullptr);

// Host files written whole and renamed into place but not yet flushed to the disk, as
// cp and tar leave them: made durable together when asked, each file and then each of
// their folders once.
class PendingHostFiles {
public:
    void add(const std::string& path) { paths_.push_back(path); }
    // fsync of every file, then of every folder they are in; the first failure's text.
    Status flush();

private:
    std::vector<std::string> paths_;
};

// The piece a copy out moves per call: a 4 KB file still costs one read and one write, and
// an 8 MB one 32 of each instead of 128 (system calls cost more than the copying here),
// for 192 KB more memory than the 64 KB the other copies use.
inline constexpr std::size_t kCopyOutChunk = std::size_t(1) << 18;

// What the caller knows of the host path before the copy: nothing yet, or that one look
// (lstat) has just found nothing there, which spares the copy its own looks.
enum class HostPathSeen { Unknown, Absent };

// The open file `node` (named cpmName in diagnostics) copied to hostPath through a buffer
// of the caller's (of at least kCopyOutChunk bytes; its bytes need not be cleared). Without
// `pending` the host file is flushed before and after its rename, as cpmToHost does; with
// it the file is put in place unflushed and noted there.
Status copyNodeToHost(FileNode& node, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter,
                      std::uint8_t* buffer, PendingHostFiles* pending, HostPathSeen seen = HostPathSeen::Unknown);

}  // namespace brindle
