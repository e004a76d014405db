#include "collector.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "station_json.h"

namespace vn::collect {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

void log_line(const std::string& text) {
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stdout, "%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

namespace {

// While following, the database hears that the station is caught up this
// often (status's lag in seconds).
constexpr auto kTouchEvery = std::chrono::seconds(5);
constexpr std::uint64_t kPageBodyLimit = 32u << 20;

std::string host_header(const StationConfig& s) {
    return (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" + s.port;
}

}  // namespace

// One station: load the state, read pages up to the end, follow the
// events; reads the sales whose acknowledgement is not known again from
// time to time. Each time the event stream opens, it reads the states of
// the sales not cleared (what changed while it could not hear the
// station): the station's cleared sales from the first one not cleared,
// then the ones locked now. Everything runs on the io_context's thread;
// database jobs run on the pool and post their result back.
//
// A state read from a page is the state when the station answered; an
// event is a change after it was sent. So that no older word lands over a
// newer one, the events that arrive while a page read is under way (the
// reads again, the reads of states) wait behind what that read brings.
class StationReader : public std::enable_shared_from_this<StationReader> {
public:
    StationReader(net::io_context& io, const StationConfig& station, const Config& config, WriterPool& pool)
        : io_(io), s_(station), config_(config), pool_(pool), retry_(io), settle_(io), touch_(io) {}

    void start() { begin(); }
    void stop() {
        stopped_ = true;
        close_all();
    }
    bool following() const { return phase_ == Phase::following; }
    std::size_t take_inserted() { return std::exchange(inserted_, 0); }

private:
    enum class Phase { loading, catching_up, following, waiting };
    enum class From {
        catch_up,
        live,
        settle,
        states,  // sales shown for their state alone (Store::apply_states)
    };
    struct Batch {
        From from;
        std::optional<std::int64_t> anchor;
        std::vector<Sale> sales;
        bool caught_up;
        bool more;                                    // catch_up: the station has more pages
        std::optional<Store::Range> locked_within{};  // states: the sales locked at the station in that range
    };
    struct Exchange {  // one request on its own connection
        explicit Exchange(net::io_context& io) : resolver(io), stream(io) {}
        tcp::resolver resolver;
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        std::optional<http::response_parser<http::string_body>> parser;
    };
    struct Stream {  // the event stream
        explicit Stream(net::io_context& io) : resolver(io), stream(io) {}
        tcp::resolver resolver;
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        std::optional<http::response_parser<http::buffer_body>> parser;
        char chunk[16384];
        EventStream events;
    };
    using Answer = std::function<void(const std::string& error, unsigned status, std::string body)>;

    bool alive(std::uint64_t epoch) const { return !stopped_ && epoch == epoch_; }

    void close_all() {
        beast::error_code ignored;
        if (exchange_) exchange_->stream.socket().close(ignored), exchange_->resolver.cancel();
        if (stream_) stream_->stream.socket().close(ignored), stream_->resolver.cancel();
        exchange_.reset();
        stream_.reset();
        retry_.cancel();
        settle_.cancel();
        touch_.cancel();
        settle_armed_ = false;
        held_.clear();
        holding_ = false;
        sweep_pending_ = false;
    }

    // ---- the steps ----

    void begin() {
        if (stopped_) return;
        if (busy_) {
            restart_after_job_ = true;
            return;
        }
        ++epoch_;
        close_all();
        queue_.clear();
        phase_ = Phase::loading;
        busy_ = true;
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        pool_.submit([self, e](Store& store) {
            Loaded l = store.load(self->s_.name);
            net::post(self->io_, [self, e, l = std::move(l)] { self->on_loaded(e, l); });
        });
    }

    bool job_done() {
        busy_ = false;
        if (!restart_after_job_) return true;
        restart_after_job_ = false;
        begin();
        return false;
    }

    void on_loaded(std::uint64_t e, const Loaded& l) {
        if (!job_done() || !alive(e)) return;
        if (!l.state) return fail("the database: " + l.error);
        state_ = *l.state;
        if (!state_.alarm.empty()) return hold(state_.alarm);
        catch_up();
    }

    void hold(const std::string& alarm) {
        if (alarm != held_for_) log_line("station " + s_.name + ": ALARM, not collected until resolved: " + alarm);
        held_for_ = alarm;
        wait_then_begin(std::chrono::seconds(config_.retry_max_seconds));
    }

    void catch_up() {
        phase_ = Phase::catching_up;
        held_for_.clear();
        // Overlap the last collected sale: a station that no longer has it
        // has had its journal replaced.
        const std::optional<std::int64_t> anchor =
            state_.cursor > 0 ? std::optional<std::int64_t>(state_.cursor) : std::nullopt;
        const std::int64_t after = anchor ? *anchor - 1 : 0;
        get("/api/v1/sales?after=" + std::to_string(after) + "&limit=" + std::to_string(config_.page_size),
            [this, anchor, after](const std::string& error, unsigned status, std::string body) {
                if (!error.empty()) return fail(error);
                if (status != 200) return fail("answered " + std::to_string(status) + " " + body.substr(0, 200));
                Parsed<SalesPage> page = parse_sales_page(body, after);
                if (!page.value) return fail("sent a page that does not read: " + page.error);
                station_last_ = std::max(station_last_, page.value->next_after);
                enqueue(
                    Batch{From::catch_up, anchor, std::move(page.value->sales), !page.value->more, page.value->more});
            });
    }

    void follow() {
        phase_ = Phase::following;
        failures_ = 0;
        auto st = std::make_shared<Stream>(io_);
        stream_ = st;
        st->request = request("/api/v1/events");
        st->request.set(http::field::accept, "text/event-stream");
        st->request.set("Last-Event-ID", std::to_string(state_.cursor));
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        st->resolver.async_resolve(
            s_.host, s_.port, [self, e, st](beast::error_code ec, tcp::resolver::results_type r) {
                if (!self->alive(e)) return;
                if (ec) return self->fail("the event stream: " + ec.message());
                st->stream.expires_after(std::chrono::seconds(self->config_.request_seconds));
                st->stream.async_connect(r, [self, e, st](beast::error_code ec2, const tcp::endpoint&) {
                    if (!self->alive(e)) return;
                    if (ec2) return self->fail("the event stream: " + ec2.message());
                    http::async_write(st->stream, st->request, [self, e, st](beast::error_code ec3, std::size_t) {
                        if (!self->alive(e)) return;
                        if (ec3) return self->fail("the event stream: " + ec3.message());
                        st->parser.emplace();
                        st->parser->body_limit(boost::none);
                        http::async_read_header(
                            st->stream, st->buffer, *st->parser, [self, e, st](beast::error_code ec4, std::size_t) {
                                if (!self->alive(e)) return;
                                if (ec4) return self->fail("the event stream: " + ec4.message());
                                const unsigned code = st->parser->get().result_int();
                                if (code != 200) return self->fail("the event stream answered " + std::to_string(code));
                                self->arm_touch();
                                // From now on every change of state comes as an event: what
                                // changed before is read once.
                                self->sweep_pending_ = self->state_.first_uncleared != 0;
                                self->sweep_states();
                                self->read_events(st);
                            });
                    });
                });
            });
    }

    void read_events(const std::shared_ptr<Stream>& st) {
        st->parser->get().body().data = st->chunk;
        st->parser->get().body().size = sizeof st->chunk;
        st->stream.expires_after(std::chrono::seconds(config_.stream_silence_seconds));
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        http::async_read_some(st->stream, st->buffer, *st->parser, [self, e, st](beast::error_code ec, std::size_t) {
            if (!self->alive(e)) return;
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return self->fail("the event stream: " + ec.message());
            const std::size_t got = sizeof st->chunk - st->parser->get().body().size;
            std::vector<Event> events;
            if (!st->events.feed(std::string_view(st->chunk, got), events))
                return self->fail("the event stream: " + st->events.error());
            for (const Event& ev : events) {
                if (const auto seq = parse_event_seq(ev.id)) self->station_last_ = std::max(self->station_last_, *seq);
                if (ev.type != "sale" && ev.type != "sale_state") continue;
                Parsed<Sale> s = parse_sale(ev.data);
                if (!s.value) return self->fail("sent a " + ev.type + " event that does not read: " + s.error);
                if (!self->enqueue_live(ev.type == "sale" ? From::live : From::states, std::move(*s.value))) return;
            }
            if (st->parser->is_done()) return self->fail("the station ended the event stream");
            self->read_events(st);
        });
    }

    // A sale from an event joins the batch of its kind still waiting for a
    // writer (behind a page read under way: held_), or starts one. Sales
    // (from::live) rise; states come in any order.
    bool enqueue_live(From from, Sale sale) {
        std::deque<Batch>& q = holding_ ? held_ : queue_;
        if (!q.empty() && q.back().from == from && !q.back().locked_within) {
            Batch& b = q.back();
            if (from == From::live && sale.seq <= b.sales.back().seq) {
                fail("sent sale " + std::to_string(sale.seq) + " after sale " + std::to_string(b.sales.back().seq) +
                     " on its event stream");
                return false;
            }
            b.sales.push_back(std::move(sale));
        } else {
            std::vector<Sale> sales;
            sales.push_back(std::move(sale));
            q.push_back(Batch{from, std::nullopt, std::move(sales), true, false});
        }
        pump();
        return true;
    }

    void hold() { holding_ = true; }
    void release() {
        holding_ = false;
        for (Batch& b : held_) queue_.push_back(std::move(b));
        held_.clear();
        pump();
    }

    void arm_touch() {
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        touch_.expires_after(kTouchEvery);
        touch_.async_wait([self, e](beast::error_code ec) {
            if (ec || !self->alive(e)) return;
            if (!self->busy_ && self->queue_.empty() && self->held_.empty()) {
                const std::string name = self->s_.name;
                const std::int64_t last = self->station_last_;
                self->pool_.submit([name, last](Store& store) { store.touch(name, last); });
            }
            self->arm_touch();
        });
    }

    // Reads again the sales whose acknowledgement the station had not
    // written when they were collected, less often while nothing changes.
    void arm_settle() {
        if (state_.first_unsettled == 0) {
            settle_delay_ = std::chrono::milliseconds(1000);
            return;
        }
        if (settle_armed_ || phase_ != Phase::following) return;
        settle_armed_ = true;
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        settle_.expires_after(settle_delay_);
        settle_.async_wait([self, e](beast::error_code ec) {
            if (ec || !self->alive(e)) return;
            self->settle_armed_ = false;
            self->settle();
        });
    }

    void settle() {
        if (state_.first_unsettled == 0 || exchange_ || sweep_pending_ || holding_) return;
        const std::int64_t anchor = state_.first_unsettled;
        hold();
        get("/api/v1/sales?after=" + std::to_string(anchor - 1) + "&limit=" + std::to_string(config_.page_size),
            [this, anchor](const std::string& error, unsigned status, std::string body) {
                if (!error.empty()) return fail(error);
                if (status != 200) return fail("answered " + std::to_string(status) + " " + body.substr(0, 200));
                Parsed<SalesPage> page = parse_sales_page(body, anchor - 1);
                if (!page.value) return fail("sent a page that does not read: " + page.error);
                enqueue(Batch{From::settle, anchor, std::move(page.value->sales), false, false});
                release();
                sweep_states();
            });
    }

    // ---- the states of the sales not cleared, once per event stream ----

    // Starts when the stream is open and no other request is under way.
    void sweep_states() {
        if (!sweep_pending_ || exchange_) return;
        sweep_pending_ = false;
        hold();
        const Store::Range range{state_.first_uncleared, state_.cursor};
        sweep_page("cleared", range, range.first - 1, std::make_shared<std::vector<Sale>>());
    }

    // The station's sales in one state, page by page up to the range's last:
    // the cleared ones are stored page by page; the locked ones, all read,
    // go in one batch that also takes off the locks the station no longer
    // has. The events wait behind both.
    void sweep_page(const std::string& state, Store::Range range, std::int64_t after,
                    std::shared_ptr<std::vector<Sale>> locked) {
        get("/api/v1/sales?after=" + std::to_string(after) + "&limit=" + std::to_string(config_.page_size) +
                "&state=" + state,
            [this, state, range, after, locked](const std::string& error, unsigned status, std::string body) {
                if (!error.empty()) return fail(error);
                // A station older than the states knows no state to ask for:
                // it has none to read.
                if (status == 400 && body.find("unknown parameter") != std::string::npos) return release();
                if (status != 200) return fail("answered " + std::to_string(status) + " " + body.substr(0, 200));
                Parsed<SalesPage> page = parse_sales_page(body, after);
                if (!page.value) return fail("sent a page that does not read: " + page.error);
                const bool more = page.value->more && page.value->next_after < range.last;
                if (state == "cleared") {
                    if (!page.value->sales.empty())
                        enqueue(Batch{From::states, std::nullopt, std::move(page.value->sales), false, false});
                    if (more) return sweep_page(state, range, page.value->next_after, locked);
                    return sweep_page("locked", range, range.first - 1, locked);
                }
                for (Sale& s : page.value->sales) locked->push_back(std::move(s));
                if (more) return sweep_page(state, range, page.value->next_after, locked);
                enqueue(Batch{From::states, std::nullopt, std::move(*locked), false, false, range});
                release();
            });
    }

    // ---- the writer ----

    void enqueue(Batch b) {
        queue_.push_back(std::move(b));
        pump();
    }

    void pump() {
        if (busy_ || queue_.empty()) return;
        busy_ = true;
        auto batch = std::make_shared<Batch>(std::move(queue_.front()));
        queue_.pop_front();
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        const std::int64_t last = station_last_;
        pool_.submit([self, e, batch, last](Store& store) {
            Applied a = batch->from == From::states
                            ? store.apply_states(self->s_.name, batch->sales, batch->locked_within)
                            : store.apply(self->s_.name, batch->anchor, batch->sales, last, batch->caught_up);
            net::post(self->io_, [self, e, batch, a = std::move(a)] { self->on_applied(e, *batch, a); });
        });
    }

    void on_applied(std::uint64_t e, const Batch& b, const Applied& a) {
        if (!job_done() || !alive(e)) return;
        switch (a.kind) {
        case Applied::Kind::stored:
            state_ = a.state;
            inserted_ += a.inserted;
            failures_ = 0;
            last_error_.clear();
            if (b.from == From::catch_up) {
                if (b.more) return catch_up();
                follow();
            } else if (b.from == From::settle) {
                settle_delay_ = a.updated ? std::chrono::milliseconds(1000)
                                          : std::min<std::chrono::milliseconds>(
                                                settle_delay_ * 2, std::chrono::seconds(config_.retry_max_seconds));
            }
            arm_settle();
            pump();
            return;
        case Applied::Kind::alarm:
            ++epoch_;
            close_all();
            queue_.clear();
            return hold(a.message);
        case Applied::Kind::stale:
            return fail("the database moved under the reader (" + a.message + ")");
        case Applied::Kind::failed:
            return fail("the database: " + a.message);
        }
    }

    // ---- failures ----

    void fail(const std::string& why) {
        if (stopped_) return;
        ++failures_;
        ++epoch_;
        close_all();
        queue_.clear();
        const long long ms = retry_delay_ms(failures_, config_.retry_max_seconds);
        // A station down for a day: its first failures, then one line in 20.
        if (why != last_error_ || failures_ <= 5 || failures_ % 20 == 0)
            log_line("station " + s_.name + ": " + why + "; again in " + std::to_string(ms / 1000) + "." +
                     std::to_string(ms % 1000 / 100) + " s" +
                     (failures_ > 5 ? " (" + std::to_string(failures_) + " failures in a row)" : ""));
        if (why != last_error_) {
            const std::string name = s_.name;
            pool_.submit([name, why](Store& store) { store.note_error(name, why); });
        }
        last_error_ = why;
        wait_then_begin(std::chrono::milliseconds(ms));
    }

    void wait_then_begin(std::chrono::milliseconds delay) {
        phase_ = Phase::waiting;
        auto self = shared_from_this();
        const std::uint64_t e = ++epoch_;
        retry_.expires_after(delay);
        retry_.async_wait([self, e](beast::error_code ec) {
            if (!ec && self->alive(e)) self->begin();
        });
    }

    // ---- HTTP ----

    http::request<http::empty_body> request(const std::string& target) const {
        http::request<http::empty_body> r{http::verb::get, target, 11};
        r.set(http::field::host, host_header(s_));
        r.set(http::field::user_agent, "veltranova-collect");
        if (!s_.token.empty()) r.set(http::field::authorization, "Bearer " + s_.token);
        r.keep_alive(false);
        return r;
    }

    // One GET on a connection of its own; answer runs only while this
    // reader's epoch lasts.
    void get(const std::string& target, Answer answer) {
        auto x = std::make_shared<Exchange>(io_);
        exchange_ = x;
        x->request = request(target);
        x->request.set(http::field::accept, "application/json");
        auto self = shared_from_this();
        const std::uint64_t e = epoch_;
        auto done = [self, e, x, answer](const std::string& error, unsigned status, std::string body) {
            if (!self->alive(e)) return;
            if (self->exchange_ == x) self->exchange_.reset();
            answer(error.empty() ? error : "no answer: " + error, status, std::move(body));
        };
        const int request_seconds = config_.request_seconds;  // connecting, sending and the whole answer
        x->resolver.async_resolve(
            s_.host, s_.port, [x, done, request_seconds](beast::error_code ec, tcp::resolver::results_type r) {
                if (ec) return done(ec.message(), 0, {});
                x->stream.expires_after(std::chrono::seconds(request_seconds));
                x->stream.async_connect(r, [x, done](beast::error_code ec2, const tcp::endpoint&) {
                    if (ec2) return done(ec2.message(), 0, {});
                    http::async_write(x->stream, x->request, [x, done](beast::error_code ec3, std::size_t) {
                        if (ec3) return done(ec3.message(), 0, {});
                        x->parser.emplace();
                        x->parser->body_limit(kPageBodyLimit);
                        http::async_read(x->stream, x->buffer, *x->parser,
                                         [x, done](beast::error_code ec4, std::size_t) {
                                             if (ec4) return done(ec4.message(), 0, {});
                                             beast::error_code ignored;
                                             x->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                                             auto res = x->parser->release();
                                             done({}, res.result_int(), std::move(res.body()));
                                         });
                    });
                });
            });
    }

    net::io_context& io_;
    const StationConfig& s_;
    const Config& config_;
    WriterPool& pool_;
    net::steady_timer retry_, settle_, touch_;

    std::uint64_t epoch_ = 0;  // callbacks of an earlier epoch are ignored
    bool stopped_ = false;
    Phase phase_ = Phase::loading;
    bool busy_ = false;  // a database job of this station is running
    bool restart_after_job_ = false;
    std::deque<Batch> queue_;
    std::deque<Batch> held_;      // the events' batches that wait for the page read under way
    bool holding_ = false;        // a page read is under way: events go to held_
    bool sweep_pending_ = false;  // the stream is open and the states are still to be read
    StationState state_;
    std::int64_t station_last_ = 0;
    int failures_ = 0;
    std::string last_error_, held_for_;
    std::shared_ptr<Exchange> exchange_;
    std::shared_ptr<Stream> stream_;
    bool settle_armed_ = false;
    std::chrono::milliseconds settle_delay_{1000};
    std::size_t inserted_ = 0;
};

Collector::Collector(net::io_context& io, const Config& config, WriterPool& pool)
    : io_(io), config_(config), summary_timer_(io) {
    for (const StationConfig& s : config.stations)
        readers_.push_back(std::make_shared<StationReader>(io, s, config, pool));
}

Collector::~Collector() = default;

void Collector::start() {
    for (auto& r : readers_) r->start();
    summary();
}

void Collector::stop() {
    summary_timer_.cancel();
    for (auto& r : readers_) r->stop();
}

void Collector::summary() {
    summary_timer_.expires_after(std::chrono::seconds(60));
    summary_timer_.async_wait([this](beast::error_code ec) {
        if (ec) return;
        std::size_t inserted = 0, following = 0;
        for (auto& r : readers_) {
            inserted += r->take_inserted();
            following += r->following() ? 1 : 0;
        }
        log_line("collected " + std::to_string(inserted) + " sales in the last minute; " + std::to_string(following) +
                 " of " + std::to_string(readers_.size()) + " stations followed live");
        summary();
    });
}

}  // namespace vn::collect
