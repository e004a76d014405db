#include "commands.h"

#include <cstdio>
#include <set>
#include <string>

#include "exports.h"
#include "link.h"
#include "os.h"
#include "sale_fields.h"

namespace vn::cli {
namespace {

std::string counted(const unsigned char* field) {
    return std::string(reinterpret_cast<const char*>(field + 1), field[0]);
}

// One line per sale: nozzle, volume, unit price, amount, date and time,
// and whether the controller's checksum was right. Volumes, prices and
// amounts are written as capture writes them (sale_fields.h).
template <class Rec>
void print_sale(const char* layout, const Rec& r) {
    std::printf("sale:    %-4s nozzle %s  %s l x %s = %s  %s %s  checksum %s\n", layout, counted(r.Nozzle).c_str(),
                volume_text(r.Volume).c_str(), fixed_text(r.Price).c_str(), fixed_text(r.Amount).c_str(),
                counted(r.Date).c_str(), counted(r.Time).c_str(), r.ChecksumOk ? "ok" : "WRONG");
}

// Reads every waiting sale of one layout: read without acknowledging,
// show the sale, then acknowledge. (capture is the same with the sale
// stored durably in between.) A reply already shown in this run may be a
// late copy: it is read again once the line has stayed quiet a whole drain,
// and acknowledged only when the controller presents it again.
template <class Rec>
int read_sales(const char* layout, void(VELTRANOVA_API* read_fn)(Rec*), void(VELTRANOVA_API* ack_fn)()) {
    int n = 0, invalid = 0;
    std::set<std::string> shown;
    const auto settle = [] {
        for (int i = 0; i < 50; ++i) {
            const char* got = VN_CALL(ReadSerial)(100);
            const std::string text = got ? got : "";
            if (text.empty() || text == "SEM RESPOSTA" || text == "DESCONECTADO") break;
        }
    };
    for (;;) {
        Rec r{};
        read_fn(&r);
        if (!r.Valid) {
            // The empty record: "(0)" ends it; no answer, or an answer that
            // is no sale, is read again a few times first.
            if (std::string(layout) == "std") {
                unsigned char raw[256] = {};
                VN_CALL(LeStringAb)(raw, 0, 0);
                if (counted(raw) == "(0)") break;
            }
            if (++invalid >= 3) {
                std::printf("sales:   no sale in the last %d reads (no answer, or an answer that is no sale)\n",
                            invalid);
                break;
            }
            settle();
            continue;
        }
        invalid = 0;
        if (shown.count(counted(r.ReplyText))) {
            settle();
            Rec again{};
            read_fn(&again);
            if (!again.Valid || counted(again.ReplyText) != counted(r.ReplyText)) {
                std::printf(
                    "sales:   a late copy of a sale already shown came in place of the presented one: "
                    "dropped, nothing acknowledged\n");
                continue;
            }
            std::printf("sales:   the controller presents a sale shown before again:\n");
        }
        shown.insert(counted(r.ReplyText));
        print_sale(layout, r);
        ack_fn();
        ++n;
    }
    std::printf("sales:   %d %s sale%s read and acknowledged\n", n, layout, n == 1 ? "" : "s");
    return 0;
}

}  // namespace

int cmd_ver() {
    VersionRecord r{};
    VN_CALL(Ver)(&r);
    std::printf("name:    %s\nversion: %s\ndate:    %s\nauthor:  %s\n", counted(r.Name).c_str(),
                counted(r.Version).c_str(), counted(r.Date).c_str(), counted(r.Author).c_str());
    return 0;
}

// The probe's frame, sent with EnviaComando so that the reply can be read:
// Comunica alone counts "SEM RESPOSTA" (a silent controller on TCP) as an
// answer. The controller answers "(TN99" + its serial number (8 digits) +
// checksum + ")".
int cmd_probe() {
    static const char kProbe[] = "(&T99N3A)";
    VeltranovaConstTextBuf buf;
    unsigned char result[256] = {};
    VN_CALL(EnviaComando)(result, VeltranovaConstText(&buf, kProbe, static_cast<int>(sizeof kProbe - 1)), 500);
    const std::string reply = counted(result);
    if (reply.empty() || reply == "SEM RESPOSTA") {
        std::printf("probe:   no answer (the controller is silent)\n");
        return 1;
    }
    if (reply == "FALHA ENVIO" || reply == "DESCONECTADO") {
        std::printf("probe:   no answer (%s: no link to the controller)\n", reply.c_str());
        return 1;
    }
    if (reply.size() == 16 && reply.compare(0, 5, "(TN99") == 0) {
        std::printf("probe:   the controller answers, serial number %s\n", reply.substr(5, 8).c_str());
        return 0;
    }
    std::printf("probe:   the controller answers, but not with its serial number: %s\n", reply.c_str());
    return 0;
}

int cmd_state() {
    std::printf("serial:  %s\ntcp:     %s\n", VN_CALL(PortOpen)() ? "open" : "closed",
                VN_CALL(SocketOpen)() ? "connected" : "not connected");
    return 0;
}

// Times twenty probes on the open link: wall time per exchange and the
// share of it this process spent on the CPU.
int cmd_bench() {
    auto probe = VN_CALL(Comunica);
    const int rounds = 20;
    probe();
    const double c0 = os::cpu_ms();
    const std::int64_t t0 = os::monotonic_us();
    int answered = 0;
    for (int i = 0; i < rounds; ++i) answered += probe() ? 1 : 0;
    const double wall = static_cast<double>(os::monotonic_us() - t0) / 1000.0 / rounds;
    const double cpu = (os::cpu_ms() - c0) / rounds;
    std::printf("bench:   %d probes, %d answered, %.2f ms each, cpu %.2f %%\n", rounds, answered, wall,
                100.0 * cpu / wall);
    return answered == rounds ? 0 : 1;
}

int cmd_sales() { return read_sales<SaleRecord>("std", VN_CALL(LeAbFix), VN_CALL(Incrementa)); }
int cmd_sales_fid() { return read_sales<FidSaleRecord>("fid", VN_CALL(LeAbFidFix), VN_CALL(FidIncrementaAbast)); }
int cmd_sales_paf() { return read_sales<PafSaleRecord>("paf", VN_CALL(LeAbastecimentoPAF1Fix), VN_CALL(Incrementa)); }

const Command kCommands[] = {
    {"ver", cmd_ver, "show the library's version record"},
    {"probe", cmd_probe, "ask the controller for its serial number and show it (exit code 1 when it is silent)"},
    {"state", cmd_state, "show which links are open"},
    {"bench", cmd_bench, "time twenty probes on the open link"},
    {"sales", cmd_sales, "read and acknowledge every waiting standard sale (LeAbFix, then Incrementa)"},
    {"sales-fid", cmd_sales_fid, "the same for identified sales (LeAbFidFix, FidIncrementaAbast)"},
    {"sales-paf", cmd_sales_paf, "the same for fiscal sales (LeAbastecimentoPAF1Fix, Incrementa)"},
};
const int kCommandCount = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);

}  // namespace vn::cli
