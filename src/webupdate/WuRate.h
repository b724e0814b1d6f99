#pragma once
// The least a transfer must bring: over every stretch of Window it must
// receive at least MinBytesPerSecond for each second, or it counts as
// stalled. Silence is the rate 0; a server that trickles a byte a second
// is stalled as surely as one that sends nothing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace wurate {

using Clock = std::chrono::steady_clock;

class Floor {
public:
    Floor(int64_t minBytesPerSecond, int64_t windowMs, Clock::time_point start)
        : min_(minBytesPerSecond), window_(std::chrono::milliseconds(windowMs < 1 ? 1 : windowMs)),
          step_(window_ / 64 > std::chrono::milliseconds(1) ? window_ / 64 : Clock::duration(std::chrono::milliseconds(1)))
    {
        samples_.emplace_back(start, 0);
    }

    // Notes that total bytes have come by now; true when the last Window
    // (once the transfer has run that long) brought less than the floor.
    bool Below(Clock::time_point now, int64_t total)
    {
        if (now - samples_.back().first >= step_)
            samples_.emplace_back(now, total);
        // The base is the newest sample at least a window old; the ones
        // before it are no longer needed (at most about 64 stay).
        while (samples_.size() > 1 && now - samples_[1].first >= window_)
            samples_.pop_front();
        const auto [since, base] = samples_.front();
        if (now - since < window_)
            return false;
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        return (total - base) * 1000 < min_ * ms;
    }

private:
    int64_t min_;
    Clock::duration window_;
    Clock::duration step_;
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

} // namespace wurate
