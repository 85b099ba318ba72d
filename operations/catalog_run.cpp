// The run of a catalogue: the walk, the worker processes and the one writer.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "catalog.h"
#include "catalog_sha256.h"

namespace brindle {

namespace {

using Clock = std::chrono::steady_clock;

// Sources are committed together at most this far apart, so that a run that is killed
// loses little, and the commits cost little against the reading.
constexpr auto kCommitEvery = std::chrono::milliseconds(250);

// Frames between the writer and a worker: a type byte, a length of 8 bytes, the payload.
enum Frame : char {
    kJob = 'J',        // writer: path, known sha256
    kStart = 'S',      // worker: size, sha256, kind
    kMember = 'M',     // worker: member name
    kImage = 'I',      // worker: an encoded image
    kUnchanged = 'U',  // worker: the contents are the known ones
    kEnd = 'E',        // worker: transient (0 or 1)
};

void putNumber(std::string& out, std::int64_t value) {
    for (int i = 0; i < 8; ++i) out += char(std::uint8_t(std::uint64_t(value) >> (8 * i)));
}

std::int64_t getNumber(std::string_view bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(bytes[at + std::size_t(i)])) << (8 * i);
    return std::int64_t(v);
}

void putText(std::string& out, const std::string& text) {
    putNumber(out, std::int64_t(text.size()));
    out += text;
}

// Texts of a payload, in order; false when the payload is not made of them.
bool getTexts(std::string_view payload, std::vector<std::string>& texts) {
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 8) return false;
        std::int64_t n = getNumber(payload, at);
        at += 8;
        if (n < 0 || std::uint64_t(n) > payload.size() - at) return false;
        texts.emplace_back(payload.substr(at, std::size_t(n)));
        at += std::size_t(n);
    }
    return true;
}

std::string frame(Frame type, const std::string& payload) {
    std::string out(1, char(type));
    putNumber(out, std::int64_t(payload.size()));
    return out + payload;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool readAll(int fd, char* out, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::read(fd, out, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= std::size_t(n);
    }
    return true;
}

// The worker's side: every frame it sends goes straight to the writer.
class PipeSink : public SourceSink {
public:
    explicit PipeSink(int fd) : fd_(fd) {}
    void start(std::int64_t size, const std::string& sha256, const std::string& kind) override {
        std::string p;
        putNumber(p, size);
        putText(p, sha256);
        putText(p, kind);
        send(kStart, p);
    }
    void member(const std::string& name) override {
        std::string p;
        putText(p, name);
        send(kMember, p);
    }
    void image(const CatalogImage& image) override {
        std::string p;
        encodeImage(image, p);
        send(kImage, p);
    }
    void unchanged() override { send(kUnchanged, ""); }
    void end(bool transient) {
        std::string p;
        putNumber(p, transient ? 1 : 0);
        send(kEnd, p);
    }

private:
    void send(Frame type, const std::string& payload) {
        if (!writeAll(fd_, frame(type, payload))) ::_exit(3);  // the writer is gone
    }
    int fd_;
};

[[noreturn]] void workerLoop(const ImageOperations& ops, int jobs, int results) {
    // The writer's end of a run is the worker's end too, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Told apart from the writer in a list of processes.
    ::prctl(PR_SET_NAME, "brindle-reader");
    std::signal(SIGPIPE, SIG_DFL);
    // What the operations say of single images (doubts, notices) is recorded as their
    // reasons and problems; the terminal is the writer's.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    PipeSink sink(results);
    CatalogReader reader(ops);
    for (;;) {
        char head[9];
        if (!readAll(jobs, head, sizeof head) || head[0] != kJob) ::_exit(0);
        std::int64_t length = getNumber(std::string_view(head, sizeof head), 1);
        if (length < 0 || length > (std::int64_t(1) << 24)) ::_exit(2);
        std::string payload(std::size_t(length), '\0');
        std::vector<std::string> texts;
        if (!readAll(jobs, payload.data(), payload.size()) || !getTexts(payload, texts) || texts.size() != 2)
            ::_exit(2);
        bool transient = false;
        reader.read(texts[0], texts[1], sink, transient);
        sink.end(transient);
    }
}

struct Walked {
    std::string path;
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

std::int64_t nanoseconds(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Files of the folder and the folders in it; links are not followed (a link to a folder
// could lead round in a circle, a link to a file would catalogue it twice).
void walkFolder(const std::string& folder, std::vector<Walked>& out, std::vector<std::string>& unreadable) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    if (error) {
        unreadable.push_back(folder);
        return;
    }
    std::vector<std::string> names;
    for (; it != end; it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    if (error) {
        unreadable.push_back(folder);
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) walkFolder(path, out, unreadable);
        else out.push_back({path, S_ISREG(st.st_mode), std::int64_t(st.st_size), nanoseconds(st)});
    }
}

// Each worker has up to this many files handed to it, so that it goes on to the next one
// while the writer records the last.
constexpr std::size_t kJobsInFlight = 2;

struct Worker {
    pid_t pid = -1;
    int jobs = -1, results = -1;
    std::string buffer;
    std::deque<std::size_t> queue;  // the files handed to it; the first is the one it reads
    bool busy() const { return !queue.empty(); }
    Clock::time_point heard;
    CatalogSource source;
    std::string member;
    bool started = false;
};

class Run {
public:
    Run(const ImageOperations& ops, CatalogStore& store, const CatalogOptions& options,
        const std::function<void(const CatalogProgress&)>& progress)
        : ops_(ops), store_(store), options_(options), progress_(progress) {}

    Result<CatalogSummary> go(const std::vector<std::string>& roots, const std::string& databasePath);

private:
    Status spawn(Worker& w);
    void stop(Worker& w);
    Status handle(Worker& w, char type, std::string_view payload);
    Status finish(Worker& w, bool transient);
    Status abandon(Worker& w, const std::string& reason);
    std::string endOf(Worker& w, int error);
    Status record(CatalogSource source);
    // The worker's first file is done: the next one, if any, is the one it reads.
    void next(Worker& w);
    Status maybeCommit(bool force);

    const ImageOperations& ops_;
    CatalogStore& store_;
    const CatalogOptions& options_;
    const std::function<void(const CatalogProgress&)>& progress_;
    std::vector<Walked> jobs_;
    std::vector<std::string> known_;   // the recorded sha256 of each job's file
    std::deque<std::size_t> pending_;  // jobs not yet handed to a worker
    CatalogSummary summary_;
    CatalogProgress shown_;
    Clock::time_point committed_ = Clock::now();
};

Status Run::spawn(Worker& w) {
    int toWorker[2], fromWorker[2];
    if (::pipe2(toWorker, O_CLOEXEC) != 0) return Status::failure("cannot start a worker").because(systemText(errno));
    if (::pipe2(fromWorker, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(toWorker[0]);
        ::close(toWorker[1]);
        return Status::failure("cannot start a worker").because(systemText(e));
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]}) ::close(fd);
        return Status::failure("cannot start a worker").because(systemText(e));
    }
    if (pid == 0) {
        ::close(toWorker[1]);
        ::close(fromWorker[0]);
        workerLoop(ops_, toWorker[0], fromWorker[1]);
    }
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    w = Worker{};
    w.pid = pid;
    w.jobs = toWorker[1];
    w.results = fromWorker[0];
    return Status::success();
}

void Run::stop(Worker& w) {
    if (w.pid <= 0) return;
    ::kill(w.pid, SIGKILL);
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(w.jobs);
    ::close(w.results);
    w.pid = -1;
}

Status Run::maybeCommit(bool force) {
    if (!force && Clock::now() - committed_ < kCommitEvery) return Status::success();
    if (Status s = store_.commit(); !s) return s;
    committed_ = Clock::now();
    return force ? Status::success() : store_.begin();
}

Status Run::record(CatalogSource source) {
    for (const CatalogImage& i : source.images) {
        if (i.status == ImageStatus::Known) ++summary_.known;
        else if (i.status == ImageStatus::Unknown) ++summary_.unknown;
        else ++summary_.skipped;
    }
    ++summary_.read;
    if (Status s = store_.put(source); !s) return s;
    ++shown_.done;
    shown_.unknown = summary_.unknown;
    if (progress_) progress_(shown_);
    return maybeCommit(false);
}

void Run::next(Worker& w) {
    w.queue.pop_front();
    w.started = false;
    w.member.clear();
    w.heard = Clock::now();
    if (w.busy()) {
        const Walked& job = jobs_[w.queue.front()];
        w.source = CatalogSource{job.path, job.size, job.mtime, "", "file", {}};
    }
}

Status Run::finish(Worker& w, bool transient) {
    CatalogSource source = std::move(w.source);
    next(w);
    // A file that could not be read at all is read again by the next run.
    if (transient) source.mtime = -1;
    return record(std::move(source));
}

// Why the worker's file was not read: the signal that ended it. A worker whose pipe is
// closed (EPIPE) is on its way out and is waited for; any other failure to reach it ends it.
std::string Run::endOf(Worker& w, int error) {
    if (error != EPIPE) ::kill(w.pid, SIGKILL);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    w.pid = -1;
    ::close(w.jobs);
    ::close(w.results);
    if (error != EPIPE) return "the reader stopped";
    return WIFSIGNALED(status) ? "reading it stopped the reader (signal " + std::to_string(WTERMSIG(status)) + ")"
                               : "reading it stopped the reader";
}

Status Run::abandon(Worker& w, const std::string& reason) {
    CatalogSource source = std::move(w.source);
    if (!w.started) source.kind = "file";
    CatalogImage left;
    left.member = w.member;
    if (w.member.empty()) left.size = source.size;
    left.container = "raw";
    left.reason = reason;
    source.images.push_back(std::move(left));
    // The files handed to it after this one go to the next free worker.
    for (auto it = w.queue.rbegin(); it != w.queue.rend() - 1; ++it) pending_.push_front(*it);
    stop(w);
    if (Status s = spawn(w); !s) return s;
    return record(std::move(source));
}

Status Run::handle(Worker& w, char type, std::string_view payload) {
    const Walked& job = jobs_[w.queue.front()];
    switch (type) {
        case kStart: {
            std::vector<std::string> texts;
            if (payload.size() < 8 || !getTexts(payload.substr(8), texts) || texts.size() != 2) break;
            w.source.size = getNumber(payload, 0);
            w.source.sha256 = texts[0];
            w.source.kind = texts[1];
            w.started = true;
            return Status::success();
        }
        case kMember: {
            std::vector<std::string> texts;
            if (!getTexts(payload, texts) || texts.size() != 1) break;
            w.member = texts[0];
            return Status::success();
        }
        case kImage: {
            auto image = decodeImage(payload);
            if (!image) break;
            w.member.clear();
            w.source.images.push_back(std::move(*image));
            return Status::success();
        }
        case kUnchanged:
            next(w);
            ++summary_.unchanged;
            ++shown_.done;
            if (progress_) progress_(shown_);
            if (Status s = store_.touch(job.path, job.mtime); !s) return s;
            return maybeCommit(false);
        case kEnd:
            if (payload.size() != 8) break;
            return finish(w, getNumber(payload, 0) != 0);
        default: break;
    }
    return abandon(w, "the reader sent a garbled record");
}

Result<CatalogSummary> Run::go(const std::vector<std::string>& roots, const std::string& databasePath) {
    std::vector<std::string> rootPaths;
    std::vector<Walked> walked;
    for (const std::string& r : roots) {
        std::string root = catalogPath(r);
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) return Status::failure("cannot read " + r).because(systemText(errno));
        rootPaths.push_back(root);
        if (S_ISDIR(st.st_mode)) walkFolder(root, walked, summary_.unreadableFolders);
        else walked.push_back({root, S_ISREG(st.st_mode), std::int64_t(st.st_size), nanoseconds(st)});
    }
    std::sort(walked.begin(), walked.end(), [](const Walked& a, const Walked& b) { return a.path < b.path; });
    walked.erase(std::unique(walked.begin(), walked.end(),
                             [](const Walked& a, const Walked& b) { return a.path == b.path; }),
                 walked.end());
    // The catalogue's own files change as it is written.
    const std::string db = catalogPath(databasePath);
    std::erase_if(walked, [&](const Walked& w) {
        return w.path == db || w.path == db + "-wal" || w.path == db + "-shm" || w.path == db + "-journal";
    });

    // Formats found with other definitions are found again: every file is read anew.
    std::string fingerprint;
    {
        auto texts = ops_.definitionTexts();
        if (!texts) return texts.status();
        Sha256 hash;
        for (const DiskdefsText& t : *texts) {
            std::string piece = t.path + '\0' + t.text + '\0';
            hash.add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        }
        fingerprint = hash.hex();
    }
    auto recorded = store_.meta("definitions");
    if (!recorded) return recorded.status();
    if (*recorded != fingerprint) {
        // Every file is read again, also by the run after this one if this one is killed.
        if (Status s = store_.begin(); !s) return s;
        if (Status s = store_.forgetContents(); !s) return s;
        if (Status s = store_.setMeta("definitions", fingerprint); !s) return s;
        if (Status s = store_.commit(); !s) return s;
    }

    if (Status s = store_.begin(); !s) return s;
    std::vector<std::string> seen;
    summary_.files = walked.size();
    shown_.total = walked.size();
    for (Walked& w : walked) {
        seen.push_back(w.path);
        auto known = store_.known(w.path);
        if (!known) return known.status();
        if (*known && (*known)->size == w.size && (*known)->mtime == w.mtime) {
            ++summary_.unchanged;
            ++shown_.done;
            continue;
        }
        if (!w.regular) {
            // Never opened: a FIFO or a device could block or never end.
            CatalogSource source{w.path, w.size, w.mtime, "", "file", {}};
            CatalogImage image;
            image.container = "raw";
            image.reason = "not a regular file";
            source.images.push_back(image);
            if (Status s = record(std::move(source)); !s) return s;
            continue;
        }
        known_.push_back(*known && (*known)->size == w.size ? (*known)->sha256 : std::string());
        jobs_.push_back(w);
    }
    if (progress_) progress_(shown_);
    auto held = store_.sourceCount();
    if (!held) return held.status();
    if (std::int64_t(jobs_.size()) > *held)
        if (Status s = store_.dropFileIndexes(); !s) return s;

    int jobs = options_.jobs > 0 ? options_.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(jobs_.size(), 1)));
    std::vector<Worker> workers(static_cast<std::size_t>(jobs));
    auto stopAll = [&] {
        for (Worker& w : workers) stop(w);
    };
    for (Worker& w : workers)
        if (Status s = spawn(w); !s) {
            stopAll();
            return s;
        }
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeLimit));
    auto fail = [&](Status s) -> Result<CatalogSummary> {
        stopAll();
        return s;
    };
    for (std::size_t i = 0; i < jobs_.size(); ++i) pending_.push_back(i);
    for (;;) {
        for (Worker& w : workers) {
            while (w.queue.size() < kJobsInFlight && !pending_.empty()) {
                const std::size_t job = pending_.front();
                pending_.pop_front();
                if (!w.busy()) {
                    w.started = false;
                    w.member.clear();
                    w.heard = Clock::now();
                    w.source = CatalogSource{jobs_[job].path, jobs_[job].size, jobs_[job].mtime, "", "file", {}};
                }
                w.queue.push_back(job);
                std::string p;
                putText(p, jobs_[job].path);
                putText(p, known_[job]);
                // A worker that is gone before it took its file costs that file only: the
                // next one goes to the worker started in its place.
                if (!writeAll(w.jobs, frame(kJob, p))) {
                    const int error = errno;
                    if (Status s = abandon(w, endOf(w, error)); !s) return fail(s);
                }
            }
        }
        std::vector<pollfd> fds;
        std::vector<Worker*> of;
        auto wait = std::chrono::milliseconds(200);
        for (Worker& w : workers) {
            if (!w.busy()) continue;
            fds.push_back({w.results, POLLIN, 0});
            of.push_back(&w);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.heard + limit - Clock::now());
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left + std::chrono::milliseconds(1)));
        }
        if (fds.empty()) {
            if (pending_.empty()) break;
            continue;
        }
        int ready = ::poll(fds.data(), fds.size(), int(wait.count()));
        if (ready < 0 && errno != EINTR)
            return fail(Status::failure("cannot wait for the workers").because(systemText(errno)));
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Worker& w = *of[i];
            if (ready > 0 && fds[i].revents != 0) {
                char chunk[1 << 16];
                ssize_t n = ::read(w.results, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (Status s = abandon(w, endOf(w, EPIPE)); !s) return fail(s);
                    continue;
                }
                w.heard = Clock::now();
                w.buffer.append(chunk, std::size_t(n));
                while (w.busy() && w.buffer.size() >= 9) {
                    std::int64_t length = getNumber(w.buffer, 1);
                    if (length < 0 || std::uint64_t(length) > w.buffer.size() - 9) break;
                    std::string payload = w.buffer.substr(9, std::size_t(length));
                    char type = w.buffer[0];
                    w.buffer.erase(0, 9 + std::size_t(length));
                    if (Status s = handle(w, type, payload); !s) return fail(s);
                }
            } else if (w.busy() && Clock::now() - w.heard > limit) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", options_.timeLimit);
                if (Status s = abandon(w, std::string("reading it took longer than ") + seconds + " seconds"); !s)
                    return fail(s);
            }
        }
    }
    stopAll();
    auto removed = store_.removeUnseen(rootPaths, seen, summary_.unreadableFolders);
    if (!removed) return removed.status();
    summary_.removed = *removed;
    if (Status s = store_.makeFileIndexes(); !s) return s;
    if (Status s = maybeCommit(true); !s) return s;
    return summary_;
}

}  // namespace

std::string catalogPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path p = std::filesystem::absolute(path, error);
    if (error) p = path;
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

Result<CatalogSummary> catalogPaths(const ImageOperations& ops, CatalogStore& store,
                                    const std::vector<std::string>& roots, const std::string& databasePath,
                                    const CatalogOptions& options,
                                    const std::function<void(const CatalogProgress&)>& progress) {
    // A worker that is gone must not end the writer when it is handed a job.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Run run(ops, store, options, progress);
    auto summary = run.go(roots, databasePath);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return summary;
}

}  // namespace brindle
