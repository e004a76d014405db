// The writers: a fixed number of threads, each with its own Store (one
// database connection each), taking jobs in the order they came. The
// number of database connections is the pool's size, whatever the number
// of stations. A job runs on a writer's thread and hands its result back to
// the caller's own thread itself (by posting to its io_context).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store.h"

namespace vn::collect {

class WriterPool {
public:
    using Job = std::function<void(Store&)>;

    WriterPool(const std::string& conninfo, int size);
    ~WriterPool();  // runs what is queued, then joins
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    void submit(Job job);
    std::size_t waiting();

private:
    void run(Store& store);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vn::collect
