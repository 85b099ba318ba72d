// SQLite is loaded when a catalogue is first opened (shared_library.h): every SQLite call
// of the catalogue goes through a stand-in below. Without the library the catalogue does
// not open ("SQLite could not be loaded: ..."); no other command notices.
#include <sqlite3.h>

#include "shared_library.h"

namespace brindle {

// The static is built on the first call and kept, a failed load included, so the library is not
// tried again later in the run.
const SharedLibrary& sqliteLibrary() {
    static const SharedLibrary library("libsqlite3.so.0", "SQLite");
    return library;
}

}  // namespace brindle

#define BRINDLE_SQLITE(name, fallback, ...) \
    BRINDLE_FORWARD(brindle::sqliteLibrary(), name, nullptr, fallback, __VA_ARGS__)

extern "C" {

// The fallback leaves *db untouched, so a caller should set it to null beforehand.
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    BRINDLE_SQLITE(sqlite3_open_v2, SQLITE_ERROR, filename, db, flags, vfs);
}

int sqlite3_close(sqlite3* db) { BRINDLE_SQLITE(sqlite3_close, SQLITE_ERROR, db); }

// Falls back on the loader's own message, so an error report names the missing library. The text
// belongs to a static object and stays valid after the return.
const char* sqlite3_errmsg(sqlite3* db) {
    BRINDLE_SQLITE(sqlite3_errmsg, brindle::sqliteLibrary().failure().c_str(), db);
}

int sqlite3_busy_timeout(sqlite3* db, int ms) { BRINDLE_SQLITE(sqlite3_busy_timeout, SQLITE_ERROR, db, ms); }

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument,
                 char** error) {
    BRINDLE_SQLITE(sqlite3_exec, SQLITE_ERROR, db, sql, callback, argument, error);
}

// void() is an expression of type void, which lets both arms of the macro's conditional have the
// same type.
void sqlite3_free(void* p) { BRINDLE_SQLITE(sqlite3_free, void(), p); }

int sqlite3_changes(sqlite3* db) { BRINDLE_SQLITE(sqlite3_changes, 0, db); }

sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* db) { BRINDLE_SQLITE(sqlite3_last_insert_rowid, 0, db); }

// As with opening, *stmt is not written when the fallback is returned.
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) {
    BRINDLE_SQLITE(sqlite3_prepare_v2, SQLITE_ERROR, db, sql, bytes, stmt, tail);
}

// SQLITE_ERROR is neither SQLITE_ROW nor SQLITE_DONE, so a loop that steps while rows come stops
// at once.
int sqlite3_step(sqlite3_stmt* stmt) { BRINDLE_SQLITE(sqlite3_step, SQLITE_ERROR, stmt); }
int sqlite3_reset(sqlite3_stmt* stmt) { BRINDLE_SQLITE(sqlite3_reset, SQLITE_ERROR, stmt); }
// Without the library no statement can have been prepared, so there is nothing to release and the
// answer is SQLITE_OK, as SQLite gives for a null statement.
int sqlite3_finalize(sqlite3_stmt* stmt) { BRINDLE_SQLITE(sqlite3_finalize, SQLITE_OK, stmt); }
int sqlite3_clear_bindings(sqlite3_stmt* stmt) { BRINDLE_SQLITE(sqlite3_clear_bindings, SQLITE_ERROR, stmt); }

int sqlite3_bind_int64(sqlite3_stmt* stmt, int i, sqlite3_int64 value) {
    BRINDLE_SQLITE(sqlite3_bind_int64, SQLITE_ERROR, stmt, i, value);
}

int sqlite3_bind_null(sqlite3_stmt* stmt, int i) { BRINDLE_SQLITE(sqlite3_bind_null, SQLITE_ERROR, stmt, i); }

// The fallback does not call destructor, so text handed over with one is not released here.
int sqlite3_bind_text(sqlite3_stmt* stmt, int i, const char* text, int bytes, void (*destructor)(void*)) {
    BRINDLE_SQLITE(sqlite3_bind_text, SQLITE_ERROR, stmt, i, text, bytes, destructor);
}

// The column fallbacks agree with each other: no columns, type SQLITE_NULL, length 0 and null
// text, just as a NULL value reads.
int sqlite3_column_count(sqlite3_stmt* stmt) { BRINDLE_SQLITE(sqlite3_column_count, 0, stmt); }
int sqlite3_column_type(sqlite3_stmt* stmt, int column) {
    BRINDLE_SQLITE(sqlite3_column_type, SQLITE_NULL, stmt, column);
}
int sqlite3_column_bytes(sqlite3_stmt* stmt, int column) { BRINDLE_SQLITE(sqlite3_column_bytes, 0, stmt, column); }

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* stmt, int column) {
    BRINDLE_SQLITE(sqlite3_column_int64, 0, stmt, column);
}

const unsigned char* sqlite3_column_text(sqlite3_stmt* stmt, int column) {
    BRINDLE_SQLITE(sqlite3_column_text, nullptr, stmt, column);
}

const char* sqlite3_column_name(sqlite3_stmt* stmt, int column) {
    BRINDLE_SQLITE(sqlite3_column_name, nullptr, stmt, column);
}

}  // extern "C"
