// Pieces the timed benchmark programs share: deterministic content to compress and a wall-clock timer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Wall-clock seconds f takes.
template <typename F> double seconds(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace sb::bench
