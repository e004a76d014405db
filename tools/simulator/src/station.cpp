#include "station.hpp"

#include <cctype>
#include <cstdio>

#include "frame.hpp"

namespace vsim {

namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

int number(const std::string& s, std::size_t pos, std::size_t len) {
    return std::stoi(s.substr(pos, len));
}

std::string digits(std::uint64_t value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) > width) s = s.substr(s.size() - width);
    return std::string(width - s.size(), '0') + s;
}

}  // namespace

const std::vector<StationModel::Command>& StationModel::commands() {
    using C = Checksum;
    static const std::vector<Command> table = {
        {"(&T99N", C::Required, &StationModel::onProbe,
         "(&T99N3A)            link probe -> (TN99<serial 8 digits><cs>)"},
        {"(&T", C::Required, &StationModel::onTotal,
         "(&T<nz><L|l|$|U><cs> totalizer / price read -> (T<kind><nz><8 digits><cs>)"},
        {"(&S", C::Optional, &StationModel::onStatus,
         "(&S) or (&S79)       nozzle states -> (S<48 state letters>)"},
        {"(&A", C::Optional, &StationModel::onSale,
         "(&A) (&A67) (&A299)  sale read -> oldest sale, or (0)"},
        {"(&@", C::Required, &StationModel::onSale2,
         "(&@66)               second identified sale read -> (0)"},
        {"(&I", C::Optional, &StationModel::onNext,
         "(&I) or (&I6F)       acknowledge the presented sale -> no answer"},
        {"(&V", C::None, &StationModel::onDisplay,
         "(&V)                 live display -> (<nz><6 digits> per fuelling nozzle)"},
        {"(&M", C::Required, &StationModel::onMode,
         "(&M<nz><A|B|L|S><cs> nozzle mode -> (M<nz>)"},
        {"(&U", C::Required, &StationModel::onPrice,
         "(&U<nz><2 chars><4 digits><cs> price change -> (U<nz>)"},
        {"(&H", C::None, &StationModel::onTime,
         "(&H<ddhhnn>)         set day, hour, minute -> (&H)"},
        {"(&CH02", C::Required, &StationModel::onDate,
         "(&CH02<ddmmyy><cs>   set the date -> no answer"},
    };
    return table;
}

StationModel::StationModel() { reset(); }

void StationModel::reset() {
    states_.assign(kPositions, 'L');
    prices_.assign(kPositions, "");
    volume_.assign(kPositions, 0);
    amount_.assign(kPositions, 0);
    display_.assign(kPositions, 0);
    // Distinct, recognisable values per nozzle, so that a reading of the
    // wrong nozzle shows: nozzle 1 has 1000.01 litres, 5000.03 in money and
    // the price digits 4001.
    for (int pos = 1; pos <= kPositions; ++pos) {
        volume_[pos - 1] = pos * 100000ull + pos;
        amount_[pos - 1] = pos * 500000ull + pos * 3ull;
        prices_[pos - 1] = digits(4000 + pos, 4);
    }
    sales_.clear();
    clockOffset_ = 0;
}

std::optional<std::string> StationModel::handle(const std::string& frame) {
    if (frame.size() < 2 || frame.front() != '(' || frame.back() != ')') return std::nullopt;
    const std::string content = frame.substr(1, frame.size() - 2);

    const Command* best = nullptr;
    std::size_t bestLen = 0;
    for (const Command& cmd : commands()) {
        std::string body = std::string(cmd.head).substr(1);
        if (content.compare(0, body.size(), body) == 0 && body.size() > bestLen) {
            best = &cmd;
            bestLen = body.size();
        }
    }
    if (!best) return std::nullopt;

    Request req{"", false};
    const bool bare = content.size() == bestLen;
    if (best->checksum == Checksum::None || (best->checksum == Checksum::Optional && bare)) {
        req.params = content.substr(bestLen);
    } else {
        if (content.size() < bestLen + 2) return std::nullopt;
        const std::string summed = content.substr(0, content.size() - 2);
        if (content.substr(content.size() - 2) != checksumHex(summed)) return std::nullopt;
        req.params = summed.substr(bestLen);
        req.checksummed = true;
    }
    return (this->*(best->handler))(req);
}

int StationModel::positionOf(const std::string& code) {
    if (code.size() != 2) return 0;
    int value = 0;
    for (char c : code) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        value = value * 16 + d;
    }
    return value >= 1 && value <= kPositions ? value : 0;
}

std::string StationModel::codeOf(int pos) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", pos & 0xFF);
    return buf;
}

std::optional<std::string> StationModel::onProbe(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return withChecksum(std::string("(TN99") + kSerialDigits);
}

std::optional<std::string> StationModel::onTotal(const Request& req) {
    if (req.params.size() != 3) return std::nullopt;
    const int pos = positionOf(req.params.substr(0, 2));
    const char kind = req.params[2];
    if (!pos) return std::nullopt;
    const std::string head = std::string("(T") + kind + req.params.substr(0, 2);
    switch (kind) {
        case 'L':
        case 'l': return withChecksum(head + digits(volume_[pos - 1], 8));
        case '$': return withChecksum(head + digits(amount_[pos - 1], 8));
        case 'U': return withChecksum(head + "0000" + prices_[pos - 1]);
        default: return std::nullopt;
    }
}

std::optional<std::string> StationModel::onStatus(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return "(S" + stateLetters() + ")";
}

std::optional<std::string> StationModel::onSale(const Request& req) {
    // "(&A)" reads the standard layout; "(&A67)" (identified) and "(&A299)"
    // (fiscal) have layouts of their own that the buffer does not hold yet.
    if (req.params.empty() && !req.checksummed && !sales_.empty()) return sales_.front();
    if (req.params.empty() || req.params == "2") return std::string("(0)");
    return std::nullopt;
}

std::optional<std::string> StationModel::onSale2(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return std::string("(0)");
}

std::optional<std::string> StationModel::onNext(const Request& req) {
    if (req.params.empty() && !sales_.empty()) sales_.pop_front();
    return std::nullopt;
}

std::optional<std::string> StationModel::onDisplay(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    std::string reply = "(";
    for (int pos = 1; pos <= kPositions; ++pos)
        if (states_[pos - 1] == 'A') reply += codeOf(pos) + digits(display_[pos - 1], 6);
    return reply + ")";
}

std::optional<std::string> StationModel::onMode(const Request& req) {
    if (req.params.size() != 3) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = positionOf(code);
    if (!pos) return std::nullopt;
    char& st = states_[pos - 1];
    switch (req.params[2]) {
        case 'A': st = 'P'; break;  // authorised: ready to fuel
        case 'B': st = 'B'; break;
        case 'L': st = 'L'; break;  // free, automatic release
        case 'S': st = 'L'; display_[pos - 1] = 0; break;
        default: return std::nullopt;
    }
    return "(M" + code + ")";
}

std::optional<std::string> StationModel::onPrice(const Request& req) {
    if (req.params.size() != 8) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = positionOf(code);
    const std::string price = req.params.substr(4, 4);
    if (!pos || !allDigits(price)) return std::nullopt;
    prices_[pos - 1] = price;
    return "(U" + code + ")";
}

std::optional<std::string> StationModel::onTime(const Request& req) {
    const std::string& p = req.params;
    if (p.size() != 6 || !allDigits(p)) return std::nullopt;
    const int day = number(p, 0, 2), hour = number(p, 2, 2), minute = number(p, 4, 2);
    if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
    setClock(day, 0, 0, hour, minute, false, true);
    return std::string("(&H)");
}

std::optional<std::string> StationModel::onDate(const Request& req) {
    const std::string& p = req.params;
    if ((p.size() != 6 && p.size() != 8) || !allDigits(p)) return std::nullopt;
    const int day = number(p, 0, 2), month = number(p, 2, 2);
    int year = number(p, 4, p.size() - 4);
    if (p.size() == 6) year += 2000;
    if (day >= 1 && day <= 31 && month >= 1 && month <= 12)
        setClock(day, month, year, 0, 0, true, false);
    return std::nullopt;
}

std::time_t StationModel::now() const { return std::time(nullptr) + clockOffset_; }

void StationModel::setClock(int day, int month, int year, int hour, int minute, bool date,
                            bool time) {
    std::time_t t = now();
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday = day;
    if (date) {
        tm.tm_mon = month - 1;
        tm.tm_year = year - 1900;
    }
    if (time) {
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = 0;
    }
    tm.tm_isdst = -1;
    const std::time_t target = std::mktime(&tm);
    if (target != static_cast<std::time_t>(-1)) clockOffset_ = target - std::time(nullptr);
}

std::string StationModel::clockText() const {
    std::time_t t = now();
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
    return buf;
}

}  // namespace vsim
