// Replays fuzz inputs through a target's LLVMFuzzerTestOneInput without libFuzzer, so that
// any compiler (and the sanitizer build) runs the kept regressions as ordinary tests.
//
//   replay_TARGET PATH...   each PATH a file, or a folder whose files are all replayed
//
// An input that breaks an invariant aborts the process, as under libFuzzer; the name of the
// input is printed before it runs, so the last name printed is the one that failed. A path
// that is missing or unreadable is a failure too: a replay that read nothing proves nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files a path names: the path itself, or the regular files of its folder in name order.
bool collectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        inputs.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "replay: %s: no such file or folder\n", path.c_str());
        return false;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return true;
}

// Runs one input from a buffer of exactly its size, so that a read past its end is caught
// by the sanitizers as it is under libFuzzer.
bool replay(const fs::path& path) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[error ? 0 : size]);
    if (error || !in.read(reinterpret_cast<char*>(data.get()), std::streamsize(size))) {
        std::fprintf(stderr, "replay: %s: can not read\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "replay: %s (%ju bytes)\n", path.c_str(), size);
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(data.get(), std::size_t(size));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = collectInputs(argv[i], inputs) && ok;
    for (const fs::path& input : inputs) ok = replay(input) && ok;
    std::fprintf(stderr, "replay: %zu input(s) replayed\n", inputs.size());
    return ok ? 0 : 1;
}
