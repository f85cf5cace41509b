// Shared parts of the backup tests: an isolated home, registry and folders; a host that records what the job
// reports; and small readers of the archive's tables.
#pragma once

#include "backup/backup_job.h"
#include "support/archive_query.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sb::test {

// Every test gets its own HOME, XDG folders and registry folder.
class BackupTest : public ::testing::Test {
protected:
    BackupTest()
        : m_home("HOME", dir.str("home"))
        , m_config("XDG_CONFIG_HOME", dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", dir.str("home/.local/share"))
        , m_registry("STOWBOX_REGISTRY", dir.str("registry")) {
        std::filesystem::create_directories(dir.path() / "home/.config");
        std::filesystem::create_directories(dir.path() / "registry");
    }

    TempDir dir;

private:
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_registry;
};

// Records every call of the job; hooks let a test act at a given moment of the run (on the worker thread).
class RecordingHost : public BackupHost {
public:
    struct Line {
        LogMark mark;
        std::string text;
    };

    void jobLog(LogMark mark, const std::string& text) override {
        lines.push_back({mark, text});
        if (onLog)
            onLog(text);
    }
    void jobStatus(const std::string& text) override { statuses.push_back(text); }
    void jobProgress(int percentage) override {
        progress.push_back(percentage);
        if (onProgress)
            onProgress(percentage);
    }
    void jobFinished() override { ++finished; }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line& l : lines)
            out.push_back(l.text);
        return out;
    }
    bool hasError(const std::string& text) const {
        for (const Line& l : lines)
            if (l.mark == LogMark::Error && l.text == text)
                return true;
        return false;
    }

    std::vector<Line> lines;
    std::vector<std::string> statuses;
    std::vector<int> progress;
    int finished = 0;
    std::function<void(const std::string&)> onLog;
    std::function<void(int)> onProgress;
};

inline ProfilePtr makeProfile(const std::string& name, std::vector<std::string> paths,
                              std::vector<RegKeyRef> keys = {}) {
    auto p = std::make_shared<Profile>();
    p->name = name;
    p->paths = std::move(paths);
    p->registry_keys = std::move(keys);
    return p;
}

// Bytes that do not compress, the same for the same seed.
inline std::string randomBytes(std::size_t n, unsigned seed = 42) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Runs the job on the calling thread.
inline void runJob(BackupRequest& request, const ProfileList& profiles, RecordingHost& host) {
    BackupJob job(request, profiles, host);
    job.run();
}

} // namespace sb::test
