// The capture command: the journal opened and replayed, the loop run on the
// link over the library's exports, the console kept up to date.
#include "capture_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capture.h"
#include "journal.h"
#include "journal_export.h"
#include "journal_open.h"
#include "link.h"
#include "numbers.h"
#include "os.h"

namespace vn::cli {
namespace {

// The longest progress text, counted in bytes. A text that wrapped onto a second row could not be
// rewritten with "\r", which returns only to the start of the current row.
constexpr std::size_t kStatusWidth = 118;

// The process's clocks, stop request and console. On a terminal the
// progress line is rewritten in place ("\r" and blanks, no escape codes,
// so old Windows consoles show it too); lines that stay are written above
// it.
class SystemEnvironment final : public Environment {
public:
    SystemEnvironment() : live_(os::stdout_is_terminal()) {}
    // Covers returns that skip the explicit finish. Calling it twice is harmless, since the first
    // call empties status_.
    ~SystemEnvironment() override { finish(); }

    std::int64_t wall_us() override { return os::wall_us(); }
    std::int64_t monotonic_us() override { return os::monotonic_us(); }
    bool stop_requested() override { return os::stop_requested(); }
    void sleep_ms(int ms) override { os::sleep_ms(ms); }
    bool live() override { return live_; }

    // The old progress text is blanked over its full length, the lasting line takes its place, and
    // the progress text is drawn again below. Without the blanks, a short line would keep the tail
    // of a longer progress text.
    void line(const std::string& text) override {
        std::string out;
        if (live_ && !status_.empty()) out = "\r" + std::string(status_.size(), ' ') + "\r";
        out += text + "\n";
        if (live_) out += status_;
        os::write_out(out);
    }

    void status(const std::string& text) override {
        if (!live_) return;
        // A 200-byte text keeps its first 115 bytes plus "...", which makes 118.
        std::string t = text.size() > kStatusWidth ? text.substr(0, kStatusWidth - 3) + "..." : text;
        std::string out = "\r" + t;
        // Pads over what the previous text left behind: 30 bytes after 40 need 10 blanks.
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

// Returns the usage exit code, so a caller can print the reason and leave in one statement.
int usage(const char* why) {
    std::fprintf(stderr,
                 "veltranova-cli: %s\n"
                 "usage: veltranova-cli (--tcp HOST[:PORT] | --com N) capture [--journal PATH] [--until-empty | "
                 "--poll SECONDS] [--layout std|paf]\n"
                 "       veltranova-cli capture --export csv|json|table JOURNAL\n",
                 why);
    return 2;
}

// The format is checked before the file is touched, so a bad format gives exit code 2 whether or
// not the journal exists; an unreadable file or one that is no journal gives 4.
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
    const JournalRead read = read_journal(bytes);
    if (read.problem != JournalProblem::none) {
        std::fprintf(stderr,
                     "veltranova-cli: %s is not a capture journal (its first line is not a journal line); "
                     "nothing was written\n",
                     path.c_str());
        return 4;
    }
    os::write_out(export_sales(read.state, f, os::wall_us()));
    // The replay's remarks go to stderr, apart from the exported data, and do not change the exit
    // code: a journal with remarks still exports.
    if (!read.report.empty()) std::fprintf(stderr, "veltranova-cli: %s: %s\n", path.c_str(), read.report.c_str());
    return 0;
}

}  // namespace

bool capture_exports_only(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--export") return true;
    return false;
}

// Arguments are settled first, then the journal is opened, and only then is the controller built,
// so a bad command line or an unusable journal ends the command before any sale is read.
int run_capture(const LinkTarget& link, const std::vector<std::string>& args) {
    CaptureOptions options;
    std::string journal_path = "sales.journal";
    bool poll_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but stands last fails its own test and falls through to the
        // unknown-argument message.
        const bool has_value = i + 1 < args.size();
        if (a == "--export") {
            // Two values must follow: with --export at index 0, at least three arguments are
            // needed. The return here comes before the link check below, which is why an export
            // works without --tcp or --com.
            if (i + 2 >= args.size()) return usage("--export FORMAT JOURNAL");
            return export_journal(args[i + 1], args[i + 2]);
        } else if (a == "--journal" && has_value) {
            journal_path = args[++i];
        } else if (a == "--until-empty") {
            options.until_empty = true;
        } else if (a == "--poll" && has_value) {
            if (!parse_number(args[++i], 1, 86400, options.poll_seconds))
                return usage("--poll takes a number of seconds from 1 to 86400");
            poll_given = true;
        } else if (a == "--layout" && has_value) {
            options.layout = args[++i];
            if (options.layout != "std" && options.layout != "paf") return usage("--layout takes std or paf");
        } else {
            return usage(("capture: unknown argument '" + a + "'").c_str());
        }
    }
    // Checked after the loop so that the order of the two options does not matter. poll_given is
    // needed because poll_seconds alone cannot tell a given value from the default.
    if (options.until_empty && poll_given) return usage("--until-empty and --poll exclude each other");
    if (link.kind == LinkTarget::Kind::none) return usage("capture needs a link: --tcp HOST[:PORT] or --com N");

    os::SystemJournalDisk disk;
    OpenedJournal journal = open_journal(disk, journal_path);
    if (!journal) {
        std::fprintf(stderr, "veltranova-cli: %s\n", journal.error.c_str());
        return 4;
    }
    // Refers into journal, which lives to the end of the function; moving journal.file out below
    // leaves the replayed state in place.
    const JournalState& state = journal.read.state;
    const bool created = journal.created;
    // Declared before capture, so it is destroyed after it: the capture works on *file for its
    // whole life.
    std::unique_ptr<DurableFile> file = std::move(journal.file);

    SystemEnvironment env;
    env.line("journal: " + journal_path + (created ? " (new)" : "") + ", " + std::to_string(state.sales.size()) +
             " sales from " + std::to_string(state.starts) + " earlier runs" +
             (journal.read.report.empty() ? "" : ", " + journal.read.report));

    ExportController controller(link, options.layout);
    Capture capture(state, *file, controller, env, options);
    const CaptureEnd end = capture.run();
    // Ends the progress line before the summary; otherwise env.line would draw the old progress
    // text again beneath it.
    env.finish();

    const CaptureStats& st = capture.stats();
    char rate[64];
    // For example, 12 sales in 6 seconds give "6.0 s, 2.00 sales/s"; a run of zero length gives
    // 0.00 instead of dividing by zero.
    std::snprintf(rate, sizeof rate, "%.1f s, %.2f sales/s", st.seconds,
                  st.seconds > 0 ? static_cast<double>(st.stored + st.again) / st.seconds : 0.0);
    auto count = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string summary = "capture: " + count(st.stored, "sale", "sales") + " stored";
    // The optional parts appear only when their count is not zero, so an ordinary run gives a
    // short summary.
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
    // A requested stop counts as success, like an empty buffer. Link failure and silence share
    // code 1, while an unreadable sale has its own code, 5, because the controller did answer and
    // still holds the sale.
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
