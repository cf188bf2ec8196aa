// A lane's own stream onto the run's console, for runs of several engines.
#pragma once

#include <mutex>
#include <ostream>
#include <sstream>

namespace orvalde {

// A lane's own stream onto a shared one: what the lane writes goes out under
// the run's lock when it is flushed (report_failure flushes), so that lines
// of several lanes never mix.
class LaneStream : public std::ostream {
public:
    LaneStream(std::ostream& target, std::mutex& mutex) : std::ostream(&buffer_), buffer_(target, mutex) {}
    ~LaneStream() override { buffer_.pubsync(); }
    LaneStream(const LaneStream&) = delete;
    LaneStream& operator=(const LaneStream&) = delete;

private:
    class Buffer : public std::stringbuf {
    public:
        Buffer(std::ostream& target, std::mutex& mutex) : target_(target), mutex_(mutex) {}

    protected:
        int sync() override {
            if (str().empty()) return 0;
            const std::lock_guard lock(mutex_);
            target_ << str() << std::flush;
            str("");
            return 0;
        }

    private:
        std::ostream& target_;
        std::mutex& mutex_;
    };
    Buffer buffer_;
};

}  // namespace orvalde
