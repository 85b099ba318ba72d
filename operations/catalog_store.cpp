/*
 * Keeps what a walk over host files found in one SQLite database and answers questions about it.
 * open checks or makes the database before it hands out a store, which from then on owns the
 * connection and the statements kept for reuse. Statement wraps a prepared statement, either a
 * kept one or one made for a single call. put, touch and removeUnseen open no transaction
 * themselves, so a writing run brackets them with begin and commit. The questions go through
 * query, which copies the whole answer into a CatalogTable. The connection is opened for use by
 * one thread at a time.
 */
#include "catalog_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "shared_library.h"

namespace brindle {

namespace {

// "BrCt": what `PRAGMA application_id` says of a Brindle catalogue.
constexpr std::int64_t kApplicationId = 0x42724374;
// open refuses a catalogue with another number and converts nothing, so a change to the tables
// needs a new number here along with matching edits to kSchema and kExpectedColumns.
constexpr std::int64_t kSchemaVersion = 1;

// The indexes of the files: dropped while a run writes more files than the catalogue
// held (built once at its end, from sorted rows, they cost a fraction of keeping them
// up to date row by row), and made again at the end of every run.
constexpr const char* kFileIndexes =
    "CREATE INDEX IF NOT EXISTS files_name ON files(name); "
    "CREATE INDEX IF NOT EXISTS files_sha256 ON files(sha256);";

// The two indexes in kFileIndexes are left out here, so a new catalogue has them only after
// makeFileIndexes. WITHOUT ROWID stores the files in the order of their key (image, n), which
// keeps the files of one image together and lets them be found by image without a further index.
constexpr const char* kSchema = R"sql(
CREATE TABLE sources (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  kind TEXT NOT NULL
);
CREATE TABLE images (
  id INTEGER PRIMARY KEY,
  source INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  member TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  container TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('known', 'unknown', 'skipped')),
  format TEXT,
  candidates TEXT NOT NULL,
  reason TEXT NOT NULL,
  UNIQUE (source, member)
);
CREATE INDEX images_sha256 ON images(sha256);
CREATE TABLE files (
  image INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  user INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  records INTEGER NOT NULL,
  attributes TEXT NOT NULL,
  created INTEGER,
  modified INTEGER,
  accessed INTEGER,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (image, n)
) WITHOUT ROWID;

CREATE TABLE problems (
  image INTEGER NOT NULL REFERENCES images(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX problems_image ON problems(image);
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// The tables a catalogue of this version has, each with its columns in order: a file that
// carries our marks but not these is refused as well.
constexpr const char* kExpectedColumns[][2] = {
    {"sources", "id,path,size,mtime,sha256,kind"},
    {"images", "id,source,member,size,sha256,container,status,format,candidates,reason"},
    {"files", "image,n,user,name,size,records,attributes,created,modified,accessed,sha256"},
    {"problems", "image,kind,text"},
    {"meta", "key,value"},
};

// One prepared statement, finalized when it goes.
class Statement {
public:
    // Only the first statement of the text is compiled. The result is kept in rc_, so callers ask
    // ok() before they trust a step.
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    // A statement the store keeps: reset for its next use instead of finalized.
    explicit Statement(sqlite3_stmt* kept)
        : stmt_(kept), rc_(kept != nullptr ? SQLITE_OK : SQLITE_ERROR), kept_(true) {}
    // A kept statement belongs to the store and is only reset. The reset matters after a read that
    // stopped at a row, as in known: a statement left in mid-answer would hold its read open on
    // the connection. It also drops pointers that bindKept left behind.
    ~Statement() {
        if (!kept_) sqlite3_finalize(stmt_);
        else if (stmt_ != nullptr) reset();
    }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    void bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, which callers need when they pass a
        // temporary, such as the trimmed root in fillTempPaths or the status name in put.
        sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    // Without a copy: the text must outlive the statement's next step.
    void bindKept(int i, const std::string& text) {
        sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_STATIC);
    }
    void bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
    void bindTime(int i, std::int64_t value) {
        // Zero stands for a time that is absent and is stored as NULL, so a time of exactly 0
        // seconds cannot be told from none.
        if (value == 0) sqlite3_bind_null(stmt_, i);
        else bind(i, value);
    }
    int step() { return sqlite3_step(stmt_); }
    // sqlite3_reset leaves the bound values in place, so they are cleared separately. put relies
    // on this: a parameter it does not bind for the next row is NULL and not the value of the row
    // before.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    // The outcome of preparing only; what a step returns is not kept here.
    int rc_;
    bool kept_ = false;
};

// The message is that of the latest call on the connection, so this must come before any other
// call on it. In a return statement that holds: the Status is built before the local Statement is
// finalized or reset.
Status failure(sqlite3* db, const std::string& what) {
    return Status::failure("catalogue: " + what).because(sqlite3_errmsg(db));
}

// The length is asked for after the text, since fetching the text may convert the value and change
// its size. Using the length also keeps text with a zero byte in it whole. NULL becomes an empty
// string.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text), std::size_t(sqlite3_column_bytes(stmt, column)))
               : std::string();
}

// The roots as a table of the connection's own, for the queries that ask "under the roots".
Status fillTempPaths(sqlite3* db, const char* table, const std::vector<std::string>& paths) {
    // The table outlives the call, as it lasts as long as the connection, so a second call finds
    // it there and must empty it of the earlier paths. It lies in the temp database, not in the
    // catalogue file.
    std::string create = std::string("CREATE TEMP TABLE IF NOT EXISTS ") + table + " (path TEXT PRIMARY KEY);" +
                         "DELETE FROM temp." + table + ";";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure(db, "temp table");
    // Paths may repeat once trimmed: "/a" and "/a/" both become "/a", and OR IGNORE passes over
    // the second one instead of failing on the primary key.
    std::string insert = std::string("INSERT OR IGNORE INTO temp.") + table + " (path) VALUES (?1)";
    Statement s(db, insert.c_str());
    if (!s.ok()) return failure(db, "temp table");
    for (const std::string& p : paths) {
        // "/" is the prefix of every absolute path; other roots are a path and a folder.
        std::string root = p;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        // With "/" stored as empty text, the test in underTable compares the first 0 + 1
        // characters of a path with "/", which holds for every absolute path. Kept as "/", it
        // would be compared with "//" and match none.
        s.bind(1, root == "/" ? std::string() : root);
        if (s.step() != SQLITE_DONE) return failure(db, "temp table");
        s.reset();
    }
    return Status::success();
}

// Whether source s is one of the table's paths or in one of its folders.
std::string underTable(const std::string& table) {
    // The query around this must call the sources table s. For the root "/a/b" the first 5
    // characters are compared with "/a/b/", so "/a/b/c" matches and "/a/bc" does not. Comparing
    // with substr and not LIKE makes % and _ in a folder's name plain characters.
    return "EXISTS (SELECT 1 FROM temp." + table +
           " r WHERE s.path = r.path OR substr(s.path, 1, length(r.path) + 1) = r.path || '/')";
}

}  // namespace

// These words are stored in images.status, so they must agree with the CHECK in kSchema and with
// the words the queries compare against.
const char* statusName(ImageStatus status) {
    switch (status) {
        case ImageStatus::Known: return "known";
        case ImageStatus::Unknown: return "unknown";
        case ImageStatus::Skipped: return "skipped";
    }
    return "skipped";
}

CatalogStore::CatalogStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

// The statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones. A transaction still open is rolled back by the close.
CatalogStore::~CatalogStore() {
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// Statements are found by the content of their SQL, so equal texts share one statement and must
// not be in use at the same time. A failure gives null, which Statement turns into an error, and
// is not remembered, so the next call prepares again. SQLite recompiles a kept statement by itself
// when the schema changes, as it does when the file indexes are dropped.
sqlite3_stmt* CatalogStore::prepared(const char* sql) {
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    prepared_.emplace(sql, stmt);
    return stmt;
}

// The checks run from the cheapest to the most exact: the file's type, then whether SQLite can
// read it, then the marks, then the columns of each table. Only a database without tables and
// marks is filled with the schema.
Result<std::unique_ptr<CatalogStore>> CatalogStore::open(const std::string& path, bool create) {
    // SQLite is loaded here, by the first catalogue opened.
    if (!sqliteLibrary().loaded())
        return Status::failure("cannot open the catalogue " + path).because(sqliteLibrary().failure());
    const std::string notOurs = path + " is not a Brindle catalogue";
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && !create) return Status::failure("there is no catalogue " + path);
    if (exists && !S_ISREG(st.st_mode)) return Status::failure(notOurs);
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // store at the same time.
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Status s =
            Status::failure("cannot open the catalogue " + path).because(db ? sqlite3_errmsg(db) : "out of memory");
        // A failed open usually still yields a connection that has to be closed, and closing null
        // does nothing. The message above is fetched first because it belongs to the connection.
        sqlite3_close(db);
        return s;
    }
    // From here the store owns the connection, so each early return below closes it.
    std::unique_ptr<CatalogStore> store(new CatalogStore(db, path));
    // A lock held by another connection is waited for up to 10 seconds before a call fails as
    // busy.
    sqlite3_busy_timeout(db, 10000);
    // Pages of a file that is not SQLite's fail here, before anything is written to it.
    auto id = store->query("PRAGMA application_id", {});
    auto version = store->query("PRAGMA user_version", {});
    auto tables = store->query("SELECT count(*) FROM sqlite_schema", {});
    if (!id || !version || !tables) return Status::failure(notOurs);
    auto integer = [](const CatalogTable& t) { return t.rows.empty() ? -1 : std::get<std::int64_t>(t.rows[0][0]); };
    // All three must be zero. A database of another program that sets no application_id still has
    // tables, so it falls to the next branch and is refused instead of getting our tables added.
    if (integer(*tables) == 0 && integer(*id) == 0 && integer(*version) == 0) {
        // A new file, or an empty database: made ours in one transaction.
        std::string make = "BEGIN; " + std::string(kSchema) +
                           "PRAGMA application_id = " + std::to_string(kApplicationId) +
                           "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
        // If a statement fails part way, COMMIT is not reached, and closing the store on this
        // return rolls back what was made.
        if (Status s = store->exec(make.c_str()); !s) return s;
    } else if (integer(*id) != kApplicationId) {
        return Status::failure(notOurs);
    } else if (integer(*version) != kSchemaVersion) {
        return Status::failure(path + " is a Brindle catalogue of another version (" +
                               std::to_string(integer(*version)) + "); this program reads version " +
                               std::to_string(kSchemaVersion));
    }
    // A catalogue made just above passes through this check too, so a column added to kSchema
    // alone would make new catalogues fail at once.
    for (const auto& [table, columns] : kExpectedColumns) {
        auto info =
            store->query("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info(?1) ORDER BY cid)",
                         {table});
        // A missing table gives no column names, so group_concat yields NULL, which differs from
        // the expected text. An extra, missing or reordered column is refused in the same way.
        if (!info || info->rows.empty() || info->rows[0][0] != CatalogTable::Value(std::string(columns)))
            return Status::failure(notOurs);
    }
    // WAL: readers (the questions, a person's sqlite3) go on while a run writes.
    if (Status s = store->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !s) return s;
    return store;
}

// Runs several statements separated by semicolons and stops at the first that fails; those before
// it stay in effect unless a transaction surrounds them.
Status CatalogStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return Status::success();
    std::string text = error != nullptr ? error : "unknown error";
    // SQLite allocated the message, so it is copied first and then freed with SQLite's own
    // function.
    sqlite3_free(error);
    return Status::failure("cannot write the catalogue " + path_).because(text);
}

// Prepares the SQL anew for each call and binds the texts to ?1, ?2 and so on in order. The rows
// are held in memory together, and an error part way through gives up the rows already read.
Result<CatalogTable> CatalogStore::query(const char* sql, const std::vector<std::string>& texts) {
    Statement s(db_, sql);
    if (!s.ok()) return failure(db_, "cannot read " + path_);
    for (std::size_t i = 0; i < texts.size(); ++i) s.bind(int(i + 1), texts[i]);
    CatalogTable table;
    int columns = sqlite3_column_count(s.get());
    for (int c = 0; c < columns; ++c) table.columns.push_back(sqlite3_column_name(s.get(), c));
    for (;;) {
        int rc = s.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return failure(db_, "cannot read " + path_);
        std::vector<CatalogTable::Value> row;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(s.get(), c)) {
                case SQLITE_NULL: row.emplace_back(); break;
                case SQLITE_INTEGER: row.emplace_back(std::int64_t(sqlite3_column_int64(s.get(), c))); break;
                // Anything that is neither NULL nor an integer is fetched as text, a
                // floating-point number included.
                default: row.emplace_back(columnText(s.get(), c)); break;
            }
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// Three outcomes are kept apart: a failed read is an error, a path without a row is an empty
// optional, and a row gives its values. The hash is copied out before the statement is reset on
// return.
Result<std::optional<CatalogStore::Known>> CatalogStore::known(const std::string& path) {
    Statement s(prepared("SELECT size, mtime, sha256 FROM sources WHERE path = ?1"));
    if (!s.ok()) return failure(db_, "cannot read " + path_);
    s.bind(1, path);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<Known>();
    if (rc != SQLITE_ROW) return failure(db_, "cannot read " + path_);
    return std::optional<Known>(
        Known{sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1), columnText(s.get(), 2)});
}

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not at
// the first change inside the transaction.
Status CatalogStore::begin() { return exec("BEGIN IMMEDIATE"); }

Status CatalogStore::commit() { return exec("COMMIT"); }

// Deletes all the path had and inserts it again, so its sources and images rows are new ones. For
// a path not yet recorded the deletes match nothing and only the inserts count.
Status CatalogStore::put(const CatalogSource& source) {
    {
        // The rows it had go first, children before parents (the references are not
        // enforced: each insert would look its parent up).
        for (const char* sql :
             {"DELETE FROM files WHERE image IN (SELECT i.id FROM images i JOIN sources s ON s.id = i.source WHERE "
              "s.path = ?1)",
              "DELETE FROM problems WHERE image IN (SELECT i.id FROM images i JOIN sources s ON s.id = i.source WHERE "
              "s.path = ?1)",
              "DELETE FROM images WHERE source IN (SELECT id FROM sources WHERE path = ?1)",
              "DELETE FROM sources WHERE path = ?1"}) {
            Statement gone(prepared(sql));
            gone.bind(1, source.path);
            if (!gone.ok() || gone.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
        }
    }
    Statement src(prepared("INSERT INTO sources (path, size, mtime, sha256, kind) VALUES (?1, ?2, ?3, ?4, ?5)"));
    Statement img(
        prepared("INSERT INTO images (source, member, size, sha256, container, status, format, candidates, reason) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    Statement file(
        prepared("INSERT INTO files (image, n, user, name, size, records, attributes, created, modified, accessed, "
                 "sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    Statement problem(prepared("INSERT INTO problems (image, kind, text) VALUES (?1, ?2, ?3)"));
    // All four are checked before the first insert, so the loops below need to test only their
    // steps.
    if (!src.ok() || !img.ok() || !file.ok() || !problem.ok()) return failure(db_, "cannot write " + path_);
    src.bind(1, source.path);
    src.bind(2, source.size);
    src.bind(3, source.mtime);
    src.bind(4, source.sha256);
    src.bind(5, source.kind);
    if (src.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
    // Saved now because each insert into images or problems changes the last rowid, and the second
    // image still needs the source's.
    const std::int64_t sourceId = sqlite3_last_insert_rowid(db_);
    for (const CatalogImage& i : source.images) {
        img.bind(1, sourceId);
        img.bind(2, i.member);
        img.bind(3, i.size);
        img.bind(4, i.sha256);
        img.bind(5, i.container);
        img.bind(6, std::string(statusName(i.status)));
        // For other statuses the parameter stays unbound and the column becomes NULL.
        if (i.status == ImageStatus::Known) img.bind(7, i.format);
        img.bind(8, i.candidates);
        img.bind(9, i.reason);
        if (img.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
        img.reset();
        // Read before the problems are inserted, since the first of them would replace it with its
        // own rowid.
        const std::int64_t imageId = sqlite3_last_insert_rowid(db_);
        // Starts again at 0 for each image: three files get 0, 1 and 2, which completes their
        // primary key and records their order.
        std::int64_t n = 0;
        for (const CatalogFile& f : i.files) {
            file.bind(1, imageId);
            file.bind(2, n++);
            file.bind(3, std::int64_t(f.user));
            // The names are bound without a copy, which holds because source outlives the loop and
            // the reset below drops the pointers before the next file.
            file.bindKept(4, f.name);
            file.bind(5, f.size);
            file.bind(6, f.records);
            file.bindKept(7, f.attributes);
            file.bindTime(8, f.created);
            file.bindTime(9, f.modified);
            file.bindTime(10, f.accessed);
            file.bindKept(11, f.sha256);
            if (file.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
            file.reset();
        }
        for (const CatalogProblem& p : i.problems) {
            problem.bind(1, imageId);
            problem.bind(2, p.kind);
            problem.bind(3, p.text);
            if (problem.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
            problem.reset();
        }
    }
    return Status::success();
}

// A path without a row changes nothing and still counts as success.
Status CatalogStore::touch(const std::string& path, std::int64_t mtime) {
    Statement s(prepared("UPDATE sources SET mtime = ?2 WHERE path = ?1"));
    s.bind(1, path);
    s.bind(2, mtime);
    if (!s.ok() || s.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
    return Status::success();
}

// A source goes when it is under a root, is not in seen and is not under a kept path. With roots
// "/d", seen "/d/a" and kept "/d/x", the source "/d/b" goes, while "/d/x/c" and "/e/f" stay.
Result<std::int64_t> CatalogStore::removeUnseen(const std::vector<std::string>& roots,
                                                const std::vector<std::string>& seen,
                                                const std::vector<std::string>& kept) {
    if (Status s = fillTempPaths(db_, "roots", roots); !s) return s;
    if (Status s = fillTempPaths(db_, "seen", seen); !s) return s;
    if (Status s = fillTempPaths(db_, "kept", kept); !s) return s;
    const std::string gone = "(SELECT s.id FROM sources s WHERE s.path NOT IN (SELECT path FROM temp.seen) AND " +
                             underTable("roots") + " AND NOT " + underTable("kept") + ")";
    // Images are found through their sources, and files and problems through their images, so the
    // deletes below must run from the children up; with the sources gone first, the others would
    // match nothing.
    const std::string images = "(SELECT id FROM images WHERE source IN " + gone + ")";
    const std::string sql = "DELETE FROM files WHERE image IN " + images + "; DELETE FROM problems WHERE image IN " +
                            images + "; DELETE FROM images WHERE source IN " + gone +
                            "; DELETE FROM sources WHERE id IN " + gone + ";";
    if (Status s = exec(sql.c_str()); !s) return s;
    // sqlite3_changes counts the last DELETE alone, the one on sources, so the result is a number
    // of sources and depends on that statement staying last.
    return std::int64_t(sqlite3_changes(db_));
}

// A key that is absent gives an empty string and not an error, so callers cannot tell it from a
// key stored with an empty value.
Result<std::string> CatalogStore::meta(const std::string& key) {
    auto t = query("SELECT value FROM meta WHERE key = ?1", {key});
    if (!t) return t.status();
    if (t->rows.empty()) return std::string();
    return std::get<std::string>(t->rows[0][0]);
}

Status CatalogStore::setMeta(const std::string& key, const std::string& value) {
    Statement s(db_, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
    s.bind(1, key);
    s.bind(2, value);
    if (!s.ok() || s.step() != SQLITE_DONE) return failure(db_, "cannot write " + path_);
    return Status::success();
}

Result<std::int64_t> CatalogStore::sourceCount() {
    auto t = query("SELECT count(*) FROM sources", {});
    if (!t) return t.status();
    // A count without GROUP BY gives one row even for an empty table, so the first row can be read
    // directly.
    return std::get<std::int64_t>(t->rows[0][0]);
}

// Searches give the same answers without these indexes, only more slowly.
Status CatalogStore::dropFileIndexes() {
    return exec("DROP INDEX IF EXISTS files_name; DROP INDEX IF EXISTS files_sha256;");
}

// IF NOT EXISTS lets this run after a run that dropped nothing.
Status CatalogStore::makeFileIndexes() { return exec(kFileIndexes); }

// Only the sources table is changed: images, files and problems stay and can still be queried
// until put replaces them.
Status CatalogStore::forgetContents() { return exec("UPDATE sources SET mtime = -1, sha256 = ''"); }

// GLOB heeds case, hence lower(): "*.COM" becomes "*.com" and finds "pip.com". SQLite's own
// lower() folds ASCII letters only.
Result<CatalogTable> CatalogStore::findFiles(const std::string& pattern) {
    // Names are kept in lower case, so the pattern is matched in lower case too; GLOB
    // keeps to the name index for a pattern that starts with a plain prefix.
    return query(
        "SELECT f.name, f.user, f.size, f.sha256, s.path, i.member, i.format FROM files f "
        "JOIN images i ON i.id = f.image JOIN sources s ON s.id = i.source "
        "WHERE f.name GLOB lower(?1) ORDER BY f.name, s.path, i.member, f.user",
        {pattern});
}

// Images count by rows, files by distinct images: the same contents twice in one image and nowhere
// else give 1 and are left out. Once a second image has them, every copy is listed. The descending
// first key puts 'image' before 'file'; the hash comes next so that equal items stand together.
Result<CatalogTable> CatalogStore::duplicates() {
    // Empty files are all alike and say nothing; images that are not images neither.
    return query(
        "SELECT 'image' AS kind, i.sha256, i.size, '' AS name, s.path, i.member FROM images i "
        "JOIN sources s ON s.id = i.source WHERE i.status != 'skipped' AND i.sha256 IN "
        "(SELECT sha256 FROM images WHERE status != 'skipped' GROUP BY sha256 HAVING count(*) > 1) "
        "UNION ALL "
        "SELECT 'file', f.sha256, f.size, f.name, s.path, i.member FROM files f "
        "JOIN images i ON i.id = f.image JOIN sources s ON s.id = i.source WHERE f.size > 0 AND f.sha256 IN "
        "(SELECT sha256 FROM files WHERE size > 0 GROUP BY sha256 HAVING count(DISTINCT image) > 1) "
        "ORDER BY 1 DESC, 2, 5, 6, 4",
        {});
}

Result<CatalogTable> CatalogStore::unknownImages() {
    return query(
        "SELECT s.path, i.member, i.size, i.container, i.candidates, i.reason FROM images i "
        "JOIN sources s ON s.id = i.source WHERE i.status = 'unknown' ORDER BY s.path, i.member",
        {});
}

// The format and container parts are wrapped in an outer SELECT because SQLite allows no ORDER BY
// directly inside one arm of a UNION; each lists the largest count first and equal counts by name.
// coalesce turns the NULL that sum gives for no files into 0.
Result<CatalogTable> CatalogStore::statistics() {
    return query(
        "SELECT 'images' AS item, count(*) AS count FROM images "
        "UNION ALL SELECT 'known', count(*) FROM images WHERE status = 'known' "
        "UNION ALL SELECT 'unknown', count(*) FROM images WHERE status = 'unknown' "
        "UNION ALL SELECT 'skipped', count(*) FROM images WHERE status = 'skipped' "
        "UNION ALL SELECT 'distinct images', count(DISTINCT sha256) FROM images WHERE status != 'skipped' "
        "UNION ALL SELECT 'files', count(*) FROM files "
        "UNION ALL SELECT 'distinct files', count(DISTINCT sha256) FROM files "
        "UNION ALL SELECT 'file bytes', coalesce(sum(size), 0) FROM files "
        "UNION ALL SELECT 'images with problems', count(DISTINCT image) FROM problems "
        "UNION ALL SELECT * FROM (SELECT 'format ' || format, count(*) FROM images WHERE status = 'known' "
        "GROUP BY format ORDER BY 2 DESC, 1) "
        "UNION ALL SELECT * FROM (SELECT 'container ' || container, count(*) FROM images WHERE status != 'skipped' "
        "GROUP BY container ORDER BY 2 DESC, 1)",
        {});
}

// Files and problems are gathered by a subquery each and not by joins: an image with 3 files and 2
// problems would otherwise come out as 6 rows. An image without any gets an empty JSON array. This
// shares the temp table "roots" with removeUnseen, and each call fills it afresh.
Result<CatalogTable> CatalogStore::imagesUnder(const std::vector<std::string>& roots) {
    if (Status s = fillTempPaths(db_, "roots", roots); !s) return s;
    std::string sql =
        std::string(
            "SELECT json_object('path', s.path, 'member', i.member, 'size', i.size, 'sha256', i.sha256, "
            "'container', i.container, 'status', i.status, 'format', i.format, 'candidates', i.candidates, "
            "'reason', i.reason, "
            "'files', (SELECT json_group_array(json_object('user', f.user, 'name', f.name, 'size', f.size, "
            "'records', f.records, 'attributes', f.attributes, 'created', f.created, 'modified', f.modified, "
            "'accessed', f.accessed, 'sha256', f.sha256)) FROM files f WHERE f.image = i.id), "
            "'problems', (SELECT json_group_array(json_object('kind', p.kind, 'text', p.text)) FROM problems p "
            "WHERE p.image = i.id)) AS json "
            "FROM images i JOIN sources s ON s.id = i.source WHERE ") +
        underTable("roots") + " ORDER BY s.path, i.member";
    return query(sql.c_str(), {});
}

}  // namespace brindle
