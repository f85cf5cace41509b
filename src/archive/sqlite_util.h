// RAII owners for SQLite handles and the one rule for turning a failed result into a failure text:
// the connection's message, ", ret=" and the result code in decimal.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sb {

// A failed SQLite call: the text callers show, and the result code for those that must tell a full disk from a
// missing table.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& text, int code)
        : std::runtime_error(text)
        , m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// Passes SQLITE_OK, SQLITE_ROW and SQLITE_DONE through; anything else throws SqliteError.
int checkSqlite(sqlite3* db, int rc);

// Runs SQL text directly; a failure throws SQLite's own error text for the execution (as SqliteError).
void execSql(sqlite3* db, const char* sql);

// Opens a connection read-write, creating the file if absent. Throws "Failed to create database!".
sqlite3* openDatabase(const std::string& path);
// Opens an existing file without ever creating one: read-write when the file may be written, so that SQLite can
// roll back the journal a killed writer left behind, read-only otherwise. Throws failureText when it cannot.
sqlite3* openExistingDatabase(const std::string& path, const char* failureText);

class Database {
public:
    Database() = default;
    explicit Database(sqlite3* db)
        : m_db(db) {}
    ~Database() { reset(); }
    Database(Database&& o) noexcept
        : m_db(o.m_db) {
        o.m_db = nullptr;
    }
    Database& operator=(Database&& o) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }
    void reset(sqlite3* db = nullptr);

private:
    sqlite3* m_db = nullptr;
};

// A statement prepared from the whole SQL text, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindInt64(int index, std::int64_t value);
    void bindText(int index, std::string_view utf8);
    void bindBlob(int index, const void* data, std::size_t size);
    // Returns true for a row, false when done.
    bool step();
    // Makes the statement ready to run again (keeping its bindings); ends the read it holds open.
    void reset();

    std::int64_t columnInt64(int index) const;
    std::int32_t columnInt32(int index) const;
    std::string columnText(int index) const;
    const void* columnBlob(int index) const;
    std::size_t columnBytes(int index) const;

    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Resets a statement when leaving a scope, releasing the read it holds open and readying it for its next use.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement)
        : m_statement(statement) {}
    ~ResetOnExit() { m_statement.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& m_statement;
};

} // namespace sb
