// The client's capture under Wine: veltranova-cli.exe (beside this program,
// loading veltranova.dll) drains the simulator's sale buffer on TCP and
// then on COM with --until-empty into one journal, which its own export
// then lists: every sale once, in order, its checksum and continuity
// verdicts, each acknowledged after it was stored; the simulator saw one
// read and one acknowledgement per sale.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <map>

using wt::Sim;

namespace {

std::string folder_of_program() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string read_text(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Runs the client with args; its output into out. The exit code, or -1
// when it does not end within a minute. The output file is this process's
// own: two entries of this file may run at once.
int run_client(const std::string& args, std::string& out) {
    const std::string log = folder_of_program() + "capture_test." + std::to_string(GetCurrentProcessId()) + ".out";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h =
        CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("cannot create %s: error %lu\n", log.c_str(), GetLastError());
        return -2;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = h;
    si.hStdError = h;
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + folder_of_program() + "veltranova-cli.exe\" " + args;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(h);
    if (!started) return -3;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    out = read_text(log);
    DeleteFileA(log.c_str());
    return static_cast<int>(code);
}

// "sale ID REPLY" -> REPLY
std::string queue(const std::string& line) {
    const std::vector<std::string> answer = Sim::get().cmd(line);
    if (answer.empty()) return "";
    return answer[0].substr(answer[0].rfind(' ') + 1);
}

// The value of "key":"..." or "key":number in one JSON line.
std::string json_field(const std::string& line, const std::string& key) {
    const std::string head = "\"" + key + "\":";
    const std::size_t at = line.find(head);
    if (at == std::string::npos) return "<missing>";
    std::size_t from = at + head.size();
    if (line[from] == '"') {
        const std::size_t end = line.find('"', from + 1);
        return line.substr(from + 1, end - from - 1);
    }
    const std::size_t end = line.find_first_of(",}", from);
    return line.substr(from, end - from);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1)
        out.push_back(text.substr(pos, eol - pos));
    return out;
}

// Fuel through the nozzle without a sale: its volume total moves on by
// hundredths, so the next sale's totalizer does not follow the one before.
void pass_fuel(int position, long long hundredths) {
    const std::vector<std::string> line = Sim::get().cmd("nozzle " + std::to_string(position));
    ASSERT_FALSE(line.empty());
    const std::size_t at = line[0].find(" volume=");
    ASSERT_NE(at, std::string::npos) << line[0];
    const long long total = std::atoll(line[0].c_str() + at + 8);
    Sim::get().cmd("nozzle " + std::to_string(position) + " volume=" + std::to_string(total + hundredths));
}

TEST(CaptureExe, DrainsTheBufferIntoItsJournalOnTcpThenCom) {
    Sim& sim = Sim::get();
    sim.cmd("reset");
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string journal = std::string(temp) + "vn-capture-" + std::to_string(GetCurrentProcessId()) + ".journal";
    DeleteFileA(journal.c_str());

    struct Expected {
        std::string reply, checksum, continuity;
    };
    std::vector<Expected> expected;
    const struct {
        const char* link;
        std::string args;
        const char* frame_link;
    } runs[] = {
        {"tcp", "--tcp 127.0.0.1:" + std::to_string(sim.tcp_port()), "tcp"},
        {"com", "--com " + std::to_string(sim.com()), "pty"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.link);
        sim.cmd("clear");
        // A short sale, read with a wrong checksum (the next presentation
        // is spoiled), then long sales on one nozzle, the last one after
        // 5.00 l went through the nozzle without a sale.
        const std::size_t first = expected.size();
        sim.cmd("present checksum");
        expected.push_back({queue("sale short nozzle=02"), "wrong", "none"});
        expected.push_back({queue("sale long nozzle=01"), "ok", first == 0 ? "first" : "ok"});
        expected.push_back({queue("sale long nozzle=01"), "ok", "ok"});
        pass_fuel(1, 500);
        expected.push_back({queue("sale long nozzle=01"), "ok", "gap"});

        std::string out;
        const int code = run_client(run.args + " capture --until-empty --journal \"" + journal + "\"", out);
        ASSERT_EQ(code, 0) << out;
        EXPECT_NE(out.find("capture: 4 sales stored, 1 continuity flag, 1 with a wrong checksum"), std::string::npos)
            << out;
        EXPECT_NE(out.find("continuity gap at sale #" + std::to_string(first + 4) + ": nozzle 01"), std::string::npos)
            << out;
        EXPECT_NE(out.find("5.00 l that no sale accounts for"), std::string::npos) << out;

        // The controller: one read and one acknowledgement per sale, then
        // the read that found the buffer empty and its raw look at "(0)".
        std::vector<std::string> want;
        for (int i = 0; i < 4; ++i) {
            want.push_back(std::string(run.frame_link) + " (&A)");
            want.push_back(std::string(run.frame_link) + " (&I)");
        }
        want.push_back(std::string(run.frame_link) + " (&A)");
        want.push_back(std::string(run.frame_link) + " (&A)");
        EXPECT_EQ(sim.frames(), want);
        const std::vector<std::string> buffer = sim.cmd("sales");
        ASSERT_EQ(buffer.size(), 2u) << "sales left in the buffer";
        EXPECT_EQ(buffer[0], "acks plain=" + std::to_string(expected.size()) + " checksummed=0 unread=0 empty=0");
    }

    std::string exported;
    ASSERT_EQ(run_client("capture --export json \"" + journal + "\"", exported), 0);
    const std::vector<std::string> rows = lines_of(exported);
    ASSERT_EQ(rows.size(), expected.size()) << exported;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(json_field(rows[i], "seq"), std::to_string(i + 1));
        EXPECT_EQ(json_field(rows[i], "link"),
                  i < 4 ? "tcp:127.0.0.1:" + std::to_string(sim.tcp_port()) : "COM" + std::to_string(sim.com()));
        EXPECT_EQ(json_field(rows[i], "checksum"), expected[i].checksum);
        EXPECT_EQ(json_field(rows[i], "continuity"), expected[i].continuity);
        EXPECT_EQ(json_field(rows[i], "acknowledged"), "sent");
        EXPECT_LT(json_field(rows[i], "stored_at"), json_field(rows[i], "acknowledged_at"));
        // The reply as it came: a spoiled checksum is kept as read.
        const std::string reply = json_field(rows[i], "reply");
        if (expected[i].checksum == "ok") {
            EXPECT_EQ(reply, expected[i].reply);
        } else {
            EXPECT_EQ(reply.substr(0, 31), expected[i].reply.substr(0, 31));
            EXPECT_NE(reply, expected[i].reply);
        }
    }
    DeleteFileA(journal.c_str());
}

// A controller whose answers come twice or late, or not at all, in each
// drain mode (the parameter: quick or not): every sale the controller took
// is in the journal once (a sale stored again carries its flag), none was
// acknowledged without being read, and a silent controller or an
// undecodable presentation is never taken for an empty buffer.
class CaptureDoubled : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureDoubled, LateAndMissingAnswers) {
    Sim& sim = Sim::get();
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const struct {
        const char* what;
        const char* fault;  // "%1" stands for the first sale's reply
        bool tcp;
        int exit_code;
        const char* said;
    } cases[] = {
        {"every acknowledgement answered 199-201 ms late with a copy of sale 1's reply", "ackreply %1 199 201", false,
         0, "(empty)"},
        {"the same on TCP", "ackreply %1 199 201", true, 0, "(empty)"},
        {"one sale read in two answered twice, the copy 20-300 ms late", "double 20 300 every=2 on=(&A", false, 0,
         "(empty)"},
        {"the same on TCP", "double 20 300 every=2 on=(&A", true, 0, "(empty)"},
        {"a copy of sale 1's reply 30 ms after its answer", "inject 30 %1", false, 0, "(empty)"},
        {"a silent controller", "silent on", true, 1, "does not answer"},
    };
    const bool quick = GetParam();
    SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", quick ? "1" : nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (quick ? ", quick drain" : ", standard drain"));
        sim.cmd("reset");
        const std::string journal =
            std::string(temp) + "vn-doubled-" + std::to_string(GetCurrentProcessId()) + ".journal";
        DeleteFileA(journal.c_str());
        std::map<std::string, std::string> reply_of;  // sale ID -> reply
        std::string first;
        for (int i = 0; i < 3; ++i) {
            const std::vector<std::string> answer = sim.cmd("sale long nozzle=0" + std::to_string(1 + i % 2));
            ASSERT_FALSE(answer.empty());
            const std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
            reply_of[id] = answer[0].substr(answer[0].rfind(' ') + 1);
            if (first.empty()) first = reply_of[id];
        }
        std::string fault = c.fault;
        if (fault.find("%1") != std::string::npos) fault.replace(fault.find("%1"), 2, first);
        sim.cmd(fault);

        std::string out;
        const std::string link =
            c.tcp ? "--tcp 127.0.0.1:" + std::to_string(sim.tcp_port()) : "--com " + std::to_string(sim.com());
        const int code = run_client(link + " capture --until-empty --journal \"" + journal + "\"", out);
        EXPECT_EQ(code, c.exit_code) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        if (c.exit_code != 0) EXPECT_EQ(out.find("(empty)"), std::string::npos) << out;
        sim.cmd("silent off");
        sim.cmd("ackreply off");
        sim.cmd("double off");
        sim.cmd("inject off");

        // What the controller gave away, against what the journal holds.
        std::vector<std::string> taken;
        int unread = -1;
        for (const std::string& l : sim.cmd("sales")) {
            if (l.rfind("taken", 0) == 0) {
                for (std::size_t pos = 6; pos < l.size();) {
                    const std::size_t end = l.find(' ', pos);
                    taken.push_back(l.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
                    pos = end == std::string::npos ? l.size() : end + 1;
                }
            }
            const std::size_t at = l.find(" unread=");
            if (l.rfind("acks", 0) == 0 && at != std::string::npos) unread = std::atoi(l.c_str() + at + 8);
        }
        EXPECT_EQ(unread, 0) << "a sale acknowledged that no read presented";
        std::string exported;
        ASSERT_EQ(run_client("capture --export json \"" + journal + "\"", exported), 0);
        std::map<std::string, int> stored;  // reply -> rows without a flag
        int flagged = 0;
        for (const std::string& row : lines_of(exported)) {
            if (json_field(row, "again_of") != "null") {
                ++flagged;
                continue;
            }
            ++stored[json_field(row, "reply")];
        }
        for (const std::string& id : taken) {
            EXPECT_EQ(stored[reply_of[id]], 1) << "sale " << id << " taken by the controller: " << exported;
            stored.erase(reply_of[id]);
        }
        EXPECT_TRUE(stored.empty()) << "stored but not taken: " << exported;
        if (c.exit_code == 0) EXPECT_EQ(taken.size(), 3u) << out;
        if (c.exit_code == 1) EXPECT_TRUE(taken.empty());
        EXPECT_LE(flagged, 1) << exported;
        DeleteFileA(journal.c_str());
    }
    SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drains, CaptureDoubled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Quick" : "Standard");
                         });

// A sale presented in a layout the standard read cannot decode (an
// identified sale): reported as a sale that cannot be read, kept in the
// journal, left in the controller, never "(empty)".
TEST(CaptureExe, AnUndecodablePresentationIsNotAnEmptyBuffer) {
    Sim& sim = Sim::get();
    sim.cmd("reset");
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string journal = std::string(temp) + "vn-odd-" + std::to_string(GetCurrentProcessId()) + ".journal";
    DeleteFileA(journal.c_str());
    const std::string reply = queue("sale fid nozzle=03");
    std::string out;
    EXPECT_EQ(run_client("--tcp 127.0.0.1:" + std::to_string(sim.tcp_port()) + " capture --until-empty --journal \"" +
                             journal + "\"",
                         out),
              5)
        << out;
    EXPECT_EQ(out.find("(empty)"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot be read"), std::string::npos) << out;
    const std::string text = read_text(journal);
    EXPECT_NE(text.find("unreadable "), std::string::npos) << text;
    const std::vector<std::string> buffer = sim.cmd("sales");
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer[0].rfind("sale ", 0), 0u) << "the sale stays in the controller";
    DeleteFileA(journal.c_str());
}

}  // namespace
