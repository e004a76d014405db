// /api/v1/forecourt's throughput beside a minimal Boost.Beast server in the
// same process run: the server under test is given by its port; the
// minimal one is started here, with as many threads as the server's HTTP
// side, and answers every request with a body of the same size. Both are
// loaded alike: CLIENTS keep-alive connections, one thread each, sending
// the next request as soon as the last response is read, for SECONDS,
// twice each, alternately. Prints the requests per second of each and the
// ratio. Not a test: bench/server_bench.py runs it.
//
//     forecourt_bench PORT BODY_BYTES [SECONDS=3] [CLIENTS=8] [THREADS=2]
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The minimal server: read a request, answer the body, again.
class MinimalSession : public std::enable_shared_from_this<MinimalSession> {
public:
    MinimalSession(tcp::socket s, std::shared_ptr<const std::string> body)
        : stream_(std::move(s)), body_(std::move(body)) {}
    void read() {
        req_ = {};
        http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->write();
        });
    }

private:
    void write() {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req_.version());
        res->set(http::field::content_type, "application/json");
        res->body() = *body_;
        res->keep_alive(req_.keep_alive());
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec || res->need_eof()) return;
            self->read();
        });
    }
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    std::shared_ptr<const std::string> body_;
};

class MinimalServer {
public:
    MinimalServer(std::size_t body_bytes, int threads)
        : body_(std::make_shared<const std::string>(body_bytes, 'x')), acceptor_(ioc_, {tcp::v4(), 0}) {
        accept();
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~MinimalServer() {
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<MinimalSession>(std::move(s), body_)->read();
            accept();
        });
    }
    std::shared_ptr<const std::string> body_;
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// Requests per second from `clients` keep-alive connections for `seconds`.
double load(unsigned short port, const std::string& target, int clients, double seconds, std::size_t& bytes) {
    std::atomic<long> done{0}, failed{0};
    std::atomic<std::size_t> body_bytes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            try {
                net::io_context ioc;
                beast::tcp_stream stream(ioc);
                stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
                http::request<http::empty_body> req(http::verb::get, target, 11);
                req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
                req.keep_alive(true);
                beast::flat_buffer buf;
                while (!stop.load(std::memory_order_relaxed)) {
                    http::write(stream, req);
                    http::response<http::string_body> res;
                    http::read(stream, buf, res);
                    if (res.result() != http::status::ok) ++failed;
                    body_bytes = res.body().size();
                    ++done;
                }
            } catch (const std::exception&) {
                ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes = body_bytes.load();
    if (failed.load()) std::fprintf(stderr, "forecourt_bench: %ld failed requests on port %u\n", failed.load(), port);
    return static_cast<double>(done.load()) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: forecourt_bench PORT BODY_BYTES [SECONDS=3] [CLIENTS=8] [THREADS=2]\n");
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const auto body = static_cast<std::size_t>(std::atol(argv[2]));
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    const int clients = argc > 4 ? std::atoi(argv[4]) : 8;
    const int threads = argc > 5 ? std::atoi(argv[5]) : 2;
    MinimalServer minimal(body, threads);
    double server = 0, beast_only = 0;
    std::size_t got = 0, ignored = 0;
    for (int round = 0; round < 2; ++round) {
        server += load(port, "/api/v1/forecourt", clients, seconds, got) / 2;
        beast_only += load(minimal.port(), "/", clients, seconds, ignored) / 2;
    }
    std::printf(
        "forecourt %zu bytes, %d clients: server %.0f requests/s, minimal Beast server %.0f requests/s, "
        "ratio %.2f\n",
        got, clients, server, beast_only, server / beast_only);
    return 0;
}
