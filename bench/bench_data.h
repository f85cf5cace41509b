// Pieces the timed benchmark programs share: deterministic content to compress, a tree of many small files, a
// backup and a restore host that only report failures, and a wall-clock timer.
#pragma once

#include "backup/backup_job.h"
#include "restore/restore_engine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace sb::bench {

// size bytes of one kind of content, drawn from rng: 0 is text made of the given words, 1 structured binary (small
// little-endian numbers), 2 incompressible noise. The same seed always gives the same bytes.
template <std::size_t N>
std::vector<std::uint8_t> makeContent(std::mt19937& rng, std::size_t size, int kind, const char* const (&words)[N]) {
    std::vector<std::uint8_t> c;
    c.reserve(size + 16);
    while (c.size() < size) {
        if (kind == 0) {
            const char* w = words[rng() % N];
            c.insert(c.end(), w, w + std::char_traits<char>::length(w));
            c.push_back(' ');
        } else if (kind == 1) {
            const std::uint32_t v = rng() % 1024;
            for (int i = 0; i < 4; ++i)
                c.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        } else {
            c.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    c.resize(size);
    return c;
}

// count files of about 200 bytes of settings text below root, 100 per folder; the same count gives the same tree.
inline void makeSmallTree(const std::filesystem::path& root, int count) {
    static const char* const kWords[] = {"profile",   "backup", "[Settings]",
                                         "Geometry=", "true",   "false",
                                         "\n",        "path=",  "<entry key=\"",
                                         "\"/>",      "0x7f",   "#include",
                                         "{",         "}",      ";"};
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path folder = root / ("d" + std::to_string(i / 100));
        if (i % 100 == 0)
            std::filesystem::create_directories(folder);
        std::string text;
        while (text.size() < 200)
            text += std::string(kWords[rng() % std::size(kWords)]) + "=" + std::to_string(rng() % 1000) + "\n";
        std::FILE* out = std::fopen((folder / ("s" + std::to_string(i) + ".conf")).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

// A backup host that shows nothing but failure lines (on stderr).
class QuietBackup : public BackupHost {
public:
    void jobLog(LogMark mark, const std::string& text) override {
        if (mark == LogMark::Error)
            std::fprintf(stderr, "backup: %s\n", text.c_str());
    }
    void jobStatus(const std::string&) override {}
    void jobProgress(int) override {}
    void jobFinished() override {}
};

// A restore host that counts failure lines and shows the first few (on stderr).
class QuietRestore : public RestorePageHost {
public:
    void logLine(int image, const std::string& text) override {
        if (image == kLineFailure && ++failures < 5)
            std::fprintf(stderr, "restore: %s\n", text.c_str());
    }
    void pageProgress(int) override {}
    void mainProgress(int) override {}
    void stepText(const std::string&) override {}
    void workDone() override {}
    int failures = 0;
};

// Wall-clock seconds f takes.
template <typename F> double seconds(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace sb::bench
