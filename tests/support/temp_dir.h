// A temporary folder that lives as long as the test needs it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sb::test {

// Memory figures and address-space caps mean nothing under AddressSanitizer, whose shadow memory and quarantine
// inflate them; tests of memory bounds skip themselves there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str(const std::string& child = {}) const;

private:
    std::filesystem::path m_path;
};

// Writes bytes to a file, creating its parent folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// The names of a folder's entries, sorted.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

// Sets an environment variable for the lifetime of the object and restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace sb::test
