// A watchdog for screen tests: the main thread must keep turning. It fails a test when the
// main thread sits blocked (asleep in a wait, a join or a synchronous call) for more than
// kLimit of real time within one turn of the main queue or of Qt's event loop.
//
// It is built not to fire on a loaded machine: only time the main thread spent neither
// running nor waiting for a processor counts, as the kernel accounts it per thread
// (/proc/self/task/<tid>/schedstat: run time and run-queue wait), and the run-queue wait
// of the process's other threads and of the processes it started meanwhile is taken off,
// since a main thread waiting for a thread that waits for a processor is slowed by the
// machine, not stuck; so is time it or another thread of the process was seen in the
// kernel's disk wait (a file write's sync, or a page of a library read in, on a busy disk). When it fires it prints the main thread's stack (a signal to that
// thread, which prints its own).
#pragma once

#include "Platform/Core/MainQueue.h"
#include "Tests/Support/Sanitizers.h"
#include "Tests/Support/TestTimeouts.h"
#include "Tests/Support/TestWork.h"

#include <QAbstractEventDispatcher>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <execinfo.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace uitest {

class MainThreadWatchdog {
public:
    static constexpr std::chrono::milliseconds kLimit{250};
    static constexpr std::chrono::milliseconds kSample{10};

    MainThreadWatchdog() = default;
    ~MainThreadWatchdog() { stop(); }
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    // Watches the calling thread from now on.
    void start(std::chrono::milliseconds limit = kLimit)
    {
        stop();
        m_limit = limit;
        m_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        m_stall.reset();
        m_tripped = false;
        m_stopping = false;
        installStackPrinter();
        m_thread = std::thread([this] { watch(); });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Qt's event loop: between "about to block" and "awake" the main thread waits for
    // events, which is a turn and no stall.
    void setWaitingForEvents(bool waiting)
    {
        m_waitingForEvents.store(waiting);
        m_ownTurns.fetch_add(1);
    }

    bool tripped() const { return m_tripped.load(); }
    // How many times the watchdog has looked at the main thread (one look per kSample).
    std::uint64_t looks() const { return m_looks.load(); }
    // What the first stall was, once one happened.
    std::optional<std::string> stall() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_stall;
    }

    // The main thread's accounted times in nanoseconds and whether it can run (running or
    // waiting for a processor). Public for the watchdog's own tests.
    struct Sample {
        bool valid = false;
        std::uint64_t runNs = 0;
        std::uint64_t queuedNs = 0;
        bool runnable = false;
        bool diskWait = false; // uninterruptible sleep: the kernel's own I/O
    };
    static Sample sampleThread(pid_t tid)
    {
        Sample s;
        const std::string dir = "/proc/self/task/" + std::to_string(tid);
        std::ifstream stat(dir + "/schedstat");
        if (!(stat >> s.runNs >> s.queuedNs))
            return s;
        std::ifstream st(dir + "/stat");
        std::string line;
        std::getline(st, line);
        // The state follows the command name, which may itself hold ") ".
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size())
            return s;
        s.runnable = line[close + 2] == 'R';
        s.diskWait = line[close + 2] == 'D';
        s.valid = true;
        return s;
    }

private:
    // Run-queue wait of the threads listed under `taskDir` (a process's "task" folder),
    // but `except` and `watcher`, summed.
    static std::uint64_t queuedNsOfTasks(const std::string& taskDir, pid_t except, pid_t watcher)
    {
        std::uint64_t sum = 0;
        DIR* dir = ::opendir(taskDir.c_str());
        if (!dir)
            return 0;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid == except || tid == watcher)
                continue;
            std::ifstream stat(taskDir + "/" + e->d_name + "/schedstat");
            std::uint64_t run = 0, queued = 0;
            if (stat >> run >> queued)
                sum += queued;
        }
        ::closedir(dir);
        return sum;
    }

    // Whether a thread listed under `taskDir`, but `except` and `watcher`, is in the
    // kernel's disk wait now.
    static bool anyInDiskWait(const std::string& taskDir, pid_t except, pid_t watcher)
    {
        DIR* dir = ::opendir(taskDir.c_str());
        if (!dir)
            return false;
        bool found = false;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid == except || tid == watcher)
                continue;
            std::ifstream st(taskDir + "/" + e->d_name + "/stat");
            std::string line;
            std::getline(st, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'D') {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }

    // The processes this one started and theirs (the browser engine's helpers, which
    // the main thread may wait for while the engine starts).
    static std::vector<pid_t> descendants()
    {
        std::vector<std::pair<pid_t, pid_t>> parentOf; // (pid, parent)
        DIR* dir = ::opendir("/proc");
        if (!dir)
            return {};
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9')
                continue;
            std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(st, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            if (rest >> state >> parent)
                parentOf.emplace_back(static_cast<pid_t>(std::atoi(e->d_name)), parent);
        }
        ::closedir(dir);
        std::vector<pid_t> found{::getpid()};
        for (std::size_t i = 0; i < found.size(); ++i) {
            for (const auto& [pid, parent] : parentOf) {
                if (parent == found[i])
                    found.push_back(pid);
            }
        }
        found.erase(found.begin());
        return found;
    }

    // Run-queue wait of every thread of the process but `except` and the watchdog's own
    // (`watcher`), and of every thread of the processes it started, summed. The watchdog's
    // own wait for a processor holds the main thread up in nothing: counted, on a loaded
    // machine it outweighs any stall (it looks every 10 ms) and the watchdog never fires.
    static std::uint64_t othersQueuedNs(pid_t except, pid_t watcher)
    {
        std::uint64_t sum = queuedNsOfTasks("/proc/self/task", except, watcher);
        for (pid_t pid : descendants())
            sum += queuedNsOfTasks("/proc/" + std::to_string(pid) + "/task", except, watcher);
        return sum;
    }

    // ThreadSanitizer's stack printer opens files and allocates, which it reports as
    // calls unsafe in a signal handler; backtrace() does neither once it is loaded.
#if KV_TSAN
    static constexpr bool kSanitizerStackInHandler = false;
#else
    static constexpr bool kSanitizerStackInHandler = true;
#endif

    static void printStack(int)
    {
        static const char head[] = "--- main thread's stack at the stall ---\n";
        (void)!::write(STDERR_FILENO, head, sizeof head - 1);
        if (kSanitizerStackInHandler && __sanitizer_print_stack_trace) {
            __sanitizer_print_stack_trace();
        } else {
            void* frames[64];
            const int n = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
        }
    }

    static void installStackPrinter()
    {
        // The first backtrace() loads the unwinder (an allocation): done here, not in
        // the handler.
        void* frames[4];
        (void)::backtrace(frames, 4);
        struct sigaction sa {};
        sa.sa_handler = &MainThreadWatchdog::printStack;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR2, &sa, nullptr);
    }

    void watch()
    {
        using Clock = std::chrono::steady_clock;
        const pid_t watcher = static_cast<pid_t>(::syscall(SYS_gettid));
        std::uint64_t lastTurns = ~std::uint64_t(0);
        std::uint64_t lastOwn = ~std::uint64_t(0);
        Clock::time_point turnStart{};
        Clock::time_point lastLook{};
        std::int64_t diskNs = 0;             // of this turn, as the looks saw it (any thread's)
        std::map<std::string, int> asleepIn; // of this turn: looks per kernel wait
        Sample base;
        std::uint64_t othersBase = 0; // others' queued time when this turn first looked blocked
        bool haveOthersBase = false;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            lock.unlock();
            const std::uint64_t turns = platform::MainQueue::turns();
            const std::uint64_t own = m_ownTurns.load();
            const Clock::time_point now = Clock::now();
            const Sample s = sampleThread(m_tid);
            if (!s.valid) {
                lock.lock();
                break; // no accounting on this system: nothing to judge by
            }
            if (turns != lastTurns || own != lastOwn || m_waitingForEvents.load() ||
                kvtest::testWorkUnderWay().load() > 0) {
                // A new turn: the count starts again.
                lastTurns = turns;
                lastOwn = own;
                turnStart = now;
                diskNs = 0;
                asleepIn.clear();
                base = s;
                haveOthersBase = false;
            } else if (!s.runnable && !m_tripped.load()) {
                ++asleepIn[kernelWait(m_tid)];
                if (s.diskWait || anyInDiskWait("/proc/self/task", m_tid, watcher))
                    diskNs += std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastLook).count();
                // Asleep now, so the kernel's counts are complete up to this moment.
                const auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - turnStart).count();
                const std::int64_t blockedNs = wallNs - static_cast<std::int64_t>(s.runNs - base.runNs) -
                                               static_cast<std::int64_t>(s.queuedNs - base.queuedNs) - diskNs;
                if (blockedNs > 0 && !haveOthersBase) {
                    othersBase = othersQueuedNs(m_tid, watcher);
                    haveOthersBase = true;
                }
                const std::int64_t limitNs = std::chrono::nanoseconds(m_limit).count();
                if (blockedNs > limitNs) {
                    const std::uint64_t others = othersQueuedNs(m_tid, watcher);
                    const std::int64_t starved = static_cast<std::int64_t>(others - std::min(others, othersBase));
                    bool stopping;
                    {
                        // Once stop() is called, the main thread waits for this thread.
                        std::lock_guard<std::mutex> g(m_mutex);
                        stopping = m_stopping;
                    }
                    if (blockedNs - starved > limitNs && !stopping)
                        trip(blockedNs / 1000000, starved / 1000000, asleepIn);
                }
            }
            lastLook = now;
            m_looks.fetch_add(1);
            lock.lock();
            m_cv.wait_for(lock, kSample, [this] { return m_stopping; });
        }
    }

    // Where in the kernel the thread sleeps ("futex_wait_queue", "do_poll"...), or "?".
    static std::string kernelWait(pid_t tid)
    {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
        std::string name;
        if (!(in >> name) || name == "0")
            return "?";
        return name;
    }

    void trip(std::int64_t blockedMs, std::int64_t starvedMs, const std::map<std::string, int>& asleepIn)
    {
        std::ostringstream text;
        text << "the main thread sat blocked for " << blockedMs << " ms within one turn (limit " << m_limit.count()
             << " ms; other threads waited " << starvedMs << " ms for a processor meanwhile; seen asleep in";
        for (const auto& [where, looks] : asleepIn)
            text << " " << where << " x" << looks;
        text << ")";
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stall = text.str();
        }
        m_tripped = true;
        std::fprintf(stderr, "main thread watchdog: %s\n", text.str().c_str());
        std::fflush(stderr);
        ::syscall(SYS_tgkill, ::getpid(), m_tid, SIGUSR2);
    }

    std::chrono::milliseconds m_limit = kLimit;
    pid_t m_tid = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards m_stopping and m_stall
    std::condition_variable m_cv;
    bool m_stopping = false;
    std::optional<std::string> m_stall;
    std::atomic<bool> m_tripped{false};
    std::atomic<bool> m_waitingForEvents{false};
    std::atomic<std::uint64_t> m_ownTurns{0};
    std::atomic<std::uint64_t> m_looks{0};
};

// Marks a stretch of a test body's own work on the main thread that is no screen's wait
// (a tool the test runs, a big fixture it reads): the watchdog does not count it.
using TestBodyWork = kvtest::TestWork;

// The watchdog as a screen test's fixture runs it: from the end of its set-up to the end
// of its tear-down (a screen that goes must not wait for anything either), Qt's event loop
// waits counted as turns; a stall fails the test.
class WatchedMainThread {
public:
    // A screen test fails when its main thread sits blocked for longer than this within
    // one turn, in the optimised build (a sanitizer build allows kvtest::forBuild() of
    // it). The test body's own work (a tool it runs, a screenshot it writes, a wait on a
    // stand-in) is marked with TestBodyWork and not counted.
    static constexpr std::chrono::milliseconds kScreenTestLimit{250};

    // What the application has done before its first screen shows, done once a process
    // before the first watch: the font database is read (the first text laid out reads
    // every font's description from the disk).
    static void warmUpOnce()
    {
        static const bool warm = [] {
            if (!QGuiApplication::instance())
                return false;
            (void)QFontDatabase::families();
            for (bool bold : {false, true}) {
                QFont font = QGuiApplication::font();
                font.setBold(bold);
                // Latin, digits and Chinese: the fallback fonts are found too.
                (void)QFontMetricsF(font).horizontalAdvance(QStringLiteral("视频预览 Video 0123 确定"));
            }
            return true;
        }();
        (void)warm;
    }

    void start()
    {
        warmUpOnce();
        m_context = std::make_unique<QObject>();
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
            QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, m_context.get(),
                             [this] { m_dog.setWaitingForEvents(true); });
            QObject::connect(d, &QAbstractEventDispatcher::awake, m_context.get(),
                             [this] { m_dog.setWaitingForEvents(false); });
        }
        m_dog.start(kvtest::forBuild(kScreenTestLimit));
    }

    void finish()
    {
        m_dog.stop();
        m_context.reset();
        if (std::optional<std::string> stall = m_dog.stall())
            ADD_FAILURE() << *stall << "; the main thread's stack is printed above";
    }

private:
    MainThreadWatchdog m_dog;
    std::unique_ptr<QObject> m_context;
};

} // namespace uitest
