#include "capture_adapter.h"

#include <string_view>

#include "link.h"
#include "os.h"

namespace vn::server {
namespace {

class ServerController final : public cli::Controller {
public:
    ServerController(Station& station, const cli::LinkTarget& link) : station_(station), inner_(link, "std") {}
    std::string link_name() const override { return inner_.link_name(); }
    bool open() override { return station_.open_link(); }
    bool link_up() override { return station_.link_up(); }
    cli::SaleRead read() override {
        // Not between a settle and the read it prepares: nothing else may
        // go over the line there.
        if (!settled_) station_.before_read();
        settled_ = false;
        cli::SaleRead r = inner_.read();
        station_.note_exchange("LeAbFix", station_.link_up());
        // Commands may go between the read and the store of its sale; the
        // loop stores it next, then acknowledges it with nothing between.
        if (r.valid() && station_.link_up()) station_.before_store();
        return r;
    }
    void acknowledge() override {
        settled_ = false;
        inner_.acknowledge();
        station_.note_exchange("Incrementa", station_.link_up());
    }
    void settle() override {
        inner_.settle();
        settled_ = true;
    }

private:
    Station& station_;
    cli::ExportController inner_;
    bool settled_ = false;
};

class ServerEnvironment final : public cli::Environment {
public:
    explicit ServerEnvironment(Station& station) : station_(station) {}
    std::int64_t wall_us() override { return cli::os::wall_us(); }
    std::int64_t monotonic_us() override { return cli::os::monotonic_us(); }
    bool stop_requested() override { return station_.stopping(); }
    void sleep_ms(int ms) override {
        station_.serve_until(cli::os::monotonic_us() + static_cast<std::int64_t>(ms) * 1000);
    }
    bool live() override { return false; }
    void line(const std::string& text) override { station_.capture_message(text); }
    void status(const std::string&) override {}

private:
    Station& station_;
};

// The journal file as the loop writes it: each line, once durable, goes
// to the station.
class JournalTap final : public cli::DurableFile {
public:
    JournalTap(Station& station, cli::DurableFile& file) : station_(station), file_(file) {}
    bool append_durable(std::string_view bytes) override {
        if (!file_.append_durable(bytes)) return false;
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t end = bytes.find('\n', from);
            if (end == std::string_view::npos) end = bytes.size();
            if (auto line = cli::parse_line(bytes.substr(from, end - from))) station_.journal_line(*line);
            from = end + 1;
        }
        return true;
    }
    std::string error() const override { return file_.error(); }

private:
    Station& station_;
    cli::DurableFile& file_;
};

}  // namespace

std::string run_capture(Station& station, const cli::JournalState& state, cli::DurableFile& journal) {
    ServerController controller(station, station.options().link);
    ServerEnvironment env(station);
    JournalTap tap(station, journal);
    cli::CaptureOptions options;
    options.layout = "std";
    options.until_empty = false;
    options.poll_seconds = station.options().poll_seconds;
    cli::Capture capture(state, tap, controller, env, options);
    return std::string(cli::end_text(capture.run()));
}

}  // namespace vn::server
