// What the client takes from the operating system, behind one small seam:
// clocks, the console, stop requests (Ctrl-C and the like), the system's
// error texts and the durable journal file. os_win32.cpp and os_posix.cpp
// implement it. <windows.h> is included by os_win32.cpp and by
// exports_win32.cpp (LoadLibrary and GetProcAddress, the export table's
// Windows side); POSIX headers only by os_posix.cpp. Nothing else in the
// client includes either.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "durable_file.h"
#include "journal_open.h"

namespace vn::cli::os {

// CLOCK_REALTIME (GetSystemTimePreciseAsFileTime on Windows) in microseconds
// since 1970: the time written into the journal.
std::int64_t wall_us();
std::int64_t monotonic_us();
// CPU time this process used so far, in milliseconds.
double cpu_ms();

bool stdout_is_terminal();
// Standard output takes bytes as they are: on Windows it leaves text mode,
// which would write "\r\n" as "\r\r\n" (CSV readers then see an empty row
// after every record). Called once, before anything is written.
void binary_stdout();
void write_out(std::string_view text);  // to standard output, flushed

// The system's text for an error code (errno; GetLastError() on Windows,
// from FormatMessage), with the number: "Access is denied. (error 5)".
std::string error_text(unsigned long code);

// From the first call on, Ctrl-C, SIGINT and SIGTERM (on Windows the console
// control events) no longer end the process: they set the stop request,
// which the program looks at when it can stop safely. A second request
// ends the process at once. Windows: a console that is being closed waits
// (up to about four seconds) for stopped() before the process goes.
void watch_stop_requests();
// A stop request from inside the process (the Windows service manager's
// STOP, SHUTDOWN or PRESHUTDOWN reach the server this way): the same
// request as Ctrl-C, taken at the same safe points.
void request_stop();
bool stop_requested();
void stopped();
// Sleeps, returning early when a stop is requested.
void sleep_ms(int ms);

// The process's environment as the library reads it when it loads (on
// Windows the process's own block, GetEnvironmentVariable: the DLL has a C
// runtime of its own, whose copy a program's putenv does not reach).
// environment: the value, or nothing when the variable is not set.
// set_environment: false when it cannot be set.
std::optional<std::string> environment(const char* name);
bool set_environment(const char* name, const std::string& value);

// The whole file; false when it cannot be read (missing: exists is false).
bool read_file(const std::string& path, std::string& out, bool& exists);

// The journal file, opened for appending by this process alone.
class JournalFile final : public DurableFile {
public:
    // created: the file did not exist (it has been made, and its directory
    // entry made durable). Null with a reason when it cannot be opened, or
    // another process has it open.
    static std::unique_ptr<JournalFile> open(const std::string& path, bool& created, std::string& error);
    ~JournalFile() override;
    // Writes the bytes at the end, then flushes them to the disk
    // (fsync / FlushFileBuffers) before returning.
    bool append_durable(std::string_view bytes) override;
    std::string error() const override;

    struct Handle;

private:
    explicit JournalFile(std::unique_ptr<Handle> h);
    std::unique_ptr<Handle> h_;
};

// The journal's disk for open_journal: the system's file, locked, and its
// bytes as read_file reads them.
class SystemJournalDisk final : public JournalDisk {
public:
    std::unique_ptr<DurableFile> open_locked(const std::string& path, bool& created, std::string& error) override {
        return JournalFile::open(path, created, error);
    }
    bool read(const std::string& path, std::string& bytes, bool& exists) override {
        return read_file(path, bytes, exists);
    }
};

}  // namespace vn::cli::os
