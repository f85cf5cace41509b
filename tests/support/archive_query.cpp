/*
 * Opens an archive with the SQLite C API for reading and writing, runs one statement and turns
 * each result row into one line of text. Problems are reported as non-fatal test failures, so the
 * test goes on with whatever rows were collected.
 */
#include "support/archive_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace sb::test {

std::vector<std::string> query(const std::string& archive, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(archive.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle, so it is closed before giving up.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << archive;
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i)
                    row += "|";
                const unsigned char* t = sqlite3_column_text(stmt, i);
                // A NULL column gives a null pointer and becomes an empty field, so a row of NULL
                // and "x" reads "|x".
                row += t ? reinterpret_cast<const char*>(t) : "";
            }
            rows.push_back(row);
        }
    }
    // Reached whether or not prepare worked; finalize accepts the null statement a failed prepare
    // leaves.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

} // namespace sb::test
