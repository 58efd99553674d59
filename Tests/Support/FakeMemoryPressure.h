// A memory pressure source the test drives: each byte written is one reading ('p' the
// system reports pressure, 'c' nothing to report, 'g' the source goes away).
#pragma once

#include "Platform/Core/MemoryPressure.h"

#include <atomic>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kvtest {

class FakeMemoryPressure {
public:
    // What the test keeps: the writing end and the count of readings taken.
    struct Feed {
        int writeFd = -1;
        std::atomic<int> taken{0};
        ~Feed()
        {
            if (writeFd >= 0)
                ::close(writeFd);
        }
        void say(char reading)
        {
            while (::write(writeFd, &reading, 1) < 0 && errno == EINTR) {
            }
        }
    };

    class Source : public platform::MemoryPressureSource {
    public:
        Source(int fd, std::shared_ptr<Feed> feed) : fd_(fd), feed_(std::move(feed)) {}
        ~Source() override { ::close(fd_); }
        int fd() const override { return fd_; }
        short events() const override { return POLLIN; }
        Reading read(short) override
        {
            char c = 0;
            if (::read(fd_, &c, 1) != 1)
                return Reading::Gone;
            ++feed_->taken;
            return c == 'p' ? Reading::Pressure : c == 'g' ? Reading::Gone : Reading::Calm;
        }
        std::string describe() const override { return "the test's pipe"; }

    private:
        int fd_;
        std::shared_ptr<Feed> feed_;
    };

    // A source for the monitor and the feed that drives it.
    static std::pair<std::unique_ptr<Source>, std::shared_ptr<Feed>> make()
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        auto feed = std::make_shared<Feed>();
        feed->writeFd = fds[1];
        return {std::make_unique<Source>(fds[0], feed), feed};
    }
};

} // namespace kvtest
