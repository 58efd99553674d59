/*
 * Finds where the kernel reports memory pressure and turns its reports into the application's
 * memory warning. systemMemoryPressureSource tries a stall trigger on the process's cgroup v2
 * memory.pressure, then on /proc/pressure/memory, then the cgroup's memory.events. Each of these
 * is wrapped as a MemoryPressureSource that owns one descriptor. MemoryPressureMonitor::start
 * hands the chosen source to a thread that polls it together with a wake pipe. Each Pressure
 * reading counts a report and, unless a warning is already queued, posts one to MainQueue. The
 * thread reaches Impl and the source through raw pointers, which stay valid because stop() joins
 * the thread first; the posted call reaches Impl only through a weak_ptr.
 */
#include "Platform/Core/MemoryPressure.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kMemoryPressureTag = "MemoryPressure";
// A pressure file or memory.events is a line or a few; more is not one of them.
constexpr std::size_t kMaxPressureText = 4096;
// 200 ms of stall within 2 s: a machine that makes tasks wait a tenth of the time for
// memory is short of it. A window of whole 2 s is what an unprivileged process may ask.
constexpr std::chrono::microseconds kPressureStall{200000};
constexpr std::chrono::microseconds kPressureWindow{2000000};

std::string pressureErrnoText(int e)
{
    return std::strerror(e);
}

// Accepts only a text that is wholly decimal digits fitting in 64 bits. "12" gives 12, while "12
// ", "-1" or "" give none, because from_chars must consume the whole text.
std::optional<std::uint64_t> pressureCount(std::string_view text)
{
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

std::optional<std::string> readPressureFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Asks for one byte beyond the limit, so an over-long file shows a gcount() of 4097 and is
    // refused, while a file of exactly 4096 bytes is kept.
    std::string text(kMaxPressureText + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPressureText)
        return std::nullopt;
    return text;
}

// Owns a descriptor on which a stall trigger was written. The trigger shows as POLLPRI, so a
// reading needs no read of the file itself.
class StallTriggerSource : public MemoryPressureSource {
public:
    StallTriggerSource(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
    ~StallTriggerSource() override { ::close(fd_); }
    int fd() const override { return fd_; }
    short events() const override { return POLLPRI; }
    // The error bits are checked before POLLPRI, so a descriptor reported with both counts as
    // Gone. A wake with neither is Calm.
    Reading read(short revents) override
    {
        // POLLERR: the group the trigger watched is gone.
        if (revents & (POLLERR | POLLNVAL | POLLHUP))
            return Reading::Gone;
        return (revents & POLLPRI) ? Reading::Pressure : Reading::Calm;
    }
    std::string describe() const override { return what_; }

private:
    int fd_;
    std::string what_;
};

// Keeps the counts of the previous reading in last_, so each change notification is compared with
// what was seen before. The first baseline is the counts read when the source was made.
class MemoryEventsSource : public MemoryPressureSource {
public:
    MemoryEventsSource(int fd, std::filesystem::path path, MemoryEventCounts last)
        : fd_(fd), path_(std::move(path)), last_(last)
    {}
    ~MemoryEventsSource() override { ::close(fd_); }
    int fd() const override { return fd_; }
    // The file system marks a changed file with POLLPRI and POLLERR.
    short events() const override { return POLLPRI; }
    // Unlike the stall trigger, POLLERR does not end the watch here, since the file system reports
    // a change with it. Only POLLNVAL ends the watch without a read.
    Reading read(short revents) override
    {
        if (revents & POLLNVAL)
            return Reading::Gone;
        // Reading the file again also tells the file system the change was seen.
        const std::optional<MemoryEventCounts> now = readCounts();
        if (!now) {
            logWarning(kMemoryPressureTag, path_.string() + " can no longer be read");
            return Reading::Gone;
        }
        // Only growth counts. With a last high of 3 and a new reading of 5 this is Pressure; the
        // next wake that still reads 5 is Calm because last_ now holds 5. A change in another key
        // such as low leaves all three equal and reads Calm.
        const bool grew = now->high > last_.high || now->max > last_.max || now->oom > last_.oom;
        last_ = *now;
        return grew ? Reading::Pressure : Reading::Calm;
    }
    std::string describe() const override
    {
        return path_.string() + " (its high, max and oom counts)";
    }

    std::optional<MemoryEventCounts> readCounts() const { return readCountsFrom(fd_); }

    static std::optional<MemoryEventCounts> readCountsFrom(int fd)
    {
        // The same descriptor is read again on each notification, so it must be put back at the
        // start. A seek that fails or lands elsewhere gives none.
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return std::nullopt;
        std::string text;
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried. Any other error gives none, and end of
            // file closes the text.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            // Stops as soon as the text passes kMaxPressureText instead of reading on without
            // limit.
            if (text.size() > kMaxPressureText)
                return std::nullopt;
        }
        return parseMemoryEvents(text);
    }

private:
    int fd_;
    std::filesystem::path path_;
    MemoryEventCounts last_;
};

} // namespace

// Splits the text into lines and each line at its first space into key and value. Example: "low
// 0\nhigh 2\nmax 0\noom 1\n" gives high 2, max 0, oom 1. A key that appears twice keeps its last
// value.
std::optional<MemoryEventCounts> parseMemoryEvents(std::string_view text)
{
    MemoryEventCounts counts;
    bool high = false, max = false, oom = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::size_t space = line.find(' ');
        // A line without a space, an empty line included, is passed over rather than refused.
        if (space == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        std::uint64_t* into = nullptr;
        bool* seen = nullptr;
        if (key == "high") {
            into = &counts.high;
            seen = &high;
        } else if (key == "max") {
            into = &counts.max;
            seen = &max;
        } else if (key == "oom") {
            into = &counts.oom;
            seen = &oom;
        } else {
            continue; // "low", "oom_kill" and what later kernels add
        }
        // A bad value for one of the three keys makes the whole text none, not just that count.
        const std::optional<std::uint64_t> v = pressureCount(value);
        if (!v)
            return std::nullopt;
        *into = *v;
        *seen = true;
    }
    // All three keys must have appeared. A text without an oom line gives none even when the other
    // counts parsed.
    if (!high || !max || !oom)
        return std::nullopt;
    return counts;
}

// Works in two passes. The first finds the group path in the unified hierarchy. The second finds
// the first cgroup2 mount whose root contains that path, and the answer is its mount point joined
// with the rest of the path.
std::optional<std::filesystem::path> cgroupV2Folder(std::string_view cgroupText,
                                                    std::string_view mountinfoText)
{
    std::optional<std::string> group;
    for (std::string_view rest = cgroupText; !rest.empty();) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        // Only the "0::" line belongs to cgroup v2, and the first such line wins. Lines of
        // numbered v1 hierarchies are skipped.
        if (line.substr(0, 3) == "0::") {
            group = std::string(line.substr(3));
            break;
        }
    }
    // The path must be absolute: an empty path, or one without a leading slash, gives none.
    if (!group || group->empty() || (*group)[0] != '/')
        return std::nullopt;
    // A mountinfo line: ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
    for (std::string_view rest = mountinfoText; !rest.empty();) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const std::size_t dash = line.find(" - ");
        // The type follows the " - " separator. Comparing eight characters, trailing space
        // included, keeps a type that merely begins with cgroup2 from matching.
        if (dash == std::string_view::npos || line.substr(dash + 3, 8) != "cgroup2 ")
            continue;
        std::istringstream fields{std::string(line.substr(0, dash))};
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        // Names with blanks are written with octal escapes: such a mount is passed over.
        if (mountPoint.find('\\') != std::string::npos || root.find('\\') != std::string::npos)
            continue;
        // The group path is seen from the mount's root: only a mount of the whole hierarchy
        // (or of a folder above the group) holds it.
        std::string inside = *group;
        // Example: group "/a/b" under a mount whose root is "/a" leaves "/b". Root "/a" against
        // group "/ab" fails because the character after the root is not a slash. A group equal to
        // the root leaves an empty path.
        if (root != "/") {
            if (inside.compare(0, root.size(), root) != 0 ||
                (inside.size() > root.size() && inside[root.size()] != '/'))
                continue;
            inside = inside.substr(root.size());
        }
        std::filesystem::path folder(mountPoint);
        const std::filesystem::path relative = std::filesystem::path(inside).relative_path();
        // A ".." component could lead out of the mount, so the whole lookup gives none instead of
        // trying another mount.
        for (const auto& part : relative) {
            if (part == "..")
                return std::nullopt;
        }
        // Example: mount point /sys/fs/cgroup with root "/" and group "/user.slice/app" gives
        // /sys/fs/cgroup/user.slice/app. An empty remainder gives the mount point itself.
        return relative.empty() ? folder : folder / relative;
    }
    return std::nullopt;
}

std::string stallTriggerText(std::chrono::microseconds stall, std::chrono::microseconds window)
{
    // With the monitor's values of 200000 and 2000000 microseconds this gives "some 200000
    // 2000000".
    return "some " + std::to_string(stall.count()) + " " + std::to_string(window.count());
}

std::unique_ptr<MemoryPressureSource> makeStallTriggerSource(const std::filesystem::path& file,
                                                             std::chrono::microseconds stall,
                                                             std::chrono::microseconds window,
                                                             std::string* why)
{
    // Opened for both reading and writing because the trigger is written on this descriptor and
    // the same descriptor is then polled. The kernel keeps a trigger only while its descriptor
    // stays open.
    const int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = file.string() + ": " + pressureErrnoText(errno);
        return nullptr;
    }
    // The trigger is the text with its terminating zero.
    const std::string trigger = stallTriggerText(stall, window);
    if (::write(fd, trigger.c_str(), trigger.size() + 1) < 0) {
        if (why)
            *why = file.string() + " refused the trigger \"" + trigger +
                   "\": " + pressureErrnoText(errno);
        ::close(fd);
        return nullptr;
    }
    // The returned source takes over the descriptor and closes it when destroyed. Its description
    // carries the trigger text for the log.
    return std::make_unique<StallTriggerSource>(fd, file.string() + " (" + trigger + ")");
}

std::unique_ptr<MemoryPressureSource> makeMemoryEventsSource(const std::filesystem::path& file,
                                                             std::string* why)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = file.string() + ": " + pressureErrnoText(errno);
        return nullptr;
    }
    // The counts read now become the baseline, so pressure from before the watch began is not
    // reported. A file that does not parse as memory.events is refused and its descriptor closed.
    const std::optional<MemoryEventCounts> counts = MemoryEventsSource::readCountsFrom(fd);
    if (!counts) {
        if (why)
            *why = file.string() + " has no high, max and oom counts";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<MemoryEventsSource>(fd, file, *counts);
}

std::unique_ptr<MemoryPressureSource> systemMemoryPressureSource(std::string* why)
{
    // Each failed try adds its reason, joined by "; ", so the caller sees why each source in turn
    // was refused.
    std::string reasons;
    const auto note = [&](const std::string& reason) {
        if (!reasons.empty())
            reasons += "; ";
        reasons += reason;
    };
    std::optional<std::filesystem::path> group;
    // If /proc/self/cgroup cannot be read, or mountinfo cannot be read and so comes out empty, no
    // folder is found. Then only /proc/pressure/memory is tried.
    const auto cgroups = readPressureFile("/proc/self/cgroup");
    std::ifstream mounts("/proc/self/mountinfo");
    std::stringstream mountText;
    mountText << mounts.rdbuf();
    if (cgroups)
        group = cgroupV2Folder(*cgroups, mountText.str());
    if (!group)
        note("no cgroup v2 group of this process");
    std::string reason;
    if (group) {
        if (auto source = makeStallTriggerSource(*group / "memory.pressure", kPressureStall,
                                                 kPressureWindow, &reason))
            return source;
        note(reason);
    }
    // The system-wide file is tried even without a cgroup folder. `reason` is overwritten by each
    // maker that fails, before it is noted.
    if (auto source = makeStallTriggerSource("/proc/pressure/memory", kPressureStall,
                                             kPressureWindow, &reason))
        return source;
    note(reason);
    if (group) {
        if (auto source = makeMemoryEventsSource(*group / "memory.events", &reason))
            return source;
        note(reason);
    }
    if (why)
        *why = reasons;
    return nullptr;
}

// --- The monitor ----------------------------------------------------------------------

struct MemoryPressureMonitor::Impl {
    // Never stays null: the constructor puts the default center in its place.
    NotificationCenter* center = nullptr;

    std::mutex mutex; // guards thread, wake and source
    std::thread thread;
    int wakeRead = -1, wakeWrite = -1; // stop() wakes the thread's poll through this pipe
    std::unique_ptr<MemoryPressureSource> source;

    // Set under the mutex by start(). Cleared by the thread when its loop ends and by stop(). Read
    // without the lock by watching().
    std::atomic<bool> running{false};
    std::atomic<bool> warningQueued{false}; // a warning waits on the main queue
    // Counts every Pressure reading, including those folded into a warning already queued, so it
    // can exceed the number of warnings posted.
    std::atomic<std::uint64_t> reports{0};

    // Runs on the monitor's thread. The source and wake descriptor come in as arguments rather
    // than being read from Impl, so the loop touches no field guarded by the mutex, which stop()
    // holds while it joins this thread.
    void run(MemoryPressureSource& src, int wake, const std::weak_ptr<Impl>& self)
    {
        pollfd fds[2] = {{src.fd(), src.events(), 0}, {wake, POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            // A timeout of -1 waits without limit. Only a signal (retried), a failure, the wake
            // pipe or the source ends the wait.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                logWarning(kMemoryPressureTag, "poll failed: " + pressureErrnoText(errno) +
                                                   "; memory pressure no longer followed");
                break;
            }
            // The wake pipe is checked first, so a stop() that arrives together with a source
            // event ends the loop without reading the source.
            if (fds[1].revents)
                break;
            if (!fds[0].revents)
                continue;
            const MemoryPressureSource::Reading reading = src.read(fds[0].revents);
            if (reading == MemoryPressureSource::Reading::Gone) {
                logWarning(kMemoryPressureTag,
                           src.describe() + " went away; memory pressure no longer followed");
                break;
            }
            if (reading == MemoryPressureSource::Reading::Pressure)
                report(self);
        }
        // Cleared here as well as in stop(), so watching() turns false as soon as the source goes
        // or poll fails, before anyone joins the thread.
        running = false;
    }

    void report(const std::weak_ptr<Impl>& self)
    {
        ++reports;
        // exchange returns the previous value, so only the report that turns false into true
        // posts. Later reports, until the main thread runs the call, are folded into it.
        if (warningQueued.exchange(true))
            return; // the warning already on its way covers this report too
        logInfo(kMemoryPressureTag, "memory runs short: posting the memory warning");
        // The posted call keeps only a weak_ptr. Once the monitor and its Impl are destroyed it
        // finds nothing to lock and posts no warning.
        MainQueue::post([self] {
            auto impl = self.lock();
            if (!impl)
                return;
            // Cleared before the notification goes out, so a report that arrives while observers
            // run queues a fresh warning instead of being lost.
            impl->warningQueued = false;
            impl->center->post(kApplicationDidReceiveMemoryWarning);
        });
    }
};

// Impl is held by a shared_ptr so calls posted on the main queue can follow its lifetime through a
// weak_ptr.
MemoryPressureMonitor::MemoryPressureMonitor(NotificationCenter* center)
    : impl_(std::make_shared<Impl>())
{
    impl_->center = center ? center : &NotificationCenter::defaultCenter();
}

MemoryPressureMonitor::~MemoryPressureMonitor()
{
    stop();
}

bool MemoryPressureMonitor::start(std::unique_ptr<MemoryPressureSource> source)
{
    // Any earlier watch is ended and its thread joined before a new source is taken.
    stop();
    if (!source) {
        std::string why;
        source = systemMemoryPressureSource(&why);
        if (!source) {
            logInfo(kMemoryPressureTag, "the system offers no memory pressure signal here (" + why +
                                            "); the caches keep to their own limits");
            return false;
        }
    }
    // If the pipe cannot be made, the source, automatic or given, is dropped here and closes its
    // descriptor.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        logWarning(kMemoryPressureTag,
                   "no wake pipe: " + pressureErrnoText(errno) + "; memory pressure not followed");
        return false;
    }
    logInfo(kMemoryPressureTag, "following memory pressure through " + source->describe());
    std::lock_guard lock(impl_->mutex);
    impl_->wakeRead = pipeFds[0];
    impl_->wakeWrite = pipeFds[1];
    impl_->source = std::move(source);
    impl_->running = true;
    // The thread gets raw pointers to Impl and the source. They stay valid because stop(), called
    // by the destructor and by any later start(), joins the thread before the source is reset or
    // Impl released.
    Impl* impl = impl_.get();
    std::weak_ptr<Impl> weak = impl_;
    impl_->thread = std::thread([impl, weak, src = impl_->source.get(), wake = pipeFds[0]] {
        impl->run(*src, wake, weak);
    });
    return true;
}

void MemoryPressureMonitor::stop()
{
    std::lock_guard lock(impl_->mutex);
    // A thread that was never started, or was already joined, leaves nothing to do, so a second
    // stop() and the destructor's stop() return at once.
    if (!impl_->thread.joinable())
        return;
    const char byte = 1;
    // One byte makes the pipe readable, which the thread's poll takes as the sign to end. The
    // write is retried only when a signal interrupts it.
    while (::write(impl_->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    // The join comes before the descriptors are closed and the source is reset, because the thread
    // uses both until its loop returns.
    impl_->thread.join();
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
    impl_->wakeRead = impl_->wakeWrite = -1;
    impl_->source.reset();
    impl_->running = false;
}

bool MemoryPressureMonitor::watching() const
{
    return impl_->running.load();
}

std::uint64_t MemoryPressureMonitor::reports() const
{
    return impl_->reports.load();
}

} // namespace platform
