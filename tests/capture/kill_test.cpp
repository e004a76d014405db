// The kill test: the native client captures a long sale buffer from the
// simulator over TCP and is killed (SIGKILL) at random moments, again and
// again, and restarted each time; then it is let finish with --until-empty.
// Afterwards every sale of the buffer is in the journal exactly once, the
// controller was acknowledged exactly once per sale, and every
// acknowledgement ("(&I)" in the simulator's timed frame log) came after its
// sale's journal line was written.
//
// VN_KILL_TEST_SALES (150: the buffer at the start, and each batch added
// when a run empties it before its kill), VN_KILL_TEST_KILLS (50),
// VN_KILL_TEST_SEED (1) and VN_KILL_TEST_MAX_MS (1000, the longest a run
// lives before its kill) change its size.
// VN_KILL_TEST_FAULT, a simulator command, makes the controller misbehave
// for the whole test ("double 20 300 every=10 on=(&A": one sale reply in
// ten comes twice, the copy 20-300 ms late); a sale the controller really
// presents again may then be stored again, with its flag (again_of), and
// nothing may be acknowledged that was not stored.
#include "sim_client.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "client_process.h"

namespace {

using namespace simtest;
using namespace clienttest;
namespace fs = std::filesystem;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

TEST(CaptureKill, EverySaleIsStoredOnceAndAcknowledgedAfterItWasStored) {
    const long batch = env_number("VN_KILL_TEST_SALES", 150);
    const long kills = env_number("VN_KILL_TEST_KILLS", 50);
    const long seed = env_number("VN_KILL_TEST_SEED", 1);
    const long max_ms = env_number("VN_KILL_TEST_MAX_MS", 1000);
    const fs::path dir = fs::temp_directory_path() / ("vn-kill-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string journal = (dir / "sales.journal").string(), log = (dir / "capture.log").string();

    SimProcess sim({"--tcp", "0", "--control", "0", "--seed", std::to_string(seed)});
    ASSERT_TRUE(sim.ready());
    Control ctl(sim.control_port);
    ASSERT_TRUE(ctl.ok());
    const char* fault = std::getenv("VN_KILL_TEST_FAULT");
    if (fault && *fault) {
        const std::vector<std::string> answer = ctl.cmd(fault);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer.back(), "ok") << fault;
    }

    // The buffer: long sales over four nozzles (their totalizers follow, so
    // a sale stored twice would also show as a continuity repeat), every
    // seventh one in the short form. A capture that empties the buffer
    // before its kill gets another batch, so how fast the machine or the
    // drain is changes how many sales a run takes, never its verdict.
    std::map<std::string, long> id_of_reply;
    long sales = 0;
    const auto queue_sales = [&](long n) {
        for (long k = 0; k < n; ++k) {
            const long i = ++sales;
            const std::string layout = i % 7 == 0 ? "short" : "long";
            const std::vector<std::string> answer = ctl.cmd("sale " + layout + " nozzle=0" + std::to_string(1 + i % 4));
            ASSERT_EQ(answer.size(), 2u);
            ASSERT_EQ(answer.back(), "ok");
            // "sale ID REPLY"
            std::istringstream in(answer[0]);
            std::string word, reply;
            long id = 0;
            in >> word >> id >> reply;
            ASSERT_EQ(id, i);
            id_of_reply[reply] = id;
        }
    };
    queue_sales(batch);
    ASSERT_FALSE(HasFatalFailure());

    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<long> lifetime(0, max_ms);
    const Clock::time_point started = Clock::now();
    long killed = 0, refills = 0;
    constexpr long kMaxRefills = 50;  // a capture that ends at once for another reason fails below
    while (killed < kills) {
        const pid_t pid = start_capture(sim.tcp_port, journal, log);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(rng)));
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {  // it emptied the buffer before the kill
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(log);
            ASSERT_LT(refills, kMaxRefills) << "the capture keeps ending before its kill";
            ++refills;
            queue_sales(batch);
            ASSERT_FALSE(HasFatalFailure());
            continue;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ++killed;
    }
    // The last run drains what is left.
    const pid_t last = start_capture(sim.tcp_port, journal, log);
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(last, &status, WNOHANG) != last; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(WIFEXITED(status)) << read_all(log);
    ASSERT_EQ(WEXITSTATUS(status), 0) << read_all(log);
    const double seconds = static_cast<double>(ms_since(started)) / 1000.0;

    // The journal: each sale of the buffer exactly once.
    ASSERT_EQ(static_cast<long>(id_of_reply.size()), sales) << "the sales must differ";
    const vn::cli::ParsedJournal parsed = vn::cli::parse_journal(read_all(journal));
    const vn::cli::JournalState state = vn::cli::replay(parsed);
    std::map<long, const vn::cli::StoredSale*> stored;
    long again = 0, presumed = 0, flagged = 0;
    for (const vn::cli::StoredSale& s : state.sales) {
        const auto it = id_of_reply.find(s.reply);
        ASSERT_NE(it, id_of_reply.end()) << "a sale that was not queued: " << s.reply;
        if (s.again_of) {  // stored again on purpose: it names the earlier one
            ++flagged;
            const auto first = stored.find(it->second);
            ASSERT_NE(first, stored.end()) << "sale " << it->second << " flagged, never stored before";
            EXPECT_EQ(first->second->seq, s.again_of);
            continue;
        }
        EXPECT_TRUE(stored.emplace(it->second, &s).second) << "sale " << it->second << " stored twice";
        EXPECT_TRUE(s.continuity == "ok" || s.continuity == "first" || s.continuity == "none")
            << "sale " << it->second << ": " << s.continuity << " " << s.continuity_detail;
        EXPECT_FALSE(s.ack.empty()) << "sale " << it->second << " not acknowledged";
        again += s.ack == "again";
        presumed += s.ack == "presumed";
    }
    EXPECT_EQ(static_cast<long>(stored.size()), sales);
    EXPECT_EQ(state.pending, std::nullopt);

    // The controller: its buffer empty, one acknowledgement per sale, in
    // order, none on an empty buffer or for a sale no read had presented.
    const std::vector<std::string> buffer = ctl.cmd("sales");
    std::string taken_expected = "taken";
    for (long i = 1; i <= sales; ++i) taken_expected += " " + std::to_string(i);
    ASSERT_GE(buffer.size(), 3u);
    EXPECT_EQ(buffer[buffer.size() - 3],
              "acks plain=" + std::to_string(sales + flagged) + " checksummed=0 unread=0 empty=0");
    EXPECT_EQ(buffer[buffer.size() - 2], taken_expected);
    EXPECT_EQ(buffer.size(), 3u) << "sales left in the buffer";

    // The k-th "(&I)" took sale k: it came after sale k's journal line, and
    // after the moment the line was known durable where that is recorded.
    std::vector<long long> acks;
    for (const std::string& line : ctl.cmd("frames time")) {
        std::istringstream in(line);
        std::string rx, link, frame;
        long long us = 0;
        if (in >> rx >> link >> us >> frame && frame == "(&I)") acks.push_back(us);
    }
    ASSERT_EQ(static_cast<long>(acks.size()), sales + flagged);
    if (flagged) acks.clear();                        // the k-th acknowledgement is no longer sale k's
    std::map<std::int64_t, std::int64_t> durable_at;  // seq -> "stored" of its ack line
    for (const vn::cli::Line& l : parsed.lines)
        if (l.kind == "ack" && l.get("stored")) durable_at[l.number("seq")] = l.number("stored");
    for (const auto& [id, s] : stored) {
        if (acks.empty()) break;
        const long long ack_us = acks[static_cast<std::size_t>(id - 1)];
        EXPECT_LT(s->time_us, ack_us) << "sale " << id << " was acknowledged before its journal line";
        const auto d = durable_at.find(s->seq);
        if (d != durable_at.end()) {
            EXPECT_LT(d->second, ack_us) << "sale " << id << " acknowledged before it was durable";
        }
    }

    const std::string figures =
        std::to_string(killed) + " kills, " + std::to_string(sales) + " sales (" + std::to_string(refills) +
        " batches added), " + std::to_string(state.starts) + " runs, " + std::to_string(again) +
        " acknowledged again after a restart, " + std::to_string(presumed) + " presumed taken, " +
        std::to_string(flagged) + " stored again (flagged), " +
        std::to_string(std::count_if(parsed.lines.begin(), parsed.lines.end(),
                                     [](const vn::cli::Line& l) { return l.kind == "stale"; })) +
        " late copies dropped, " + std::to_string(parsed.damaged) + " damaged lines, " + std::to_string(seconds) +
        " s (seed " + std::to_string(seed) + (fault && *fault ? std::string(", ") + fault : std::string()) + ")";
    std::printf("kill test: %s\n", figures.c_str());
    RecordProperty("figures", figures);
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
