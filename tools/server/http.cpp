#include "http.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace vn::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpServer::Impl {
    Impl(HttpOptions o, Api& a, Events& e, Controller& s)
        : options(std::move(o)), api(a), events(e), station(s), acceptor(ioc) {}

    void accept();

    HttpOptions options;
    Api& api;
    Events& events;
    Controller& station;
    net::io_context ioc;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    // Atomic because connections on different strands, and so on different threads, change and
    // read it.
    std::atomic<std::size_t> event_clients{0};
    std::chrono::seconds deadline() const { return std::chrono::seconds(options.deadline_seconds); }
};

namespace {

std::string peer_of(const tcp::socket& s) {
    // The error-code overload keeps a client that has already gone from raising an exception here;
    // it is logged as "?".
    beast::error_code ec;
    const tcp::endpoint ep = s.remote_endpoint(ec);
    if (ec) return "?";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// One event client: the response's head, then the events as they come.
class EventStream final : public Subscriber, public std::enable_shared_from_this<EventStream> {
public:
    EventStream(tcp::socket socket, HttpServer::Impl& impl, std::string peer)
        : socket_(std::move(socket)),
          impl_(impl),
          peer_(std::move(peer)),
          write_timer_(socket_.get_executor()),
          heartbeat_(socket_.get_executor()) {}

    // extra: headers of the response's head (an allowed origin's CORS).
    void start(std::optional<std::int64_t> after, const HeaderList& extra) {
        ++impl_.event_clients;
        counted_ = true;
        beast::error_code ec;
        socket_.set_option(net::socket_base::send_buffer_size(64 * 1024), ec);
        socket_.set_option(tcp::no_delay(true), ec);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
        for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
        enqueue(std::make_shared<const std::string>(
                    head + "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nretry: 1000\n\n"),
                0);
        const std::int64_t last = impl_.events.attach(shared_from_this());
        if (after && *after < last) {
            // The missed sales first, a few at a time as the client takes
            // them; what happens meanwhile waits behind them.
            replaying_ = true;
            cursor_ = *after;
            replay_end_ = last;
        } else {
            cursor_ = last;
        }
        log_line("event client " + peer_ + " attached" +
                 (after ? ", resuming after sale " + std::to_string(*after) : std::string()));
        pump();
        read();
        heartbeat();
    }

    // Called under the lock of Events, possibly from another thread, so it does no more than post.
    // The replaying_ test belongs inside the posted handler, where no other handler of this
    // connection can change it.
    void send(std::shared_ptr<const std::string> frame, std::int64_t sale_seq) override {
        net::post(socket_.get_executor(), [self = shared_from_this(), frame, sale_seq] {
            if (self->replaying_) {
                self->held_bytes_ += frame->size();
                if (self->held_bytes_ > self->impl_.options.event_backlog) {
                    self->drop("more than " + std::to_string(self->impl_.options.event_backlog) +
                               " bytes of events waiting behind its replay");
                    return;
                }
                self->held_.emplace_back(frame, sale_seq);
                return;
            }
            self->enqueue(frame, sale_seq);
        });
    }

private:
    // Replays the next missed sales once the client has taken the last
    // ones; after the replay, the events held meanwhile and the snapshot.
    void pump() {
        // Goes on only with an empty queue, so a replay keeps at most one batch of 32 sales in
        // memory per client, at the pace the client reads.
        if (closed_ || !queue_.empty()) return;
        if (replaying_) {
            auto frames = impl_.events.sale_frames(cursor_, replay_end_, 32);
            if (!frames.empty()) {
                for (auto& [f, seq] : frames) {
                    queue_.push_back(f);
                    queued_ += f->size();
                    cursor_ = std::max(cursor_, seq);
                }
                write_next();
                return;
            }
            // An empty batch means the replay is complete. The queue is empty here and the held
            // bytes were kept within event_backlog, so queueing them again cannot exceed that same
            // limit.
            replaying_ = false;
            for (auto& [f, seq] : held_) enqueue(f, seq);
            held_.clear();
            held_bytes_ = 0;
        }
        if (!snapshot_sent_) {
            snapshot_sent_ = true;
            // By now cursor_ includes the replayed and the held sales, so the snapshot's id names
            // the newest sale queued for this client. A client that reconnects with that id
            // resumes right after it.
            enqueue(impl_.events.snapshot_frame(impl_.station.forecourt_json(), cursor_), 0);
        }
    }

    // Queues a frame and starts writing if no write is running. Events that are not sales pass 0,
    // which leaves the cursor alone. A client whose unsent bytes pass the backlog is dropped, so a
    // slow reader cannot make memory grow without bound.
    void enqueue(const std::shared_ptr<const std::string>& frame, std::int64_t sale_seq) {
        if (closed_) return;
        queued_ += frame->size();
        if (queued_ > impl_.options.event_backlog) {
            drop("more than " + std::to_string(impl_.options.event_backlog) + " bytes waiting: it does not read");
            return;
        }
        if (sale_seq > cursor_) cursor_ = sale_seq;
        queue_.push_back(frame);
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        // Cancelling a timer cannot recall a handler that is already waiting to run. If the timer
        // of write 7 fires just as that write completes, its handler may run during write 8; the
        // numbers then differ and the client is kept.
        const std::uint64_t seq = ++write_seq_;
        write_timer_.expires_after(impl_.deadline());
        write_timer_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
            if (!ec && self->writing_ && self->write_seq_ == seq)
                self->drop("an event not taken within " + std::to_string(self->impl_.options.deadline_seconds) +
                           " s: it does not read");
        });
        net::async_write(socket_, net::buffer(*queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    // Leaves before touching the queue when the stream is closed, since close() has already
    // emptied it. Otherwise the finished frame comes off, and either the next frame goes out or
    // pump() looks for more.
    void on_write(beast::error_code ec) {
        writing_ = false;
        if (closed_) return;
        write_timer_.cancel();
        if (ec) {
            close();
            return;
        }
        queued_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty())
            write_next();
        else
            pump();
    }

    // Nothing is expected from the client; the read only sees it go.
    void read() {
        socket_.async_read_some(net::buffer(read_buf_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                self->close();
            else
                self->read();
        });
    }

    // Sends a comment line, which event-stream readers ignore. It keeps an idle connection in use
    // and lets the write deadline find a client that has stopped reading. During a replay it is
    // left out, as sales are being written anyway.
    void heartbeat() {
        heartbeat_.expires_after(std::chrono::seconds(impl_.options.heartbeat_seconds));
        heartbeat_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            if (!self->replaying_) self->enqueue(std::make_shared<const std::string>(": keep-alive\n\n"), 0);
            self->heartbeat();
        });
    }

    void drop(const std::string& reason) {
        if (closed_) return;
        log_line("dropped event client " + peer_ + ": " + reason);
        close();
    }

    // Does its work once, so the client count falls once per stream. Cancelling the timers and
    // closing the socket end the pending handlers; when the last of them lets go, the object dies
    // and its weak entry in Events expires.
    void close() {
        if (closed_) return;
        closed_ = true;
        if (counted_) --impl_.event_clients;
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        write_timer_.cancel();
        heartbeat_.cancel();
        queue_.clear();
        queued_ = 0;
        held_.clear();
    }

    tcp::socket socket_;
    HttpServer::Impl& impl_;
    std::string peer_;
    net::steady_timer write_timer_, heartbeat_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    // Bytes in queue_, including the frame being written, which is subtracted only when its write
    // completes.
    std::size_t queued_ = 0;
    bool writing_ = false, closed_ = false, counted_ = false;
    // Resuming: the sales after cursor_ up to replay_end_ go first.
    bool replaying_ = false, snapshot_sent_ = false;
    // cursor_ is the newest sale queued for this client; replay_end_ is the last sale stored when
    // it attached.
    std::int64_t cursor_ = 0, replay_end_ = 0;
    std::deque<std::pair<std::shared_ptr<const std::string>, std::int64_t>> held_;
    std::size_t held_bytes_ = 0;
    std::uint64_t write_seq_ = 0;
    char read_buf_[512];
};

class Session final : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::Impl& impl)
        : peer_(peer_of(socket)), stream_(std::move(socket)), impl_(impl), read_timer_(stream_.get_executor()) {}

    void run() {
        // run() is called from the accept handler, which is not on this connection's strand, so
        // the first read is moved there.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

private:
    void read() {
        // A parser handles a single message, so each request gets a new one. buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(impl_.options.body_limit);
        parser_->header_limit(static_cast<std::uint32_t>(impl_.options.header_limit));
        timed_out_ = false;
        // Lifts the deadline set by the previous write(), which would otherwise go on running and
        // close the stream during this read.
        stream_.expires_never();
        // Our own timer, so that a request that is too slow still gets its 408.
        read_timer_.expires_after(impl_.deadline());
        read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->timed_out_ = true;
            beast::error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    Request plain(const std::string& method) const {
        Request r;
        r.method = method;
        r.target = "-";
        r.peer = peer_;
        return r;
    }

    void on_read(beast::error_code ec) {
        read_timer_.cancel();
        if (ec) {
            const bool started = parser_->got_some() || buffer_.size() > 0;
            const std::string limit_body = std::to_string(impl_.options.body_limit);
            const std::string limit_head = std::to_string(impl_.options.header_limit);
            if (timed_out_) {
                if (started)
                    write(Api::refuse(
                              plain("-"), 408, "request too slow",
                              "a request must arrive within " + std::to_string(impl_.options.deadline_seconds) + " s"),
                          true);
                else
                    shut();
            } else if (ec == http::error::end_of_stream || !started) {
                shut();
            } else if (ec == http::error::body_limit) {
                write(Api::refuse(plain("-"), 413, "body too large", "at most " + limit_body + " bytes"), true);
            } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
                write(Api::refuse(plain("-"), 431, "headers too large", "at most " + limit_head + " bytes"), true);
            } else if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
                write(Api::refuse(plain("-"), 400, "malformed request", ec.message()), true);
            } else {
                shut();
            }
            return;
        }
        http::request<http::string_body> req = parser_->release();
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        Request r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        r.peer = peer_;
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto it = r.headers.find(name);
            if (it == r.headers.end())
                r.headers.emplace(name, std::string(field.value()));
            else
                it->second += ", " + std::string(field.value());  // repeated: both, so no check is fooled
        }
        r.body = std::move(req.body());
        std::optional<std::int64_t> after;
        auto self = shared_from_this();
        const Api::Kind kind = impl_.api.handle(
            r,
            [self](Response resp) {
                net::post(self->stream_.get_executor(),
                          [self, resp = std::move(resp)]() mutable { self->write(std::move(resp), false); });
            },
            after);
        if (kind == Api::Kind::events) {
            if (impl_.event_clients.load() >= impl_.options.max_event_clients) {
                Response busy = Api::refuse(r, 503, "too many event clients",
                                            "at most " + std::to_string(impl_.options.max_event_clients));
                for (auto& h : impl_.api.cors_headers(r)) busy.headers.push_back(h);
                write(std::move(busy), true);
                return;
            }
            std::make_shared<EventStream>(stream_.release_socket(), impl_, peer_)
                ->start(after, impl_.api.cors_headers(r));
        }
    }

    void write(Response resp, bool close) {
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(resp.status),
                                                                       version_ ? version_ : 11);
        res->set(http::field::server, "veltranova-server");
        res->set(http::field::content_type, resp.content_type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("X-Frame-Options", "DENY");
        res->set("Referrer-Policy", "no-referrer");
        // set() replaces a field of the same name, so a route can override the defaults above,
        // such as Cache-Control.
        for (const auto& [k, v] : resp.headers) res->set(k, v);
        res->body() = std::move(resp.body);
        // Connection reuse needs both the client's wish and an answer that does not ask to close.
        // If either is missing, need_eof() is true below and the connection is shut after the
        // response.
        res->keep_alive(keep_alive_ && !close);
        res->prepare_payload();
        stream_.expires_after(impl_.deadline());
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) {
                if (ec == beast::error::timeout)
                    log_line("dropped client " + self->peer_ + ": a response not taken within " +
                             std::to_string(self->impl_.options.deadline_seconds) + " s");
                self->shut();
                return;
            }
            if (res->need_eof()) {
                self->shut();
                return;
            }
            self->read();
        });
    }

    void shut() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    // Must stay declared before stream_: members are initialised in this order, and the address
    // has to be read before the socket is moved away.
    std::string peer_;
    beast::tcp_stream stream_;
    HttpServer::Impl& impl_;
    net::steady_timer read_timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool timed_out_ = false;
};

}  // namespace

// Takes one connection at a time and then starts the next accept. A failed accept does not stop
// the loop; a closed acceptor does.
void HttpServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (!ec) std::make_shared<Session>(std::move(socket), *this)->run();
        accept();
    });
}

HttpServer::HttpServer(HttpOptions options, Api& api, Events& events, Controller& station)
    : impl_(std::make_unique<Impl>(std::move(options), api, events, station)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(std::string& error) {
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(impl_->options.address, ec);
    if (ec) {
        error = "not an IP address: " + impl_->options.address;
        return false;
    }
    const tcp::endpoint endpoint(address, impl_->options.port);
    tcp::acceptor& a = impl_->acceptor;
    // Each call returns its error code, so the chain stops at the first failure and ec still
    // describes it for the message.
    if (a.open(endpoint.protocol(), ec) || a.set_option(net::socket_base::reuse_address(true), ec) ||
        a.bind(endpoint, ec) || a.listen(net::socket_base::max_listen_connections, ec)) {
        error = "cannot listen on " + impl_->options.address + ":" + std::to_string(impl_->options.port) + ": " +
                ec.message();
        return false;
    }
    return true;
}

// Asks the socket rather than the options, so after listening on port 0 it gives the port the
// system chose. It gives 0 if the acceptor is not open.
unsigned short HttpServer::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::run() {
    // Queued before the threads start, because run() on an io_context without work returns at once
    // and the threads would end.
    impl_->accept();
    for (int i = 0; i < impl_->options.threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

// Also run by the destructor; a second call finds no threads to join. It waits for the server's
// threads, so it must not be called from one of them.
void HttpServer::stop() {
    if (!impl_) return;
    net::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
    });
    impl_->ioc.stop();
    for (std::thread& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
}

}  // namespace vn::server
