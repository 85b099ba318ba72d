// libarchive is loaded when the catalogue first meets an archive (shared_library.h): every
// libarchive call of the catalogue goes through a stand-in below. It and the libraries it
// pulls in (libxml2, ICU, nettle and the compressors) were most of a short command's
// start-up. Without it each archive is recorded as skipped, saying so; plain images are
// read as ever.
#include <archive.h>
#include <archive_entry.h>

#include "shared_library.h"

namespace brindle {

const SharedLibrary& archiveLibrary() {
    static const SharedLibrary library("libarchive.so.13", "libarchive");
    return library;
}

}  // namespace brindle

#define BRINDLE_ARCHIVE(name, fallback, ...) \
    BRINDLE_FORWARD(brindle::archiveLibrary(), name, nullptr, fallback, __VA_ARGS__)

extern "C" {

struct archive* archive_read_new(void) {
    BRINDLE_ARCHIVE(archive_read_new, nullptr);
}

int archive_read_support_format_zip(struct archive* a) {
    BRINDLE_ARCHIVE(archive_read_support_format_zip, ARCHIVE_FATAL, a);
}
int archive_read_support_format_tar(struct archive* a) {
    BRINDLE_ARCHIVE(archive_read_support_format_tar, ARCHIVE_FATAL, a);
}
int archive_read_support_format_gnutar(struct archive* a) {
    BRINDLE_ARCHIVE(archive_read_support_format_gnutar, ARCHIVE_FATAL, a);
}
int archive_read_support_filter_all(struct archive* a) {
    BRINDLE_ARCHIVE(archive_read_support_filter_all, ARCHIVE_FATAL, a);
}

int archive_read_open_filename(struct archive* a, const char* filename, size_t blockSize) {
    BRINDLE_ARCHIVE(archive_read_open_filename, ARCHIVE_FATAL, a, filename, blockSize);
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    BRINDLE_ARCHIVE(archive_read_next_header, ARCHIVE_FATAL, a, entry);
}

la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
    BRINDLE_ARCHIVE(archive_read_data, la_ssize_t(ARCHIVE_FATAL), a, buffer, size);
}

const char* archive_error_string(struct archive* a) {
    BRINDLE_ARCHIVE(archive_error_string, brindle::archiveLibrary().failure().c_str(), a);
}

int archive_read_free(struct archive* a) { BRINDLE_ARCHIVE(archive_read_free, ARCHIVE_OK, a); }

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
    BRINDLE_ARCHIVE(archive_entry_filetype, __LA_MODE_T(0), entry);
}

const char* archive_entry_pathname(struct archive_entry* entry) {
    BRINDLE_ARCHIVE(archive_entry_pathname, nullptr, entry);
}

}  // extern "C"
