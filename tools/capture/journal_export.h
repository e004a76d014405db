// The stored sales of a replayed journal for other programs and for people:
// CSV, JSON lines and an aligned table. Pure code, as journal.h.
#pragma once

#include "journal.h"

#include <cstdint>
#include <string>

namespace vn::cli {

// csv: a header line and one row per stored sale (RFC 4180, CRLF);
// json: one object per line; table: aligned columns for people (seq, link,
// nozzle, volume, price, total (the amount), date and time, checksum, continuity,
// acknowledgement), then the continuity details of the flagged sales.
enum class ExportFormat { csv, json, table };
// now_us: the sales' states as of that time (a lock that ran out is gone);
// 0: as the journal's lines left them.
std::string export_sales(const JournalState& state, ExportFormat format, std::int64_t now_us = 0);

// A stored sale as one JSON object (no newline): the export's JSON lines
// and the server's API and events alike. The decimal figures are JSON
// numbers exactly as stored ("volume":20.00); a reader whose JSON numbers
// are floating point finds the same texts under "text".
std::string sale_json(const StoredSale& sale);

// "2024-12-23T05:53:01.123456Z" for microseconds since 1970.
std::string utc_text(std::int64_t time_us);

}  // namespace vn::cli
