// The capture journal: lines and their check values, cut and damaged lines,
// the rules a restart reads from it, and its exports.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "journal.h"
#include "journal_export.h"

namespace {

using namespace vn::cli;

// Builds a line in memory only. The check value and the closing newline come from format_line, so
// a test can pick any kind and any fields, also ones that a capture run would not write.
Line make(const std::string& kind, std::vector<std::pair<std::string, std::string>> fields) {
    Line l;
    l.kind = kind;
    l.fields = std::move(fields);
    return l;
}

// The sequence number is used three times: as seq, as the controller's own number, and as the
// microseconds added to a fixed moment. Sale 2 is therefore stored at 1734950000000002, which the
// export tests expect as 2024-12-23T10:33:20.000002Z. The sale carries no acknowledgement; that
// comes from a separate line, see ack().
StoredSale sale(std::int64_t seq, const std::string& reply) {
    StoredSale s;
    s.seq = seq;
    s.time_us = 1734950000000000 + seq;
    s.link = "tcp:127.0.0.1:1771";
    s.layout = "std";
    s.nozzle = "02";
    s.volume = "20.00";
    s.price = "4.002";
    s.amount = "80.04";
    s.date = "23/12/2024";
    s.time = "05:53";
    s.duration = "00:03:00";
    s.number = seq;
    s.totalizer = "2020.02";
    s.status_zero = true;
    s.checksum_ok = true;
    s.continuity = "ok";
    s.reply = reply;
    return s;
}

// The time is fixed at 1 microsecond after the epoch, which is why the exports below show
// 1970-01-01T00:00:00.000001Z as the moment of acknowledgement.
std::string ack(std::int64_t seq, const std::string& how) {
    return format_line(make("ack", {{"seq", std::to_string(seq)}, {"t", "1"}, {"how", how}}));
}
// The sale's bytes as they stand in a journal file, check value and newline included. The tests
// build whole files by joining these texts, and imitate a crash by cutting them.
std::string stored(const StoredSale& s) { return format_line(sale_line(s)); }

// The check value is part of the file format: with another polynomial or start value, journals
// already written would fail line by line.
TEST(JournalLine, CheckValueIsTheIeeeCrc32) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("stop"), 0xb95616b6u);
    // The check covers the text before the space and the star: the digits here are those of
    // crc32("stop") above, in lowercase hex.
    EXPECT_EQ(format_line(make("stop", {})), "stop *b95616b6\n");
}

TEST(JournalLine, ValuesOfAnyBytesComeBackExactly) {
    // Each awkward value holds something the line format uses itself or could trip over: the space
    // between fields, the equals sign, the percent sign, a line break, a tail that looks like a
    // check value, bytes outside ASCII. "%41" must not come back as "A", so the percent sign has
    // to be escaped too. The value with a NUL needs its length given, since a C string would end
    // there.
    const std::vector<std::string> values = {
        "",
        "plain",
        "two words",
        "100%",
        "a=b",
        "x *0000abcd",
        "line\nbreak\r",
        std::string("nul\0in", 6),
        "\xFF\x80\x7F",
        "(01234500123429993A0E110105143014)",
        "%41",
    };
    for (const std::string& v : values) {
        // The second field has a space in its name, so names must be escaped as well as values. It
        // also shows that the field after an awkward value is still found.
        const std::string text = format_line(make("note", {{"v", v}, {"k y", "z"}}));
        ASSERT_EQ(text.back(), '\n');
        // The first newline must also be the last byte. A raw newline inside a value would split
        // the record in two, and neither half would pass its check.
        ASSERT_EQ(text.find('\n'), text.size() - 1) << "a value broke the line: " << v;
        // parse_line takes a line without its newline, so the last byte is dropped first.
        const std::optional<Line> back = parse_line(text.substr(0, text.size() - 1));
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->kind, "note");
        // The default text tells a field that is there but empty from one that was lost; without
        // it the empty value would pass in both cases.
        EXPECT_EQ(back->value("v", "<missing>"), v);
        EXPECT_EQ(back->value("k y"), "z");
    }
}

// Any change to a line, its check value included, makes it unreadable.
TEST(JournalLine, AChangedByteOrACutLineIsRejected) {
    const std::string good = stored(sale(7, "(00800400200040023A00B4022306361200020000202002005F)"));
    const std::string text = good.substr(0, good.size() - 1);
    ASSERT_TRUE(parse_line(text));
    // One flipped bit per byte, over the kind, the fields, the separator and the check value. A
    // CRC-32 detects every single-bit change in the text it covers, so this holds for any sale,
    // not just this one.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string bad = text;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_FALSE(parse_line(bad)) << "byte " << i << " changed";
    }
    // Starts at length 0, so the empty text is no line either, and runs up to the line that lacks
    // only the last digit of its check value.
    for (std::size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(parse_line(text.substr(0, n))) << "cut at " << n;
    // The last eight characters are the check value. Only one spelling is accepted, so changing
    // the case of a letter counts as a change to the line.
    std::string upper = text;
    for (std::size_t i = upper.size() - 8; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    ASSERT_NE(upper, text) << "pick a line whose check value has a letter";
    EXPECT_FALSE(parse_line(upper)) << "the check value is lowercase";
    // One digit too many after a correct check value is refused too; the line has to end where the
    // check value ends.
    EXPECT_FALSE(parse_line(text + "0"));
}

TEST(JournalFile, ACutLastLineIsLeftOutAndTheNextLineStartsAfterIt) {
    const std::string a = stored(sale(1, "(A)")), b = stored(sale(2, "(B)"));
    const std::string cut = b.substr(0, b.size() / 2);  // the crash came while the line was being written

    ParsedJournal p = parse_journal(a + cut);
    // An unfinished last line is reported through cut_tail and not counted in damaged: it is the
    // normal trace of a crash, while damaged counts lines that were closed by a newline and still
    // fail.
    EXPECT_TRUE(p.cut_tail);
    EXPECT_EQ(p.damaged, 0u);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0].value("reply"), "(A)");

    // The next run writes the separator first: the fragment becomes a line
    // of its own that fails its check, and the new line is whole.
    const std::string before = a + cut;
    // A newline is needed only when the file has bytes and the last one is not a newline. A file
    // that ends properly, or is empty, gets nothing, so no blank lines build up from run to run.
    ASSERT_EQ(separator_before_append(before), "\n");
    EXPECT_EQ(separator_before_append(a), "");
    EXPECT_EQ(separator_before_append(""), "");
    const std::string after = before + std::string(separator_before_append(before)) + b;
    p = parse_journal(after);
    // Once the separator is written the same fragment is no longer the tail, so it moves from
    // cut_tail to damaged. It stays in the file, as nothing is rewritten.
    EXPECT_FALSE(p.cut_tail);
    EXPECT_EQ(p.damaged, 1u);
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[1].value("reply"), "(B)");

    // Without the separator the new line would be glued to the fragment and
    // lost with it.
    p = parse_journal(before + b);
    // The fragment and the whole of sale 2 now form one line with one failing check, so only sale
    // 1 is left.
    EXPECT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.damaged, 1u);
}

// A line whose check value holds is a record, newline or not: the next
// run writes the newline first, and the line stays what it was.
TEST(JournalFile, AWholeLastLineWithoutItsNewlineIsARecord) {
    const std::string a = stored(sale(1, "(A)")), b = stored(sale(2, "(B)"));
    // Everything of sale 2 but its newline, as when the very last byte did not reach the disk.
    const std::string before = a + b.substr(0, b.size() - 1);
    ParsedJournal p = parse_journal(before);
    // The two flags exclude each other here: the check value decides whether the tail is a cut
    // line or a whole record that merely lacks its newline.
    EXPECT_FALSE(p.cut_tail);
    EXPECT_TRUE(p.newline_missing);
    EXPECT_TRUE(p.damage.empty());
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[1].value("reply"), "(B)");
    // The separator is still needed although nothing was lost. Sale 3 written straight after the
    // check value of sale 2 would spoil both records.
    ASSERT_EQ(separator_before_append(before), "\n");
    p = parse_journal(before + "\n" + stored(sale(3, "(C)")));
    EXPECT_EQ(p.lines.size(), 3u);
    EXPECT_FALSE(p.newline_missing);
    EXPECT_EQ(p.damaged, 0u);
}

// The reader's report names every line it left out by its line number
// and the offset of its first byte.
TEST(JournalFile, TheReportNamesEachLeftOutLineByNumberAndOffset) {
    const std::string a = stored(sale(1, "(A)")), b = stored(sale(2, "(B)"));
    // The copy keeps its newline, so the damage does not shift the lines after it. The file built
    // from it has six lines: 1 whole, 2 damaged, 3 empty, 4 whole, 5 damaged, 6 the first 20 bytes
    // of a sale.
    std::string bad = b;
    bad[12] ^= 0x01;
    const std::string bytes = a + bad + "\n" + a + bad + b.substr(0, 20);
    const ParsedJournal p = parse_journal(bytes);
    ASSERT_EQ(p.damage.size(), 3u);
    EXPECT_EQ(p.damage[0].line, 2u);
    EXPECT_EQ(p.damage[0].offset, a.size());
    EXPECT_FALSE(p.damage[0].cut);
    EXPECT_EQ(p.damage[1].line, 5u);  // the empty line 3 is no damage
    EXPECT_EQ(p.damage[1].offset, 2 * a.size() + bad.size() + 1);
    EXPECT_EQ(p.damage[2].line, 6u);
    EXPECT_EQ(p.damage[2].offset, 2 * a.size() + 2 * bad.size() + 1);
    EXPECT_EQ(p.damage[2].length, 20u);
    EXPECT_TRUE(p.damage[2].cut);
    // Counts lines as an editor would number them, with the empty line and the cut tail included,
    // so it is larger than lines and damage taken together: 2 whole, 3 left out, 1 empty.
    EXPECT_EQ(p.line_count, 6u);
    EXPECT_EQ(damage_report(p), "2 damaged lines (line 2 at byte " + std::to_string(a.size()) + ", line 5 at byte " +
                                    std::to_string(p.damage[1].offset) + ") and a cut last line (line 6 at byte " +
                                    std::to_string(p.damage[2].offset) + ") left out");
    // An empty report means that nothing was left out; open_journal's callers can show the text as
    // it is. With only a cut tail the part about damaged lines is dropped instead of reading "0
    // damaged lines".
    EXPECT_EQ(damage_report(parse_journal(a)), "");
    EXPECT_EQ(damage_report(parse_journal(a + "sal")),
              "a cut last line (line 2 at byte " + std::to_string(a.size()) + ") left out");
}

// What a capture may append to: a journal, also one whose first line a
// power loss cut or left as zeros; never a file that is something else.
TEST(JournalFile, AJournalIsToldFromOtherFilesAlsoWhenItsFirstLineIsTorn) {
    const std::string start = format_line(make("start", {{"format", "2"}, {"t", "17"}}));
    const std::string old_start = format_line(make("start", {{"t", "17"}}));
    const std::string a = stored(sale(1, "(A)"));
    struct Case {
        const char* what;
        std::string bytes;
        bool journal;
    };
    // The first line decides, and it may be torn but not foreign. The word "start" alone is not
    // enough: "start of the notes" is prose, while "start t=1" followed by a run's lines is a
    // start line cut short and mended later. A wrong yes would append records to somebody's file;
    // a wrong no would keep a station from starting after a power loss. A sound start line after
    // an empty first line does not make up for it.
    const Case cases[] = {
        {"empty", "", true},
        {"a start line", start + a, true},
        {"a format 1 start line", old_start + a, true},
        {"a first line whose check value fails", "start t=18 *00000000\n" + a, true},
        {"zeros: the first sector never reached the disk", std::string(512, '\0'), true},
        {"zeros, then the rest of a line", std::string(512, '\0') + a.substr(7), true},
        {"fewer than five bytes of the start line", "sta", true},
        {"the start line cut short, the rest of its sector zeros", "star" + std::string(508, '\0'), true},
        {"the start line cut short", start.substr(0, 20), true},
        {"a format 1 start line cut short, then a run's lines", "start t=1\n" + start + a, true},
        {"prose", "# veltranova\n\nSome text.\n", false},
        {"one line of prose without a newline", "no newline here", false},
        {"prose that begins with the word start", "start of the notes\nsecond line\n", false},
        {"a CSV export", "seq,stored_at,link\r\n1,2024,tcp\r\n", false},
        {"an empty first line", "\n" + start, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_journal(c.bytes), c.journal) << c.what;
}

TEST(JournalFile, ADamagedLineInTheMiddleCostsOnlyItself) {
    std::string c = stored(sale(2, "(B)"));
    // Byte 10 is the space after "sale seq=2", so the number runs into the next field and the
    // check fails. The newline is untouched.
    c[10] = '#';
    // The extra newlines after the damaged line make two empty lines, which are skipped without
    // being counted as damage.
    const ParsedJournal p = parse_journal(stored(sale(1, "(A)")) + c + "\n\n" + stored(sale(3, "(C)")));
    EXPECT_EQ(p.damaged, 1u);
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[0].value("reply"), "(A)");
    EXPECT_EQ(p.lines[1].value("reply"), "(C)");
}

TEST(JournalSale, AStoredSaleReadsBackFieldForField) {
    // Both flags are turned to false, the opposite of what sale() sets, and the detail holds
    // spaces, commas and an apostrophe. A field that was not written or not read back would show.
    StoredSale s = sale(12, "(00800400200040023A00B4022306361200020000202002005F)");
    s.checksum_ok = false;
    s.status_zero = false;
    s.continuity = "gap";
    s.continuity_detail = "nozzle 02 totalizer 2030.02 - volume 10.00 = 2020.02, previous sale's 2010.00: 10.02 l";
    const std::string text = stored(s);
    const StoredSale back = sale_from_line(*parse_line(text.substr(0, text.size() - 1)));
    EXPECT_EQ(back.seq, 12);
    EXPECT_EQ(back.time_us, s.time_us);
    EXPECT_EQ(back.link, s.link);
    EXPECT_EQ(back.nozzle, "02");
    EXPECT_EQ(back.volume, "20.00");
    EXPECT_EQ(back.price, "4.002");
    EXPECT_EQ(back.amount, "80.04");
    EXPECT_EQ(back.date, "23/12/2024");
    EXPECT_EQ(back.time, "05:53");
    EXPECT_EQ(back.duration, "00:03:00");
    EXPECT_EQ(back.number, 12);
    EXPECT_EQ(back.totalizer, "2020.02");
    EXPECT_FALSE(back.checksum_ok);
    EXPECT_FALSE(back.status_zero);
    EXPECT_EQ(back.continuity, "gap");
    EXPECT_EQ(back.continuity_detail, s.continuity_detail);
    EXPECT_EQ(back.reply, s.reply);
}

// What a restart takes from the journal: the sale that may be presented
// again, the next sequence number, and every sale's acknowledgement. A
// sequence number is never given twice, whatever the file's state: readers
// use it as their cursor.
std::string damaged(std::string line) {
    // The newline stays in place. On the short stop line used below, "stop t=5" with its check
    // value, 19 bytes in all, the index is 12 and falls in the check value, which fails the line
    // just as well.
    line[line.size() / 2 + 3] ^= 0x01;  // a byte of the value, past the seq field
    return line;
}

// Replay keeps two promises. A sale with no acknowledgement that counts stays pending, so that the
// next run can recognise it. The next number lies above every number that may have been used, so a
// gap is accepted where a repeat is not.
TEST(JournalReplay, TheLastSaleWithoutAnAcknowledgementIsPending) {
    const std::string s1 = stored(sale(1, "(A)")), s2 = stored(sale(2, "(B)"));
    std::string damaged_ack = ack(2, "sent");
    damaged_ack[3] = '?';
    struct Case {
        const char* what;
        std::string journal;
        std::int64_t pending;  // 0: none
        std::int64_t next_seq;
    };
    // A damaged or cut sale line costs one number even when its digits cannot be trusted: after
    // sales up to 11, "sale seq=1" is what is left of 12, so the next is 13, not 12. Other damaged
    // kinds cost none. An "unsure" line takes back the acknowledgement before it, and a later
    // "again" settles it. An acknowledgement for sale 9, which the journal lacks, leaves sale 1
    // pending but moves the next number to 10. Numbers beyond 64 bits are not taken over; the line
    // counts as one used number.
    const Case cases[] = {
        {"empty journal", "", 0, 1},
        {"stored and acknowledged", s1 + ack(1, "sent"), 0, 2},
        {"stored, killed before the acknowledgement", s1 + ack(1, "sent") + s2, 2, 3},
        {"the acknowledgement line was cut", s1 + ack(1, "sent") + s2 + ack(2, "sent").substr(0, 9), 2, 3},
        {"the acknowledgement line is damaged", s1 + ack(1, "sent") + s2 + damaged_ack, 2, 3},
        {"acknowledged, then the link dropped before it was confirmed",
         s1 + ack(1, "sent") + s2 + ack(2, "sent") + format_line(make("unsure", {{"seq", "2"}})), 2, 3},
        {"unsure, then presented again and acknowledged",
         s1 + ack(1, "sent") + format_line(make("unsure", {{"seq", "1"}})) + ack(1, "again"), 0, 2},
        {"the sale line itself was cut: never stored, never acknowledged; its number is not given again",
         s1 + ack(1, "sent") + s2.substr(0, 30), 0, 3},
        {"the sale line was cut before its number", s1 + ack(1, "sent") + s2.substr(0, 7), 0, 3},
        {"the last sale line is damaged", s1 + ack(1, "sent") + damaged(s2), 0, 3},
        {"a damaged sale line whose number cannot be read", s1 + ack(1, "sent") + "s?le se?=? t=1 *00000000\n", 0, 3},
        {"a damaged stop line takes no number", s1 + ack(1, "sent") + damaged(format_line(make("stop", {{"t", "5"}}))),
         0, 2},
        {"an acknowledgement of a sale not in the journal: its number was used", s1 + ack(9, "sent"), 1, 10},
        {"presumed: another sale came", s1 + ack(1, "presumed") + s2 + ack(2, "sent"), 0, 3},
        // Power loss: what reached the disk of the line being written.
        {"the last sale line is whole but its newline was lost: a record, pending",
         s1 + ack(1, "sent") + s2.substr(0, s2.size() - 1), 2, 3},
        {"the last acknowledgement is whole but its newline was lost: it counts",
         s1 + ack(1, "sent") + s2 + ack(2, "sent").substr(0, ack(2, "sent").size() - 1), 0, 3},
        {"a sale line cut inside its own number (\"sale seq=1\" of 12): 12 is not given again",
         stored(sale(11, "(K)")) + ack(11, "sent") + stored(sale(12, "(L)")).substr(0, 10), 0, 13},
        {"a sale line whose number runs into zeros", s1 + ack(1, "sent") + "sale seq=2" + std::string(40, '\0'), 0, 3},
        {"a cut acknowledgement takes no number, even cut inside its digits",
         stored(sale(11, "(K)")) + ack(11, "sent").substr(0, 9), 11, 12},
        {"a damaged line with a number too large for 64 bits",
         s1 + ack(1, "sent") + "sale seq=9999999999999999999 t=1 *00000000\n", 0, 3},
        {"a line whose check holds but whose number is out of range",
         s1 + ack(1, "sent") + format_line(make("sale", {{"seq", "9999999999999999999"}, {"reply", "(X)"}})), 0, 3},
    };
    for (const Case& c : cases) {
        const JournalState st = replay(parse_journal(c.journal));
        // Zero can stand for "none" because numbers start at 1, as the empty journal shows.
        EXPECT_EQ(st.pending ? st.pending->seq : 0, c.pending) << c.what;
        EXPECT_EQ(st.next_seq, c.next_seq) << c.what;
    }
    // "presumed" settles a sale as "sent" does, so nothing is pending, but the word is kept so
    // that an export can still tell the two apart.
    const JournalState st = replay(parse_journal(s1 + ack(1, "presumed") + s2 + ack(2, "sent")));
    ASSERT_EQ(st.sales.size(), 2u);
    EXPECT_EQ(st.sales[0].ack, "presumed");
    EXPECT_EQ(st.sales[1].ack, "sent");
    EXPECT_EQ(st.pending, std::nullopt);
}

TEST(JournalExport, CsvHasOneRowPerSaleWithItsVerdicts) {
    // The comma and the quotes in the reply force quoting: the field is wrapped in quotes and each
    // quote inside is doubled.
    StoredSale a = sale(1, "(A,\"quoted\")");
    a.time_us = 1734933181123456;  // 2024-12-23T05:53:01.123456Z
    StoredSale b = sale(2, "(B)");
    b.checksum_ok = false;
    b.continuity = "gap";
    b.continuity_detail = "10.00 l that no sale accounts for";
    b.totalizer.clear();
    b.again_of = 1;  // presented again after its acknowledgement
    // The sales pass through journal text and replay instead of being put into a state by hand, so
    // the export is tested on what a restart would have. Sale 2 gets no acknowledgement line and
    // must show "no" with an empty time.
    const JournalState st = replay(parse_journal(stored(a) + ack(1, "sent") + stored(b)));
    const std::string csv = export_sales(st, ExportFormat::csv);
    const std::string header =
        "seq,stored_at,link,layout,nozzle,volume,price,amount,date,time,duration,number,totalizer,status,checksum,"
        "continuity,continuity_detail,acknowledged,acknowledged_at,again_of,reply,state,locked_by,lock_expires,cleared_"
        "by,"
        "payment,cleared_at,authorization,register\r\n";
    // Header and rows are compared apart, so a failure shows which of them changed. Each row has
    // to fill every column: the seven commas after "payable" stand for the seven empty columns
    // from locked_by to register.
    EXPECT_EQ(csv.substr(0, header.size()), header);
    EXPECT_EQ(csv.substr(header.size()),
              "1,2024-12-23T05:53:01.123456Z,tcp:127.0.0.1:1771,std,02,20.00,4.002,80.04,23/12/2024,05:53,00:03:00,1,"
              "2020.02,00,ok,ok,,sent,1970-01-01T00:00:00.000001Z,,\"(A,\"\"quoted\"\")\",payable,,,,,,,\r\n"
              "2,2024-12-23T10:33:20.000002Z,tcp:127.0.0.1:1771,std,02,20.00,4.002,80.04,23/12/2024,05:53,00:03:00,2,,"
              "00,wrong,gap,10.00 l that no sale accounts for,no,,1,(B),payable,,,,,,,\r\n");
}

TEST(JournalExport, JsonLinesKeepNumbersAsNumbersAndTextAsText) {
    // A control character, a quote and a backslash, the three kinds of character that JSON text
    // must escape.
    StoredSale a = sale(1, std::string("(\x01\"\\)"));
    a.time_us = 0;
    StoredSale b = sale(2, "(B)");
    b.totalizer.clear();  // the short form: no totalizer
    const JournalState st = replay(parse_journal(stored(a) + ack(1, "again") + stored(b)));
    const std::string json = export_sales(st, ExportFormat::json);
    // Amounts are written as numbers with the digits of the journal, 20.00 and not 20. Many JSON
    // readers drop such zeros, so "text" repeats them as strings. A missing totalizer is null as a
    // number but "" under "text", and a sale not acknowledged has "" and not null as its time.
    EXPECT_EQ(json,
              "{\"seq\":1,\"stored_at\":\"1970-01-01T00:00:00.000000Z\",\"link\":\"tcp:127.0.0.1:1771\","
              "\"layout\":\"std\",\"nozzle\":\"02\",\"volume\":20.00,\"price\":4.002,\"amount\":80.04,"
              "\"date\":\"23/12/2024\",\"time\":\"05:53\",\"duration\":\"00:03:00\",\"number\":1,"
              "\"totalizer\":2020.02,\"status\":\"00\",\"checksum\":\"ok\",\"continuity\":\"ok\","
              "\"continuity_detail\":\"\",\"acknowledged\":\"again\","
              "\"acknowledged_at\":\"1970-01-01T00:00:00.000001Z\",\"again_of\":null,\"reply\":\"(\\u0001\\\"\\\\)\","
              "\"state\":\"payable\",\"locked_by\":null,\"lock_expires\":null,\"cleared_by\":null,"
              "\"payment\":null,\"cleared_at\":null,\"authorization\":null,\"register\":null,"
              "\"text\":{\"volume\":\"20.00\",\"price\":\"4.002\",\"amount\":\"80.04\",\"totalizer\":\"2020.02\"}}\n"
              "{\"seq\":2,\"stored_at\":\"2024-12-23T10:33:20.000002Z\",\"link\":\"tcp:127.0.0.1:1771\","
              "\"layout\":\"std\",\"nozzle\":\"02\",\"volume\":20.00,\"price\":4.002,\"amount\":80.04,"
              "\"date\":\"23/12/2024\",\"time\":\"05:53\",\"duration\":\"00:03:00\",\"number\":2,"
              "\"totalizer\":null,\"status\":\"00\",\"checksum\":\"ok\",\"continuity\":\"ok\","
              "\"continuity_detail\":\"\",\"acknowledged\":\"no\",\"acknowledged_at\":\"\",\"again_of\":null,\"reply\":"
              "\"(B)\",\"state\":\"payable\",\"locked_by\":null,\"lock_expires\":null,\"cleared_by\":null,"
              "\"payment\":null,\"cleared_at\":null,\"authorization\":null,\"register\":null,"
              "\"text\":{\"volume\":\"20.00\",\"price\":\"4.002\",\"amount\":\"80."
              "04\",\"totalizer\":\"\"}}\n");
}

// The table for people: columns aligned, numbers to the right, the
// continuity details of flagged sales under it.
TEST(JournalExport, TableLinesUpItsColumnsAndExplainsTheFlags) {
    StoredSale a = sale(1, "(A)");
    // A two-digit number and a longer amount than sale 1's make the widths differ, so the padding
    // on the left of both columns shows.
    StoredSale b = sale(10, "(B)");
    b.amount = "1234.56";
    b.checksum_ok = false;
    b.continuity = "gap";
    b.continuity_detail = "12.50 l that no sale accounts for";
    const JournalState st = replay(parse_journal(stored(a) + ack(1, "sent") + stored(b)));
    // Only the flagged sale gets a line under the table. The wrong checksum stands out by its
    // capitals, where the CSV writes "wrong", and has no line of its own.
    EXPECT_EQ(export_sales(st, ExportFormat::table),
              "seq  link                nozzle  volume  price    total  date and time     checksum  continuity  "
              "acknowledged\n"
              "  1  tcp:127.0.0.1:1771  02       20.00  4.002    80.04  23/12/2024 05:53  ok        ok          sent\n"
              " 10  tcp:127.0.0.1:1771  02       20.00  4.002  1234.56  23/12/2024 05:53  WRONG     gap         no\n"
              "sale 10: gap: 12.50 l that no sale accounts for\n");
}

TEST(JournalExport, UtcTextOfKnownMoments) {
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00.000000Z");
    // 2000 is divisible by 400 and so has a 29 February, unlike most century years.
    EXPECT_EQ(utc_text(951782400000000), "2000-02-29T00:00:00.000000Z");
    EXPECT_EQ(utc_text(1735689599999999), "2024-12-31T23:59:59.999999Z");
    // Times before 1970 must round down: plain integer division would give second 0 and minus one
    // microsecond, not the last microsecond of the day before.
    EXPECT_EQ(utc_text(-1), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
