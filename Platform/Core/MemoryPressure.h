// The system's word that memory runs short, turned into the application's memory warning.
//
// A phone tells its applications when memory runs short, and the caches empty on that
// warning (kApplicationDidReceiveMemoryWarning). On Linux the kernel tells it through
// pressure stall information: a trigger written to a pressure file (a cgroup's
// "memory.pressure", or the whole system's /proc/pressure/memory) wakes a poll for
// POLLPRI when tasks stalled on memory for long enough; or, without it, a cgroup v2
// "memory.events" file, whose "high", "max" and "oom" counts grow when the group presses
// against its limits. MemoryPressureMonitor waits on one such source on a thread of its
// own and posts the warning on the main queue, so its observers run on the main thread
// as on a phone. Where the system offers none (no cgroup v2, no pressure files, a
// trigger refused), nothing is posted and one log line says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class NotificationCenter;

// Where the pressure reports come from: a descriptor to poll and how to read it.
class MemoryPressureSource {
public:
    enum class Reading {
        Pressure, // memory runs short
        Calm,     // woken, but nothing to report
        Gone,     // the source went away: the watch ends
    };
    virtual ~MemoryPressureSource() = default;
    virtual int fd() const = 0;
    // The poll events to wait for (POLLERR and POLLHUP come anyway).
    virtual short events() const = 0;
    // After poll reported `revents` on fd().
    virtual Reading read(short revents) = 0;
    // For the log: what is watched.
    virtual std::string describe() const = 0;
};

// The counts of a cgroup v2 "memory.events" text that tell of pressure; none for a text
// that lacks any of them or has a count that is no number.
struct MemoryEventCounts {
    std::uint64_t high = 0;
    std::uint64_t max = 0;
    std::uint64_t oom = 0;
    bool operator==(const MemoryEventCounts&) const = default;
};
std::optional<MemoryEventCounts> parseMemoryEvents(std::string_view text);

// The process's cgroup v2 folder from the texts of /proc/self/cgroup (its "0::PATH" line)
// and /proc/self/mountinfo (where a cgroup2 file system is mounted); none without either.
std::optional<std::filesystem::path> cgroupV2Folder(std::string_view cgroupText,
                                                    std::string_view mountinfoText);

// The line written to a pressure file to make a trigger: "some STALL WINDOW" in
// microseconds.
std::string stallTriggerText(std::chrono::microseconds stall, std::chrono::microseconds window);

// A trigger on the pressure file `file`: pressure when tasks stalled on memory for
// `stall` within `window`. None, with the reason in `why`, when the file cannot be opened
// or refuses the trigger (an unprivileged process may only use windows of whole 2 s).
std::unique_ptr<MemoryPressureSource> makeStallTriggerSource(const std::filesystem::path& file,
                                                             std::chrono::microseconds stall,
                                                             std::chrono::microseconds window,
                                                             std::string* why);
// A cgroup v2 "memory.events" file: pressure when its "high", "max" or "oom" count grew
// since the last reading. None, with the reason in `why`, when it cannot be read as one.
std::unique_ptr<MemoryPressureSource> makeMemoryEventsSource(const std::filesystem::path& file,
                                                             std::string* why);

// The first source the system offers: a trigger on the process's cgroup's
// "memory.pressure", then on /proc/pressure/memory, then the cgroup's "memory.events".
// None (with the reasons in `why`) when there is none.
std::unique_ptr<MemoryPressureSource> systemMemoryPressureSource(std::string* why = nullptr);

// Watches a source on a thread of its own and posts kApplicationDidReceiveMemoryWarning
// on `center` from the main queue for each report. Reports that come while a warning is
// still waiting on the main queue are folded into it.
class MemoryPressureMonitor {
public:
    // `center` null: the default center. It must outlive the monitor.
    explicit MemoryPressureMonitor(NotificationCenter* center = nullptr);
    // Stops; a warning still waiting on the main queue is then not posted.
    ~MemoryPressureMonitor();
    MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
    MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

    // Starts watching `source` (null: systemMemoryPressureSource()). False, logged once,
    // when there is none: then nothing is ever posted. A running watch is stopped first.
    bool start(std::unique_ptr<MemoryPressureSource> source = nullptr);
    // Ends and joins the thread.
    void stop();
    // Whether the thread still watches (it ends by itself when its source goes).
    bool watching() const;
    // Reports of pressure the source gave so far.
    std::uint64_t reports() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
