#include "engine/engine.h"

#include <algorithm>

namespace vn {
namespace {

// The longest single wait of a serial reception: the port is asked again
// at least this often, so a reception never overshoots its time-out by
// more than the OS's wake-up latency.
constexpr std::uint32_t kSerialStepMs = 50;

// A frame has been opened by "(" and not yet closed by a ")" after it.
bool frame_open(const std::string& s) {
    const std::size_t open = s.rfind('(');
    return open != std::string::npos && s.find(')', open) == std::string::npos;
}

}  // namespace

void Engine::trace(std::string_view direction, std::string_view text, std::string_view trace_name) {
    if (!trace_.on()) return;
    std::string message(direction);
    message += text;
    message += " - ";
    message += trace_name;
    trace_.append_line(message);
}

std::string Engine::exchange(std::string_view trace_name, std::string_view command, std::uint32_t timeout_ms) {
    std::string reply;
    if (!command.empty()) {
        clear_input();
        if (!transmit(trace_name, command))
            reply = kSendFailed;
        else if (tcp_connected())
            reply = receive_tcp(timeout_ms);
        else if (serial_connected())
            reply = receive_serial(timeout_ms);
        else
            reply = kDisconnected;
    } else if (tcp_connected()) {
        reply = receive_tcp(timeout_ms);
    } else if (serial_connected()) {
        reply = receive_serial(timeout_ms);
    } else {
        reply = kDisconnected;
    }
    trace("RX: ", reply, trace_name);
    return reply;
}

bool Engine::transmit(std::string_view trace_name, std::string_view text) {
    clear_input();
    trace("TX: ", text, trace_name);
    long written = -1;
    if (tcp_connected())
        written = tcp_->write(text);
    else if (serial_connected())
        written = serial_->write(text);
    return written >= 0 && static_cast<std::size_t>(written) == text.size();
}

std::string Engine::receive_frame(std::uint32_t timeout_ms) {
    if (tcp_connected()) return receive_tcp(timeout_ms);
    if (serial_connected()) return receive_serial(timeout_ms);
    return {};
}

void Engine::clear_input() {
    if (tcp_connected())
        receive_tcp(kDrainMs);
    else if (serial_connected())
        receive_serial(kDrainMs);
}

// Frame assembly: a "(" starts a frame afresh (whatever came before it is
// dropped), a ")" ends the collection. Accepted: at least three characters,
// "(" first and ")" last. Bytes after the ")" stay queued in the port.
std::string Engine::receive_serial(std::uint32_t timeout_ms) {
    if (!serial_connected()) return {};
    const std::uint32_t start = clock_.tick_ms();
    std::string buf;
    for (;;) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= timeout_ms) break;
        const int c = serial_->read_byte(std::min(kSerialStepMs, timeout_ms - elapsed));
        if (c == kLinkError) break;  // the device went away: nothing acceptable
        if (c == kNoByte) continue;
        if (c == '(') {
            buf.assign(1, '(');
        } else {
            buf += static_cast<char>(c);
            if (c == ')') break;
        }
    }
    if (buf.size() >= 3 && buf.front() == '(' && buf.back() == ')') return buf;
    return {};
}

// Ten polls of a tenth of the time-out each, every one a wait that ends as
// soon as data is there; then what is waiting, in one piece. The waits run
// against one deadline on the tick counter, so the OS's wake-up latency is
// not added up ten times. A reply whose frame is still open ("(" without a
// ")" after it) is collected further until it closes, the peer closes or
// the reception's time-out has passed, so a reply split across segments is
// not handed on cut.
std::string Engine::receive_tcp(std::uint32_t timeout_ms) {
    const std::uint32_t start = clock_.tick_ms();
    const std::uint32_t step = timeout_ms / 10;
    const std::uint32_t polling = step * 10;  // under 10 ms: a single look, no wait
    char chunk[4096];
    std::string got;
    for (bool first = true; got.empty(); first = false) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (!first && elapsed >= polling) break;
        const long n = tcp_->read(chunk, sizeof chunk, elapsed >= polling ? 0 : std::min(step, polling - elapsed));
        if (n < 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    if (got.empty()) return std::string(kNoAnswer);
    // Whatever else has already arrived belongs to "everything waiting".
    for (long n; (n = tcp_->read(chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    while (frame_open(got)) {
        const std::uint32_t elapsed = clock_.tick_ms() - start;
        if (elapsed >= timeout_ms) break;
        const long n = tcp_->read(chunk, sizeof chunk, timeout_ms - elapsed);
        if (n < 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace vn
