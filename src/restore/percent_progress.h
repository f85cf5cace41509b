// Turns a running count of records into whole percentages, reporting only the steps where the value changes so a
// long walk does not post one progress message per record.
#pragma once

#include <cstdint>

namespace sb {

class PercentProgress {
public:
    explicit PercentProgress(std::int64_t total)
        : m_total(total) {}

    // Counts one record; returns the new percentage, or -1 when it has not changed.
    int step() {
        ++m_counter;
        // Counting and walking are separate queries, so a backup committing in between can yield more records than
        // were counted; the percentage then stays at 100 instead of overflowing.
        const int percent =
            m_counter >= m_total
                ? 100
                : static_cast<int>(static_cast<double>(m_counter) / static_cast<double>(m_total) * 100.0);
        if (percent == m_last)
            return -1;
        m_last = percent;
        return percent;
    }

private:
    std::int64_t m_total;
    std::int64_t m_counter = 0;
    int m_last = 0;
};

} // namespace sb
