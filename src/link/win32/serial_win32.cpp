// Windows side of the serial link: a COM port opened for synchronous I/O,
// its line settings in the DCB, and reads that wait on the port itself
// through COMMTIMEOUTS instead of sleeping. Also the Windows link factory.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "link/device.h"

namespace vn {

// From tcp_win32.cpp.
std::unique_ptr<TcpConnection> connect_win32_tcp(const std::string& host, std::int32_t port);

namespace {

// Owns one kernel handle; move-only, closed on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.h_;
            other.h_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Read modes. ReadIntervalTimeout = MAXDWORD with both totals 0 returns at
// once with what is waiting. MAXDWORD / MAXDWORD / N (0 < N < MAXDWORD)
// returns at once when something is waiting, otherwise waits up to N ms for
// the first byte and returns as soon as it is there. MAXDWORD / MAXDWORD / 0
// is not a documented mode, so a wait of 0 uses the first.
constexpr DWORD kNoWait = 0;
constexpr DWORD kLongestWait = MAXDWORD - 1;

class Win32Serial final : public SerialDevice {
public:
    explicit Win32Serial(Handle h) : h_(std::move(h)) {}

    bool configure() override {
        if (!SetupComm(h_.get(), 1024, 1024)) return false;
        DCB dcb;
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        // GetCommState hands back the previous owner's settings: every field
        // that matters is set here rather than trusted.
        if (!GetCommState(h_.get(), &dcb)) return false;
        dcb.BaudRate = CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // With RTS handshake left on from a previous owner, CLRRTS would be
        // refused with ERROR_INVALID_PARAMETER; the lines are plain outputs.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        if (!SetCommState(h_.get(), &dcb)) return false;
        mode_valid_ = false;
        return apply_read_mode(kNoWait);
    }

    LineControl set_control_lines() override {
        LineControl result = LineControl::ok;
        for (DWORD function : {static_cast<DWORD>(SETDTR), static_cast<DWORD>(CLRRTS)}) {
            if (EscapeCommFunction(h_.get(), function)) continue;
            const DWORD err = GetLastError();
            // Virtual ports and ptys (Wine answers ERROR_NOT_SUPPORTED there)
            // have no modem lines and still carry data.
            if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION)
                result = LineControl::unsupported;
            else
                return LineControl::failed;
        }
        return result;
    }

    long write(std::string_view data) override {
        if (data.empty()) return 0;
        if (!mode_valid_ && !apply_read_mode(kNoWait)) return -1;
        // The write time-out covers the whole call; a write cut short by it
        // succeeds with fewer bytes written.
        const DWORD length = static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(h_.get(), data.data(), length, &written, nullptr)) return -1;
        return static_cast<long>(written);
    }

    long read(char* buf, std::size_t max, std::uint32_t wait_ms) override {
        if (max == 0) return 0;
        const DWORD room = max > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(max);
        const DWORD wait = wait_ms > kLongestWait ? kLongestWait : static_cast<DWORD>(wait_ms);
        if (!apply_read_mode(wait)) return -1;
        DWORD got = 0;
        if (wait == kNoWait) {
            // Returns at once with what is waiting.
            if (!ReadFile(h_.get(), buf, room, &got, nullptr)) return -1;
            return static_cast<long>(got);
        }
        // The waiting read asks for one byte only. Windows ends a first-byte
        // wait as soon as a byte is there whatever the size asked for, but
        // Wine's serial driver treats the mode as a plain total time-out and
        // would keep the read open for the whole wait to fill the buffer;
        // a request of one byte ends on the first byte under both.
        if (!ReadFile(h_.get(), buf, 1, &got, nullptr)) return -1;
        if (got == 0 || room == 1) return static_cast<long>(got);
        // Then what else is already queued: a read of no more than the queue
        // holds returns at once in any read mode.
        DWORD errors = 0;
        COMSTAT status;
        std::memset(&status, 0, sizeof status);
        if (ClearCommError(h_.get(), &errors, &status) && status.cbInQue > 0) {
            const DWORD more = status.cbInQue < room - got ? status.cbInQue : room - got;
            DWORD extra = 0;
            if (ReadFile(h_.get(), buf + got, more, &extra, nullptr)) got += extra;
        }
        return static_cast<long>(got);
    }

private:
    // Sets the read mode for a wait of wait ms (kNoWait: only looks); the
    // write time-outs stay as they are. SetCommTimeouts is called only when
    // the mode changes.
    bool apply_read_mode(DWORD wait) {
        if (mode_valid_ && wait == mode_wait_) return true;
        COMMTIMEOUTS t;
        std::memset(&t, 0, sizeof t);
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = wait == kNoWait ? 0 : MAXDWORD;
        t.ReadTotalTimeoutConstant = wait;
        t.WriteTotalTimeoutMultiplier = kSerialWriteMsPerChar;
        t.WriteTotalTimeoutConstant = kSerialWriteBaseMs;
        if (!SetCommTimeouts(h_.get(), &t)) {
            mode_valid_ = false;
            return false;
        }
        mode_valid_ = true;
        mode_wait_ = wait;
        return true;
    }

    Handle h_;
    bool mode_valid_ = false;
    DWORD mode_wait_ = 0;
};

class Win32Factory final : public LinkFactory {
public:
    std::unique_ptr<SerialDevice> open_serial(const std::string& name) override {
        // The "\\.\" prefix reaches COM10 and above as well as COM1-COM9.
        const std::string path = "\\\\.\\" + name;
        Handle h(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!h.valid()) return nullptr;
        return std::make_unique<Win32Serial>(std::move(h));
    }

    std::unique_ptr<TcpConnection> connect_tcp(const std::string& host, std::int32_t port) override {
        return connect_win32_tcp(host, port);
    }
};

}  // namespace

// The DLL opens the system's COM ports by name; the device folder is a
// setting of the native build only.
std::unique_ptr<LinkFactory> system_link_factory(const std::string& /*serial_device_dir*/) {
    return std::make_unique<Win32Factory>();
}

}  // namespace vn
