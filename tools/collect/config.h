// The collector's configuration file (JSON), read and checked as a whole
// before anything starts. Pure code: the caller reads the file.
//
//   {"database": "host=/var/run/postgresql dbname=chain user=collector",
//    "stations": [{"name": "north-01", "url": "http://10.1.0.5:8771", "token": "..."}],
//    "database_connections": 4, "retry_max_seconds": 30, "page_size": 1000,
//    "request_seconds": 20, "stream_silence_seconds": 45}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "station_json.h"

namespace vn::collect {

struct StationConfig {
    std::string name;  // the key of the station's sales in the database
    std::string url;   // as written
    std::string host;
    std::string port;
    std::string token;  // empty: none
};

struct Config {
    std::string database;  // a libpq connection string
    std::vector<StationConfig> stations;
    int database_connections = 4;  // the writers' pool
    int retry_max_seconds = 30;    // the longest wait before trying an unreachable station again
    int page_size = 1000;          // sales per request (the station's maximum)
    int request_seconds = 20;      // for a request's whole answer
    // An event stream silent this long is taken for dead (an idle station
    // sends a comment every 15 s).
    int stream_silence_seconds = 45;
};

Parsed<Config> parse_config(std::string_view text);

// The wait before attempt number `failures` (1 for the first retry): 1, 2,
// 4 ... seconds up to max_seconds, in milliseconds.
long long retry_delay_ms(int failures, int max_seconds);

}  // namespace vn::collect
