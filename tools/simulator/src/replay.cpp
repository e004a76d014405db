#include "replay.h"

#include "frame.h"

namespace vsim {

namespace {

constexpr long kDayMs = 24L * 60 * 60 * 1000;

// One line of the trace log, continuation lines joined.
struct Entry {
    int line = 0;
    long ms = 0;  // time of day
    bool tx = false;
    std::string message;   // after "TX: " or "RX: "
    std::string text;      // the command or the reply
    std::string name;      // the trace name
    std::string line_end;  // how its last line ended, for a continuation line
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// "hh:nn:ss:zzz - " at the start of `l`.
bool stamped(const std::string& l) {
    if (l.size() < 15) return false;
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        if (!digit(l[static_cast<std::size_t>(i)])) return false;
    return l[2] == ':' && l[5] == ':' && l[8] == ':' && l.compare(12, 3, " - ") == 0;
}

// "hh:nn:ss:zzz - TX: " or "... - RX: " at the start of `l`.
bool head_of(const std::string& l, long& ms, bool& tx) {
    if (l.size() < 19 || !stamped(l)) return false;
    if (l.compare(15, 4, "TX: ") == 0)
        tx = true;
    else if (l.compare(15, 4, "RX: ") == 0)
        tx = false;
    else
        return false;
    const auto num = [&](std::size_t at, std::size_t n) { return std::stol(l.substr(at, n)); };
    ms = ((num(0, 2) * 60 + num(3, 2)) * 60 + num(6, 2)) * 1000 + num(9, 3);
    return true;
}

// From `a` to `b` in milliseconds; a recording that runs past midnight
// starts its day again.
int gap(long a, long b) {
    long d = b - a;
    if (d < -kDayMs / 2) d += kDayMs;
    return d < 0 ? 0 : static_cast<int>(d);
}

// A reception that carries nothing from the controller.
bool nothing_received(const std::string& text) {
    return text.empty() || text == "SEM RESPOSTA" || text == "FALHA ENVIO" || text == "DESCONECTADO";
}

}  // namespace

bool Replay::load(std::string_view text, std::string& err) {
    std::vector<Entry> entries;
    int line = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t eol = text.find('\n', start);
        std::string separator = "\n";
        if (eol == std::string_view::npos) {
            eol = text.size();
            separator.clear();
        }
        std::string l(text.substr(start, eol - start));
        start = eol + 1;
        ++line;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
            separator = "\r" + separator;
        }
        long ms = 0;
        bool tx = false;
        if (head_of(l, ms, tx)) {
            Entry e;
            e.line = line;
            e.ms = ms;
            e.tx = tx;
            e.message = l.substr(19);
            e.line_end = separator;
            entries.push_back(e);
        } else if (l.empty()) {
            continue;
        } else if (stamped(l)) {
            // The library's other lines ("QUICK DRAIN - ...", "NOT SENT: ...
            // - name"): nothing went over the link.
            continue;
        } else if (entries.empty()) {
            err = std::to_string(line) + ": not a trace line (\"hh:nn:ss:zzz - TX: ... - NAME\" or RX:)";
            return false;
        } else {
            // The command or the reply held a line break.
            entries.back().message += entries.back().line_end + l;
            entries.back().line_end = separator;
        }
    }
    for (Entry& e : entries) {
        const std::size_t dash = e.message.rfind(" - ");
        if (dash == std::string::npos) {
            err = std::to_string(e.line) + ": no \" - \" before the trace name";
            return false;
        }
        e.text = e.message.substr(0, dash);
        e.name = e.message.substr(dash + 3);
    }

    std::vector<Command> commands;
    std::vector<Send> leading;
    FrameAssembler frames;
    long ref_ms = -1;  // when the last command or unsolicited reply of the recording came
    long sink = -1;    // the command whose followers the unsolicited replies are; -1: before any
    const auto unsolicited = [&](const Entry& e) {
        std::vector<Send>& to = sink < 0 ? leading : commands[static_cast<std::size_t>(sink)].then;
        to.push_back({ref_ms < 0 ? 0 : gap(ref_ms, e.ms), e.text});
        ref_ms = e.ms;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!e.tx) {
            if (!nothing_received(e.text)) unsolicited(e);
            continue;
        }
        const Entry* rx = nullptr;
        if (i + 1 < entries.size() && !entries[i + 1].tx && entries[i + 1].name == e.name) rx = &entries[++i];
        const bool failed = rx && (rx->text == "FALHA ENVIO" || rx->text == "DESCONECTADO");
        const std::string reply = rx && !nothing_received(rx->text) ? rx->text : "";
        const std::vector<std::string> got = frames.feed(e.text.data(), e.text.size());
        if (got.empty()) {
            // Text that completes no frame: the controller answers nothing
            // to it, so what came back came by itself.
            if (!reply.empty()) unsolicited(*rx);
            continue;
        }
        for (const std::string& f : got) {
            Command c;
            c.frame = f;
            c.optional = failed;
            c.line = e.line;
            commands.push_back(c);
        }
        commands.back().reply = reply;
        sink = static_cast<long>(commands.size()) - 1;
        ref_ms = e.ms;
    }
    commands_ = std::move(commands);
    leading_ = std::move(leading);
    rewind();
    return true;
}

void Replay::rewind() {
    next_ = 0;
    state_ = commands_.empty() ? State::finished : State::playing;
    bad_index_ = 0;
    bad_line_ = 0;
    bad_expected_.clear();
    bad_received_.clear();
}

void Replay::unload() {
    commands_.clear();
    leading_.clear();
    rewind();
    state_ = State::off;
}

Replay::Answer Replay::on_frame(const std::string& frame) {
    if (state_ == State::off || state_ == State::mismatch) return {};
    std::size_t k = next_;
    while (k < commands_.size() && commands_[k].optional && commands_[k].frame != frame) ++k;
    if (k < commands_.size() && commands_[k].frame == frame) {
        next_ = k + 1;
        if (next_ == commands_.size()) state_ = State::finished;
        return {commands_[k].reply, commands_[k].then};
    }
    state_ = State::mismatch;
    bad_index_ = k;
    bad_line_ = k < commands_.size() ? commands_[k].line : 0;
    bad_expected_ = k < commands_.size() ? commands_[k].frame : "";
    bad_received_ = frame;
    return {};
}

std::string Replay::status() const {
    static const char* const kNames[] = {"off", "playing", "finished", "mismatch"};
    std::string out = std::string("state ") + kNames[static_cast<int>(state_)] + "\n";
    if (state_ == State::off) return out;
    const bool bad = state_ == State::mismatch;
    const std::size_t index = bad ? bad_index_ : next_;
    const bool at_end = index >= commands_.size();
    out += "position " + std::to_string(index + 1) + "\n";
    out += "commands " + std::to_string(commands_.size()) + "\n";
    out += "line " + (at_end ? std::string("-") : std::to_string(commands_[index].line)) + "\n";
    out += "expected " + (at_end ? std::string("-") : escape_bytes(commands_[index].frame)) + "\n";
    if (bad) out += "received " + escape_bytes(bad_received_) + "\n";
    return out;
}

std::string Replay::mismatch_text() const {
    const bool at_end = bad_index_ >= commands_.size();
    return "replay: command " + std::to_string(bad_index_ + 1) +
           (at_end ? std::string(" (after the end of the recording)") : " (line " + std::to_string(bad_line_) + ")") +
           " differs: expected " + (at_end ? std::string("-") : escape_bytes(bad_expected_)) + ", received " +
           escape_bytes(bad_received_);
}

}  // namespace vsim
