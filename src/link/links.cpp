#include "link/links.h"

#include <algorithm>
#include <cstring>

namespace vn {

void SerialPort::drop_device() {
    open_.store(false, std::memory_order_release);
    device_.reset();
    ahead_.clear();
    ahead_pos_ = 0;
}

bool SerialPort::make_device() {
    device_ = factory_.open_serial(name_);
    open_.store(device_ != nullptr, std::memory_order_release);
    return device_ != nullptr;
}

bool SerialPort::open(std::uint8_t number) {
    const std::string wanted = "COM" + std::to_string(number);
    if (wanted != name_) {
        name_ = wanted;
        if (device_) {
            // Open under another name: close the old port, open the new one.
            drop_device();
            if (!make_device()) return false;
        }
    }
    if (!device_ && !make_device()) return false;
    if (!device_->configure()) return false;
    // Ports without modem lines (virtual COM ports, serial-over-network
    // drivers, ptys) refuse the line calls as unsupported and still carry
    // data; only a real failure fails the open.
    if (device_->set_control_lines() == LineControl::failed) return false;
    return connected();
}

void SerialPort::close() { drop_device(); }

long SerialPort::write(std::string_view data) {
    if (!device_) return -1;
    return device_->write(data);
}

long SerialPort::read(char* buf, std::size_t max, std::uint32_t wait_ms) {
    if (!device_) return -1;
    if (ahead_pos_ < ahead_.size()) {
        // Buffered bytes are returned without waiting for more: with 10 held, 7 consumed and max
        // 8, this returns 3.
        const std::size_t n = std::min(max, ahead_.size() - ahead_pos_);
        std::memcpy(buf, ahead_.data() + ahead_pos_, n);
        ahead_pos_ += n;
        return static_cast<long>(n);
    }
    return device_->read(buf, max, wait_ms);
}

int SerialPort::read_byte(std::uint32_t wait_ms) {
    if (!device_) return kLinkError;
    if (ahead_pos_ >= ahead_.size()) {
        char chunk[1024];
        const long n = device_->read(chunk, sizeof chunk, wait_ms);
        if (n < 0) return kLinkError;
        if (n == 0) return kNoByte;
        ahead_.assign(chunk, static_cast<std::size_t>(n));
        ahead_pos_ = 0;
    }
    // The cast keeps byte 0xFF at 255; as a signed char it would be -1, which is kNoByte.
    return static_cast<unsigned char>(ahead_[ahead_pos_++]);
}

bool TcpClient::open(const std::string& host, std::int32_t port) {
    close();
    host_ = host;
    port_ = port;
    conn_ = factory_.connect_tcp(host_, port_);
    active_ = conn_ != nullptr;
    if (active_) ++generation_;
    connected_.store(active_, std::memory_order_release);
    return active_;
}

void TcpClient::close() {
    connected_.store(false, std::memory_order_release);
    conn_.reset();
    active_ = false;
}

long TcpClient::write(std::string_view data) {
    if (!connected()) return -1;
    const long n = conn_->write(data);
    // Only the flag drops: conn_ and active_ stay until close or the next open. A short count
    // keeps the link connected.
    if (n < 0) connected_.store(false, std::memory_order_release);
    return n;
}

long TcpClient::read(char* buf, std::size_t max, std::uint32_t wait_ms) {
    if (!connected()) return -1;
    const long n = conn_->read(buf, max, wait_ms);
    if (n < 0) connected_.store(false, std::memory_order_release);
    return n;
}

}  // namespace vn
