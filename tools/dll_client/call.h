// `call NAME ARG...`: runs any export of the table (exports.h) by name,
// with its arguments given as text, and prints its result and everything
// it wrote into the caller's storage, record fields one by one.
//
// Each parameter's type says what it takes; a row's hint character can say
// otherwise where the type alone does not tell:
//
//   type                     default (".")                      hints
//   unsigned char, int,      a number: decimal; for unsigned     -
//   double                   char also one character or 'C'
//   LibString, const char*   a text, passed in                   -
//   const unsigned char*     a text, passed as a counted string  -
//   LibString*               a variable: a text passed in, the   o: no argument, starts empty
//                            library's text shown after
//   unsigned char*           a 256-byte buffer the library       i: a text put in first
//                            writes: shown as a counted string   b: one byte, shown as a number
//                                                                s: the 48 status bytes
//   Record*                  the record, zeroed, shown field     r: "Field=value,..." set first
//                            by field
//
// Buffers and records are followed by guard bytes; one that changed is
// reported as a write past the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vn::cli {

// Runs one export: args[0] is its name. Prints to standard output (JSON
// with json). 0 when it ran, 2 for an unknown name or wrong arguments
// (with a message on standard error), 3 when the DLL lacks it.
int run_call(const std::vector<std::string>& args, bool json);
// The same checks without calling anything, for before the library is
// loaded and the link opened: 0, or 2 with the message on standard error.
int check_call_arguments(const std::vector<std::string>& args);

// The same without printing, for a program that serves the result (the
// forecourt server): out is the JSON report (as `call --json` prints it),
// or the reason when the name is unknown or the arguments do not fit.
enum class CallOutcome { ran, unknown, bad_arguments };
CallOutcome call_json(const std::vector<std::string>& args, std::string& out);

// Every export `call` knows with the arguments it takes, by family.
std::string call_list();

// An export of the table as a program that checks `call`'s arguments
// before they reach it sees it: its family, and what each argument it
// takes is, in order: 'n' a number, 'c' a byte (a number or one
// character), 't' a text (passed in, counted, or put in a variable or
// buffer first), 'r' a record's fields ("Field=value,...").
struct CallExport {
    std::string family;
    std::string name;
    std::string kinds;
};
std::vector<CallExport> call_exports();
std::optional<CallExport> call_export(const std::string& name);

}  // namespace vn::cli
