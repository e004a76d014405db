// The capture command: the journal opened and replayed, the loop run on the
// link over the library's exports, the console kept up to date.
#include "capture_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capture.h"
#include "journal.h"
#include "journal_export.h"
#include "link.h"
#include "os.h"

namespace vn::cli {
namespace {

constexpr std::size_t kStatusWidth = 118;

// The process's clocks, stop request and console. On a terminal the
// progress line is rewritten in place ("\r" and blanks, no escape codes,
// so old Windows consoles show it too); lines that stay are written above
// it.
class SystemEnvironment final : public Environment {
public:
    SystemEnvironment() : live_(os::stdout_is_terminal()) {}
    ~SystemEnvironment() override { finish(); }

    std::int64_t wall_us() override { return os::wall_us(); }
    std::int64_t monotonic_us() override { return os::monotonic_us(); }
    bool stop_requested() override { return os::stop_requested(); }
    void sleep_ms(int ms) override { os::sleep_ms(ms); }
    bool live() override { return live_; }

    void line(const std::string& text) override {
        std::string out;
        if (live_ && !status_.empty()) out = "\r" + std::string(status_.size(), ' ') + "\r";
        out += text + "\n";
        if (live_) out += status_;
        os::write_out(out);
    }

    void status(const std::string& text) override {
        if (!live_) return;
        std::string t = text.size() > kStatusWidth ? text.substr(0, kStatusWidth - 3) + "..." : text;
        std::string out = "\r" + t;
        if (t.size() < status_.size()) out += std::string(status_.size() - t.size(), ' ');
        status_ = t;
        os::write_out(out);
    }

    // Ends the progress line, so what follows starts on a line of its own.
    void finish() {
        if (live_ && !status_.empty()) os::write_out("\n");
        status_.clear();
    }

private:
    bool live_;
    std::string status_;
};

// Whether the bytes can be a journal: empty, or a first line in the shape of
// a journal line (a kind word, then " *" and eight lowercase hexadecimal
// digits at its end; a damaged check value still has the shape). A first
// line cut before its newline counts when it begins with a kind word the
// capture writes first. Anything else (a README, a CSV export) is not a
// journal, and capture would otherwise append sales to it.
bool looks_like_journal(std::string_view bytes) {
    if (bytes.empty()) return true;
    const std::size_t eol = bytes.find('\n');
    if (eol == std::string_view::npos) return bytes.substr(0, 6) == "start " || bytes == "start";
    const std::string_view first = bytes.substr(0, eol);
    if (first.size() < 11 || first[0] < 'a' || first[0] > 'z') return false;
    const std::string_view check = first.substr(first.size() - 10);
    if (check.substr(0, 2) != " *") return false;
    for (char c : check.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int not_a_journal(const std::string& path) {
    std::fprintf(stderr,
                 "veltranova-cli: %s is not a capture journal (its first line is not a journal line); "
                 "nothing was written\n",
                 path.c_str());
    return 4;
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "veltranova-cli: %s\n"
                 "usage: veltranova-cli (--tcp HOST[:PORT] | --com N) capture [--journal PATH] [--until-empty | "
                 "--poll SECONDS] [--layout std|paf]\n"
                 "       veltranova-cli capture --export csv|json|table JOURNAL\n",
                 why);
    return 2;
}

int export_journal(const std::string& format, const std::string& path) {
    ExportFormat f;
    if (format == "csv")
        f = ExportFormat::csv;
    else if (format == "json")
        f = ExportFormat::json;
    else if (format == "table")
        f = ExportFormat::table;
    else
        return usage("--export takes csv, json or table");
    std::string bytes;
    bool exists = false;
    if (!os::read_file(path, bytes, exists)) {
        std::fprintf(stderr, "veltranova-cli: cannot read %s\n", path.c_str());
        return 4;
    }
    if (!looks_like_journal(bytes)) return not_a_journal(path);
    const JournalState state = replay(parse_journal(bytes));
    os::write_out(export_sales(state, f));
    if (state.damaged || state.cut_tail)
        std::fprintf(stderr, "veltranova-cli: %s: %zu damaged line%s and %s cut last line left out\n", path.c_str(),
                     state.damaged, state.damaged == 1 ? "" : "s", state.cut_tail ? "a" : "no");
    return 0;
}

}  // namespace

bool capture_exports_only(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--export") return true;
    return false;
}

int run_capture(const LinkTarget& link, const std::vector<std::string>& args) {
    CaptureOptions options;
    std::string journal_path = "sales.journal";
    bool poll_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--export") {
            if (i + 2 >= args.size()) return usage("--export FORMAT JOURNAL");
            return export_journal(args[i + 1], args[i + 2]);
        } else if (a == "--journal" && has_value) {
            journal_path = args[++i];
        } else if (a == "--until-empty") {
            options.until_empty = true;
        } else if (a == "--poll" && has_value) {
            char* end = nullptr;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 1 || n > 86400) return usage("--poll takes a number of seconds from 1 to 86400");
            options.poll_seconds = static_cast<int>(n);
            poll_given = true;
        } else if (a == "--layout" && has_value) {
            options.layout = args[++i];
            if (options.layout != "std" && options.layout != "paf") return usage("--layout takes std or paf");
        } else {
            return usage(("capture: unknown argument '" + a + "'").c_str());
        }
    }
    if (options.until_empty && poll_given) return usage("--until-empty and --poll exclude each other");
    if (link.kind == LinkTarget::Kind::none) return usage("capture needs a link: --tcp HOST[:PORT] or --com N");

    // The journal: opened (and locked) first, then read, so nobody appends
    // between the reading and the first line of this run.
    bool created = false;
    std::string error;
    std::unique_ptr<os::JournalFile> file = os::JournalFile::open(journal_path, created, error);
    if (!file) {
        std::fprintf(stderr, "veltranova-cli: %s\n", error.c_str());
        return 4;
    }
    std::string bytes;
    bool exists = false;
    if (!os::read_file(journal_path, bytes, exists)) {
        std::fprintf(stderr, "veltranova-cli: cannot read %s\n", journal_path.c_str());
        return 4;
    }
    if (!looks_like_journal(bytes)) return not_a_journal(journal_path);
    const ParsedJournal parsed = parse_journal(bytes);
    const std::string_view separator = separator_before_append(bytes);
    if (!separator.empty() && !file->append_durable(separator)) {
        std::fprintf(stderr, "veltranova-cli: cannot write %s\n", journal_path.c_str());
        return 4;
    }
    const JournalState state = replay(parsed);

    SystemEnvironment env;
    env.line("journal: " + journal_path + (created ? " (new)" : "") + ", " + std::to_string(state.sales.size()) +
             " sales from " + std::to_string(state.starts) + " earlier runs" +
             (state.damaged ? ", " + std::to_string(state.damaged) + " damaged lines left out" : "") +
             (state.cut_tail ? ", a cut last line left out" : ""));

    ExportController controller(link, options.layout);
    Capture capture(state, *file, controller, env, options);
    const CaptureEnd end = capture.run();
    env.finish();

    const CaptureStats& st = capture.stats();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f s, %.2f sales/s", st.seconds,
                  st.seconds > 0 ? static_cast<double>(st.stored + st.again) / st.seconds : 0.0);
    auto count = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string summary = "capture: " + count(st.stored, "sale", "sales") + " stored";
    if (st.again) summary += ", " + std::to_string(st.again) + " stored before and acknowledged now";
    if (st.restored) summary += ", " + std::to_string(st.restored) + " presented again after acknowledgement (flagged)";
    if (st.stale) summary += ", " + count(st.stale, "late copy", "late copies") + " dropped";
    if (st.flagged) summary += ", " + count(st.flagged, "continuity flag", "continuity flags");
    if (st.wrong_checksum) summary += ", " + std::to_string(st.wrong_checksum) + " with a wrong checksum";
    summary += " on " + link.name() + " in " + rate + " (" + std::string(end_text(end)) + ")";
    env.line(summary);
    if (end == CaptureEnd::silent)
        env.line("capture: the controller does not answer on " + link.name() + " (" +
                 std::to_string(options.silent_reads) +
                 " reads in a row without a sale or \"(0)\"): its buffer is not known to be empty");
    if (end == CaptureEnd::unreadable)
        env.line(
            "capture: the controller presents a sale this read cannot decode; it is kept in the journal as an "
            "unreadable presentation and was not acknowledged");
    os::stopped();
    switch (end) {
    case CaptureEnd::empty:
    case CaptureEnd::stopped:
        return 0;
    case CaptureEnd::link_failed:
    case CaptureEnd::silent:
        return 1;
    case CaptureEnd::journal_failed:
        return 4;
    case CaptureEnd::unreadable:
        return 5;
    }
    return 0;
}

}  // namespace vn::cli
