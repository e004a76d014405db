// What the reading families (status, display, totalizers) share: the
// raw-reply flavour, in which the caller gets the reply as it came - the
// frame, the empty text of serial silence or the reply word - as a counted
// string of a fixed capacity, and the judges that hand every outcome to the
// export's own decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "boundary/counted_string.h"
#include "engine/reply.h"
#include "exports/runner.h"

namespace vn::reads {

// Every outcome reaches the export (which decides what it means), the
// reply cut to `cut` characters first (0: not cut).
inline constexpr cmd::Judge any_cut_to(std::size_t cut) {
    cmd::Judge j = cmd::Judge::anything();
    j.cut = cut;
    return j;
}

// A command is made only when the caller's storage is there.
template <class P, class... Rest>
std::optional<std::string> when_present(P* storage, Rest...) {
    if (!storage) return std::nullopt;
    return std::string();
}

template <std::size_t Capacity>
int write_reply(Library&, const cmd::Answer& a, unsigned char* dest) {
    write_counted(dest, Capacity, a.text);
    return 0;
}

// With no library there is no link: what the exchange would have said.
template <std::size_t Capacity>
void write_send_failed(unsigned char* dest) {
    if (dest) write_counted(dest, Capacity, kSendFailed);
}

// The raw reply of command into a counted string of Capacity.
template <std::size_t Capacity>
cmd::Row<int, unsigned char*> raw_reply_row(cmd::Command command) {
    cmd::Row<int, unsigned char*> row;
    row.command = command;
    row.fields = &when_present<unsigned char>;
    row.judge = cmd::Judge::anything();
    row.write = &write_reply<Capacity>;
    row.write_failure = &write_send_failed<Capacity>;
    return row;
}

}  // namespace vn::reads
