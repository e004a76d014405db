// Random replies to every export of the nozzle mode, price, preset and
// price-per-litre families: replies of every length the exports accept,
// and others, made of the characters that matter to them (parentheses, "?",
// the refusal letters, digits) and any byte at all. Whatever arrives, no
// export writes past the caller's storage, the flavours of one command
// agree with each other, and every result is one the family can give.
#include <random>

#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

// Builds the random replies for the two tests below. Link choice, reply length and characters are
// drawn from one generator, so adding or moving a draw changes every later round. The links, the
// trace and the check for leaked library texts come from CommandTest.
class CommandRandomReplies : public CommandTest {
public:
    // The fixed seed repeats the same rounds on every run. A fresh fixture is built for each test,
    // so neither test's draws shift the other's.
    std::mt19937 rng{20261219};

    // A quarter of the draws are any byte, NUL included. The rest come from the likely set, as
    // uniform bytes would hardly ever form a near-valid reply.
    char any_char() {
        static const std::string likely = "()?bmtrxMUPFT0123456789 ,-";
        if (rng() % 4 == 0) return static_cast<char>(rng() % 256);
        return likely[rng() % likely.size()];
    }
    // A reply of one of `lengths` (or any length up to 40 now and then);
    // on the serial link it must look like a frame to be collected at all.
    std::string reply(std::initializer_list<std::size_t> lengths, bool serial) {
        // Listing a length twice doubles its weight: {5, 5, 4, 6} picks 5 half of the time.
        std::size_t n = rng() % 8 == 0 ? rng() % 41 : *(lengths.begin() + rng() % lengths.size());
        std::string r;
        for (std::size_t i = 0; i < n; ++i) r += any_char();
        if (serial && n >= 2) {
            // Inner parentheses must go before the outer two are set, or this loop would turn
            // those into dots as well.
            for (char& c : r)
                if (c == '(' || c == ')') c = '.';
            r.front() = '(';
            r.back() = ')';
        }
        // Now and then a real acknowledgement or refusal.
        if (rng() % 6 == 0) r = std::string("(") + "MUPF"[rng() % 4] + (rng() % 2 ? "01" : "?b") + ")";
        return r;
    }
    Ending link() { return rng() % 2 ? Ending::reply : Ending::tcp_reply; }
};

// A given exact acknowledgement such as "(M01)" is forced in 1/6 * 1/4 * 1/2 = 1/48 of the
// replies, so 300 rounds see about six.
constexpr int kRounds = 300;

TEST_F(CommandRandomReplies, EchoCommandsAgreeAcrossFlavoursAndGiveOnlyTheirCodes) {
    for (int i = 0; i < kRounds; ++i) {
        const Ending e = link();
        const std::string r = reply({5, 5, 4, 6}, e == Ending::reply);
        SCOPED_TRACE(r);
        // Each call is one exchange and arrange() queues one reply, so again() has to run before
        // every export.
        const auto again = [&] { arrange(e, r); };

        again();
        // This code is the reference for the rest of the round. Every later call also names nozzle
        // 01, however its text packs it, because the echo is compared with the nozzle asked for.
        const unsigned char code = BloqueiaBico(text("01"));
        ASSERT_LE(code, 5);
        // A code other than 0 needs a five-character reply; 1 needs the echo
        // of the nozzle.
        if (code != 0) {
            // Fatal, because substr(2, 2) below would throw on a reply shorter than two
            // characters.
            ASSERT_EQ(r.size(), 5u);
        }
        if (code == 1) {
            EXPECT_EQ(r.substr(2, 2), "01");
        }
        // Stricter than code 1, which ignores the letter: "(U01)" gives code 1 here, yet the
        // exports that compare the whole reply return 0 for a mode command.
        const bool exact = r == "(M01)";
        again();
        EXPECT_EQ(SetBloqueiaBico(text("01")), code == 1);
        again();
        // The second byte is a guard: the export may write one byte only.
        unsigned char ref[2] = {0xEE, 0xEE};
        RefBloqueiaBico(text("01"), ref);
        EXPECT_EQ(ref[0], code);
        EXPECT_EQ(ref[1], 0xEE);
        again();
        LibString var = libstr::make("01");
        VBSetBloqueiaBico(&var);
        EXPECT_EQ(libstr::read(var), code == 1 ? "01" : "00");
        // The text left in var belongs to the test. Without the release, TearDown would count it
        // as still alive.
        libstr::release(var);
        again();
        EXPECT_EQ(VB_BlockPump(text("01")), exact ? 1 : 0);
        again();
        EXPECT_EQ(VB_SetState(text("01"), text("B")), exact ? 1 : 0);

        // The price and preset replies go through the same check.
        const bool exact_u = r == "(U01)", exact_p = r == "(P01)", exact_f = r == "(F01)";
        again();
        EXPECT_EQ(AlteraPreco(text("01"), 1.239, 3), code);
        again();
        EXPECT_EQ(SetPrice(1, 1.239, 3), code);
        again();
        RefAltPreco(text("01"), 1.239, 3, ref);
        EXPECT_EQ(ref[0], code);
        EXPECT_EQ(ref[1], 0xEE);
        again();
        EXPECT_EQ(SetAlteraPreco(text("011239")), code == 1);
        again();
        EXPECT_EQ(CobAlteraPreco(counted("011239")), code);
        again();
        EXPECT_EQ(STRefAltPreco(counted("01001239")), code == 1 ? 1 : 0);
        again();
        EXPECT_EQ(VB_SetPrice(text("01"), text("1239")), exact_u ? 1 : 0);
        again();
        EXPECT_EQ(VB_SetPrice2(text("01001239")), exact_u ? 1 : 0);
        again();
        EXPECT_EQ(FOX_GravaPPL(text("01"), text("1239")), exact_u ? 1 : 0);
        again();
        EXPECT_EQ(Preset(text("01"), 50), code);
        again();
        RefPreset(text("01"), 12.5, ref);
        EXPECT_EQ(ref[0], code);
        EXPECT_EQ(ref[1], 0xEE);
        again();
        EXPECT_EQ(SetPreset(text("01000050")), code == 1);
        again();
        EXPECT_EQ(CobPreset(counted("01000050")), code);
        again();
        EXPECT_EQ(VB_PresetPump(text("01"), text("000050")), exact_p ? 1 : 0);
        again();
        EXPECT_EQ(PresetId(text("01"), text("TAG"), 1, 1, 50, 1), exact_f ? 1 : 0);
        again();
        var = libstr::make("011239");
        VBSetPPL(&var);
        // The reply as it came: serial collects frames of three characters
        // or more, TCP anything.
        const std::string as_received =
            e == Ending::reply ? (r.size() >= 3 ? r : "") : (r.empty() ? "SEM RESPOSTA" : r);
        // Unlike the other in-place exports, this one leaves the raw reply in var, so even a
        // refusal comes back whole.
        EXPECT_EQ(libstr::read(var), as_received);
        libstr::release(var);
        for (unsigned char (*mode)(LibString) :
             {AutorizaAbast, AutoLibera, ParaBomba, SetAutorizaAbast, SetAutoLibera, SetParaBomba}) {
            again();
            EXPECT_LE(mode(text("01")), 5);
        }
        for (void (*mode)(LibString, unsigned char*) : {RefAutorizaAbast, RefAutoLibera, RefParaBomba}) {
            again();
            mode(text("01"), ref);
            EXPECT_EQ(ref[0], code);
            EXPECT_EQ(ref[1], 0xEE);
        }
        for (void (*mode)(LibString*) : {VBSetAutorizaAbast, VBSetAutoLibera}) {
            again();
            var = libstr::make("01");
            mode(&var);
            EXPECT_EQ(libstr::read(var), code == 1 ? "01" : "00");
            libstr::release(var);
        }
        for (int (*mode)(LibString) : {VB_AutPump, VB_FreePump}) {
            again();
            EXPECT_EQ(mode(text("01")), exact ? 1 : 0);
        }
    }
}

TEST_F(CommandRandomReplies, PricePerLitreReadersStayInsideTheCallersStorage) {
    for (int i = 0; i < kRounds; ++i) {
        const Ending e = link();
        std::string r = reply({16, 16, 17, 15, 20}, e == Ending::reply);
        // Four random characters are all digits in under one reply in a hundred, so a third of the
        // long enough ones get a numeric price. Positions 9 to 12 leave the closing parenthesis of
        // a 16-character frame alone.
        if (rng() % 3 == 0 && r.size() >= 16) {
            for (std::size_t k = 9; k < 13; ++k) r[k] = static_cast<char>('0' + rng() % 10);
        }
        SCOPED_TRACE(r);
        // The readers differ here: some insist on 16 characters, others also accept longer
        // replies. A 17-character reply gives digits from CobLePPL but "-1" from VBLePPL.
        const bool exactly16 = r.size() == 16, at_least16 = r.size() >= 16;
        const std::string digits = at_least16 ? r.substr(9, 4) : "";
        const bool numeric = digits.size() == 4 && digits.find_first_not_of("0123456789") == std::string::npos;
        // Capacities 0 to 5 fall below, at and above the four digits; "1239" with capacity 2 must
        // come back as "12".
        const unsigned char capacity = static_cast<unsigned char>(rng() % 6);
        const std::string bounded = digits.substr(0, capacity);

        arrange(e, r);
        const double ppl = LePPL(text("01"));
        // The digits are read as a whole number without decimals: "1239" gives 1239.0.
        EXPECT_EQ(ppl, exactly16 && numeric ? std::stod(digits) : -1.0);
        arrange(e, r);
        EXPECT_EQ(LePPL2(1), ppl);
        arrange(e, r);
        EXPECT_EQ(FOX_LePPL(text("01")), at_least16 && numeric ? std::stoi(digits) : 0);

        // One length byte, the capacity, then eight guard bytes that must stay 0xEE.
        std::vector<unsigned char> buf(1 + capacity + 8, 0xEE);
        const auto guards = [&] {
            for (std::size_t k = 1 + capacity; k < buf.size(); ++k)
                if (buf[k] != 0xEE) return false;
            return true;
        };
        arrange(e, r);
        RefLePPL(text("01"), buf.data(), capacity);
        EXPECT_EQ(counted_text(buf.data()), bounded);
        EXPECT_TRUE(guards());

        arrange(e, r);
        buf.assign(buf.size(), 0xEE);
        // Makes the buffer an empty counted string on entry; a leading 0xEE would claim 238
        // characters.
        buf[0] = 0;
        const unsigned char cob = CobLePPL(buf.data(), capacity);
        // Only the length decides here; the four characters are copied even when they are not
        // digits.
        EXPECT_EQ(cob, at_least16 ? 1 : 5);
        EXPECT_EQ(counted_text(buf.data()), at_least16 ? bounded : std::string("0000").substr(0, capacity));
        EXPECT_TRUE(guards());

        arrange(e, r);
        buf.assign(buf.size(), 0xEE);
        buf[0] = 0;
        VBLePPL(buf.data(), capacity);
        EXPECT_EQ(counted_text(buf.data()),
                  exactly16 ? digits.substr(0, capacity) : std::string("-1").substr(0, capacity));
        EXPECT_TRUE(guards());

        arrange(e, r);
        // Raw bytes instead of a PriceRecord, so that writes beyond its end land in the eight
        // guard bytes.
        unsigned char rec[sizeof(PriceRecord) + 8];
        std::memset(rec, 0xEE, sizeof rec);
        LeStructPPL(reinterpret_cast<PriceRecord*>(rec), text("01"));
        // The 0xEE fill exceeds both limits, so a length byte left unwritten fails too.
        EXPECT_LE(rec[0], 2);
        EXPECT_LE(rec[3], 4);
        for (std::size_t k = sizeof(PriceRecord); k < sizeof rec; ++k) ASSERT_EQ(rec[k], 0xEE);
    }
}

}  // namespace
