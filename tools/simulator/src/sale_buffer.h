// The sale buffer of the controller, a subject of the station: see
// sale_buffer.cpp.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sale.h"

namespace vsim {

class StationModel;
struct StationRequest;

class SaleBuffer {
public:
    // One sale in the buffer.
    struct Sale {
        int id = 0;                       // 1, 2, ... since the last reset
        std::vector<SaleLayout> layouts;  // the layouts it answers in, the first as queued
        SaleFields fields;
        std::string raw;  // the reply of a raw sale
        int reads = 0;    // how often it was presented
    };

    // A misbehaviour of one presentation of the oldest sale.
    struct Presentation {
        std::optional<SaleLayout> layout;  // answer in this layout instead
        bool spoil_checksum = false;
        std::size_t lengthen = 0;  // this many "0" more before the final ")"
        std::size_t cut = 0;       // a closed frame of this many characters (0: off)
        std::size_t trunc = 0;     // only this many characters, unclosed (0: off)
    };

    // The answer to acknowledgements ("ackreply"): the frame ("" for none)
    // and how long after the acknowledgement it comes, at random between
    // min_ms and max_ms (the transport applies the wait).
    struct AckReply {
        std::string frame;
        int min_ms = 0;
        int max_ms = 0;
    };

    // Its frames.
    std::optional<std::string> on_read(StationModel& s, const StationRequest& req);   // (&A ...
    std::optional<std::string> on_read2(StationModel& s, const StationRequest& req);  // (&@66)
    std::optional<std::string> on_ack(StationModel& s, const StationRequest& req);    // (&I, (&I6F)

    // Its control commands.
    std::string ctl_sale(StationModel& station, const std::string& arg);
    std::string ctl_sales(StationModel& s, const std::string& arg);
    std::string ctl_present(StationModel& s, const std::string& arg);
    std::string ctl_ackreply(StationModel& s, const std::string& arg);

    // Queues a sale, the fields not in `keys` filled as "sale" fills them
    // (from the station's nozzles and clock; the totals move on), and keeps
    // it in the station's record store under its number.
    const Sale& queue(StationModel& station, std::vector<SaleLayout> layouts, SaleFields fields,
                      const std::vector<std::string>& keys);
    const Sale& queue_raw(std::string reply);
    // The acknowledgements' counts and the ids taken back to zero.
    void clear_counts();
    std::string ack_reply_text() const;

    std::deque<Sale> sales;
    std::deque<Presentation> presentations;
    int next_id = 1;
    std::vector<int> taken;     // ids of the sales acknowledged, in order
    int acks_plain = 0;         // "(&I)" received
    int acks_checksummed = 0;   // "(&I6F)" received
    int acks_unread = 0;        // acknowledgements that took a sale never presented
    int acks_empty = 0;         // acknowledgements while the buffer was empty
    AckReply ack_reply;         // what an acknowledgement is answered with
    bool answered_ack = false;  // the last frame handled was an acknowledgement answered with it

private:
    // The oldest sale as the read of `asked` sees it, or "(0)".
    std::string present(SaleLayout asked);
};

}  // namespace vsim
