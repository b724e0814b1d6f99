#pragma once
// How long the windows stop answering: the longest gap between two ticks of
// a 10 ms timer while it runs (the start and the stop count as ticks).
// PostedGapProbe below measures it with events posted from another thread.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace discdbtest {

class GapProbe {
public:
    GapProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        max_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    // The longest gap in milliseconds.
    double stop()
    {
        tick();
        timer_.stop();
        return max_;
    }

private:
    using Clock = std::chrono::steady_clock;
    void tick()
    {
        const auto now = Clock::now();
        max_ = std::max(max_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    QTimer timer_;
    Clock::time_point last_;
    double max_ = 0;
};

// How long the interface thread leaves its events waiting: another thread
// posts an event to it every 10 ms, and the probe notes when each is
// handled; the longest time between two handled events (the start and the
// stop count as handled) is the figure. Unlike a timer of the interface
// thread, the posting goes on however long that thread is busy.
class PostedGapProbe {
public:
    PostedGapProbe() = default;
    ~PostedGapProbe()
    {
        if (poster_.joinable())
            stop();
    }
    PostedGapProbe(const PostedGapProbe &) = delete;
    PostedGapProbe &operator=(const PostedGapProbe &) = delete;

    void start()
    {
        max_ = 0;
        maxWait_ = 0;
        maxPostGap_ = 0;
        posted_.clear();
        handled_ = 0;
        last_ = Clock::now();
        measuring_ = true;
        posting_ = true;
        poster_ = std::thread([this] {
            auto next = Clock::now();
            auto lastPost = next;
            while (posting_) {
                const auto now = Clock::now();
                maxPostGap_ = std::max(maxPostGap_, ms(now - lastPost));
                lastPost = now;
                posted_.push_back(now);
                QCoreApplication::postEvent(&receiver_, new Posted(now));
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // The longest gap in milliseconds.
    double stop()
    {
        posting_ = false;
        poster_.join();
        tick();
        // Events still waiting (delivered in the order posted): the oldest
        // has waited until now.
        if (size_t(handled_) < posted_.size())
            maxWait_ = std::max(maxWait_, ms(Clock::now() - posted_[size_t(handled_)]));
        measuring_ = false;
        QCoreApplication::removePostedEvents(&receiver_, kType);
        return max_;
    }
    // Events handled since the start.
    int handled() const { return handled_; }
    // The longest an event waited from its posting until it was handled:
    // the figure without the poster's own delays (a loaded machine may
    // wake the posting thread late; a gap then is none of the interface
    // thread's).
    double longestWait() const { return maxWait_; }
    // The longest time between two postings (10 ms when the poster runs on
    // time); valid after stop.
    double longestPostingGap() const { return maxPostGap_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr QEvent::Type kType = QEvent::User;
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    struct Posted : QEvent {
        explicit Posted(Clock::time_point t) : QEvent(kType), at(t) {}
        Clock::time_point at;
    };
    class Receiver : public QObject {
    public:
        explicit Receiver(PostedGapProbe &probe) : probe_(probe) {}
        bool event(QEvent *e) override
        {
            if (e->type() != kType)
                return QObject::event(e);
            if (probe_.measuring_) {
                ++probe_.handled_;
                probe_.tick();
                probe_.maxWait_ = std::max(probe_.maxWait_, ms(Clock::now() - static_cast<Posted *>(e)->at));
            }
            return true;
        }

    private:
        PostedGapProbe &probe_;
    };
    void tick()
    {
        const auto now = Clock::now();
        max_ = std::max(max_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    Receiver receiver_ {*this};
    std::thread poster_;
    std::atomic<bool> posting_ {false};
    // Written by the poster; read after it has been joined.
    double maxPostGap_ = 0;
    std::vector<Clock::time_point> posted_;
    // Read and written on the interface thread only.
    bool measuring_ = false;
    int handled_ = 0;
    Clock::time_point last_;
    double max_ = 0;
    double maxWait_ = 0;
};

} // namespace discdbtest
