// A trace log of veltranova.dll played back as the controller's script.
//
// The library writes "hh:nn:ss:zzz - TX: <command> - <name>" for every
// transmission and "hh:nn:ss:zzz - RX: <reply> - <name>" for every
// reception (CR LF at the end of each line). A reception right after a
// transmission with the same trace name is that exchange's reply; the
// other receptions collected without sending anything.
//
// The replay expects the recorded commands in order, frame by frame (the
// commands' texts cut into frames as the controller's frame assembly cuts
// them), and answers each one with its recorded reply:
//   - an empty reply or "SEM RESPOSTA": nothing is answered;
//   - "FALHA ENVIO" or "DESCONECTADO": nothing is answered, and the command
//     may be missing (the library could not send it): when another frame
//     comes, the replay moves past it;
//   - a reception without a command of its own (an empty text or a reply
//     word aside) is written unsolicited as its turn comes: right after the
//     command before it, once the time the recording shows between the two
//     has passed.
// The first frame that is not the one recorded ends the replay: it is
// reported, and nothing is answered from then on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vsim {

class Replay {
public:
    // A text written unsolicited, `gap_ms` after what went before it.
    struct Send {
        int gap_ms = 0;
        std::string text;
    };

    // What a received frame gets.
    struct Answer {
        std::string reply;       // "" : nothing
        std::vector<Send> then;  // the receptions without a command that follow it
    };

    enum class State { off, playing, finished, mismatch };

    // Reads a trace log; on an error `err` is "LINE: what" and the replay
    // is left as it was. The new recording starts from its beginning.
    bool load(std::string_view text, std::string& err);
    // Back to the beginning of the recording.
    void rewind();
    void unload();

    State state() const { return state_; }
    bool active() const { return state_ != State::off; }

    // The recorded answer to `frame`; once the frame differs from the
    // recording (or comes after its end), nothing, from then on.
    Answer on_frame(const std::string& frame);
    // The receptions without a command before the recording's first command.
    const std::vector<Send>& leading() const { return leading_; }

    // Status lines (each ends in "\n"): state, position, commands, line,
    // expected and, after a mismatch, received.
    std::string status() const;
    // One line on the mismatch, for the log.
    std::string mismatch_text() const;

    std::size_t commands() const { return commands_.size(); }

private:
    struct Command {
        std::string frame;
        std::string reply;
        bool optional = false;  // its transmission failed
        int line = 0;
        std::vector<Send> then;
    };

    std::vector<Command> commands_;
    std::vector<Send> leading_;
    std::size_t next_ = 0;  // the index of the command expected next
    State state_ = State::off;
    // The mismatch.
    std::size_t bad_index_ = 0;
    int bad_line_ = 0;
    std::string bad_expected_;
    std::string bad_received_;
};

}  // namespace vsim
