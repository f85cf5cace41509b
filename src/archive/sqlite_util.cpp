// SQLite plumbing shared by the archive writer and reader.
#include "archive/sqlite_util.h"

#include <stdexcept>

namespace sb {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

// The three non-error codes pass through and rc is returned, which lets step() tell a row from the
// end. Without a connection, the message comes from the code alone.
int checkSqlite(sqlite3* db, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return rc;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError(std::string(message) + ", ret=" + std::to_string(rc), rc);
}

void execSql(sqlite3* db, const char* sql) {
    char* error = nullptr;
    // SQLite allocates error, and it must be released with sqlite3_free, which also accepts null.
    // The text is copied into a std::string before it is freed.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string text = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        // The exception carries the connection's extended code, which is more specific than rc.
        throw SqliteError(text, db != nullptr ? sqlite3_extended_errcode(db) : rc);
    }
}

sqlite3* openDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed
        // here; closing null does nothing.
        sqlite3_close(db);
        throw std::runtime_error("Failed to create database!");
    }
    // A browser reading the archive holds a shared lock for a moment; waiting for it beats failing the commit
    // of a whole backup run.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

sqlite3* openExistingDatabase(const std::string& path, const char* failureText) {
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error; a file the user may not write is opened read-only.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error(failureText);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        // reset closes this object's old handle before taking over o's. o is then nulled so it no
        // longer closes the moved handle, and the self-check keeps a self-move from closing its
        // own handle.
        reset(o.m_db);
        o.m_db = nullptr;
    }
    return *this;
}

void Database::reset(sqlite3* db) {
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = db;
}

Statement::Statement(sqlite3* db, const char* sql)
    : m_db(db) {
    // Length −1 reads sql up to its terminating zero. A failed prepare throws from the
    // constructor, so the destructor never runs for a statement that was not prepared.
    checkSqlite(db, sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr));
}

Statement::~Statement() {
    // sqlite3_finalize accepts a null statement.
    sqlite3_finalize(m_stmt);
}

void Statement::bindInt64(int index, std::int64_t value) {
    checkSqlite(m_db, sqlite3_bind_int64(m_stmt, index, value));
}

void Statement::bindText(int index, std::string_view utf8) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may go away once the call
    // returns.
    checkSqlite(m_db, sqlite3_bind_text64(m_stmt, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindBlob(int index, const void* data, std::size_t size) {
    // SQLITE_STATIC makes no copy: the bytes must stay valid and unchanged until this parameter is
    // rebound or the statement is finalized.
    checkSqlite(m_db, sqlite3_bind_blob64(m_stmt, index, data, size, SQLITE_STATIC));
}

bool Statement::step() {
    // Returns true for a row and false once the statement has finished; errors throw.
    return checkSqlite(m_db, sqlite3_step(m_stmt)) == SQLITE_ROW;
}

void Statement::reset() {
    // sqlite3_reset keeps the bindings, so the statement can be stepped again with the same values
    // or with only some of them rebound. Its result code is not checked here.
    sqlite3_reset(m_stmt);
}

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(m_stmt, index);
}

std::int32_t Statement::columnInt32(int index) const {
    return sqlite3_column_int(m_stmt, index);
}

std::string Statement::columnText(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    // A NULL column gives an empty string. The byte count is read after the text, so any zero
    // bytes inside the text are kept.
    if (text == nullptr)
        return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
}

const void* Statement::columnBlob(int index) const {
    // The pointer is owned by SQLite and stays valid only until the next step, reset or finalize
    // of this statement.
    return sqlite3_column_blob(m_stmt, index);
}

std::size_t Statement::columnBytes(int index) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index));
}

} // namespace sb
