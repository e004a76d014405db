// The one way to open a journal, for the client and the server alike: the
// file opened and locked for this process, checked to be a journal, read,
// a cut tail mended (the next line starts on a line of its own) and the
// restart rules replayed. And the same check and replay for a reader that
// only reads (the export).
//
// The file itself comes through JournalDisk: the system's (os.h) in the
// programs, a recording or in-memory one in the tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "durable_file.h"
#include "journal.h"

namespace vn::cli {

class JournalDisk {
public:
    virtual ~JournalDisk() = default;
    // The file opened for appending by this process alone, created when it
    // is missing (created: it was); null with the reason when it cannot be,
    // or another process has it open.
    virtual std::unique_ptr<DurableFile> open_locked(const std::string& path, bool& created, std::string& error) = 0;
    // The whole file (missing: false, exists false).
    virtual bool read(const std::string& path, std::string& bytes, bool& exists) = 0;
};

enum class JournalProblem {
    none,
    cannot_open,  // missing folder, no rights, another process has it
    cannot_read,
    not_a_journal,  // its first line is no journal line (is_journal)
    newer_format,   // a start line names a format this program does not know
    cannot_write,   // the newline that mends a cut tail could not be written
};

// A journal's bytes as a reader takes them.
struct JournalRead {
    JournalProblem problem = JournalProblem::none;
    ParsedJournal parsed;
    JournalState state;
    // What was left out, for people (damage_report), "" when nothing was.
    std::string report;
};
// Checks and replays the bytes (pure); problem: none or not_a_journal.
JournalRead read_journal(std::string_view bytes);

struct OpenedJournal {
    JournalProblem problem = JournalProblem::none;
    std::string error;  // for people, naming the file; "" when it opened
    std::unique_ptr<DurableFile> file;
    bool created = false;
    JournalRead read;
    explicit operator bool() const { return problem == JournalProblem::none; }
};
// Opens the journal for capturing. Nothing is written to a file that is
// not a journal, or one of a newer format; a file that ends inside a line
// (a cut tail, or a record whose newline was lost) gets its newline first.
OpenedJournal open_journal(JournalDisk& disk, const std::string& path);

}  // namespace vn::cli
