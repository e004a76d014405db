// The display reads: the value shown on each nozzle that is fuelling, one
// group of 8 characters per nozzle in the reply to "(&V)". LeVisualizacao
// decodes it into a fixed record, VBLeVisualizacao into one with
// library-managed code texts; the others hand the reply over as it came.
#include <cstring>
#include <vector>

#include "exports/family.h"
#include "protocol/readings.h"

using protocol::kPositions;

namespace {

constexpr cmd::Command kDisplay = command("LeVisualizacao", 1000, "(&V)");

// The display as the caller's record holds it: the reply's groups in
// order, then the empty entries (value 0, code "00"). Anything that is not
// a display frame has no groups (protocol::decode_display).
DisplayRecord display_of(const std::vector<protocol::DisplayGroup>& groups) {
    DisplayRecord d;
    for (std::size_t i = 0; i < kPositions; ++i) {
        d.Values[i] = i < groups.size() ? groups[i].value : 0.0;
        write_counted(d.Codes[i], i < groups.size() ? std::string_view(groups[i].code) : "00");
    }
    return d;
}

// The record in one piece.
void store(DisplayRecord* out, const DisplayRecord& d) { std::memcpy(out, &d, sizeof d); }

// The caller's texts are replaced one by one (each release the library's
// own), then the values are stored.
void store(VBOnLine* out, const DisplayRecord& d) {
    for (std::size_t i = 0; i < kPositions; ++i) libstr::assign(&out->Codes[i], read_counted(d.Codes[i], 2));
    std::memcpy(out->Values, d.Values, sizeof d.Values);
}

std::vector<protocol::DisplayGroup> groups_of(const Answer& a) {
    return a.reply.received() ? protocol::decode_display(a.text) : std::vector<protocol::DisplayGroup>{};
}

template <class Record>
Row<int, Record*> decoded_row() {
    return row<int, Record*>(kDisplay)
        .needs({0})
        .judged(Judge::anything())
        .writes([](const Answer& a, Record* out) {
            store(out, display_of(groups_of(a)));
            return 0;
        })
        .fails_writing([](Record* out) { store(out, display_of({})); });
}

const RowOf<LeVisualizacao> kLeVisualizacao = decoded_row<DisplayRecord>();
const RowOf<VBLeVisualizacao> kVbLeVisualizacao = decoded_row<VBOnLine>();

// STVisualizacao: the reply cut to n into the caller's work buffer, then
// copied from there into the destination.
void store_st(u8* dest, u8* work, u8 n, std::string_view text) {
    write_counted(work, n, text);
    write_counted(dest, cmd::kCountedMax, read_counted(work, n));
}

const auto kStVisualizacao = row_of<STVisualizacao>(command("STVisualizacao", 800, "(&V)"))
                                 .needs({0, 1})
                                 .judged(Judge::anything())
                                 .writes([](const Answer& a, u8* dest, u8* work, u8 n) {
                                     store_st(dest, work, n, a.text);
                                     return 0;
                                 })
                                 .fails_writing([](u8* dest, u8* work, u8 n) { store_st(dest, work, n, kSendFailed); });

const RowOf<CobLeVis> kCobLeVis = cmd::reply_read<250>(command("CobLeVis", 1000, "(&V)"));
const RowOf<GetVisualizacao> kGetVisualizacao =
    cmd::reply_read<cmd::kCountedMax>(command("GetVisualizacao", 1000, "(&V)"));
// The identification module's display; its layout is not decoded.
const RowOf<GetVisualizacaoId> kGetVisualizacaoId =
    cmd::reply_read<cmd::kCountedMax>(command("GetVisualizacaoId", 1000, "(?V").with_checksum());

}  // namespace

VN_EXPORT void LeVisualizacao(DisplayRecord* display) { cmd::run(kLeVisualizacao, display); }
VN_EXPORT void VBLeVisualizacao(VBOnLine* display) { cmd::run(kVbLeVisualizacao, display); }
VN_EXPORT void STVisualizacao(u8* reply, u8* work, u8 n) { cmd::run(kStVisualizacao, reply, work, n); }
VN_EXPORT void CobLeVis(u8* reply) { cmd::run(kCobLeVis, reply); }
VN_EXPORT void GetVisualizacao(u8* reply) { cmd::run(kGetVisualizacao, reply); }
VN_EXPORT void GetVisualizacaoId(u8* reply) { cmd::run(kGetVisualizacaoId, reply); }
