// LibDsk is loaded the first time a container needs it, not when the program starts:
// most commands work on raw images, and loading and relocating the library took about a
// third of a short command's start-up. Each LibDsk call the engine makes goes through a
// stand-in of the same name and signature that finds the library's own function once.
// Without the library a container does not open ("LibDsk could not be loaded"); raw
// images never notice.
#include <dlfcn.h>
#include <libdsk.h>

#include <type_traits>

namespace {

void* library() {
    static void* const handle = [] {
        void* h = dlopen("libdsk.so.4", RTLD_NOW | RTLD_LOCAL);
        return h != nullptr ? h : dlopen("libdsk.so", RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

template <typename Function>
Function* real(const char* name) {
    void* handle = library();
    return handle != nullptr ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

char kNotLoaded[] = "LibDsk could not be loaded";

}  // namespace

// The library's function of this name, found once; `fallback` where there is none.
#define BRINDLE_LIBDSK_CALL(name, fallback, ...)                                       \
    static auto* const function = real<std::remove_pointer_t<decltype(&name)>>(#name); \
    return function != nullptr ? function(__VA_ARGS__) : (fallback)

extern "C" {

char* dsk_strerror(dsk_err_t err) { BRINDLE_LIBDSK_CALL(dsk_strerror, kNotLoaded, err); }

void dsk_reportfunc_set(DSK_REPORTFUNC report, DSK_REPORTEND repend) {
    static auto* const function = real<std::remove_pointer_t<decltype(&dsk_reportfunc_set)>>("dsk_reportfunc_set");
    if (function != nullptr) function(report, repend);
}

dsk_err_t dsk_open(DSK_PDRIVER* self, const char* filename, const char* type, const char* compress) {
    BRINDLE_LIBDSK_CALL(dsk_open, DSK_ERR_NOTIMPL, self, filename, type, compress);
}

dsk_err_t dsk_creat(DSK_PDRIVER* self, const char* filename, const char* type, const char* compress) {
    BRINDLE_LIBDSK_CALL(dsk_creat, DSK_ERR_NOTIMPL, self, filename, type, compress);
}

dsk_err_t dsk_close(DSK_PDRIVER* self) { BRINDLE_LIBDSK_CALL(dsk_close, DSK_ERR_NOTIMPL, self); }

const char* dsk_drvname(DSK_PDRIVER self) { BRINDLE_LIBDSK_CALL(dsk_drvname, "", self); }

dsk_err_t dsk_getgeom(DSK_PDRIVER self, DSK_GEOMETRY* geom) {
    BRINDLE_LIBDSK_CALL(dsk_getgeom, DSK_ERR_NOTIMPL, self, geom);
}

dsk_err_t dsk_ptrackids(DSK_PDRIVER self, const DSK_GEOMETRY* geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                        dsk_psect_t* count, DSK_FORMAT** results) {
    BRINDLE_LIBDSK_CALL(dsk_ptrackids, DSK_ERR_NOTIMPL, self, geom, cylinder, head, count, results);
}

dsk_err_t dsk_pread(DSK_PDRIVER self, const DSK_GEOMETRY* geom, void* buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                    dsk_psect_t sector) {
    BRINDLE_LIBDSK_CALL(dsk_pread, DSK_ERR_NOTIMPL, self, geom, buf, cylinder, head, sector);
}

dsk_err_t dsk_pwrite(DSK_PDRIVER self, const DSK_GEOMETRY* geom, const void* buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_psect_t sector) {
    BRINDLE_LIBDSK_CALL(dsk_pwrite, DSK_ERR_NOTIMPL, self, geom, buf, cylinder, head, sector);
}

dsk_err_t dsk_xwrite(DSK_PDRIVER self, const DSK_GEOMETRY* geom, const void* buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_len,
                     int deleted) {
    BRINDLE_LIBDSK_CALL(dsk_xwrite, DSK_ERR_NOTIMPL, self, geom, buf, cylinder, head, cyl_expected, head_expected,
                        sector, sector_len, deleted);
}

dsk_err_t dsk_set_comment(DSK_PDRIVER self, const char* comment) {
    BRINDLE_LIBDSK_CALL(dsk_set_comment, DSK_ERR_NOTIMPL, self, comment);
}

dsk_err_t dsk_pformat(DSK_PDRIVER self, DSK_GEOMETRY* geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                      const DSK_FORMAT* format, unsigned char filler) {
    BRINDLE_LIBDSK_CALL(dsk_pformat, DSK_ERR_NOTIMPL, self, geom, cylinder, head, format, filler);
}

dsk_err_t dg_lt2pt(const DSK_GEOMETRY* self, dsk_ltrack_t logical, dsk_pcyl_t* cyl, dsk_phead_t* head) {
    BRINDLE_LIBDSK_CALL(dg_lt2pt, DSK_ERR_NOTIMPL, self, logical, cyl, head);
}

dsk_err_t dg_stdformat(DSK_GEOMETRY* self, dsk_format_t formatid, dsk_cchar_t* fname, dsk_cchar_t* fdesc) {
    BRINDLE_LIBDSK_CALL(dg_stdformat, DSK_ERR_NOTIMPL, self, formatid, fname, fdesc);
}

dsk_err_t dsk_type_enum(int idx, char** drvname) { BRINDLE_LIBDSK_CALL(dsk_type_enum, DSK_ERR_NOTIMPL, idx, drvname); }

dsk_err_t dsk_typedesc_enum(int idx, char** drvdesc) {
    BRINDLE_LIBDSK_CALL(dsk_typedesc_enum, DSK_ERR_NOTIMPL, idx, drvdesc);
}

}  // extern "C"
