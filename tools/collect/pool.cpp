/*
 * Runs database jobs on a fixed set of threads: submit queues a job under the mutex and wakes one
 * thread, whose run loop takes the oldest job and executes it outside the lock.
 */
#include "pool.h"

namespace vn::collect {

WriterPool::WriterPool(const std::string& conninfo, int size) {
    for (int i = 0; i < size; ++i)
        threads_.emplace_back([this, conninfo] {
            Store store(conninfo);
            run(store);
        });
}

WriterPool::~WriterPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WriterPool::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

std::size_t WriterPool::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

void WriterPool::run(Store& store) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The queue is tested here, not stopping_: jobs still queued at shutdown are run
            // first, and a thread leaves only when none is left.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(store);
    }
}

}  // namespace vn::collect
