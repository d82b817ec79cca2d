#pragma once

// Threads kept for the life of the process and lent out one job at a time. A program
// walks once, but a process that runs many merges (the fuzz targets run millions) would
// otherwise start threads without end, and a sanitizer keeps a record of each one.

#include <functional>
#include <vector>

struct KeptThread;

// The jobs started through one loan; every one has returned once `wait` has.
class ThreadLoan {
public:
    ThreadLoan() = default;
    ThreadLoan(const ThreadLoan&) = delete;
    ThreadLoan& operator=(const ThreadLoan&) = delete;
    ~ThreadLoan() { wait(); }
    // Runs `job` on an idle kept thread, or on a new one; throws std::system_error when
    // the system will not start one.
    void start(std::function<void()> job);
    void wait();

private:
    std::vector<KeptThread*> lent_;
};
