/*
 * Opens a journal in a fixed order: lock, read, check the shape, replay, check the format, and
 * only then write the newline that closes an unfinished last line. A failure at any step sets the
 * problem and the error and gives up the file, so a caller holds a file only when the journal may
 * be appended to.
 */
#include "journal_open.h"

namespace vn::cli {

// Bytes that fail is_journal are not parsed, which leaves parsed, state and report at their
// defaults.
JournalRead read_journal(std::string_view bytes) {
    JournalRead out;
    if (!is_journal(bytes)) {
        out.problem = JournalProblem::not_a_journal;
        return out;
    }
    out.parsed = parse_journal(bytes);
    out.state = replay(out.parsed);
    out.report = damage_report(out.parsed);
    return out;
}

OpenedJournal open_journal(JournalDisk& disk, const std::string& path) {
    OpenedJournal out;
    // Locked first, then read: nobody appends between the reading and this
    // run's first line.
    out.file = disk.open_locked(path, out.created, out.error);
    if (!out.file) {
        out.problem = JournalProblem::cannot_open;
        return out;
    }
    std::string bytes;
    bool exists = false;
    if (!disk.read(path, bytes, exists)) {
        out.problem = JournalProblem::cannot_read;
        out.error = "cannot read " + path;
        out.file.reset();
        return out;
    }
    out.read = read_journal(bytes);
    if (out.read.problem == JournalProblem::not_a_journal) {
        out.problem = out.read.problem;
        out.error = path + " is not a capture journal (its first line is not a journal line); nothing was written";
        out.file.reset();
        return out;
    }
    // Must come before the separator, the first write here. The replayed state stays in out.read
    // even though the file is given up.
    if (out.read.state.format > kJournalFormat) {
        out.problem = JournalProblem::newer_format;
        out.error = path + " is a journal of format " + std::to_string(out.read.state.format) +
                    ", written by a newer program (this one writes format " + std::to_string(kJournalFormat) +
                    "); nothing was written";
        out.file.reset();
        return out;
    }
    const std::string_view separator = separator_before_append(bytes);
    if (!separator.empty() && !out.file->append_durable(separator)) {
        out.problem = JournalProblem::cannot_write;
        // Fetched before the reset below, which gives up the object that knows the reason.
        const std::string why = out.file->error();
        out.error = "cannot write " + path + (why.empty() ? "" : ": " + why);
        out.file.reset();
        return out;
    }
    return out;
}

}  // namespace vn::cli
