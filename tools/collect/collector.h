// The collector: one reader per station on one io_context, each reading
// the station's sales (GET /api/v1/sales?after=SEQ, the cursor being the
// database's), then following its live events (GET /api/v1/events with
// Last-Event-ID) once caught up, and handing every batch to the writer pool.
// A station that does not answer is tried again after 1, 2, 4 ... seconds
// up to retry_max_seconds; a failure of the database likewise. After any
// failure a reader starts over from what the database says, so nothing it
// held in memory matters.
//
// At most two HTTP connections per station (the event stream, and one
// request at a time) and the pool's database connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "config.h"
#include "pool.h"

namespace vn::collect {

// A line on standard output: the UTC time, then the text.
void log_line(const std::string& text);

class StationReader;

class Collector {
public:
    Collector(boost::asio::io_context& io, const Config& config, WriterPool& pool);
    ~Collector();
    void start();
    void stop();

private:
    void summary();

    boost::asio::io_context& io_;
    const Config& config_;
    std::vector<std::shared_ptr<StationReader>> readers_;
    boost::asio::steady_timer summary_timer_;
};

}  // namespace vn::collect
