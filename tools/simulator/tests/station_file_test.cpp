// Station files: the JSON reader, the shipped examples, a station saved and
// read back, and errors that point at the line and column of the fault.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame.h"
#include "json.h"
#include "sim_client.h"
#include "station.h"

#ifndef VELTRANOVA_SIM_STATIONS
#error "VELTRANOVA_SIM_STATIONS must name the folder of the example stations"
#endif

using vsim::StationModel;

namespace {

// The first space splits the command word from its arguments: "sale short amount=0" becomes
// control("sale", "short amount=0"), and a bare "sales" gets an empty argument text. A command
// that gives no answer reads as "none", which lets a comparison fail with readable text instead of
// an exception.
std::string run(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    return m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)).value_or("none");
}

// What the control channel shows of a station, its clocks aside (they are
// compared through the offsets a saved file holds).
std::string observe(StationModel& m) {
    std::string module = run(m, "module");
    // The cut runs from the space before "clock=" up to the space after the value. The second
    // search starts at at + 1 because position at is itself a space and would be found again. The
    // module answer has to hold " clock=", since erase() throws std::out_of_range when at is npos.
    const std::size_t at = module.find(" clock=");
    module.erase(at, module.find(' ', at + 1) - at);
    return run(m, "nozzles") + run(m, "sales") + run(m, "records") + run(m, "events") + run(m, "tags") + module;
}

// `text` with its one backtick taken out, and where the backtick was.
struct Marked {
    std::string text;
    int line = 1;
    int column = 1;
};

Marked marked(const std::string& with_mark) {
    Marked m;
    const std::size_t at = with_mark.find('`');
    m.text = with_mark;
    m.text.erase(at, 1);
    for (std::size_t i = 0; i < at; ++i) {
        if (with_mark[i] == '\n') {
            ++m.line;
            m.column = 1;
        } else {
            ++m.column;
        }
    }
    return m;
}

// Full paths of the ".json" entries, in whatever order readdir() gives them, so callers must not
// rely on the order. A folder that cannot be opened gives an empty list rather than an error; the
// caller's check on the number of files is what turns that into a failure.
std::vector<std::string> example_files() {
    std::vector<std::string> files;
    if (DIR* d = opendir(VELTRANOVA_SIM_STATIONS)) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes first because size() - 5 would wrap around for a shorter name.
            // It also passes over a file named just ".json".
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                files.push_back(std::string(VELTRANOVA_SIM_STATIONS) + "/" + name);
        }
        closedir(d);
    }
    return files;
}

std::string example(const std::string& name) { return std::string(VELTRANOVA_SIM_STATIONS) + "/" + name; }

}  // namespace

// --- the JSON reader -------------------------------------------------------

TEST(Json, SyntaxErrorsPointAtTheirLineAndColumn) {
    // The marks fix which place a fault is blamed on: a key used twice at its second use, a bad
    // escape at the character after the backslash, an unclosed string at the line end and not at
    // its opening quote, and an unclosed object at the end of the text.
    struct Row {
        const char* text;  // the backtick marks where the error is
        const char* what;
    } rows[] = {
        {"{\n  \"a\": 1,\n  \"b\": `tru\n}", "unexpected 't' where a value should be"},
        {"{\"a\": 1\n `\"b\": 2}", "expected ',' or '}' after a member"},
        {"{\n  \"a\": 1,\n  `\"a\": 2\n}", "the key \"a\" is there twice"},
        {"[\"abc`\n\"]", "the string is not closed on its line"},
        {"\"\\`u0100\"", "\\u above 00FF"},
        {"\"a\\`q\"", "unknown escape \\q"},
        {"{} `x", "text after the value"},
        {"[1,`]", "unexpected ']' where a value should be"},
        {"[0`1]", "a number cannot start with 0"},
        {"[1.`]", "a digit is missing"},
        {"{\"a\" `1}", "expected ':' after the key \"a\""},
        {"{\"a\": [1, 2`}", "expected ',' or ']' after an array item, not '}'"},
        {"{\"a\": 1`", "the object is not closed"},
        {"`", "a value is missing"},
        {"\"tab\t`x\"", nullptr},  // a raw tab in a string is refused: see below
    };
    for (const Row& row : rows) {
        // The row without a message is not run from the table; the raw tab gets its own check
        // after the loop.
        if (!row.what) continue;
        const Marked m = marked(row.text);
        vsim::JsonValue v;
        vsim::JsonError err;
        EXPECT_FALSE(vsim::parse_json(m.text, v, err)) << row.text;
        EXPECT_EQ(err.line, m.line) << row.text;
        EXPECT_EQ(err.column, m.column) << row.text;
        EXPECT_NE(err.what.find(row.what), std::string::npos) << row.text << " -> " << err.what;
    }
    vsim::JsonValue v;
    vsim::JsonError err;
    EXPECT_FALSE(vsim::parse_json("\"tab\tx\"", v, err));
    // The quote is column 1 and t, a, b are 2 to 4, so the error points at the tab itself in
    // column 5 and not at the x behind it.
    EXPECT_EQ(err.column, 5);
    // The hundred brackets are balanced, so nothing but the depth can be refused here. The same
    // err object is used again, which also shows that a new failure overwrites the old message.
    EXPECT_FALSE(vsim::parse_json(std::string(100, '[') + std::string(100, ']'), v, err));
    EXPECT_EQ(err.what, "nested too deeply");
}

TEST(Json, EveryByteSurvivesQuotingAndReading) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string quoted = vsim::json_quote(all);
    // Where char is signed, the bytes 80 to FF are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one. Either way every byte above 7E, and every control byte,
    // has to be written as an escape.
    for (char c : quoted) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "the written file stays plain ASCII";
    vsim::JsonValue v;
    vsim::JsonError err;
    ASSERT_TRUE(vsim::parse_json(quoted, v, err)) << err.what;
    EXPECT_EQ(v.text, all);
    ASSERT_TRUE(vsim::parse_json("[\"\\n\\r\\t\\/\\\"\\\\\\u00e9\", -12.5e+3, true, null, {}]", v, err)) << err.what;
    ASSERT_EQ(v.items.size(), 5u);
    EXPECT_EQ(v.items[0].text, "\n\r\t/\"\\\xE9");
    EXPECT_EQ(v.items[1].text, "-12.5e+3");
    EXPECT_EQ(v.items[2].type, vsim::JsonValue::Type::boolean);
    EXPECT_EQ(v.items[3].type, vsim::JsonValue::Type::null);
    EXPECT_EQ(v.items[4].type, vsim::JsonValue::Type::object);
}

// --- the shipped examples ----------------------------------------------------

TEST(StationExamples, EveryExampleLoadsAndSavesToAFixedPoint) {
    const std::vector<std::string> files = example_files();
    // Guards the loop below, which would pass without checking anything if the folder were empty
    // or could not be opened.
    ASSERT_GE(files.size(), 3u);
    for (const std::string& file : files) {
        StationModel m;
        std::string err;
        ASSERT_TRUE(m.load_file(file, err)) << err;
        // Saved and read again: the same station, the same file.
        const std::string saved = m.save_json();
        StationModel again;
        ASSERT_TRUE(again.load_json(saved, err)) << file << ": " << err;
        // The second save is compared with the first, not with the shipped file, whose spacing and
        // left-out fields may differ. Equal text alone would not notice something the first save
        // had dropped, because both saves would lack it; comparing observe() with the station
        // loaded from the shipped file covers that.
        EXPECT_EQ(again.save_json(), saved) << file;
        EXPECT_EQ(observe(again), observe(m)) << file;
    }
}

TEST(StationExamples, EmptyIsTheStationTheSimulatorStartsWith) {
    StationModel fresh, empty;
    std::string err;
    ASSERT_TRUE(empty.load_file(example("empty.json"), err)) << err;
    // observe() leaves the clock out, while the saved text carries its offset, so the two
    // comparisons together also hold the empty station to the clock of a new one.
    EXPECT_EQ(observe(empty), observe(fresh));
    EXPECT_EQ(empty.save_json(), fresh.save_json());
}

TEST(StationExamples, DemoTotalizersFollowEachOtherWithOneGapOnPurpose) {
    StationModel m;
    std::string err;
    ASSERT_TRUE(m.load_file(example("demo.json"), err)) << err;
    ASSERT_EQ(m.sales().size(), 12u);
    std::set<std::string> layouts;
    // Used for the step from one sale of a nozzle to the next, and after the loop for the nozzle's
    // own total.
    std::map<std::string, std::uint64_t> last;  // by nozzle code: the totalizer after its last sale
    std::vector<int> gaps;
    for (const StationModel::Sale& s : m.sales()) {
        for (vsim::SaleLayout l : s.layouts) layouts.insert(vsim::layout_name(l));
        const vsim::SaleLayout first = s.layouts.front();
        if (first == vsim::SaleLayout::short_form) continue;  // no totalizer in the short form
        // A fiscal sale carries the totalizer before and after the sale in d1 and d2; the other
        // forms that get this far have just the value after it. The first layout of a sale decides
        // which fields are read.
        const std::uint64_t after = std::stoull(first == vsim::SaleLayout::fiscal ? s.fields.d2 : s.fields.totalizer);
        // This number serves both the totalizer step and the amount. Hundredths times a price in
        // thousandths, divided by 1000, gives hundredths again, and the added 500 rounds half up:
        // the first sale has 2500 x 5799 = 14497500, plus 500 is 14498000, so the amount is 14498.
        // Without the 500 it would be 14497.
        const std::uint64_t volume = std::stoull(s.fields.volume);  // code 3A: hundredths, as the totalizer
        ASSERT_EQ(s.fields.code, "3A");
        if (first == vsim::SaleLayout::fiscal) {
            EXPECT_EQ(std::stoull(s.fields.d1) + volume, after);
        }
        const auto it = last.find(s.fields.nozzle);
        // A nozzle's first sale has nothing to follow and is not judged. After a gap the new
        // totalizer is stored all the same, so one jump is reported once and not again for each
        // later sale of that nozzle.
        if (it != last.end() && it->second + volume != after) gaps.push_back(s.id);
        last[s.fields.nozzle] = after;
        // Every sale's reply is what the controller writes: amount = volume x price.
        EXPECT_EQ(std::stoull(s.fields.amount), (volume * std::stoull(s.fields.price) + 500) / 1000) << s.id;
    }
    EXPECT_EQ(gaps, std::vector<int>{8});
    EXPECT_EQ(layouts, (std::set<std::string>{"short", "long", "fid", "fid2", "paf"}));
    // Each nozzle's volume total is where its last sale left it.
    for (const auto& [code, after] : last) EXPECT_EQ(m.volume_total(StationModel::position_of(code)), after) << code;
    // The answer closes with an "ok" line, so four line ends mean at least three records.
    const std::string records = run(m, "records");
    EXPECT_GE(std::count(records.begin(), records.end(), '\n'), 4);
    EXPECT_NE(run(m, "events").find("event 0001 ("), std::string::npos);
    EXPECT_NE(run(m, "tags").find("tag 3 01 04A1B2C3D4E50003"), std::string::npos);
    // The reading of the controller's clock the file gives.
    EXPECT_EQ(m.clock_text().substr(0, 10), "05/01/2025");
    // The first sale over the link, as the controller answers "(&A)".
    EXPECT_EQ(m.handle("(&A)").value_or("-"),
              vsim::with_checksum(std::string("(") + "014498" + "002500" + "5799" + "3A" + "00EB" + "01" + "05" + "08" +
                                  "12" + "01" + "0101" + "0012348100" + "00"));
}

TEST(StationExamples, BusyHoldsEveryNozzleInMixedStatesAnd200Sales) {
    StationModel m;
    std::string err;
    ASSERT_TRUE(m.load_file(example("busy.json"), err)) << err;
    EXPECT_EQ(m.sales().size(), 200u);
    const std::string states = m.state_letters();
    // Counts the different letters, not the nozzles: at least six states must occur somewhere
    // among the positions.
    EXPECT_GE(std::set<char>(states.begin(), states.end()).size(), 6u) << states;
    std::set<std::string> nozzles, layouts;
    for (const StationModel::Sale& s : m.sales()) {
        nozzles.insert(s.fields.nozzle);
        for (vsim::SaleLayout l : s.layouts) layouts.insert(vsim::layout_name(l));
    }
    // Positions run from 1 to 48, so 48 different codes leave no nozzle without a sale. The five
    // layouts are short, long, fid, fid2 and paf.
    EXPECT_EQ(nozzles.size(), 48u);
    EXPECT_EQ(layouts.size(), 5u);
}

// --- saved and read back -------------------------------------------------------

TEST(StationFile, EverythingAStationHoldsComesBack) {
    StationModel a;
    // The lines are chosen for values that are hard to write to a file: zero bytes, quotes,
    // backslashes, a lone parenthesis, the highest and lowest record numbers, an event number with
    // a minus sign. An escape such as \x01 travels as text and counts as one character: TAG, two
    // escapes and ABCDEFGHIJK make the 16 characters of a tag.
    for (const char* line : {
             "nozzle 3 state=A mode=A price=1234 preset=AB\\x01CD9 volume=9999999999 amount=5 display=999999 "
             "totals=long",
             "nozzle 48 totals=short",
             "state 7 E",
             "sale long nozzle=03 amount=012345 volume=001234 price=2999 code=3A seconds=3601 day=05 hour=14",
             "sale long,fid,fid2,paf nozzle=05 letter= status=\\x7F1",
             "sale raw \\x00\\xFF\"\\\\)",
             "sale short amount=0 volume=0",
             "sale fid2 nozzle=30 tag=TAG\\x01\\x02ABCDEFGHIJK tag2=0123456789abcdef",
             "record 9999 fid tag=FEDCBA9876543210",
             "record 0 raw \\x01(raw",
             "event 00-5 (E-5)",
             "event 12345 (E\\x7F)",
             "tag 999999 0123456789ABCDEF 0000111122223333 07",
             "tag 1 \"123456789ABCDE\\ 0000000000000000",
             "ident 0123456789ABCDEF pairs=12 number=7 spare=AB letter=B",
             "ident FFFFFFFFFFFFFFFF",
             "module status=0123456789ABCDEF0123456789ABCDEF",
             "clock 31/12/2030 23:59",
         }) {
        const std::string answer = run(a, line);
        // The size test keeps size() - 3 from wrapping around on a short answer. Stopping at a
        // refused line matters, because a setting that never took hold would be absent from both
        // stations and the comparisons below would still agree.
        ASSERT_TRUE(answer.size() >= 3 && answer.compare(answer.size() - 3, 3, "ok\n") == 0) << line << ": " << answer;
    }
    // What only frames set: a price field, modes and actions of the module, an
    // identified preset, an identification setting, the module's clock, reads.
    for (const std::string& frame : {vsim::with_checksum("(&U03AB4321"), vsim::with_checksum("(?M05B"),
                                     vsim::with_checksum("(?P050130"), std::string("(?H051230)"),
                                     vsim::with_checksum("(?F03P0123456789ABCDEFCS00050001"
                                                         "00000000"),
                                     vsim::with_checksum("(?CI01020"
                                                         "5FE"),
                                     std::string("(&A)"), std::string("(&A)"), vsim::with_checksum("(?A")})
        a.handle(frame);

    // Saved after the frames, so that what they changed is in the file, and before the drain
    // below, which empties the buffer.
    const std::string saved = a.save_json();
    StationModel b;
    std::string err;
    ASSERT_TRUE(b.load_json(saved, err)) << err;
    EXPECT_EQ(b.save_json(), saved);
    EXPECT_EQ(observe(b), observe(a));
    EXPECT_EQ(b.clock_text(), a.clock_text());
    // The preset is the 000500 of the identified frame, which replaced the text given by the first
    // control line. The same frame gives idpreset its tag, the switches CS and the number 01.
    for (const char* key : {"field=AB", "idpreset=0123456789ABCDEF:CS:01", "preset=000500", "totals=long"})
        EXPECT_NE(run(b, "nozzle 3").find(key), std::string::npos) << key << " in " << run(b, "nozzle 3");
    // The setting frame names 1 and 2, which select nozzle 1 x 4 + 2 - 1 = 5.
    EXPECT_NE(run(b, "nozzle 5").find("ident=05FE"), std::string::npos);
    // The two (&A) frames above read sale 1 twice. A read leaves the sale at the head of the
    // buffer until (&I) takes it, and the count of reads is part of what the file keeps.
    EXPECT_NE(run(b, "sales").find("sale 1 long reads=2"), std::string::npos);

    // Both answer the controller's frames alike, the buffer drained to its end.
    std::vector<std::string> frames = {"(&S)",
                                       "(&V)",
                                       vsim::with_checksum("(?V"),
                                       vsim::with_checksum("(&T03L"),
                                       vsim::with_checksum("(&T03$"),
                                       vsim::with_checksum("(&T30L"),
                                       vsim::with_checksum("(?S"),
                                       vsim::with_checksum("(?LF999999"),
                                       vsim::with_checksum("(?LF000001"),
                                       vsim::with_checksum("(&LR9999"),
                                       vsim::with_checksum("(&LR0000"),
                                       vsim::with_checksum("(&LR0004"),
                                       vsim::with_checksum("(&LL00-5"),
                                       vsim::with_checksum("(&LL12345"),
                                       vsim::with_checksum("(?A"),
                                       vsim::with_checksum("(?I"),
                                       vsim::with_checksum("(?A")};
    // Five sales wait in the buffer and each round ends with an (&I) that takes one, so the sixth
    // round puts the same questions to an empty buffer. The different read frames come before the
    // (&I) so that they meet the same sale.
    for (int i = 0; i < 6; ++i)
        for (const char* read : {"(&A)", "(&A67)", "(&@66)", "(&A299)", "(&I)"}) frames.push_back(read);
    // Replies depend on the frames before them, so both stations get the same list in the same
    // order. "(silent)" stands for no reply, which makes silence on one side and a reply on the
    // other show up as a difference.
    for (const std::string& frame : frames)
        EXPECT_EQ(b.handle(frame).value_or("(silent)"), a.handle(frame).value_or("(silent)")) << frame;
    // The final (0) proves that the drain reached the end and that every buffered sale was
    // compared.
    EXPECT_EQ(a.handle("(&A)").value_or("-"), "(0)");
}

TEST(StationFile, MissingSaleFieldsTakeTheDefaultsOfTheSaleCommandWithoutMovingTotals) {
    StationModel m;
    std::string err;
    // The sales stand before the nozzles in the text, yet the first sale must get nozzle 2's
    // price, so the result may not depend on the order of the keys. Its amount is (1000 x 2500 +
    // 500) / 1000 = 2500, sent as 002500, and the plain number 1000 is padded to the six
    // characters 001000.
    ASSERT_TRUE(m.load_json(R"({
      "sales": [{"layout": "long", "nozzle": "02", "volume": 1000, "day": "01", "hour": "02", "minute": "03",
                 "month": "04"}, {"layout": "fid"}],
      "nozzles": [{"position": 2, "price": "2500", "volume": 70000}]
    })",
                            err))
        << err;
    // Nozzle 2's price, the amount 10.00 l x 2.500, its total as the file has it.
    EXPECT_EQ(m.handle("(&A)").value_or("-"),
              vsim::with_checksum(std::string("(") + "002500" + "001000" + "2500" + "3A" + "00B4" + "02" + "01" + "02" +
                                  "03" + "04" + "0001" + "0000070000" + "00"));
    // Still the file's 70000 and not 71000: a sale read from a file is taken as already counted in
    // the total, unlike one made with the sale command.
    EXPECT_EQ(m.volume_total(2), 70000u);
    ASSERT_EQ(m.sales().size(), 2u);
    EXPECT_EQ(m.sales()[1].id, 2);
    EXPECT_EQ(m.sales()[1].fields.tag, "A1B2C3D4E5F60002");
    // Sales without an id are numbered from 1 in file order, and the next sale made by command
    // goes on from there with 3.
    EXPECT_EQ(run(m, "sale short").substr(0, 7), "sale 3 ");
}

TEST(StationFile, RefusalsPointAtTheValueAndLeaveTheStationAsItWas) {
    // A wrong value is blamed at the value, an unknown or misplaced key at the key, and a missing
    // key at the opening brace of the object that lacks it. The events "1" and "0001" are
    // different keys to the JSON reader and clash only as event numbers, so that check belongs to
    // the station.
    struct Row {
        const char* text;  // the backtick marks the place the error names
        const char* what;
    } rows[] = {
        {"`[]", "a station file takes an object, not an array"},
        {"{\"format\": `\"veltranova-station 2\"}", "format must be"},
        {"{`\"nozzle\": []}", "unknown key \"nozzle\" in the station"},
        {"{\"nozzles\": [\n    {\"position\": `49}\n]}", "position takes 1 to 48, not 49"},
        {"{\"nozzles\": [{\"position\": 1},\n {\"position\": `1}]}", "nozzle position 1 is there twice"},
        {"{\"nozzles\": [{\"position\": 1, `\"prize\": \"5799\"}]}", "unknown key \"prize\" in a nozzle"},
        {"{\"nozzles\": [`{\"state\": \"A\"}]}", "a nozzle needs its \"position\""},
        {"{\"nozzles\": [{\"position\": 1, \"price\": `\"57A9\"}]}", "price takes up to 4 digits"},
        {"{\"nozzles\": [{\"position\": 1, \"state\": `\"a\"}]}", "state takes one letter A-Z"},
        {"{\"nozzles\": [{\"position\": 1, \"volume\": `1.5}]}", "volume takes a whole number"},
        {"{\"nozzles\": [{\"position\": 1, \"totals\": `\"big\"}]}", "totals takes"},
        {"{\"sales\": [\n  `{\"nozzle\": \"01\"}]}", "a sale needs its \"layout\""},
        {"{\"sales\": [{\"layout\": `\"long,fidd\"}]}", "layout takes short, long, fid, fid2 or paf"},
        {"{\"sales\": [{\"layout\": \"long\", \"volume\": `\"1234567\"}]}", "volume takes 6 characters"},
        {"{\"sales\": [{\"layout\": \"long\", \"seconds\": `70000}]}", "seconds takes 0 to 65535, not 70000"},
        {"{\"sales\": [{\"layout\": \"long\", \"tag\": `\"(123456789ABCDE)\"}]}", "a field cannot hold ( or )"},
        {"{\"sales\": [{\"layout\": \"long\", `\"colour\": \"red\"}]}", "unknown key \"colour\" in a sale"},
        {"{\"sales\": [{\"layout\": \"raw\", \"reply\": \"(X)\", `\"nozzle\": \"01\"}]}",
         "a raw sale has its reply only"},
        {"{\"sales\": [`{\"layout\": \"raw\"}]}", "a raw sale needs its \"reply\""},
        {"{\"sales\": [{\"id\": 5, \"layout\": \"long\"},\n  {\"id\": `3, \"layout\": \"long\"}]}", "sale ids go up"},
        {"{\"sales\": [{\"id\": 5, \"layout\": \"long\"}], \"next_sale\": `5}", "next_sale must come after"},
        {"{\"clock_offset\": 5, \"clock\": `\"01/01/2025 10:00\"}", "give clock or clock_offset, not both"},
        {"{\"clock\": `\"2025-01-01 10:00\"}", "clock takes \"DD/MM/YYYY HH:MM\""},
        {"{\"records\": [{\"position\": 1, \"layout\": `\"fid2\"}]}", "a record's layout is long, fid or raw"},
        {"{\"records\": [{\"position\": 1}, {\"position\": `1}]}", "record position 1 is there twice"},
        {"{\"events\": {\"1\": \"(A)\",\n  `\"0001\": \"(B)\"}}", "event 0001 is there twice"},
        {"{\"events\": {\"1\": `2}}", "an event takes a string, not a number"},
        {"{\"module\": {\"status\": `\"0123\"}}", "the module's status takes 32 characters"},
        {"{\"module\": {\"tags\": [{\"position\": 1, \"tag\": `\"0123\", \"data\": \"0000000000000000\"}]}}",
         "tag takes 16 characters"},
        {"{\"module\": {\"identifications\": [`{\"pairs\": \"0\"}]}}", "an identification needs its \"tag\""},
        {"{\"module\": {\"modes\": {\"05\": `\"AB\"}}}", "a mode is one letter"},
        {"{\n  \"nozzles\": [\n    {\"position\": 1 `\"state\": \"A\"}\n  ]\n}", "expected ',' or '}' after a member"},
    };
    for (const Row& row : rows) {
        const Marked m = marked(row.text);
        StationModel station;
        // Gives the station something to lose: a load that cleared the old sales, or added the
        // file's, before finding the fault would leave a count other than 1.
        run(station, "sale long nozzle=07");
        std::string err;
        EXPECT_FALSE(station.load_json(m.text, err)) << row.text;
        // The message starts with the place as "line:column: ". For position 49 the mark follows
        // four spaces and 13 characters on the second line, so the prefix is "2:18: ".
        const std::string where = std::to_string(m.line) + ":" + std::to_string(m.column) + ": ";
        // Comparing the start pins the place exactly, while the message itself is searched for as
        // a part, so its wording may go on after the expected text.
        EXPECT_EQ(err.substr(0, where.size()), where) << row.text << " -> " << err;
        EXPECT_NE(err.find(row.what), std::string::npos) << row.text << " -> " << err;
        EXPECT_EQ(station.sales().size(), 1u) << "a refused file changes nothing";
    }
}

TEST(StationFile, FilesAndTheControlCommands) {
    const std::string dir = testing::TempDir();
    // The process number keeps test runs that go on at the same time from writing to one another's
    // file.
    const std::string path = dir + "/vsim-station-" + std::to_string(getpid()) + ".json";
    StationModel m;
    run(m, "sale long nozzle=02");
    run(m, "nozzle 2 state=B");
    EXPECT_EQ(run(m, "save " + path), "ok\n");
    // Both changes move the station away from what was saved, so the sale and the state B seen
    // after the load can only have come from the file.
    run(m, "sales clear");
    run(m, "nozzle 2 state=L");
    // The answer counts one record although none was set by hand, because a sale is also stored as
    // a record under its number.
    EXPECT_EQ(run(m, "load " + path), "station " + path + " sales=1 records=1 events=0 tags=0\nok\n");
    EXPECT_EQ(m.state(2), 'B');
    EXPECT_EQ(m.sales().size(), 1u);

    // A refused file: the answer names the file, its line and column.
    { std::ofstream(path) << "{\n  \"nozzles\": [\n    {\"position\": 0}\n  ]\n}\n"; }
    // The stream above sits in its own braces so that it is closed, and its text written out,
    // before the load opens the file. The same pattern is used for the other files written by
    // hand.
    EXPECT_EQ(run(m, "load " + path), "err " + path + ":3:18: position takes 1 to 48, not 0\n");
    EXPECT_EQ(m.sales().size(), 1u);
    // The rest of these two messages is left open; only the refusal itself is pinned.
    EXPECT_EQ(run(m, "load " + dir + "/no-such-station.json").substr(0, 4), "err ");
    EXPECT_EQ(run(m, "save " + dir + "/no-such-folder/x.json").substr(0, 4), "err ");
    EXPECT_EQ(run(m, "load"), "err usage: load FILE\n");
    std::remove(path.c_str());
}

// --- the simulator with --station ------------------------------------------------

TEST(StationSim, StartsWithTheFileAndResetComesBackToIt) {
    simtest::SimProcess sim({"--tcp", "0", "--control", "0", "--station", example("demo.json")});
    // The ports are read from sim after this check, since the simulator was started with 0 for
    // both and has no fixed number to connect to.
    ASSERT_TRUE(sim.ready());
    simtest::Control ctl(sim.control_port);
    auto tcp = simtest::connect_tcp(sim.tcp_port);
    ASSERT_TRUE(tcp);
    // Takes the number from the "sales N" line of the status answer. Without such a line it gives
    // -1, which no expected count matches, so the test fails at the comparison.
    const auto sales_waiting = [&] {
        for (const std::string& l : ctl.cmd("status"))
            if (l.rfind("sales ", 0) == 0) return std::stoi(l.substr(6));
        return -1;
    };
    EXPECT_EQ(sales_waiting(), 12);
    tcp->write("(&S)");
    // The reply is "(S", one letter for each of the 48 nozzles and ")", 51 bytes in all. Its first
    // eight bytes therefore show the states of nozzles 1 to 6.
    EXPECT_EQ(tcp->read(51, 1000).substr(0, 8), "(SLAPBFE");
    // Sale 1 read and taken, the station changed; reset brings the file back.
    tcp->write("(&A)");
    // All 52 bytes of the long form are read so that none are left in front of the next reply. The
    // 13 compared are the bracket, the amount and the volume.
    EXPECT_EQ(tcp->read(52, 1000).substr(0, 13), "(014498002500");
    tcp->write("(&I)");
    // Turns the first status letter from L to B, so the LAPBFE read after the reset shows that
    // states come back as well as sales.
    ctl.cmd("nozzle 1 state=B");
    // The acknowledgement travels over a different connection from the status question, and no
    // reply to it is read. Seeing all three frames logged, (&S), (&A) and (&I), before counting
    // ensures that sale 1 has been taken.
    EXPECT_EQ(ctl.frames(3).size(), 3u);
    EXPECT_EQ(sales_waiting(), 11);
    ctl.cmd("reset");
    EXPECT_EQ(sales_waiting(), 12);
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(51, 1000).substr(0, 8), "(SLAPBFE");

    // load and save over the control channel; a refused file changes nothing.
    const std::string saved = testing::TempDir() + "/vsim-station-sim-" + std::to_string(getpid()) + ".json";
    EXPECT_EQ(ctl.cmd("load " + example("empty.json")).back(), "ok");
    // Loading replaces the waiting sales instead of adding to them, so the counts go from 12 to 0
    // here, and later from 12 to the 1 that was saved.
    EXPECT_EQ(sales_waiting(), 0);
    ctl.cmd("sale long nozzle=09");
    EXPECT_EQ(ctl.cmd("save " + saved).back(), "ok");
    EXPECT_EQ(ctl.cmd("load " + example("demo.json")).back(), "ok");
    EXPECT_EQ(sales_waiting(), 12);
    EXPECT_EQ(ctl.cmd("load " + saved).back(), "ok");
    EXPECT_EQ(sales_waiting(), 1);
    { std::ofstream(saved) << "{\"sales\": 5}"; }
    // The whole answer is this one line, with no "ok" after it. The value 5 is the eleventh
    // character of the text, hence 1:11.
    EXPECT_EQ(ctl.cmd("load " + saved),
              (std::vector<std::string>{"err " + saved + ":1:11: sales takes an array, not a number"}));
    EXPECT_EQ(sales_waiting(), 1);
    std::remove(saved.c_str());
}

TEST(StationSim, ARefusedStationStopsTheStart) {
    const std::string bad = testing::TempDir() + "/vsim-bad-station-" + std::to_string(getpid()) + ".json";
    const std::string err = bad + ".err";
    { std::ofstream(bad) << "{\n  \"nozzles\": [{\"position\": 1, \"state\": \"LL\"}]\n}\n"; }
    simtest::SimProcess sim({"--tcp", "0", "--station", bad}, err);
    EXPECT_FALSE(sim.ready());
    // The exit is awaited before the error file is read, so the message is complete by then. The
    // column 40 in it is the opening quote of "LL", on the second line of the station file.
    EXPECT_EQ(sim.wait_exit(2000), 1);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "veltranova-sim: " + bad + ":2:40: state takes one letter A-Z\n");
    std::remove(bad.c_str());
    std::remove(err.c_str());
}

// The forecourt demo fuels on its own: customers lift, most nozzles are
// released at once and sell; nozzle 3 waits for the station's authorisation.
TEST(StationSim, TheForecourtDemoFuelsOnItsOwnAndWaitsForAnAuthorisation) {
    simtest::SimProcess sim({"--tcp", "0", "--control", "0", "--station", example("forecourt.json")});
    ASSERT_TRUE(sim.ready());
    simtest::Control ctl(sim.control_port);
    auto tcp = simtest::connect_tcp(sim.tcp_port);
    ASSERT_TRUE(tcp);
    // Must come before the loops: their time limits are reckoned for fuellings running 200 times
    // as fast.
    ASSERT_EQ(ctl.cmd("speed 200").back(), "ok");
    // Sales of the nozzles released at once, in the buffer as fuellings end
    // (the loops are hang detectors: at 200 times they take well under a second).
    const auto sale_nozzles = [&] {
        // Lists the nozzle codes of the waiting sales, such as "01 04 ". In the long form the code
        // follows the bracket, amount, volume, price, code and seconds: 1 + 6 + 6 + 4 + 2 + 4 = 23
        // characters. The space after each code keeps a search from matching across two entries,
        // as "01" would in "1015".
        std::string nozzles;
        for (const std::string& l : ctl.cmd("sales"))
            if (l.rfind("sale ", 0) == 0) nozzles += l.substr(l.find('(') + 23, 2) + " ";
        return nozzles;
    };
    std::string status;
    bool waited = false;
    // Ends once both things have been seen: nozzle 3 waiting in state E, and a finished sale of
    // nozzle 1. They need not hold at the same moment, so waited stays true once set.
    for (int i = 0; i < 1000 && !(waited && sale_nozzles().find("01 ") != std::string::npos); ++i) {
        tcp->write("(&S)");
        status = tcp->read(51, 1000);
        // Nozzle n is at index n + 1, after "(S", so index 4 is nozzle 3 and index 6 below is
        // nozzle 5. The length is tested first because a read that timed out may have brought
        // fewer bytes.
        waited = waited || (status.size() == 51 && status[4] == 'E');
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waited) << status;
    EXPECT_EQ(status[6], 'B');  // nozzle 5 is blocked and never fuels
    EXPECT_NE(sale_nozzles().find("01 "), std::string::npos);
    EXPECT_EQ(sale_nozzles().find("03 "), std::string::npos);  // nobody authorised it
    // Authorises nozzle 3. The 17 is the checksum, the low byte of the sum of the characters after
    // the bracket: 26 + 4D + 30 + 33 + 41 = 117 in hex.
    tcp->write("(&M03A17)");
    EXPECT_EQ(tcp->read(5, 1000), "(M03)");
    // The sale appears only after the fuelling has ended, so the list is asked again every 10 ms,
    // up to 1000 times. The check after the loop tells success from running out of tries.
    for (int i = 0; i < 1000 && sale_nozzles().find("03 ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(sale_nozzles().find("03 "), std::string::npos);
}
