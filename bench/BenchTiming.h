#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Wall time of one call, in milliseconds.
template <typename Work> double timeMs(Work &&work)
{
    const Clock::time_point start = Clock::now();
    std::forward<Work>(work)();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The timings of one measurement. Other programs share the two cores, so the median is the
// figure reported and the minimum shows how far the noise reached.
class Samples
{
public:
    void add(double ms) { m_ms.push_back(ms); }
    bool empty() const { return m_ms.empty(); }
    int count() const { return int(m_ms.size()); }
    double at(int i) const { return m_ms[size_t(i)]; }

    double median() const
    {
        std::vector<double> sorted = m_ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        if (n == 0)
            return 0.0;
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    }

    double min() const { return m_ms.empty() ? 0.0 : *std::min_element(m_ms.begin(), m_ms.end()); }
    double max() const { return m_ms.empty() ? 0.0 : *std::max_element(m_ms.begin(), m_ms.end()); }

private:
    std::vector<double> m_ms;
};

} // namespace bench
