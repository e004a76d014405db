#include "capture_adapter.h"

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
        cli::SaleRead r = inner_.read();
        station_.auth_desk().note_read();
        station_.note_exchange("LeAbFix", station_.link_up());
        return r;
    }
    void acknowledge() override {
        inner_.acknowledge();
        station_.note_exchange("Incrementa", station_.link_up());
    }
    void settle() override { inner_.settle(); }

private:
    Station& station_;
    cli::ExportController inner_;
};

class SystemClock final : public cli::CaptureClock {
public:
    std::int64_t wall_us() override { return cli::os::wall_us(); }
    std::int64_t monotonic_us() override { return cli::os::monotonic_us(); }
};

}  // namespace

std::string run_capture(Station& station, const cli::JournalState& state, cli::DurableFile& journal) {
    ServerController controller(station, station.options().link);
    SystemClock clock;
    cli::CaptureOptions options;
    options.layout = "std";
    options.until_empty = false;
    options.poll_seconds = station.options().poll_seconds;
    // A sale carries the authorisation it ends on its own line.
    options.annotate = [&station](cli::StoredSale& sale) { station.auth_desk().annotate(sale); };
    cli::CaptureStep step(state, journal, controller, clock, options);
    // Each event reaches the station as it happens: a stored sale is
    // published once durable, before its acknowledgement goes.
    step.set_listener([&station](const cli::CaptureEvent& e) { station.capture_event(e); });
    using Next = cli::StepResult::Next;

    cli::StepResult r = step.begin();
    cli::CaptureEnd end = r.next == Next::end ? r.end : cli::CaptureEnd::stopped;
    while (r.next != Next::end) {
        if (station.stopping()) break;
        station.before_read();  // commands may go between an acknowledgement and the next read
        r = step.read();
        if (r.next == Next::store) {
            // and between a read and the store of its sale; the store and
            // its acknowledgement are one phase, with nothing between.
            if (station.link_up()) station.before_store();
            r = step.store_and_acknowledge();
        }
        if (r.next == Next::end) end = r.end;
        if (r.next == Next::wait) station.serve_until(cli::os::monotonic_us() + std::int64_t{r.wait_ms} * 1000);
    }
    step.finish(end);
    return std::string(cli::end_text(end));
}

}  // namespace vn::server
