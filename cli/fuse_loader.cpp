// libfuse3 is loaded when a mount starts (operations/shared_library.h): every libfuse3 call
// of brindle mount goes through a stand-in below, so that no other command loads it.
// Without the library mount says so and ends; the other commands never notice. Each
// stand-in asks for the symbol version its declaration in the header was built for.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include "fuse_library.h"

namespace brindle::cli {

const SharedLibrary& fuseLibrary() {
    static const SharedLibrary library("libfuse3.so.3", "libfuse3");
    return library;
}

}  // namespace brindle::cli

#define BRINDLE_FUSE(name, fallback, ...) \
    BRINDLE_FORWARD(brindle::cli::fuseLibrary(), name, "FUSE_3.0", fallback, __VA_ARGS__)

extern "C" {

// The header turns fuse_new into fuse_new_31, the form of version 3.1: the stand-in takes
// that name, and the library's function of it.
struct fuse* fuse_new(struct fuse_args* args, const struct fuse_operations* op, size_t size, void* data) {
    using Function = struct fuse*(struct fuse_args*, const struct fuse_operations*, size_t, void*);
    static auto* const function =
        reinterpret_cast<Function*>(brindle::cli::fuseLibrary().symbol("fuse_new_31", "FUSE_3.1"));
    return function != nullptr ? function(args, op, size, data) : nullptr;
}

int fuse_mount(struct fuse* f, const char* mountpoint) { BRINDLE_FUSE(fuse_mount, -1, f, mountpoint); }
void fuse_unmount(struct fuse* f) { BRINDLE_FUSE(fuse_unmount, void(), f); }
void fuse_destroy(struct fuse* f) { BRINDLE_FUSE(fuse_destroy, void(), f); }
int fuse_loop(struct fuse* f) { BRINDLE_FUSE(fuse_loop, -1, f); }
struct fuse_context* fuse_get_context(void) {
    BRINDLE_FUSE(fuse_get_context, nullptr);
}
struct fuse_session* fuse_get_session(struct fuse* f) {
    BRINDLE_FUSE(fuse_get_session, nullptr, f);
}
int fuse_daemonize(int foreground) { BRINDLE_FUSE(fuse_daemonize, -1, foreground); }
int fuse_set_signal_handlers(struct fuse_session* se) { BRINDLE_FUSE(fuse_set_signal_handlers, -1, se); }
void fuse_remove_signal_handlers(struct fuse_session* se) { BRINDLE_FUSE(fuse_remove_signal_handlers, void(), se); }

}  // extern "C"
