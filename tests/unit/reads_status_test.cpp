// The status reads on scripted links: the frame every export sends with its
// time-out and trace name, how each flavour (numeric codes, state names,
// the raw reply cut to its capacity) reads a reply and each way an exchange
// fails, the caller's storage with guard bytes after it, and random replies
// of every accepted length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reads_fixture.h"

using namespace readtest;

namespace {

// Stages a link and a reply, runs an export and compares what it left in guarded storage with an
// expected value. Forty-eight states are written as a string of digits: codes_of turns the numeric
// result into that form, and names_for turns the form into the struct LeStatusVB must produce, so
// one expected string serves both. The tests that go through replies stage the link again before
// each read. The random test has no table of results and works out its limits from the reply
// itself.
class StatusReads : public Reads {};

// ---- every export: its frame, time-out and trace name ----

TEST_F(StatusReads, EveryExportSendsItsFrameWithItsTimeOutAndTraceName) {
    Storage<1100> buf;
    LibString var = nullptr;
    // The calls run later, inside expect_each_sends_its_frame, and reach buf and var by reference.
    // The trace name is not always the export's own: FOX_ReadState is traced as ConsultaStatus and
    // PB_ReadState as VB_ReadState. The frame is the same throughout, but the time-out runs from
    // 800 to 3000.
    const ExportCase cases[] = {
        {[&] { LeStatus(buf.data()); }, "(&S)", 1000, "LeStatus"},
        {[&] { LeStatusFid(buf.data()); }, "(&S79)", 1000, "LeStatusFid"},
        {[&] { LeStatusVB(buf.as<StatusNames>()); }, "(&S)", 1000, "LeStatusVB"},
        {[&] { LeStStatus2(buf.data()); }, "(&S)", 1000, "LeStStatus2"},
        {[&] { LeStStatus(buf.data()); }, "(&S)", 800, "LeStStatus"},
        {[&] { FOX_ReadState(buf.data()); }, "(&S)", 3000, "ConsultaStatus"},
        {[&] { VB_ReadState(&var); }, "(&S)", 1000, "VB_ReadState"},
        {[&] { PB_ReadState(); }, "(&S)", 1000, "VB_ReadState"},
    };
    expect_each_sends_its_frame(cases);
    libstr::release(var);
}

// Null storage from the caller:
// nothing goes on the link, nothing is written, the failure value returns.
TEST_F(StatusReads, NothingIsSentWithoutTheCallersStorage) {
    Storage<300> buf;
    // The comma expression gives the exports that fill storage a fixed 0, so one table can hold
    // them all; only the VB_ReadState row checks a value the export itself returns.
    const struct {
        const char* what;
        std::function<int()> call;
        int failure;
    } cases[] = {
        {"LeStatus", [] { return LeStatus(nullptr), 0; }, 0},
        {"LeStatusFid", [] { return LeStatusFid(nullptr), 0; }, 0},
        {"LeStatusVB", [] { return LeStatusVB(nullptr), 0; }, 0},
        {"LeStStatus2", [] { return LeStStatus2(nullptr), 0; }, 0},
        {"LeStStatus", [] { return LeStStatus(nullptr), 0; }, 0},
        {"FOX_ReadState", [] { return FOX_ReadState(nullptr), 0; }, 0},
        {"VB_ReadState", [] { return VB_ReadState(nullptr); }, 0},
    };
    for (const auto& c : cases) {
        // A good 48-letter reply is staged for every row, so an empty written list shows the
        // export's refusal and not a link without an answer.
        stage(Via::serial, "(S" + std::string(48, 'L') + ")");
        buf.fill();
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_TRUE(com->written.empty()) << c.what;
        EXPECT_TRUE(buf.guards_intact() && buf.bytes[0] == kGuard && buf.bytes[299] == kGuard) << c.what;
    }
}

// ---- status ----

const char* const kStateNames[] = {"Livre", "Pronta", "Falha", "Concluiu", "Abastecendo", "Bloqueada", "SolicitaLib"};

// The 1008 bytes LeStatusVB writes for these codes ('0' to '6' each).
StatusNames names_for(const std::string& codes) {
    StatusNames n;
    // LeStatusVB's output is compared over the whole struct, so the bytes behind each name count
    // too. They must be zero here, or the comparison would read indeterminate bytes.
    std::memset(&n, 0, sizeof n);
    for (std::size_t i = 0; i < 48; ++i) {
        // The digit is an index into kStateNames, so codes needs at least 48 characters and the
        // table must stay in code order. Code '3' gives the length byte 8 and then Concluiu, with
        // no terminator counted.
        const char* name = kStateNames[codes[i] - '0'];
        n.Names[i][0] = static_cast<u8>(std::strlen(name));
        std::memcpy(n.Names[i] + 1, name, n.Names[i][0]);
    }
    return n;
}

// Shows 48 state bytes as digits, so a mismatch prints as one readable string. A value above 9
// becomes '?', which matches no expected digit.
std::string codes_of(const u8* states) {
    std::string s;
    for (std::size_t i = 0; i < 48; ++i) s += static_cast<char>(states[i] <= 9 ? '0' + states[i] : '?');
    return s;
}

TEST_F(StatusReads, StateRepliesDecodeLetterByLetterInEveryNumericAndNameFlavour) {
    const std::string L41(41, 'L');
    // Entry k comes from the character at position k + 2, and anything but the seven letters gives
    // 2. In the 35-character reply, 32 letters C give 3 and the 16 entries left over give 2; in
    // (SE) the E gives 6 and the other 47 entries 2. The reply that starts with X still counts for
    // LeStatus and LeStatusFid, because its second character is S, but LeStatusVB refuses it.
    const struct {
        const char* what;
        Via via;
        std::string reply;
        std::string codes;  // entry k's code as a digit
        bool names = true;  // false: LeStatusVB leaves every name "Falha"
    } cases[] = {
        {"the letters in the order of their codes", Via::serial, "(SLPFCABE" + L41 + ")",
         "0123456" + std::string(41, '0')},
        {"35 characters: positions the reply does not cover fail", Via::serial, "(S" + std::string(32, 'C') + ")",
         std::string(32, '3') + std::string(16, '2')},
        {"an unknown letter at position 5", Via::serial, "(SLLLLXLLL" + std::string(40, 'L') + ")",
         "00002" + std::string(43, '0')},
        {"lowercase letters are not the controller's", Via::serial, "(Slpa" + std::string(45, 'B') + ")",
         "222" + std::string(45, '5')},
        {"only the first 48 letters of a longer reply", Via::tcp,
         "(S" + std::string(48, 'P') + std::string(30, 'E') + ")", std::string(48, '1')},
        {"the numeric flavours test only the second character", Via::tcp, "XS" + std::string(48, 'A') + ")",
         std::string(48, '4'), false},
        {"a state reply without letters", Via::serial, "(S)", std::string(48, '2')},
        {"one letter", Via::serial, "(SE)", "6" + std::string(47, '2')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto* read : {&LeStatus, &LeStatusFid}) {
            Storage<48> states;
            stage(c.via, c.reply);
            read(states.data());
            EXPECT_EQ(codes_of(states.data()), c.codes);
            EXPECT_TRUE(states.guards_intact());
        }
        Storage<1008> names;
        stage(c.via, c.reply);
        LeStatusVB(names.as<StatusNames>());
        const StatusNames expected = names_for(c.names ? c.codes : std::string(48, '2'));
        EXPECT_EQ(std::memcmp(names.data(), &expected, sizeof expected), 0) << counted(names.data());
        EXPECT_TRUE(names.guards_intact());
    }
}

TEST_F(StatusReads, FailedStateRepliesGiveTheFailureStateAndSixInLeStatusFidExceptSemResposta) {
    const struct {
        const char* what;
        Via via;
        std::string reply;
        // A failed exchange gives 6 in LeStatusFid, the same number a state reply gives for the
        // letter E, so 48 sixes alone do not tell a caller which of the two happened. TCP silence
        // is the one row where it keeps the 2 of LeStatus.
        u8 plain, fid;
    } cases[] = {
        {"serial silence", Via::serial_silent, "", 2, 6}, {"TCP silence: SEM RESPOSTA", Via::tcp_silent, "", 2, 2},
        {"no link: FALHA ENVIO", Via::no_link, "", 2, 6}, {"DESCONECTADO", Via::disconnected, "", 2, 6},
        {"nothing to report", Via::serial, "(0)", 2, 6},  {"another command's reply", Via::tcp, "(T01L)", 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Storage<48> plain, fid;
        stage(c.via, c.reply);
        LeStatus(plain.data());
        stage(c.via, c.reply);
        LeStatusFid(fid.data());
        EXPECT_EQ(codes_of(plain.data()), std::string(48, static_cast<char>('0' + c.plain)));
        EXPECT_EQ(codes_of(fid.data()), std::string(48, static_cast<char>('0' + c.fid)));
        Storage<1008> names;
        stage(c.via, c.reply);
        LeStatusVB(names.as<StatusNames>());
        const StatusNames all_failed = names_for(std::string(48, '2'));
        EXPECT_EQ(std::memcmp(names.data(), &all_failed, sizeof all_failed), 0);
    }
}

const std::string kLongStateReply = "(S" + std::string(297, 'L') + ")";  // 300 characters
const std::string kStateReply = "(S" + std::string(48, 'B') + ")";       // 51 characters

TEST_F(StatusReads, RawStateFlavoursHandOverTheReplyCutToTheirCapacity) {
    const struct {
        Via via;
        std::string reply;
        // Silence gives the empty text on serial but SEM RESPOSTA on TCP. The reply words are cut
        // like any reply.
        std::string as_written;  // the reply, the empty text or the reply word
    } cases[] = {
        {Via::tcp, kLongStateReply, kLongStateReply},
        {Via::serial, kStateReply, kStateReply},
        {Via::serial_silent, "", ""},
        {Via::tcp_silent, "", "SEM RESPOSTA"},
        {Via::no_link, "", "FALHA ENVIO"},
        {Via::disconnected, "", "DESCONECTADO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_written.substr(0, 20));
        Storage<256> st2;
        stage(c.via, c.reply);
        LeStStatus2(st2.data());
        EXPECT_EQ(counted(st2.data()), c.as_written.substr(0, 255));
        EXPECT_TRUE(st2.guards_intact());

        // LeStStatus writes all 101 bytes of its field, zeros after the text.
        Storage<101> st;
        stage(c.via, c.reply);
        LeStStatus(st.data());
        const std::string text = c.as_written.substr(0, 100);
        EXPECT_EQ(counted(st.data()), text);
        // A 51-character reply must be followed by 49 zeros and SEM RESPOSTA by 88. A text of 100
        // leaves no room, and two empty strings are compared.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(st.data()) + 1 + text.size(), 100 - text.size()),
                  std::string(100 - text.size(), '\0'));
        EXPECT_TRUE(st.guards_intact());

        Storage<101> fox;
        stage(c.via, c.reply);
        FOX_ReadState(fox.data());
        EXPECT_EQ(counted(fox.data()), text);
        // For the 300-character reply the text fills the field and this index is 101, the first
        // guard byte behind it. For shorter texts it lies inside the field and shows that
        // FOX_ReadState does not pad as LeStStatus does.
        EXPECT_EQ(fox.data()[1 + text.size()], kGuard);  // nothing after the text
        EXPECT_TRUE(fox.guards_intact());

        // VB_ReadState takes only a whole state reply; PB_ReadState anything.
        const std::size_t live = libstr::live_count();
        LibString var = nullptr;
        libstr::assign(&var, "earlier");
        stage(c.via, c.reply);
        // Only the 51-character row returns 1. The 300-character reply and the reply words return
        // 0, and the text var held before must be gone as well.
        EXPECT_EQ(VB_ReadState(&var), c.as_written.size() == 51 ? 1 : 0);
        EXPECT_EQ(libstr::read(var), c.as_written.size() == 51 ? c.as_written : "");
        libstr::release(var);
        EXPECT_EQ(libstr::live_count(), live);  // the earlier text was released

        stage(c.via, c.reply);
        EXPECT_EQ(std::string(PB_ReadState()), c.as_written);
    }
}

// ---- random replies ----

// Every export of the family against replies of random characters
// at each length it accepts (and at random lengths): whatever comes, the
// caller's storage is written within its bounds and the result is one the
// flavour can give.
TEST_F(StatusReads, RandomRepliesStayInsideTheCallersStorageAndGiveTheFlavoursValues) {
    RandomReplies random;
    const std::string names[] = {"Livre", "Pronta", "Falha", "Concluiu", "Abastecendo", "Bloqueada", "SolicitaLib"};

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        {
            const std::string r = random.reply_of(random.length_of({51, 35, 75, 3}), "(S");
            const bool state_reply = r.size() >= 2 && r[1] == 'S';
            Storage<48> states;
            stage(Via::tcp, r);
            LeStatus(states.data());
            for (std::size_t i = 0; i < 48; ++i) EXPECT_LE(states.data()[i], state_reply ? 6 : 2);
            EXPECT_TRUE(states.guards_intact());
            stage(Via::tcp, r);
            LeStatusFid(states.data());
            const u8 failed = r.empty() ? 2 : 6;  // nothing arrived: SEM RESPOSTA
            // The array still holds the result of LeStatus, which is at most 2 for these replies,
            // so a 6 can only have been written by LeStatusFid. State replies skip the loop
            // through its condition.
            for (std::size_t i = 0; i < 48 && !state_reply; ++i) EXPECT_EQ(states.data()[i], failed);
            Storage<1008> n;
            stage(Via::tcp, r);
            LeStatusVB(n.as<StatusNames>());
            for (std::size_t i = 0; i < 48; ++i) {
                const u8* field = n.as<StatusNames>()->Names[i];
                EXPECT_NE(std::find(std::begin(names), std::end(names), counted(field)), std::end(names));
            }
            EXPECT_TRUE(n.guards_intact());
            const std::string as_written = r.empty() ? "SEM RESPOSTA" : r;
            Storage<256> raw;
            stage(Via::tcp, r);
            LeStStatus2(raw.data());
            EXPECT_EQ(counted(raw.data()), as_written.substr(0, 255));
            EXPECT_TRUE(raw.guards_intact());
            for (auto* read : {&LeStStatus, &FOX_ReadState}) {
                Storage<101> st;
                stage(Via::tcp, r);
                read(st.data());
                EXPECT_EQ(counted(st.data()), as_written.substr(0, 100));
                EXPECT_TRUE(st.guards_intact());
            }
            LibString var = nullptr;
            stage(Via::tcp, r);
            // Length alone decides: 51 characters of any kind return 1.
            EXPECT_EQ(VB_ReadState(&var), r.size() == 51 ? 1 : 0);
            libstr::release(var);
            stage(Via::tcp, r);
            // PB_ReadState hands back a C string, so a NUL among the random characters ends it
            // early. Without one, find gives npos and the whole reply is expected.
            EXPECT_EQ(std::string(PB_ReadState()), as_written.substr(0, as_written.find('\0')));
        }
    }
}

}  // namespace
