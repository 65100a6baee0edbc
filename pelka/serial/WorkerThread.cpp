/*
 * Runs a job on its own thread once per counted release of wake_. Loop waits on the semaphore,
 * ends when *stop or quit_ is set on waking, and otherwise calls the job, so two Starts during one
 * run give two more runs. Start re-creates an ended thread under threadMutex_ before releasing,
 * and the destructor sets quit_, wakes and joins.
 */
#include "serial/WorkerThread.h"

#include <pthread.h>
#include <sched.h>

namespace pelka {

WorkerThread::WorkerThread(std::function<void()> job, const std::atomic<int32_t>* stop)
    : job_(std::move(job)), stop_(stop) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    Spawn();
}

WorkerThread::~WorkerThread() {
    quit_.store(true, std::memory_order_release);
    Wake();
    Join();
}

void WorkerThread::Spawn() {
    // A finished thread stays joinable and must be joined before thread_ is reassigned, since
    // assigning over a joinable std::thread calls std::terminate.
    if (thread_.joinable()) thread_.join();
    alive_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { Loop(); });
}

void WorkerThread::Start() {
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (!alive_.load(std::memory_order_acquire)) Spawn();
    }
    wake_.release();
}

void WorkerThread::Wake() {
    wake_.release();
}

void WorkerThread::Join() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::Loop() {
    // The line timing is resolved to about a millisecond; ask for real-time
    // scheduling and carry on at normal priority when it is refused.
    struct sched_param param {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    realTime_.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0,
                    std::memory_order_relaxed);
    for (;;) {
        wake_.acquire();
        if (stop_->load(std::memory_order_acquire) != 0 || quit_.load(std::memory_order_acquire))
            break;
        job_();
    }
    alive_.store(false, std::memory_order_release);
}

} // namespace pelka
