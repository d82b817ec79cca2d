/*
 * Hands jobs to detached threads and takes the threads back for reuse. `start` sets a thread's
 * `job`, `serve` runs and clears it, and `wait` sees it cleared and puts the thread on the idle
 * list. The mutex in `Kept` guards the two lists, and each thread's own mutex guards the handover
 * of its `job`.
 */
#include "os/kept_threads.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

struct KeptThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;  // set: lent out and not yet returned
    std::thread thread;
};

namespace {

void serve(KeptThread& kept) {
    std::unique_lock lock(kept.mutex);
    for (;;) {
        kept.changed.wait(lock, [&] { return kept.job != nullptr; });
        lock.unlock();
        // Runs unlocked, which works because `wait` only looks at `job` and `start` takes just
        // idle or new threads. An exception leaving the job would end the process.
        kept.job();
        lock.lock();
        // Destroys the job's captures before `wait` can return.
        kept.job = nullptr;
        kept.changed.notify_all();
    }
}

// Never destroyed: the idle threads wait to the process's end, whichever way it ends.
struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<KeptThread>> all;
    std::vector<KeptThread*> idle;
};

Kept& kept_threads() {
    static Kept* kept = new Kept;
    return *kept;
}

}  // namespace

void ThreadLoan::start(std::function<void()> job) {
    Kept& kept = kept_threads();
    lent_.reserve(lent_.size() + 1);  // so that a thread taken is never lost
    KeptThread* thread = nullptr;
    {
        std::lock_guard lock(kept.mutex);
        if (!kept.idle.empty()) {
            thread = kept.idle.back();
            kept.idle.pop_back();
        }
    }
    if (!thread) {
        std::lock_guard lock(kept.mutex);
        kept.all.push_back(std::make_unique<KeptThread>());
        kept.idle.reserve(kept.all.size());  // so that a thread's return never fails
        KeptThread& fresh = *kept.all.back();
        try {
            fresh.thread = std::thread(serve, std::ref(fresh));
        } catch (...) {
            kept.all.pop_back();
            throw;
        }
        fresh.thread.detach();
        thread = &fresh;
    }
    lent_.push_back(thread);
    std::lock_guard lock(thread->mutex);
    thread->job = std::move(job);
    thread->changed.notify_all();
}

void ThreadLoan::wait() {
    Kept& kept = kept_threads();
    // Waits in order of lending, so a finished thread becomes idle only after those before it.
    for (KeptThread* thread : lent_) {
        {
            std::unique_lock lock(thread->mutex);
            thread->changed.wait(lock, [&] { return thread->job == nullptr; });
        }
        std::lock_guard lock(kept.mutex);
        kept.idle.push_back(thread);
    }
    lent_.clear();
}
