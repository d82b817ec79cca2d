#pragma once

// How the threads of a walk wait for each other.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A thread with nothing to do sleeps until another thread, having changed what it waits
// for, rings; a sleeper wakes at the next ring, whatever it waits for. A ring costs no
// call into the system while nobody sleeps. (Not std::atomic::wait: where the system has
// no futex, the library's version of it can miss a notification and sleep for ever.)
struct Bell {
    std::atomic<uint32_t> rings{0};
    std::atomic<unsigned> sleepers{0};
    std::mutex mutex;
    std::condition_variable rung;

    void ring() {
        rings.fetch_add(1);
        // A sleeper counts itself, under the mutex, before it looks at `rings`: either it
        // sees this ring, or this sees it and wakes it once it is waiting.
        if (sleepers.load() == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        rung.notify_all();
    }
    // Sleeps while nobody has rung since `rings` was `seen`.
    void sleep(uint32_t seen) {
        std::unique_lock<std::mutex> lock(mutex);
        sleepers.fetch_add(1);
        while (rings.load() == seen) rung.wait(lock);
        sleepers.fetch_sub(1);
    }
};

// What a waiting thread waits for is usually a few records away: it yields this many
// times before it sleeps.
constexpr unsigned kYields = 16;

// Yields, then sleeps until a ring, until it is ready.
template <typename Ready>
void wait_until(Ready ready, Bell& bell) {
    for (unsigned tried = 0; !ready(); ++tried) {
        if (tried < kYields) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t seen = bell.rings.load();
        if (ready()) return;
        bell.sleep(seen);
    }
}
