/*
 * Turns the text of the configuration into a checked Config, or into one message about the first
 * thing found wrong. parse_config drives the rest: it checks the top-level keys, then goes through
 * the stations, using name_ok, parse_url and small_int for the single values. The first failure
 * ends the parse, so a caller gets a whole configuration or none. retry_delay_ms stands apart and
 * works out the wait between attempts from its two arguments alone.
 */
#include "config.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace vn::collect {

using nlohmann::json;

namespace {

// The ranges are spelt out, so the locale plays no part and a byte outside ASCII is refused. The
// length is counted in bytes.
bool name_ok(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '/';
    });
}

// "http://HOST[:PORT][/]": HOST a name, an IPv4 address or [IPv6].
bool parse_url(const std::string& url, StationConfig& s, std::string& why) {
    const std::string scheme = "http://";
    if (url.rfind("https://", 0) == 0) {
        why = "https is not supported: reach the station through a tunnel or VPN (docs/chain.md)";
        return false;
    }
    if (url.rfind(scheme, 0) != 0) {
        why = "the url must start with http://";
        return false;
    }
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) {
        why = "the url must be http://HOST[:PORT], with no path";
        return false;
    }
    std::string host = rest, port = "8771";
    if (rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 address needs its closing ]";
            return false;
        }
        // The brackets are dropped: "[::1]:9000" gives host "::1" and port "9000", while "[::1]"
        // alone keeps the default port.
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                why = "junk after the IPv6 address";
                return false;
            }
            port = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    // The order matters: std::stoi only ever sees one to five digits, so it can neither throw nor
    // overflow; "99999" reaches it and fails the range.
    const bool port_ok = !port.empty() && port.size() <= 5 &&
                         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                         std::stoi(port) >= 1 && std::stoi(port) <= 65535;
    if (host.empty() || !port_ok) {
        why = "the url's host or port is not valid";
        return false;
    }
    // Host and port are written only here, once everything has passed.
    s.host = host;
    s.port = port;
    return true;
}

bool small_int(const json& j, const char* key, int low, int high, int& out, std::string& why) {
    const auto it = j.find(key);
    // An absent key is no error: out keeps the default it has in Config.
    if (it == j.end()) return true;
    // 4.0 is refused, being a float in JSON. A number too large for long long comes out negative
    // and so falls below low, which is 1 in the calls here.
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
        why = std::string(key) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    out = it->get<int>();
    return true;
}

}  // namespace

Parsed<Config> parse_config(std::string_view text) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // tested next.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Parsed<Config>::fail("the configuration is not a JSON object");
    static const std::set<std::string> keys = {
        "database",  "stations",        "database_connections",  "retry_max_seconds",
        "page_size", "request_seconds", "stream_silence_seconds"};
    // Without this a misspelt optional key would go unnoticed and its default would be used.
    for (const auto& [k, v] : j.items())
        if (!keys.count(k)) return Parsed<Config>::fail("unknown key " + k.substr(0, 40));
    Config c;
    const auto db = j.find("database");
    if (db == j.end() || !db->is_string() || db->get<std::string>().empty())
        return Parsed<Config>::fail("database takes a libpq connection string");
    c.database = db->get<std::string>();
    std::string why;
    if (!small_int(j, "database_connections", 1, 64, c.database_connections, why) ||
        !small_int(j, "retry_max_seconds", 1, 3600, c.retry_max_seconds, why) ||
        !small_int(j, "page_size", 1, 1000, c.page_size, why) ||
        !small_int(j, "request_seconds", 1, 600, c.request_seconds, why) ||
        !small_int(j, "stream_silence_seconds", 1, 3600, c.stream_silence_seconds, why))
        return Parsed<Config>::fail(why);
    const auto list = j.find("stations");
    if (list == j.end() || !list->is_array() || list->empty())
        return Parsed<Config>::fail("stations takes a list of {name, url, token}");
    // The name is the key of a station's sales in the database, so two stations sharing one would
    // mix their sales.
    std::set<std::string> names;
    for (const json& e : *list) {
        if (!e.is_object()) return Parsed<Config>::fail("a station is not an object");
        StationConfig s;
        for (const auto& [k, v] : e.items()) {
            if (k != "name" && k != "url" && k != "token")
                return Parsed<Config>::fail("a station has an unknown key " + k.substr(0, 40));
            if (!v.is_string()) return Parsed<Config>::fail("a station's " + k + " is not a text");
        }
        // The loop above has shown each value to be a string, so value() cannot throw on a wrong
        // type. A missing name or url becomes empty and is refused below; a missing token stays
        // empty, which means none.
        s.name = e.value("name", "");
        s.url = e.value("url", "");
        s.token = e.value("token", "");
        if (!name_ok(s.name))
            return Parsed<Config>::fail("a station's name must be 1-64 letters, digits or - _ . / (" +
                                        s.name.substr(0, 40) + ")");
        if (!names.insert(s.name).second) return Parsed<Config>::fail("station " + s.name + " is listed twice");
        if (!parse_url(s.url, s, why)) return Parsed<Config>::fail("station " + s.name + ": " + why);
        if (s.token.find_first_of(" \t\r\n") != std::string::npos)
            return Parsed<Config>::fail("station " + s.name + ": the token has blanks");
        c.stations.push_back(std::move(s));
    }
    return Parsed<Config>::ok(std::move(c));
}

long long retry_delay_ms(int failures, int max_seconds) {
    const long long cap = static_cast<long long>(max_seconds) * 1000;
    if (failures <= 0) return 0;
    // The shift is held at 20 so that a long run of failures cannot overflow it. With max_seconds
    // 30, failure 3 gives 1000 << 2 = 4000 ms, and failure 6 gives 32000, cut to 30000.
    const int shift = std::min(failures - 1, 20);
    return std::min(cap, 1000LL << shift);
}

}  // namespace vn::collect
