// The station's part of the control channel: the table that leads each
// command to the station or one of its subjects, and the sale fields that
// the "sale" and "record" commands and station files share.
#include <cstdio>

#include "frame.h"
#include "station.h"

namespace vsim {

namespace {

// Compares against '0' to '9' directly, so the answer doesn't depend on the locale, and a sign, a
// space or a decimal comma makes it false.
bool is_digits(const std::string& s) {
    // Without this test the loop would pass an empty string as digits, and field_value would then
    // fill a field given as "price=" with zeros ("0000") instead of refusing it.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A field value: digits shorter than the field are filled with "0" on the
// left, anything else must have the field's width.
bool field_value(const std::string& value, std::size_t width, std::string& out) {
    // A value of the exact width is taken as it stands, whatever its characters, so a
    // four-character price of "40A1" passes here. This is what lets text fields such as the
    // 16-character tag share the rule with numeric ones.
    if (value.size() == width) {
        out = value;
        return true;
    }
    // Padding is for digits alone: "125" in a field of 6 becomes "000125", while "12A" is refused
    // because zeros before it would not keep its meaning. The size test comes first and also keeps
    // the subtraction below from wrapping around, as both sizes are unsigned.
    if (value.size() < width && is_digits(value)) {
        out = std::string(width - value.size(), '0') + value;
        return true;
    }
    // Reached by values that are too long, even when the surplus is leading zeros ("04001" for a
    // width of 4), and by short ones that are not all digits. `out` has not been written at this
    // point, so the caller's field keeps its former value.
    return false;
}

}  // namespace

// Applies the words from left to right and stops at the first bad one. Words before it have
// already changed `fields` and `keys`, so a caller that gets a reason back must not treat the two
// as untouched. When a key is given twice the later value wins and the key is listed twice. An
// empty list of words is a success that changes nothing.
std::string parse_sale_fields(const std::vector<std::string>& words, SaleFields& fields,
                              std::vector<std::string>& keys) {
    for (const std::string& word : words) {
        // Splits at the first "=", so a value may hold more of them: "tag2=A=B" gives the key
        // "tag2" and the value "A=B". A word that begins with "=" gets past the check below with
        // an empty key, which set_sale_field then refuses.
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) return "expected FIELD=VALUE: " + word;
        const std::string key = word.substr(0, eq);
        std::string value, why;
        // The value is unescaped before it is set, so the width and the ban on parentheses apply
        // to the resulting text and not to the escapes as typed. The key is used as written.
        if (!unescape_text(word.substr(eq + 1), value, why)) return why;
        why = set_sale_field(fields, key, value);
        if (!why.empty()) return why;
        // Added only once the field has been set, because the defaults are later filled for the
        // fields whose keys are not listed: a key missing here would have its given value replaced
        // by a default.
        keys.push_back(key);
    }
    return "";
}

// Each row pairs a key with a pointer to a string member of SaleFields, so one loop can reach any
// field by name without a branch per key. A field added to SaleFields can't be set by name until
// it has a row here or a case of its own in set_sale_field.
const std::vector<SaleFieldSpec>& sale_field_specs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const std::vector<SaleFieldSpec> table = {
        {"nozzle", 2, &SaleFields::nozzle}, {"amount", 6, &SaleFields::amount},
        {"volume", 6, &SaleFields::volume}, {"price", 4, &SaleFields::price},
        {"code", 2, &SaleFields::code},     {"day", 2, &SaleFields::day},
        {"hour", 2, &SaleFields::hour},     {"minute", 2, &SaleFields::minute},
        {"month", 2, &SaleFields::month},   {"year", 2, &SaleFields::year},
        {"number", 4, &SaleFields::number}, {"totalizer", 10, &SaleFields::totalizer},
        {"status", 2, &SaleFields::status}, {"tag", 16, &SaleFields::tag},
        {"tag2", 16, &SaleFields::tag2},    {"spare", 6, &SaleFields::spare},
        {"spare2", 2, &SaleFields::spare2}, {"head", 2, &SaleFields::head},
        {"kind", 1, &SaleFields::kind},     {"ref", 8, &SaleFields::ref},
        {"n1", 6, &SaleFields::n1},         {"d1", 10, &SaleFields::d1},
        {"d2", 10, &SaleFields::d2},        {"n2", 2, &SaleFields::n2},
        {"n3", 2, &SaleFields::n3},         {"n4", 2, &SaleFields::n4},
        {"n5", 8, &SaleFields::n5},
    };
    return table;
}

// field_value sits in the unnamed namespace and can't be called from other source files; this
// gives them the same rule under a name the header declares.
bool fit_field(const std::string& value, std::size_t width, std::string& out) { return field_value(value, width, out); }

// Tests the value for parentheses first, then handles the two keys that need their own treatment,
// then searches the table. A refusal at any of these steps leaves `fields` as it was. Width is the
// only thing checked for the table's keys, not meaning: "month=13" is stored as readily as
// "month=12".
std::string set_sale_field(SaleFields& fields, const std::string& key, const std::string& value) {
    // Parentheses open and close a frame on the wire, so one inside a field would make the reply
    // seem to end or begin in the wrong place. The test precedes the key lookup and therefore
    // holds for "letter" and for unknown keys too.
    if (value.find('(') != std::string::npos || value.find(')') != std::string::npos)
        return "a field cannot hold ( or )";
    // The upper limit is the largest number four hexadecimal digits can hold, 65535 being FFFF.
    if (key == "seconds") {
        long long secs = 0;
        if (!parse_number(value, 0, 65535, secs)) return "seconds takes 0-65535";
        // Four digits and the terminating null; the range check above guarantees that the number
        // never needs a fifth digit.
        char hex[5];
        // Zero-filled uppercase hexadecimal: 90 becomes "005A" and 3600 becomes "0E10".
        std::snprintf(hex, sizeof hex, "%04llX", secs);
        fields.seconds = hex;
        return "";
    }
    if (key == "letter") {
        // An empty value is allowed and clears the letter, which the table's rule could not
        // express, since it refuses empty values for fields of one character or more.
        if (value.size() > 1) return "letter takes one character or none";
        // Both identified layouts keep a letter of their own; setting the two together makes the
        // sale carry the same one in whichever of them it is presented.
        fields.letter_fid = fields.letter_fid2 = value;
        return "";
    }
    for (const SaleFieldSpec& f : sale_field_specs()) {
        if (key != f.key) continue;
        // `fields.*(f.member)` is the string the row points to, handed over as the output, so a
        // success writes straight into the sale: "hour=7" stores "07" and "volume=1250" stores
        // "001250".
        if (!field_value(value, f.width, fields.*(f.member)))
            return key + " takes " + std::to_string(f.width) + " characters (or fewer digits)";
        return "";
    }
    return "unknown sale field " + key;
}

// The rows name members of different classes, yet the table needs one plain function pointer type.
// The adapter templates provide it: each instance is a static function that picks the subject
// inside the station and calls the member given as its template argument. A new row is enough for
// control() to find the command. Names must be unique, since the first match is used, and the line
// breaks in the help texts are set by hand.
const std::vector<StationModel::ControlCommand>& StationModel::control_commands() {
    static const std::vector<ControlCommand> table = {
        {"state", &forecourt_ctl<&Forecourt::ctl_state>, "state POS LETTER",
         "set the state letter of nozzle position POS (1-48) to LETTER (A-Z;\n"
         "the controller's letters are L P F C A B E)"},
        {"nozzle", &forecourt_ctl<&Forecourt::ctl_nozzle>, "nozzle POS [KEY=VALUE ...]",
         "set what nozzle position POS (1-48) holds and show it; keys: state=LETTER,\n"
         "mode=LETTER, price=DIGITS (4), preset=TEXT (6), volume=N and amount=N\n"
         "(totals in hundredths), display=N (running display in hundredths,\n"
         "shown by (&V) while the state is A), totals=auto|short|long (the\n"
         "totalizer reply: 16 characters, 18, or 18 once a total needs 9 digits)"},
        {"nozzles", &forecourt_ctl<&Forecourt::ctl_nozzles>, "nozzles",
         "one line per nozzle position: 'nozzle POS CODE state=L mode=L price=4001\n"
         "field=00 preset=- volume=N amount=N display=N totals=auto idpreset=-\n"
         "ident=-' (field: the 2 characters after the code of the last (&U;\n"
         "idpreset: TAG:SWITCHES:NUMBER of the last (?F..P; ident: the setting of\n"
         "the last (?CI0)"},
        {"refuse", &forecourt_ctl<&Forecourt::ctl_refuse>,
         "refuse mode|price|preset|fidmode|fidaction LETTER [POS] [always]",
         "answer the next (&M, (&U or (&P command, or the module's (?M or (?P\n"
         "(for position POS only, when given) with (M?LETTER), (U?LETTER),\n"
         "(P?LETTER) instead of taking it; 'always': every such command until\n"
         "'refuse off'. Rules are checked in the order given."},
        {"sale", &buffer_ctl<&SaleBuffer::ctl_sale>, "sale LAYOUT[,LAYOUT...] [FIELD=VALUE ...] | sale raw TEXT",
         "queue a sale at the end of the buffer; answers 'sale ID REPLY' (the reply\n"
         "in its first layout). LAYOUT: short (34 characters), long (52), fid (75),\n"
         "fid2 (87), paf (123). See 'Sales' in --help for the fields and defaults.\n"
         "'sale raw TEXT' queues TEXT as the reply to every read."},
        {"sales", &buffer_ctl<&SaleBuffer::ctl_sales>, "sales [clear]",
         "the buffer, oldest first: 'sale ID LAYOUTS reads=N REPLY'; then\n"
         "'acks plain=N checksummed=N unread=N empty=N' ((&I) and (&I6F) received;\n"
         "those that took a sale no read had presented; those on an empty buffer)\n"
         "and 'taken ID ...' (the sales acknowledged, in order). 'sales clear'\n"
         "empties the buffer and zeroes the counts."},
        {"present", &buffer_ctl<&SaleBuffer::ctl_present>,
         "present [checksum] [cut N] [trunc N] [lengthen N] [layout L] [times N]\n"
         "  present | present off",
         "misbehave on the next presentation of a sale (a read answered with a\n"
         "sale; reads answered (0) do not count): checksum = wrong checksum;\n"
         "lengthen N = N more '0' before the final ')'; cut N = a closed frame of\n"
         "N characters (its first N-1 and ')'); trunc N = only its first N\n"
         "characters; layout L = the sale in layout L. Each line queues one\n"
         "presentation (times N: N of them); 'present' alone shows the queue."},
        {"record", &store_ctl<&RecordStore::ctl_record>,
         "record N long|fid [FIELD=VALUE ...] | record N raw TEXT | record N clear",
         "set position N (0-9999) of the record store, which (&LR and (?LR read:\n"
         "a standard record (52 characters), an identified one (74: the fid\n"
         "layout without its letter) or a reply as it stands; fields and defaults\n"
         "as for 'sale' (the totals do not move). Every queued sale is also\n"
         "stored under its number. Empty positions answer 52 characters of zeros."},
        {"records", &store_ctl<&RecordStore::ctl_records>, "records [clear]",
         "the record store: 'record N LAYOUT REPLY' per position in use"},
        {"event", &store_ctl<&RecordStore::ctl_event>, "event NUMBER TEXT | event NUMBER clear",
         "the reply TEXT (as it stands) to (&LL<NUMBER>; NUMBER is the text the\n"
         "frame carries (digits are filled to 4 with 0: 'event 1' is (&LL0001..)).\n"
         "Events not set answer (0)."},
        {"events", &store_ctl<&RecordStore::ctl_events>, "events [clear]", "the events set: 'event NUMBER REPLY'"},
        {"clock", &store_ctl<&RecordStore::ctl_clock>, "clock [DD/MM/YYYY HH:MM]",
         "show or set the controller's clock (the one (&H and (&CH02 set, which\n"
         "stamps the sales): 'clock DD/MM/YYYY HH:MM'"},
        {"ackreply", &buffer_ctl<&SaleBuffer::ctl_ackreply>, "ackreply [FRAME|off] [MIN_MS [MAX_MS]]",
         "answer every sale acknowledgement ((&I), (&I6F)) with FRAME, a text\n"
         "'(' ... ')', as a controller that confirms its increment would; off\n"
         "(the default): acknowledgements get no answer. MIN_MS [MAX_MS]: the\n"
         "answer comes that long after the acknowledgement (uniformly at random\n"
         "between the two, on top of 'delay'; see 'seed'). Alone: shows the\n"
         "setting ('ackreply FRAME MIN MAX' when it is delayed)."},
        {"tag", &module_ctl<&IdentificationModule::ctl_tag>, "tag POS TAG DATA [ADDRESS] | tag POS clear",
         "set position POS (1-999999) of the module's tag table: TAG 16\n"
         "characters, DATA 16 (four fields of 4), ADDRESS 2 (default 00)"},
        {"tags", &module_ctl<&IdentificationModule::ctl_tags>, "tags [clear]",
         "the tag table: 'tag POS ADDRESS TAG DATA' per position in use"},
        {"ident", &module_ctl<&IdentificationModule::ctl_ident>, "ident TAG [pairs=P] [number=N] [spare=S] [letter=L]",
         "queue an identification the module has read (TAG 16 characters, pairs\n"
         "10, number 4, spare 2, letter 1; defaults zeros and A): (?A presents the\n"
         "oldest in 37 characters until (?I takes it away. Answers 'ident REPLY'."},
        {"module", &module_ctl<&IdentificationModule::ctl_module>, "module [status=TEXT] [clear]",
         "the identification module: 'module status=TEXT clock=DD/MM/YYYY_HH:MM\n"
         "acks=N', then 'ident reads=N REPLY', 'mode CODE LETTER' and 'action CODE\n"
         "VALUES' lines. status= sets the 32-character status text of (?S; clear\n"
         "drops the identifications waiting."},
        {"load", &own_ctl<&StationModel::ctl_load>, "load FILE",
         "reset the station to the station file FILE (JSON; see 'Station files'\n"
         "in the README): nozzles, sales, records, events, the clock and the\n"
         "module as the file has them, counts, refusals and presentations\n"
         "cleared. Nothing changes when the file is refused; the answer then\n"
         "names the line and column. The link settings are left alone."},
        {"lift", &forecourt_ctl<&Forecourt::ctl_lift>, "lift CODE [auto]",
         "lift nozzle CODE (two hex digits, 01-30, as on the wire) out of its\n"
         "holster: a free nozzle asks to be released (E) until (&M..A or (&M..L,\n"
         "or fuels at once (A) with 'auto' (the station releases it); an\n"
         "authorised one (P) fuels. While it fuels its display rises at its flow\n"
         "and it stops (C) at its preset (six characters, litres: 000050 or\n"
         "0012,5). Answers its 'fuelling' line."},
        {"hang", &forecourt_ctl<&Forecourt::ctl_hang>, "hang CODE",
         "hang nozzle CODE up: what it dispensed becomes a sale at the end of the\n"
         "buffer (layout long, its price, volume and duration; the totals move\n"
         "on; answered 'sale ID REPLY'), the preset is used up, and the nozzle\n"
         "is free (L; a blocked one stays B)"},
        {"flow", &forecourt_ctl<&Forecourt::ctl_flow>, "flow CODE [LITRES_PER_MIN]",
         "show or set the flow rate of nozzle CODE (1-999 litres per minute of\n"
         "the controller's time, default 30)"},
        {"speed", &forecourt_ctl<&Forecourt::ctl_speed>, "speed [FACTOR]",
         "show or set how much faster than real time the fuelling runs (1-100000,\n"
         "default 1): 'speed 60' makes a 30 l/min nozzle fill 30 l a second;\n"
         "scenario times run as fast"},
        {"fuelling", &forecourt_ctl<&Forecourt::ctl_fuelling>, "fuelling",
         "'speed N', then per lifted nozzle 'fuelling CODE state=A lifted=yes\n"
         "volume=N flow=N preset=N|- seconds=N' (volume and preset in hundredths\n"
         "of a litre, seconds of flow)"},
        {"scenario", &forecourt_ctl<&Forecourt::ctl_scenario>, "scenario [off]",
         "the station file's customers, one line each ('customer CODE litres=N\n"
         "first=S every=S authorise=auto|wait patience=S hang=S at_pump=yes|no');\n"
         "'off' sends them away (reset brings them back)"},
        {"save", &own_ctl<&StationModel::ctl_save>, "save FILE",
         "write the station as it is now to FILE as a station file (all 48\n"
         "nozzles, the sale buffer, records, events, the clock's offset, the\n"
         "module), so that 'load FILE' or --station FILE brings it back"},
    };
    return table;
}

// Looks for the whole name, so "sale" does not match "sales". `arg` goes to the handler unsplit,
// which leaves each command free to read its words or take raw text.
std::optional<std::string> StationModel::control(const std::string& name, const std::string& arg) {
    for (const ControlCommand& c : control_commands())
        if (name == c.name) {
            // Time that has passed is settled before the handler runs, so the command sees
            // displays and states as of now. It also keeps a change from reaching back: ten
            // seconds at 30 litres a minute are counted as 5 litres before "flow" sets another
            // rate.
            advance();
            return c.handler(*this, arg);
        }
    // Distinct from an "err ..." answer: no command of this name exists here, and the fuelling has
    // not been moved on, so the caller may try the name elsewhere.
    return std::nullopt;
}

}  // namespace vsim
