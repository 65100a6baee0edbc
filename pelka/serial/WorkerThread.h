// A worker thread that runs one job per start. Starts are counted, so a start
// requested while the previous job is finishing is never lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

namespace pelka {

class WorkerThread {
  public:
    // job runs once per Start(); the worker ends when it wakes and *stop is set
    // (or the object is being destroyed).
    WorkerThread(std::function<void()> job, const std::atomic<int32_t>* stop);
    ~WorkerThread(); // wakes the worker and joins it
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Requests one run of the job; a worker that has ended is created anew.
    void Start();
    // Wakes the worker without a job (it ends when *stop is set).
    void Wake();
    // False once the worker has ended.
    bool Running() const { return alive_.load(std::memory_order_acquire); }
    // Waits for an ended (or ending) worker.
    void Join();
    // Whether the worker got real-time scheduling.
    bool RealTime() const { return realTime_.load(std::memory_order_relaxed); }

  private:
    void Spawn();
    void Loop();

    std::function<void()> job_;
    const std::atomic<int32_t>* stop_;
    std::counting_semaphore<1 << 20> wake_{0};
    std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<bool> alive_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> realTime_{false};
};

} // namespace pelka
