// The link's part of the control channel: one table of commands, each row
// with its name, handler, usage and help, beside the station's own table;
// "help" and --help are both read from the rows.
#include <sstream>
#include <utility>

#include "control_reply.h"
#include "simulator.h"

namespace vsim {

namespace {

// The longest wait a command takes.
constexpr long long kMaxMs = StationModel::kMaxDelayMs;

// The Windows build serves TCP alone: its help names no pty.
#ifdef _WIN32
constexpr bool kHasPty = false;
#else
// A constant rather than an #ifdef around each use, so both platforms compile the same rows and
// branches. Besides the help texts it decides which link ctl_send falls back to and whether
// ctl_bytes prints a pty line.
constexpr bool kHasPty = true;
#endif

// Appends one entry: the usage line indented by two, then each line of the help indented by six.
// For the help "a\nb" the first pass cuts at 1 and goes on at 2; the second finds no newline,
// takes the end (3) as the cut, and pos becomes 4, which ends the loop. A newline at the very end
// therefore adds no blank line, and an empty help leaves the usage line alone.
void add_help(std::string& out, const char* usage, const char* help) {
    out += "  ";
    out += usage;
    out += "\n";
    std::string h = help;
    for (std::size_t pos = 0; pos < h.size();) {
        std::size_t eol = h.find('\n', pos);
        if (eol == std::string::npos) eol = h.size();
        out += "      " + h.substr(pos, eol - pos) + "\n";
        pos = eol + 1;
    }
}

}  // namespace

// Each row holds the name, the handler, the flag that forbids arguments, the usage and the help.
// The order of the rows is the order of the help text. A command whose forms need separate help
// gets further rows with a null handler, as "drop now" does: those are printed but not dispatched,
// and the handler of the first row has to deal with the argument.
const std::vector<Simulator::LinkCommand>& Simulator::link_commands() {
    using S = Simulator;
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. It needs no Simulator object, which lets --help print the rows before one exists.
    static const std::vector<LinkCommand> table = {
        {"reply", &S::ctl_reply, false, "reply [TEXT]",
         "queue TEXT as the raw answer to the next received frame, instead of the\n"
         "station's answer (one per frame, in order; 'reply' alone: answer nothing\n"
         "to that frame)"},
        {"send", &S::ctl_send, false, kHasPty ? "send [--to tcp|pty|both] TEXT" : "send TEXT",
         kHasPty ? "write TEXT now, unsolicited; without --to on the link that last received a\n"
                   "frame (before any frame: TCP when a client is connected, else the pty)"
                 : "write TEXT now, unsolicited, to the TCP client"},
        {"silent", &S::ctl_silent, false, "silent on|off", "answer nothing at all"},
        {"delay", &S::ctl_delay, false, "delay MS", "wait MS after a frame before its answer"},
        {"split", &S::ctl_split, false, "split N GAP_MS",
         "write the first N bytes of each answer, wait GAP_MS, then the rest\n('split 0 0' = off)"},
        {"bytegap", &S::ctl_bytegap, false, "bytegap MS", "write each answer byte by byte, MS between bytes"},
        {"garbage", &S::ctl_garbage, false, "garbage [TEXT]",
         "put TEXT in front of every answer ('garbage' alone = off)"},
        {"double", &S::ctl_double, false, "double off|on|MIN_MS [MAX_MS] [every=N] [on=HEAD]",
         "send answers twice. on: the copy right behind the answer, (0) becomes\n"
         "(0)(0) (garbage stays in front, once; split cuts the doubled text);\n"
         "MIN_MS [MAX_MS]: the copy MIN..MAX ms (uniformly at random, see 'seed')\n"
         "after the answer's last byte, the answer to the next frame behind it;\n"
         "every=N: only every N-th answer that qualifies; on=HEAD: only answers\n"
         "to frames that begin with HEAD ('on=(&A'); off: every answer once"},
        {"inject", &S::ctl_inject, false, "inject MS TEXT | inject off",
         "write TEXT (as 'reply' takes it) once, MS ms after the next frame\n"
         "arrives, on its link, behind that frame's answer; silent and reply do\n"
         "not hold it back. Several wait for the same frame; off forgets them"},
        {"seed", &S::ctl_seed, false, "seed [N]",
         "show or set the seed of the random gaps of 'double' and 'ackreply'\n"
         "(--seed, default 1771); setting it, and 'reset', start its sequence again"},
        {"drop", &S::ctl_drop, false, "drop",
         kHasPty ? "close the TCP client right after reading its next frame, without\n"
                   "answering it (frames on the pty do not use it up)"
                 : "close the TCP client right after reading its next frame, without\n"
                   "answering it"},
        {"drop", nullptr, false, "drop now", "close the TCP client at once"},
        {"frames", &S::ctl_frames, false, "frames [time]",
         kHasPty ? "every frame received since start or 'clear', in order: 'rx tcp FRAME' or\n"
                   "'rx pty FRAME' (non-printable bytes as \\xNN, backslash as \\\\); with 'time',\n"
                   "'rx tcp US FRAME': US the wall-clock time (CLOCK_REALTIME) of its arrival in\n"
                   "microseconds since 1970"
                 : "every frame received since start or 'clear', in order: 'rx tcp FRAME'\n"
                   "(non-printable bytes as \\xNN, backslash as \\\\); with 'time',\n"
                   "'rx tcp US FRAME': US the wall-clock time of its arrival in microseconds\n"
                   "since 1970"},
        {"bytes", &S::ctl_bytes, true, "bytes",
         kHasPty ? "received byte counts: 'bytes tcp N', 'bytes pty N'" : "received byte count: 'bytes tcp N'"},
        {"clear", &S::ctl_clear, true, "clear", "forget received frames and byte counts"},
        {"reset", &S::ctl_reset, true, "reset",
         "misbehaviour off (double, ackreply, injections too; the seed's sequence\n"
         "starts again), reply queue emptied, pending output dropped, station\n"
         "back to its start state (the --station file, or the built-in station;\n"
         "sales, refusals and presentations gone), a replay back to its top,\n"
         "frames cleared"},
        {"status", &S::ctl_status, true, "status", "current settings, one per line"},
        {"replay", &S::ctl_replay, false, "replay [FILE|off]",
         "play the trace log FILE of veltranova.dll back instead of the station,\n"
         "from its top: each recorded command is answered with its recorded reply;\n"
         "the first frame that differs is reported and nothing is answered after\n"
         "it. 'replay' alone: state, position, commands, line, expected and\n"
         "received; 'replay off': back to the station"},
        {"help", &S::ctl_help, true, "help", "list the control commands"},
        {"quit", &S::ctl_quit, true, "quit", "stop the simulator"},
    };
    return table;
}

// Puts the link's rows first and the station's after them. A row added to either table shows up
// both in --help and in the "help" command without further work.
std::string Simulator::control_help() {
    std::string out;
    for (const LinkCommand& row : link_commands()) add_help(out, row.usage, row.help);
    for (const StationModel::ControlCommand& c : StationModel::control_commands()) add_help(out, c.usage, c.help);
    return out;
}

// Runs one line of the control channel and returns its whole answer. The line is cut at its first
// space only: "send a  b" gives the command "send" and the argument "a  b" with both spaces kept,
// which matters to handlers that take TEXT. The same argument is also split into words for
// handlers that take numbers or keywords. The link's table is asked before the station, so a name
// in both would reach the link's handler.
std::string Simulator::control(const std::string& line) {
    const std::size_t sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    const std::vector<std::string> words = split_words(arg);
    for (const LinkCommand& row : link_commands()) {
        // The second test passes over rows that exist for the help alone, wherever they stand in
        // the table; calling through their null pointer would be undefined behaviour.
        if (cmd != row.name || !row.handler) continue;
        // Checked here once, which is why the handlers of these rows ignore their Args.
        if (row.bare && !words.empty()) return err(cmd + " takes no arguments");
        return (this->*(row.handler))(Args{arg, words});
    }
    // The station returns no value for a command it does not know, as opposed to an error text for
    // one it knows and refuses. Only the first case becomes "unknown command".
    if (std::optional<std::string> answer = model_.control(cmd, arg)) return *answer;
    return err("unknown command " + cmd + " (try help)");
}

// --- the rows ----------------------------------------------------------------

std::string Simulator::on_off(const Args& a, bool& flag) {
    // The flag is written only after the word has been accepted, so a mistyped command leaves the
    // setting as it was.
    if (a.words.size() != 1 || (a.words[0] != "on" && a.words[0] != "off")) return err("expected on or off");
    flag = a.words[0] == "on";
    return kOk;
}

// The text comes from the raw argument, so spaces inside it survive. An empty text is queued too,
// unlike in ctl_send and ctl_inject: it stands for a frame that gets no answer and uses up its
// place in the queue.
std::string Simulator::ctl_reply(const Args& a) {
    std::string text, why;
    if (!unescape_text(a.arg, text, why)) return err(why);
    b_.replies.push_back(text);
    return kOk;
}

// Picks the target links, then writes the text to each. In "--to pty (0)" the link name starts at
// 5 and the next space is at 8, so `to` is "pty" and the rest is "(0)". With "--to tcp" and
// nothing behind it the rest is empty, which ends in "nothing to send".
std::string Simulator::ctl_send(const Args& a) {
    std::string rest = a.arg, to;
    if (rest.compare(0, 5, "--to ") == 0) {
        std::size_t e = rest.find(' ', 5);
        to = rest.substr(5, e == std::string::npos ? std::string::npos : e - 5);
        rest = e == std::string::npos ? "" : rest.substr(e + 1);
        // An empty name, as from two spaces after "--to", is refused here as well. Below this
        // point an empty `to` can only mean that the option was not given.
        if (to != "tcp" && to != "pty" && to != "both") return err("--to takes tcp, pty or both");
    }
    std::string text, why;
    if (!unescape_text(rest, text, why)) return err(why);
    if (text.empty()) return err("nothing to send");
    std::vector<Link> targets;
    if (to == "tcp" || to == "both") targets.push_back(Link::tcp);
    if (to == "pty" || to == "both") targets.push_back(Link::pty);
    if (to.empty()) {
        // last_rx_ counts only while any_frame_ is set; ctl_reset clears that flag, so after a
        // reset the choice depends again on whether a TCP client is connected.
        if (any_frame_)
            targets.push_back(last_rx_);
        else
            targets.push_back(tcp_connected() || !kHasPty ? Link::tcp : Link::pty);
    }
    bool sent = false;
    std::string missing;
    for (Link l : targets) {
        if (send_text(l, text))
            sent = true;
        else
            missing = l == Link::tcp ? "no tcp client" : "no pty";
    }
    // With one target a failed write is an error. With "both" it is enough that one link took the
    // text; if neither did, the message names the pty, because its failure is stored last.
    if (!sent || (to != "both" && !missing.empty())) return err(missing);
    return kOk;
}

std::string Simulator::ctl_silent(const Args& a) { return on_off(a, b_.silent); }

// Like the other timing commands it parses into a local long long and stores the value only after
// the range check, so a refused command changes nothing.
std::string Simulator::ctl_delay(const Args& a) {
    long long ms = 0;
    if (a.words.size() != 1 || !parse_number(a.words[0], 0, kMaxMs, ms)) return err("usage: delay MS");
    b_.delay_ms = static_cast<int>(ms);
    return kOk;
}

std::string Simulator::ctl_split(const Args& a) {
    long long n = 0, gap = 0;
    // Both numbers are checked before either is stored, so the pair never mixes a new size with an
    // old gap. The size may go up to 1 << 20, which is 1048576 bytes.
    if (a.words.size() != 2 || !parse_number(a.words[0], 0, 1 << 20, n) || !parse_number(a.words[1], 0, kMaxMs, gap))
        return err("usage: split N GAP_MS");
    b_.split_bytes = static_cast<std::size_t>(n);
    b_.split_gap_ms = static_cast<int>(gap);
    return kOk;
}

std::string Simulator::ctl_bytegap(const Args& a) {
    long long ms = 0;
    if (a.words.size() != 1 || !parse_number(a.words[0], 0, kMaxMs, ms)) return err("usage: bytegap MS");
    b_.byte_gap_ms = static_cast<int>(ms);
    return kOk;
}

// No separate switch exists: an empty text is the "off" state, and ctl_status reports it that way.
std::string Simulator::ctl_garbage(const Args& a) {
    std::string text, why;
    if (!unescape_text(a.arg, text, why)) return err(why);
    b_.garbage = text;
    return kOk;
}

// Writes the setting in the syntax of the command for ctl_status. A maximum of 0 is printed as
// "on", so "double 0" and "double on" read the same. Otherwise both ends of the range appear, even
// when only one was given: "double 50" is shown as "double 50 50". Filters are left out while they
// have no effect.
std::string Simulator::double_text() const {
    const Behaviour::Doubling& d = b_.doubling;
    if (!d.on) return "double off";
    std::string out = "double ";
    out += d.max_ms == 0 ? "on" : std::to_string(d.min_ms) + " " + std::to_string(d.max_ms);
    if (d.every > 1) out += " every=" + std::to_string(d.every);
    if (!d.head.empty()) out += " on=" + escape_bytes(d.head);
    return out;
}

// Collects the whole setting in a local Doubling and stores it at the end, so an error in a later
// word leaves the previous setting in force. A new command replaces the old setting entirely:
// "double on" after "double 50 every=3" drops both the gap and the filter.
std::string Simulator::ctl_double(const Args& a) {
    const std::vector<std::string>& w = a.words;
    const std::string usage = err("usage: double off|on|MIN_MS [MAX_MS] [every=N] [on=HEAD]");
    if (w.empty()) return usage;
    if (w[0] == "off") {
        if (w.size() != 1) return usage;
        b_.doubling = Behaviour::Doubling{};
        return kOk;
    }
    Behaviour::Doubling d;
    d.on = true;
    // Index of the first word not yet used; w[0] is taken by "on" or by the minimum.
    std::size_t i = 1;
    if (w[0] != "on") {
        long long lo = 0, hi = 0;
        if (!parse_number(w[0], 0, kMaxMs, lo)) return usage;
        hi = lo;
        // A second word counts as the maximum only if it has no '='. In "double 50 every=2" it is
        // left for the option loop, and the maximum stays equal to the minimum, giving a fixed gap
        // of 50 ms.
        if (i < w.size() && w[i].find('=') == std::string::npos) {
            // The minimum serves as the lower bound here, so "double 100 50" is refused and the
            // range is never reversed.
            if (!parse_number(w[i], lo, kMaxMs, hi)) return usage;
            ++i;
        }
        d.min_ms = static_cast<int>(lo);
        d.max_ms = static_cast<int>(hi);
    }
    for (; i < w.size(); ++i) {
        // rfind with position 0 can match only at the start of the word, so this is a prefix test.
        // The options may come in either order.
        if (w[i].rfind("every=", 0) == 0) {
            if (!parse_number(w[i].substr(6), 1, 1000000, d.every)) return err("every= takes 1-1000000");
        } else if (w[i].rfind("on=", 0) == 0) {
            std::string why;
            // An empty head is refused because in Doubling it means that no filter is set.
            if (!unescape_text(w[i].substr(3), d.head, why) || d.head.empty()) return err("on= takes a frame head");
        } else {
            return usage;
        }
    }
    b_.doubling = d;
    return kOk;
}

std::string Simulator::ctl_inject(const Args& a) {
    if (a.words.size() == 1 && a.words[0] == "off") {
        b_.injects.clear();
        return kOk;
    }
    long long ms = 0;
    if (a.words.size() < 2 || !parse_number(a.words[0], 0, kMaxMs, ms))
        return err("usage: inject MS TEXT | inject off");
    std::string text, why;
    // The text is cut from the raw argument, not put together from the words, so its own spacing
    // is kept: in "100 (0)" the space is at 3 and the text starts at 4.
    if (!unescape_text(a.arg.substr(a.arg.find(' ') + 1), text, why)) return err(why);
    if (text.empty()) return err("nothing to inject");
    b_.injects.emplace_back(static_cast<int>(ms), text);
    return kOk;
}

// Without a number it only reports the seed and leaves the sequence where it is. With one it also
// restarts the generator, even if the number is the same as before. The limit is the largest
// 32-bit value, so the cast to seed_ loses nothing.
std::string Simulator::ctl_seed(const Args& a) {
    long long n = 0;
    if (a.words.size() > 1 || (a.words.size() == 1 && !parse_number(a.words[0], 0, 4294967295LL, n)))
        return err("usage: seed [N] (0-4294967295)");
    if (a.words.size() == 1) {
        seed_ = static_cast<std::uint32_t>(n);
        rng_.seed(seed_);
    }
    return "seed " + std::to_string(seed_) + "\n" + kOk;
}

// The two forms differ in when they act: the bare one sets a flag for a later frame and succeeds
// even with no client connected, while "now" closes the connection here and needs one.
std::string Simulator::ctl_drop(const Args& a) {
    if (a.words.empty()) {
        b_.drop_next = true;
        return kOk;
    }
    if (a.words.size() == 1 && a.words[0] == "now") {
        if (!tcp_connected()) return err("no tcp client");
        close_tcp("drop now");
        return kOk;
    }
    return err("usage: drop [now]");
}

// Only reads the list, so asking twice gives the same frames. The bytes are escaped to keep each
// frame on a line of its own; with nothing received the answer is just the closing ok.
std::string Simulator::ctl_frames(const Args& a) {
    const bool timed = a.words.size() == 1 && a.words[0] == "time";
    if (!a.words.empty() && !timed) return err("usage: frames [time]");
    std::string out;
    for (const Received& r : frames_) {
        out += std::string("rx ") + name(r.link) + " ";
        if (timed) out += std::to_string(r.realtime_us) + " ";
        out += escape_bytes(r.frame) + "\n";
    }
    return out + kOk;
}

// Index 0 of bytes_ belongs to TCP and index 1 to the pty; ctl_clear and ctl_reset zero both on
// either platform.
std::string Simulator::ctl_bytes(const Args&) {
    std::string out = "bytes tcp " + std::to_string(bytes_[0]) + "\n";
    if (kHasPty) out += "bytes pty " + std::to_string(bytes_[1]) + "\n";
    return out + kOk;
}

// Touches the records alone. Settings, station and any_frame_ stay, so a "send" without --to still
// goes to the link that received last.
std::string Simulator::ctl_clear(const Args&) {
    frames_.clear();
    bytes_[0] = bytes_[1] = 0;
    return kOk;
}

// Returns to the state at start without closing a connection. Everything in b_ goes back to its
// defaults through the swap, which covers the queued replies, the injections and an armed drop.
// The ackreply setting lives in the model and goes with the copy of start_model_. The seed itself
// is kept; only its sequence starts over.
std::string Simulator::ctl_reset(const Args&) {
    Behaviour fresh;
    std::swap(b_, fresh);
    rng_.seed(seed_);
    model_ = start_model_;
    frames_.clear();
    bytes_[0] = bytes_[1] = 0;
    any_frame_ = false;
    // A writer pointer may be null, so each is tested before its pending output is cancelled. This
    // stands before the restart of the replay, so that nothing the replay starts is cancelled
    // here.
    if (tcp_writer_) tcp_writer_->cancel_all();
    if (pty_writer_) pty_writer_->cancel_all();
    if (replay_.active()) start_replay();  // a replay starts again from its top
    return kOk;
}

// Each line starts with a fixed word followed by its values, so a script can look a setting up by
// name. Nothing is changed by asking.
std::string Simulator::ctl_status(const Args&) {
    std::ostringstream o;
    if (tcp_listening())
        o << "tcp " << opt_.host << ":" << tcp_port_bound_ << (tcp_connected() ? " connected" : " waiting") << "\n";
    else
        o << "tcp off\n";
    o << "pty " << (pty_open() ? pty_slave_path_ : std::string("off")) << "\n";
    o << "baud " << opt_.baud << "\n";
    o << "silent " << (b_.silent ? "on" : "off") << "\n";
    o << "delay " << b_.delay_ms << "\n";
    o << "split " << b_.split_bytes << " " << b_.split_gap_ms << "\n";
    o << "bytegap " << b_.byte_gap_ms << "\n";
    o << "garbage " << (b_.garbage.empty() ? "off" : escape_bytes(b_.garbage)) << "\n";
    o << double_text() << "\n";
    o << "drop " << (b_.drop_next ? "next" : "off") << "\n";
    o << "replies " << b_.replies.size() << "\n";
    o << "states " << model_.state_letters() << "\n";
    o << "sales " << model_.sales_waiting() << "\n";
    o << "presentations " << model_.presentations_waiting() << "\n";
    o << "clock " << model_.clock_text() << "\n";
    const StationModel::AckReply& ack = model_.ack_reply();
    o << "ackreply " << (ack.frame.empty() ? std::string("off") : ack.frame);
    // The gap is printed only when a reply frame is set and its maximum is above 0, so "off" is
    // never followed by numbers.
    if (!ack.frame.empty() && ack.max_ms > 0) o << " " << ack.min_ms << " " << ack.max_ms;
    o << "\n";
    o << "injects " << b_.injects.size() << "\n";
    o << "seed " << seed_ << "\n";
    return o.str() + kOk;
}

// Has three forms: no word reports, "off" returns to the station, and anything else is a file
// name. The name is taken from the raw argument, so it may contain spaces; a file that is itself
// called "off" can be reached as "./off".
std::string Simulator::ctl_replay(const Args& a) {
    if (a.words.empty()) {
        if (!replay_.active()) return "replay off\n" + kOk;
        return "replay " + escape_bytes(replay_path_) + "\n" + replay_.status() + kOk;
    }
    if (a.words.size() == 1 && a.words[0] == "off") {
        replay_.unload();
        replay_path_.clear();
        replay_leading_tcp_ = false;
        return kOk;
    }
    std::string why;
    // The reason may quote bytes of the path or the file, so it is escaped to keep the error on
    // one line. The replay is started only after a successful load.
    if (!load_replay(a.arg, why)) return err(escape_bytes(why));
    start_replay();
    return "replay " + escape_bytes(replay_path_) + " commands=" + std::to_string(replay_.commands()) + "\n" + kOk;
}

std::string Simulator::ctl_help(const Args&) { return control_help() + kOk; }

std::string Simulator::ctl_quit(const Args&) {
    // Only raises a flag, so the ok is still returned to the caller before the simulator stops.
    quit_ = true;
    return kOk;
}

}  // namespace vsim
