// The sale exports on scripted links: for every read, the frame it sends,
// its time-out and trace name, which replies it takes, and above all
// whether the acknowledgement followed, and whether before or after the
// caller's record was written. A sale acknowledged without being handed
// over is lost; one handed over twice is counted twice.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "boundary/abast_vb.h"
#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "core/library.h"
#include "fakes.h"
#include "library_fixture.h"
#include "sale_replies.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;

namespace {

// The field's first byte is its length, so at most N - 1 characters can follow. Taking the array
// by reference keeps its size known.
template <std::size_t N>
std::string text(const unsigned char (&field)[N]) {
    return read_counted(field, N - 1);
}
// For plain buffers whose size is not known here: it believes the length byte, so the buffer must
// hold that many bytes after it.
std::string counted(const unsigned char* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }

const std::string kShort = short_reply(Sale{});
const std::string kLong = long_reply(Sale{});
// Length 34 gives the short form and any other value the long one of 52. Amount and volume are
// both zero, while the nozzle and the other fields keep their usual digits.
std::string zero_sale(std::size_t length) {
    Sale z;
    z.amount = z.volume = "000000";
    return length == 34 ? short_reply(z) : long_reply(z);
}
// The character before the closing bracket is the last checksum digit. Swapping it for 0, or for 1
// if it was 0, always changes it and leaves the length and the other fields alone.
std::string with_bad_checksum(std::string r) {
    r[r.size() - 2] = r[r.size() - 2] == '0' ? '1' : '0';
    return r;
}

class SaleExports : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        clock.wall = {2024, 6, 20, 8, 15, 2, 347};
    }
    std::string trace() { return files.files["trace2006-08.log"]; }
};

// ---- standard reads ----

TEST_F(SaleExports, StandardReadsAcknowledgeOnlyWhatTheirFlavourSays) {
    const struct {
        const char* what;
        std::string reply;  // empty: the controller stays silent
        bool fix;           // LeAbFix instead of LeAbastecimento
        bool tcp;
        // Valid and acknowledged are separate results. A zero sale is acknowledged but not
        // reported, even by the Fix read and even at 41 characters, so it is known by its zeros
        // and not by its length. A long sale read by Fix is reported but not acknowledged.
        bool valid;
        bool acknowledged;
    } cases[] = {
        {"no sale", "(0)", false, false, false, false},
        {"no sale, Fix", "(0)", true, false, false, false},
        {"short sale", kShort, false, false, true, true},
        {"long sale", kLong, false, false, true, true},
        {"long sale, Fix: left presented", kLong, true, false, true, false},
        {"zero sale: taken out, not reported", zero_sale(34), false, false, false, true},
        {"zero sale, Fix: taken out as well", zero_sale(52), true, false, false, true},
        {"zero sale of another length", zero_sale(52).substr(0, 40) + ")", false, false, false, true},
        {"bad checksum: acknowledged and reported", with_bad_checksum(kLong), false, false, true, true},
        {"76 characters: cut to 75, refused", "(" + std::string(74, '1') + ")", false, false, false, false},
        {"another layout (identified)", fid_reply(Sale{}), false, false, false, false},
        {"silent serial", "", false, false, false, false},
        {"silent TCP: SEM RESPOSTA", "", false, true, false, false},
        {"silent TCP, Fix", "", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both links are closed first, so that just the one this case names is open.
        FechaSocket();
        FechaSerial();
        c.tcp ? open_tcp() : open_serial();
        Wire& w = c.tcp ? *peer : *com;
        w.written.clear();
        // Bytes left over from the case before would otherwise be read as part of this one's
        // reply.
        w.arrivals.clear();
        w.reply_next(30, c.reply);
        SaleRecord rec;
        // The fill makes sure that a Valid of 0 was written by the call and was not there by
        // chance.
        std::memset(&rec, 0xEE, sizeof rec);
        (c.fix ? LeAbFix : LeAbastecimento)(&rec);
        std::vector<std::string> frames{"(&A)"};
        if (c.acknowledged) frames.emplace_back("(&I)");
        EXPECT_EQ(w.written, frames);
        EXPECT_EQ(rec.Valid, c.valid ? 1 : 0);
        if (!c.valid) {
            // A refused read still writes the whole empty form, reply text included, so the caller
            // does not see the fill or an older sale. The zero sale ends here too, although it was
            // acknowledged.
            EXPECT_EQ(text(rec.ReplyText), "(0000000000000000000000000000000000)");
        }
    }
}

TEST_F(SaleExports, ABadChecksumIsReportedNotHidden) {
    open_serial();
    com->reply_next(20, with_bad_checksum(kShort));
    SaleRecord rec;
    LeAbastecimento(&rec);
    EXPECT_EQ(rec.Valid, 1);
    EXPECT_EQ(rec.ChecksumOk, 0);
    // The reply's amount 012345 stands for 123.45, and the record holds it in ten-thousandths:
    // 12345 * 100 = 1234500. It is decoded in spite of the bad checksum.
    EXPECT_EQ(rec.Amount, 1234500);
    com->reply_next(20, kShort);
    LeAbastecimento(&rec);
    EXPECT_EQ(rec.ChecksumOk, 1);
}

TEST_F(SaleExports, FixReadsReturnTheSameSaleUntilAcknowledged) {
    open_tcp();
    Sale second;
    second.amount = "054321";
    peer->reply_next(10, kLong);
    peer->reply_next(10, kLong);
    // Each frame written takes the next scripted reply, the acknowledgement included. Without this
    // empty entry Incrementa would use up the second sale and the last read would find nothing.
    peer->reply_next(0, "");  // Incrementa: no answer
    peer->reply_next(10, long_reply(second));
    SaleRecord a, b, c;
    LeAbFix(&a);
    LeAbFix(&b);
    Incrementa();
    LeAbFix(&c);
    EXPECT_EQ(peer->written, (std::vector<std::string>{"(&A)", "(&A)", "(&I)", "(&A)"}));
    // Two reads of one sale must agree in every byte, so a caller can recognise the repeat by
    // comparing records.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(c.Amount, 5432100);
}

TEST_F(SaleExports, NothingIsReadOrAcknowledgedWithoutTheCallersStorage) {
    open_serial();
    LeAbastecimento(nullptr);
    LeAbFix(nullptr);
    VBLeAbastecimento(nullptr);
    LeStringX(nullptr);
    LeStructSt(nullptr);
    LeAbastecimentoFid(nullptr);
    LeAbastecimentoPAF1(nullptr);
    CobLeStructSt(nullptr);
    CobLeStructIDSt(nullptr);
    LeStReduzida(nullptr);
    VB_ReadSale(nullptr);
    LePart(nullptr, 'L');
    // Not even the read command goes out. A sale fetched with nowhere to put it could not be
    // handed over, and an acknowledgement would then lose it.
    EXPECT_TRUE(com->written.empty());
}

// Every read: its frame, trace name and time-out (silent serial: the two
// 100 ms drains, then the reception's own time-out).
TEST_F(SaleExports, FramesTraceNamesAndTimeOuts) {
    SaleRecord sale;
    FidSaleRecord fid;
    Fid2SaleRecord fid2;
    PafSaleRecord paf;
    // Starts with null texts because VBLeAbastecimento replaces the library texts it finds in the
    // record, so stray pointers must not be there. The same care is taken with var below.
    AbastVB vb{};
    StSaleRecord st;
    StFidSaleRecord stfid;
    StPafSaleRecord stpaf;
    unsigned char buf[256];
    LibString var = nullptr;
    const struct {
        const char* frame;
        // Several exports share a name in the trace: VBLeAbastecimento and LeStringX log as
        // LeAbastecimento, and CobLeStructIDSt logs as CobLeStructSt. The name does not settle the
        // time-out either, since VB_ReadSale2Id waits 5000 while the other reads under its name
        // wait 1000.
        const char* trace_name;
        std::uint32_t timeout;
        std::function<void()> call;
    } cases[] = {
        {"(&A)", "LeAbastecimento", 2000, [&] { LeAbastecimento(&sale); }},
        {"(&A)", "LeAbFix", 1000, [&] { LeAbFix(&sale); }},
        {"(&A)", "LeAbastecimento", 2000, [&] { VBLeAbastecimento(&vb); }},
        {"(&A)", "LeAbastecimento", 2000, [&] { LeStringX(buf); }},
        {"(&A)", "LeStructSt", 1000, [&] { LeStructSt(&st); }},
        {"(&A)", "LeStringAb", 1000, [&] { LeStringAb(buf, 0, 0); }},
        {"(&A)", "LeStringAbVB", 1000, [&] { LeStringAbVB(buf); }},
        {"(&A67)", "LeAbastecimentoFid", 1500, [&] { LeAbastecimentoFid(&fid); }},
        {"(&A67)", "LeAbastecimentoFid", 1500, [&] { LeAbFidFix(&fid); }},
        {"(&@66)", "LeAbastecimentoFid2", 1500, [&] { LeAbastecimentoFid2(&fid2); }},
        {"(&@66)", "LeAbastecimentoFid2", 1500, [&] { LeAbFid2Fix(&fid2); }},
        {"(&A299)", "LeAbastecimentoPAF1", 3000, [&] { LeAbastecimentoPAF1(&paf); }},
        {"(&A299)", "LeAbastecimentoPAF1", 3000, [&] { LeAbastecimentoPAF1Fix(&paf); }},
        {"(&A)", "CobLeStructSt", 1000, [&] { CobLeStructSt(&st); }},
        {"(&A67)", "CobLeStructSt", 2000, [&] { CobLeStructIDSt(&stfid); }},
        {"(&A299)", "CobLeStructStPAF", 1000, [&] { CobLeStructStPAF(&stpaf); }},
        {"(&A)", "VB_ReadAbastecimento", 1000, [&] { VB_ReadSale(&var); }},
        {"(&A67)", "VB_ReadAbastecimento", 1000, [&] { VB_ReadSaleId(&var); }},
        {"(&@66)", "VB_ReadAbastecimento", 5000, [&] { VB_ReadSale2Id(&var); }},
        {"(&A)", "VB_ReadAbastecimento", 1000, [&] { PB_ReadSale(); }},
        {"(&A67)", "VB_ReadAbastecimento", 1000, [&] { PB_ReadSaleId(); }},
        {"(&@66)", "VB_ReadAbastecimento", 1000, [&] { PB_ReadSale2Id(); }},
        {"(&A)", "GetAbastecimento", 1000, [&] { GetAbastecimento(buf); }},
        {"(&A67)", "GetAbastecimentoIdent", 1000, [&] { GetAbastecimentoIdent(buf); }},
        {"(&@66)", "GetAbastecimentoIdent", 1000, [&] { GetAbastecimento2Ident(buf); }},
        {"(&A)", "LePart", 1000, [&] { LePart(buf, 'L'); }},
        {"(&A)", "LeStReduzida", 1000, [&] { LeStReduzida(buf); }},
    };
    open_serial();
    files.files["marker"] = "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace_name);
        com->written.clear();
        // The trace is appended to, so it is removed before each call; the comparison below
        // expects exactly the two lines of one read.
        files.files.erase("trace2006-08.log");
        const std::uint32_t t0 = clock.now;
        c.call();
        EXPECT_EQ(com->written, std::vector<std::string>{c.frame});
        // For LeAbastecimento this comes to 2200 ms, two drains of 100 and then 2000. A change to
        // either part shows here.
        EXPECT_EQ(clock.now - t0, 200 + c.timeout);
        // Both lines carry the same time because the wall clock of the fakes stays put while the
        // millisecond count runs on.
        EXPECT_EQ(trace(), std::string("08:15:02:347 - TX: ") + c.frame + " - " + c.trace_name +
                               "\r\n08:15:02:347 - RX:  - " + c.trace_name + "\r\n");
    }
    // The texts placed in var and vb belong to the library and are handed back here, var directly
    // and those in vb by writing an empty sale over them.
    libstr::release(var);
    write_abast_vb(vb, {});
}

TEST_F(SaleExports, AcknowledgementsAreSentWithoutWaitingUnderTheirOwnNames) {
    files.files["marker"] = "";
    open_serial();
    std::uint32_t t0 = clock.now;
    Incrementa();
    // Two drains of 100 ms and a reception of 1 ms: the acknowledgement does not wait for an
    // answer.
    EXPECT_EQ(clock.now - t0, 201u);
    t0 = clock.now;
    FidIncrementaAbast();
    EXPECT_EQ(clock.now - t0, 201u);
    // The identified form carries a checksum, 26 + 49 = 6F in hex, and the plain form has none.
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&I)", "(&I6F)"}));
    EXPECT_NE(trace().find("TX: (&I) - Incrementa"), std::string::npos);
    EXPECT_NE(trace().find("TX: (&I6F) - FidIncrementaAbast"), std::string::npos);
}

// ---- when the record is written relative to the acknowledgement ----

TEST_F(SaleExports, TextReadsWriteTheRecordBeforeTheyAcknowledge) {
    open_serial();
    StSaleRecord st;
    std::memset(&st, 0, sizeof st);
    std::string seen_at_ack;
    // Called as each frame goes out, so it sees the caller's record as it stands at the moment of
    // the acknowledgement. If the order were turned round, the text seen would still be empty.
    com->on_write = [&](const std::string& frame) {
        if (frame == "(&I)" || frame == "(&I6F)") seen_at_ack = text(st.ReplyText);
    };
    com->reply_next(20, kLong);
    LeStructSt(&st);
    EXPECT_EQ(seen_at_ack, kLong);
    EXPECT_EQ(text(st.ChecksumOk), "1");

    // Record and note are both cleared, so the second read cannot pass on what the first one left
    // behind.
    std::memset(&st, 0, sizeof st);
    seen_at_ack.clear();
    com->reply_next(20, kShort);
    CobLeStructSt(&st);
    EXPECT_EQ(seen_at_ack, kShort);
    // The short form has no sale number, so the field is filled with zeros and not left blank.
    EXPECT_EQ(text(st.Number), "0000");
    EXPECT_EQ(text(st.Status), "1");
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&A)", "(&I)", "(&A)", "(&I)"}));
}

TEST_F(SaleExports, LeStructStTakesTheZeroSaleAsASaleAndRefusesNoSale) {
    open_serial();
    StSaleRecord st;
    com->reply_next(20, "(0)");
    LeStructSt(&st);
    EXPECT_EQ(text(st.Valid), "0");
    EXPECT_EQ(text(st.Nozzle), "00");
    com->reply_next(20, zero_sale(34));
    LeStructSt(&st);
    // Here the zero sale counts as valid, whereas LeAbastecimento reports it as no sale. Both
    // acknowledge it, so a caller who changes from one read to the other must expect these
    // records.
    EXPECT_EQ(text(st.Valid), "1");
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&A)", "(&A)", "(&I)"}));
}

// ---- identified and fiscal reads ----

TEST_F(SaleExports, IdentifiedAndFiscalReadsTakeTheirLengthAndAcknowledgeTheirWay) {
    // The three records are shared by all the cases and keep their last contents, so a refusal
    // must actively set Valid back to 0 after a good read.
    FidSaleRecord fid;
    Fid2SaleRecord fid2;
    PafSaleRecord paf;
    const std::string paf_reply_text = paf_reply(PafSale{});
    const struct {
        const char* what;
        // An identified sale has 75 characters. One cut to 74 is refused, and one stretched to 80
        // is still taken, so the test is a least length and not an exact one, unlike
        // LeRegistroFid.
        std::string reply;
        std::function<void()> read;
        std::function<bool()> valid;
        const char* ack;  // nullptr: none
    } cases[] = {
        {"fid", fid_reply(Sale{}), [&] { LeAbastecimentoFid(&fid); }, [&] { return fid.Valid == 1; }, "(&I6F)"},
        {"fid, 80 characters", fid_reply(Sale{}).substr(0, 74) + "12345)", [&] { LeAbastecimentoFid(&fid); },
         [&] { return fid.Valid == 1; }, "(&I6F)"},
        {"fid, 74 characters", fid_reply(Sale{}).substr(0, 73) + ")", [&] { LeAbastecimentoFid(&fid); },
         [&] { return fid.Valid == 1; }, nullptr},
        {"fid on (0)", "(0)", [&] { LeAbastecimentoFid(&fid); }, [&] { return fid.Valid == 1; }, nullptr},
        {"fid Fix", fid_reply(Sale{}), [&] { LeAbFidFix(&fid); }, [&] { return fid.Valid == 1; }, nullptr},
        {"fid2", fid2_reply(Sale{}), [&] { LeAbastecimentoFid2(&fid2); }, [&] { return fid2.Valid == 1; }, "(&I6F)"},
        {"fid2 Fix", fid2_reply(Sale{}), [&] { LeAbFid2Fix(&fid2); }, [&] { return fid2.Valid == 1; }, nullptr},
        {"fid2 on a fid reply", fid_reply(Sale{}), [&] { LeAbastecimentoFid2(&fid2); }, [&] { return fid2.Valid == 1; },
         nullptr},
        {"paf", paf_reply_text, [&] { LeAbastecimentoPAF1(&paf); }, [&] { return paf.Valid == 1; }, "(&I)"},
        {"paf Fix", paf_reply_text, [&] { LeAbastecimentoPAF1Fix(&paf); }, [&] { return paf.Valid == 1; }, nullptr},
        {"paf on a standard sale", kLong, [&] { LeAbastecimentoPAF1(&paf); }, [&] { return paf.Valid == 1; }, nullptr},
    };
    open_tcp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer->written.clear();
        peer->reply_next(20, c.reply);
        c.read();
        // Whether a sale is expected is worked out from the table: either an acknowledgement is
        // named or the case's title contains Fix. A new case for a Fix read that refuses its reply
        // would need another rule here.
        EXPECT_EQ(c.valid(), c.ack != nullptr || std::string(c.what).find("Fix") != std::string::npos);
        ASSERT_GE(peer->written.size(), 1u);
        EXPECT_EQ(peer->written.size(), c.ack ? 2u : 1u);
        if (c.ack) {
            EXPECT_EQ(peer->written[1], c.ack);
        }
    }
}

// The date of a sale: every read of a reply without a year dates it by one
// rule. Month "00" stays as it stands; a controller clock up to three days
// ahead keeps the year and the month.
TEST_F(SaleExports, EveryReadDatesTheSaleByOneRule) {
    enum Form { short_form, long_form, fid_form, fid2_form, stored_fid_form };
    SaleRecord sale;
    FidSaleRecord fid;
    Fid2SaleRecord fid2;
    StSaleRecord st;
    StFidSaleRecord st_fid;
    const struct {
        const char* name;
        Form form;
        // The comma runs the read first and then takes the date from the record it filled.
        std::function<std::string()> read;  // the Date it gives
    } reads[] = {
        {"LeAbastecimento", short_form, [&] { return LeAbastecimento(&sale), text(sale.Date); }},
        {"LeAbastecimento", long_form, [&] { return LeAbastecimento(&sale), text(sale.Date); }},
        {"LeAbFix", long_form, [&] { return LeAbFix(&sale), text(sale.Date); }},
        {"VBLeAbastecimento", long_form,
         [&] {
             AbastVB vb{};
             VBLeAbastecimento(&vb);
             // The date is copied out before the next line gives the record's texts back, after
             // which the pointer must not be used.
             const std::string date = libstr::read(vb.Date);
             write_abast_vb(vb, {});  // the texts go back to the library
             return date;
         }},
        {"LeStructSt", short_form, [&] { return LeStructSt(&st), text(st.Date); }},
        {"LeStructSt", long_form, [&] { return LeStructSt(&st), text(st.Date); }},
        {"CobLeStructSt", long_form, [&] { return CobLeStructSt(&st), text(st.Date); }},
        {"CobLeStructIDSt", fid_form, [&] { return CobLeStructIDSt(&st_fid), text(st_fid.Date); }},
        {"LeAbastecimentoFid", fid_form, [&] { return LeAbastecimentoFid(&fid), text(fid.Date); }},
        {"LeAbFidFix", fid_form, [&] { return LeAbFidFix(&fid), text(fid.Date); }},
        {"LeAbastecimentoFid2", fid2_form, [&] { return LeAbastecimentoFid2(&fid2), text(fid2.Date); }},
        {"LeAbFid2Fix", fid2_form, [&] { return LeAbFid2Fix(&fid2), text(fid2.Date); }},
        {"LeRegistro", long_form, [&] { return LeRegistro(&sale, 1), text(sale.Date); }},
        {"LeRegistroFid", stored_fid_form, [&] { return LeRegistroFid(&fid, 1), text(fid.Date); }},
    };
    // With the clock at 25/12/2026, day 28 is three days ahead and keeps its month and year. Day
    // 29 is four ahead, so 29/12 falls back a year to 2025, and the short form, which has no
    // month, falls back a month to 29/11. A clock at 30/12/2026 puts 01/01 in 2027, two days
    // ahead.
    const struct {
        LocalTime now;
        const char *day, *month;
        const char* dated;             // with the reply's month
        const char* dated_from_clock;  // the short form: no month in the reply
    } dates[] = {
        {{2026, 12, 25, 8, 15, 2, 347}, "15", "00", "15/00/2026", "15/12/2026"},
        {{2026, 12, 25, 8, 15, 2, 347}, "27", "12", "27/12/2026", "27/12/2026"},  // two days ahead
        {{2026, 12, 25, 8, 15, 2, 347}, "28", "12", "28/12/2026", "28/12/2026"},
        {{2026, 12, 25, 8, 15, 2, 347}, "29", "12", "29/12/2025", "29/11/2026"},  // four: not this one
        {{2027, 1, 1, 8, 15, 2, 347}, "31", "12", "31/12/2026", "31/12/2026"},
        {{2026, 12, 30, 8, 15, 2, 347}, "01", "01", "01/01/2027", "01/01/2027"},
    };
    open_serial();
    for (const auto& d : dates) {
        // The library takes its date from this fake clock, so it must be set before the reads
        // below.
        clock.wall = d.now;
        Sale s;
        s.day = d.day;
        s.month = d.month;
        for (const auto& r : reads) {
            SCOPED_TRACE(std::string(r.name) + " " + d.day + "/" + d.month);
            std::string reply;
            switch (r.form) {
            case short_form:
                reply = short_reply(s);
                break;
            case long_form:
                reply = long_reply(s);
                break;
            case fid_form:
                reply = fid_reply(s);
                break;
            case fid2_form:
                reply = fid2_reply(s);
                break;
            case stored_fid_form:
                // A stored record has no letter: the long body, the tag, six more characters and
                // the checksum, 74 characters in all, which is the length LeRegistroFid insists
                // on.
                reply = protocol::append_checksum("(" + s.long_body() + kTag1 + "XYZ123");
                break;
            }
            com->arrivals.clear();
            // An unused reply from the read before would otherwise answer this one, with another
            // layout or date.
            com->replies.clear();
            com->reply_next(20, reply);
            // Only the short form lacks the month and takes it from the clock. The other forms
            // must all give the same date, whichever read is used.
            EXPECT_EQ(r.read(), r.form == short_form ? d.dated_from_clock : d.dated);
        }
    }
}

TEST_F(SaleExports, IdentifiedTextRecordKeepsItsTagOnARefusal) {
    open_serial();
    StFidSaleRecord rec;
    std::memset(&rec, 0xEE, sizeof rec);
    // The characters after the frame are cut off before the checksum is judged; otherwise
    // ChecksumOk could not be 1.
    com->reply_next(20, fid_reply(Sale{}) + "trailing");
    CobLeStructIDSt(&rec);
    EXPECT_EQ(text(rec.Tag), kTag1);
    EXPECT_EQ(text(rec.ChecksumOk), "1");  // judged with the letter removed, as the controller sums it
    EXPECT_EQ(com->written.back(), "(&I6F)");
    // Taken as raw bytes, so any change in the field shows. After a refusal the tag is still that
    // of the earlier sale, which means a caller must look at Nozzle before using it.
    const std::vector<unsigned char> tag(rec.Tag, rec.Tag + sizeof rec.Tag);
    com->reply_next(20, "(0)");
    CobLeStructIDSt(&rec);
    EXPECT_EQ(text(rec.Nozzle), "00");
    EXPECT_EQ(std::vector<unsigned char>(rec.Tag, rec.Tag + sizeof rec.Tag), tag);
    FechaSerial();
    CobLeStructIDSt(&rec);  // no link
    // The nozzle tells the two failures apart: 00 when the controller had no sale, 99 when the
    // frame could not be sent, with the reply word as the text.
    EXPECT_EQ(text(rec.Nozzle), "99");
    EXPECT_EQ(text(rec.ReplyText), "FALHA ENVIO");
    EXPECT_EQ(std::vector<unsigned char>(rec.Tag, rec.Tag + sizeof rec.Tag), tag);
}

TEST_F(SaleExports, FiscalTextRecordAcceptsExactly123) {
    open_serial();
    StPafSaleRecord rec;
    std::memset(&rec, 0xEE, sizeof rec);
    // The extra character goes in before the closing bracket, because one after it would lie
    // outside the frame and would not test the length.
    std::string longer = paf_reply(PafSale{});
    longer.insert(longer.size() - 1, "x");  // 124 characters, still one frame
    com->reply_next(20, longer);
    CobLeStructStPAF(&rec);
    EXPECT_EQ(text(rec.Valid), "0");
    // A refusal writes Valid and leaves Amount as it was, unlike the standard read, which clears
    // the whole record. Old fields therefore survive and mean nothing while Valid is 0.
    EXPECT_EQ(rec.Amount[0], 0xEE);  // only the first field changes
    com->reply_next(20, paf_reply(PafSale{}));
    CobLeStructStPAF(&rec);
    // The fiscal reply brings its own year. The date stays as sent, although November lies well
    // ahead of the clock, which stands in June 2024.
    EXPECT_EQ(text(rec.Date), "05/11/24");
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&A299)", "(&A299)", "(&I)"}));
}

// ---- the other calling environments ----

TEST_F(SaleExports, VbReadsGiveTheReplyAndAStatusAndNeverAcknowledge) {
    // Counted before the first read, so the check near the end can show that the texts replaced
    // along the way were given back.
    const std::size_t live = libstr::live_count();
    LibString var = nullptr;
    open_tcp();
    const struct {
        std::function<int()> read;
        std::string reply;
        // 1 is a sale, 2 is the reply (0), and 0 is everything else: silence, or a length the read
        // does not take, such as 53 characters here. With 0 the text is emptied, so the last sale
        // does not linger in var.
        int status;
        std::string held;
    } cases[] = {
        {[&] { return VB_ReadSale(&var); }, kLong, 1, kLong},
        {[&] { return VB_ReadSale(&var); }, kShort, 1, kShort},
        {[&] { return VB_ReadSale(&var); }, "(0)", 2, "(0)"},
        {[&] { return VB_ReadSale(&var); }, "", 0, ""},
        {[&] { return VB_ReadSale(&var); }, kLong + "x", 0, ""},
        {[&] { return VB_ReadSaleId(&var); }, fid_reply(Sale{}), 1, fid_reply(Sale{})},
        {[&] { return VB_ReadSaleId(&var); }, fid_reply(Sale{}).substr(0, 73) + ")", 0, ""},
        {[&] { return VB_ReadSale2Id(&var); }, fid2_reply(Sale{}), 1, fid2_reply(Sale{})},
    };
    for (const auto& c : cases) {
        peer->reply_next(20, c.reply);
        EXPECT_EQ(c.read(), c.status) << c.reply;
        EXPECT_EQ(libstr::read(var), c.held) << c.reply;
    }
    for (const std::string& f : peer->written) EXPECT_NE(f, "(&I)");
    // The acknowledgement is left to the caller, who sends it with this separate call. It returns
    // 1 once the frame has gone out and 0 when there is no link.
    EXPECT_EQ(VB_NextSale(), 1);
    EXPECT_EQ(PB_NextSale(), 1);
    EXPECT_EQ(peer->written.back(), "(&I)");
    libstr::release(var);
    EXPECT_EQ(libstr::live_count(), live);
    FechaSocket();
    EXPECT_EQ(VB_NextSale(), 0);
}

TEST_F(SaleExports, RawReadsHandOverTheReplyAsItCame) {
    // Four bytes more than a counted text can take, so that a write past byte 255 can be seen.
    unsigned char buf[260];
    std::memset(buf, 0xEE, sizeof buf);
    // No link is open yet. This read returns a C string and not a counted text, and it gives the
    // reply word, not null.
    EXPECT_STREQ(PB_ReadSale(), "FALHA ENVIO");
    open_tcp();
    LeStringAb(buf, 0, 0);
    EXPECT_EQ(counted(buf), "SEM RESPOSTA");
    // The characters before the bracket are kept, so whoever uses these reads has to find the
    // start of the frame.
    peer->reply_next(20, "xx" + kLong);
    GetAbastecimento(buf);
    EXPECT_EQ(counted(buf), "xx" + kLong);
    peer->reply_next(20, "(" + std::string(300, '1') + ")");
    LeStringAbVB(buf);
    // 302 characters came and 255 are kept. They fill bytes 1 to 255, and byte 256 still has its
    // fill.
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[256], 0xEE);
    for (const std::string& f : peer->written) EXPECT_NE(f, "(&I)");
}

TEST_F(SaleExports, LePartCutsTheNamedPartAndNeverAcknowledges) {
    Sale s;
    s.nozzle = "01";
    const struct {
        int selector;
        std::string reply;
        // The nozzle, a dash and the part's digits exactly as they stand in the reply, without a
        // decimal point. A selector the read does not know, such as the small l, gives an empty
        // text, whereas no sale and silence both give 00-000000.
        const char* result;
    } cases[] = {
        {'L', long_reply(s), "01-001234"},
        {'T', long_reply(s), "01-012345"},
        {'P', short_reply(s), "01-2999"},
        {'C', long_reply(s), "01-15/14:30"},
        {'E', long_reply(s), "01-0E11"},
        {'l', long_reply(s), ""},
        {'L' + 0x100, long_reply(s), "01-001234"},  // only the low byte of the argument counts
        {'L', "(0)", "00-000000"},
        {'L', "", "00-000000"},
    };
    open_serial();
    unsigned char buf[256];
    for (const auto& c : cases) {
        com->reply_next(20, c.reply);
        LePart(buf, c.selector);
        EXPECT_EQ(counted(buf), c.result) << static_cast<char>(c.selector) << " " << c.reply;
    }
    // The sale stays presented, so several parts of the same one can be fetched by reading it
    // again with other selectors.
    for (const std::string& f : com->written) EXPECT_EQ(f, "(&A)");
}

TEST_F(SaleExports, LeStReduzidaAcknowledgesBeforeItAnswers) {
    Sale s;
    s.nozzle = "02";
    s.volume = "001500";
    open_serial();
    unsigned char buf[256];
    com->reply_next(20, long_reply(s));
    LeStReduzida(buf);
    // Nozzle 02, volume 001500 and the ten digits of the totalizer run together without
    // separators. The short reply below has no totalizer, so its text ends after the volume and a
    // caller must go by the length.
    EXPECT_EQ(counted(buf), "020015000012345678");
    com->reply_next(20, short_reply(s));
    LeStReduzida(buf);
    EXPECT_EQ(counted(buf), "02001500");
    com->reply_next(20, zero_sale(34));
    LeStReduzida(buf);
    // The zero sale is acknowledged and then answered as if there were none. The last read gives
    // the same text without an acknowledgement, so only the frames show the difference.
    EXPECT_EQ(counted(buf), "(0)");
    com->reply_next(20, "(0)");
    LeStReduzida(buf);
    EXPECT_EQ(counted(buf), "(0)");
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&A)", "(&I)", "(&A)", "(&I)", "(&A)", "(&I)", "(&A)"}));
}

TEST_F(SaleExports, StringXAndTheVbRecordCarryTheSale) {
    open_serial();
    unsigned char buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    com->reply_next(20, kLong);
    LeStringX(buf);
    EXPECT_EQ(counted(buf), kLong);
    // The length byte and 52 characters take up bytes 0 to 52. Byte 61 must keep its fill, which
    // shows that the read does not clear or pad the rest of a larger buffer.
    EXPECT_EQ(buf[61], 0xEE);
    com->reply_next(20, "(0)");
    LeStringX(buf);
    EXPECT_EQ(counted(buf), "(0)");

    const std::size_t live = libstr::live_count();
    AbastVB vb{};
    for (int i = 0; i < 3; ++i) {  // the same record again: the texts of the last call are replaced
        com->reply_next(20, kLong);
        VBLeAbastecimento(&vb);
    }
    EXPECT_EQ(vb.Valid, 1);
    // This record holds the amount as a floating value, 123.45, where SaleRecord holds 1234500 for
    // the same digits.
    EXPECT_DOUBLE_EQ(vb.Amount, 123.45);
    EXPECT_EQ(std::string(vb.ReplyText), kLong);
    // One record holds five library texts. After three calls there are still five and not fifteen,
    // so each call gave back the texts it replaced.
    EXPECT_EQ(libstr::live_count(), live + 5);
    write_abast_vb(vb, {});
    EXPECT_EQ(libstr::live_count(), live);
}

// A plain test without the fixture: these helpers work on text alone and need neither a loaded
// library nor a link.
TEST(SaleTextHelpers, NulEscapeConversions) {
    char storage[8] = "abcdefg";
    char* p = storage;
    // The text is written into the storage the caller's pointer already names, and the pointer
    // itself does not change. The storage must therefore have room for 123 and its ending zero.
    VB_ReadSale2(&p);
    EXPECT_EQ(p, storage);
    EXPECT_STREQ(storage, "123");
    EXPECT_STREQ(VB_ReadSale3("abc"), "abc ok");
    // A null argument is accepted and nothing is written; the test passes by returning.
    VB_ReadSale2(nullptr);
}

}  // namespace
