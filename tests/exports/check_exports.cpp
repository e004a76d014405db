// check_exports: compares the export directory of a built veltranova.dll with
// the export table it was built from, and checks that the DLL depends on
// Windows system DLLs only.
//
//   check_exports <dll> <table.tsv> <families>   families: "a;b", "a,b" or ALL
//   check_exports <dll> <table.tsv> --families-from <file>
//                                                the families the build recorded
//                                                beside the DLL, one a line
//   check_exports --table <table.tsv>            the table's own shipped rules
//
// Prints one line per failure and exits with 1 when there is any, 2 when the
// files cannot be read or parsed at all.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shared by the table and DLL checks. Any value above zero at the end turns into exit status 1.
int g_failures = 0;

// Reports and returns, so one run lists as many problems as it can find.
void fail(const std::string& msg) {
    std::printf("FAIL: %s\n", msg.c_str());
    ++g_failures;
}

// For input that cannot be read any further: ends the process with status 2 at once. Being
// noreturn, it can stand as the last statement of functions that return a value, such as
// Image::offset.
[[noreturn]] void fatal(const std::string& msg) {
    std::printf("ERROR: %s\n", msg.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------- table

struct Row {
    uint32_t ordinal;
    std::string name;
    // Must be 0 for a register row, and equal in all rows that share a name.
    uint32_t stack_bytes;
    std::string family;
    // Either "stdcall" or "register"; read_table accepts nothing else.
    std::string convention;
};

// Cuts at any character of seps and keeps empty pieces: "a,,b" gives "a", "", "b". The result has
// at least one piece, even for an empty string, so callers may read element 0 unchecked.
std::vector<std::string> split(const std::string& s, const std::string& seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (seps.find(c) != std::string::npos) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// False for an empty string too. It runs before std::stoul, which would throw on text without
// digits and accept a leading sign or blank.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the tab-separated table into rows in file order. A malformed line is fatal and named by
// its line number, so the checks that follow can rely on well-formed, non-empty rows.
std::vector<Row> read_table(const std::string& path) {
    std::ifstream in(path);
    if (!in) fatal("cannot read table " + path);
    std::vector<Row> rows;
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        // Drops the CR of a CRLF file. Left in place, it would make a blank line look filled and
        // stick to the last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto f = split(line, "\t");
        // Family rows name a family and its title; the export rows follow.
        if (f[0] == "family") {
            // Family rows are checked for their three columns but not stored; the families used
            // later come from the export rows.
            if (f.size() != 3 || f[1].empty() || f[2].empty())
                fatal(path + ":" + std::to_string(no) + ": malformed family row");
            continue;
        }
        // The sixth column only has to be present; it is not kept. The limits of 5 digits for the
        // ordinal and 4 for the stack bytes keep both numbers well inside uint32_t.
        if (f.size() != 6 || f[5].empty() || !all_digits(f[0]) || f[1].empty() || !all_digits(f[2]) || f[3].empty() ||
            (f[4] != "stdcall" && f[4] != "register") || f[0].size() > 5 || f[2].size() > 4)
            fatal(path + ":" + std::to_string(no) + ": malformed row");
        rows.push_back({uint32_t(std::stoul(f[0])), f[1], uint32_t(std::stoul(f[2])), f[3], f[4]});
    }
    if (rows.empty()) fatal("table " + path + " has no rows");
    return rows;
}

// Rules every table must keep: one row per ordinal, one function per name.
void check_table_consistency(const std::vector<Row>& rows) {
    std::set<uint32_t> ordinals;
    // Points at the first row seen for each name. Later rows are compared with that one, so of
    // three rows each of the last two must agree with the first.
    std::map<std::string, const Row*> first;
    for (const Row& r : rows) {
        if (r.ordinal == 0) fail("table: ordinal 0 (the base is 1)");
        if (!ordinals.insert(r.ordinal).second) fail("table: ordinal " + std::to_string(r.ordinal) + " appears twice");
        if (r.convention == "register" && r.stack_bytes != 0)
            fail("table: " + r.name + " is a register export with stack bytes");
        auto it = first.find(r.name);
        if (it == first.end()) {
            first[r.name] = &r;
        } else if (it->second->stack_bytes != r.stack_bytes || it->second->family != r.family ||
                   it->second->convention != r.convention) {
            fail("table: rows of " + r.name + " disagree (ordinals " + std::to_string(it->second->ordinal) + " and " +
                 std::to_string(r.ordinal) + ")");
        }
    }
}

// What applications have been bound to since the table shipped.
int check_shipped_table(const std::vector<Row>& rows) {
    // The general rules run first, and their failures count towards the same result.
    check_table_consistency(rows);
    // The names that stand under more than one ordinal. The lists are in ascending order because
    // they are compared whole with a sorted list.
    static const std::vector<std::pair<const char*, std::vector<uint32_t>>> fixed = {
        {"InicializaSocket2", {48, 52, 81}}, {"C_SendReceiveText", {14, 93}}, {"CS_SendReceiveText", {132, 136}},
        {"SendReceiveText", {43, 46}},       {"GetAbastecimento", {9, 21}},   {"GetAbastecimentoIdent", {10, 20}},
        {"LeAbFidFix", {76, 139}},           {"LeStatus", {122, 141}},        {"LeStringAb", {92, 152}},
        {"VBInicializaSerial", {105, 153}},  {"SetIntClock", {87, 117}},      {"CobLeStructIDSt", {80, 104}},
    };
    std::map<std::string, std::vector<uint32_t>> by_name;
    std::set<uint32_t> ordinals;
    for (const Row& r : rows) {
        by_name[r.name].push_back(r.ordinal);
        ordinals.insert(r.ordinal);
    }
    // Ordinals above 172 may be added, but none of 1 to 172 may go.
    for (uint32_t o = 1; o <= 172; ++o)
        if (!ordinals.count(o)) fail("table: shipped ordinal " + std::to_string(o) + " is missing");
    // The count follows from the list above: its 12 names take 25 ordinals, the other 147 ordinals
    // have one name each, and 147 + 12 = 159. It has to be tested before the next loop, whose
    // by_name[name] adds an entry for a name that is absent.
    if (by_name.size() < 159) fail("table: " + std::to_string(by_name.size()) + " names, 159 have shipped");
    for (const auto& [name, want] : fixed) {
        // A copy, so sorting leaves by_name as it was. An absent name gives an empty list and is
        // reported as "(none)".
        auto got = by_name[name];
        std::sort(got.begin(), got.end());
        if (got != want) {
            std::string g;
            for (uint32_t o : got) g += " " + std::to_string(o);
            fail(std::string("table: ") + name + " stands under ordinals" + (g.empty() ? " (none)" : g));
        }
    }
    for (const auto& [name, ords] : by_name) {
        bool is_fixed = std::any_of(fixed.begin(), fixed.end(), [&](const auto& f) { return name == f.first; });
        // A name outside the fixed list must have exactly one ordinal, including names added
        // later.
        if (!is_fixed && ords.size() != 1) fail("table: " + name + " has " + std::to_string(ords.size()) + " ordinals");
    }
    if (g_failures) {
        std::printf("check_exports: %d failure(s)\n", g_failures);
        return 1;
    }
    std::printf("OK: table has %zu ordinals and %zu names\n", ordinals.size(), by_name.size());
    return 0;
}

// ---------------------------------------------------------------- PE image

struct Section {
    std::string name;
    // This order differs from the order in the file's section header, so parse() has to pick the
    // values out one by one.
    uint32_t va, vsize, raw_ptr, raw_size, characteristics;
};

// Holds the whole DLL file in memory and reads it without loading it as a module. The constructor
// parses the headers; after that, callers pass RVAs, which offset() turns into file positions
// through the section list. A read that leaves the data ends the program through fatal().
class Image {
public:
    explicit Image(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) fatal("cannot read " + path);
        data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        parse();
    }

    // An index beyond the directories present gives 0, which callers treat the same as an empty
    // directory.
    uint32_t dir_rva(int i) const { return i < int(dirs_.size()) ? dirs_[i].first : 0; }
    uint32_t dir_size(int i) const { return i < int(dirs_.size()) ? dirs_[i].second : 0; }

    // File offset of an RVA, or fatal when it lies outside every section's raw data.
    size_t offset(uint32_t rva, uint32_t len, const char* what) const {
        for (const Section& s : sections_) {
            // Either size can be the larger: raw data is padded to the file alignment, while the
            // virtual size may include a zero-filled tail that is not in the file.
            uint32_t span = std::max(s.vsize, s.raw_size);
            if (rva >= s.va && rva - s.va < span) {
                // 64-bit arithmetic keeps the sums below from wrapping. With va 0x1000 and raw_ptr
                // 0x400, RVA 0x1010 gives off 0x10 and file offset 0x410.
                uint64_t off = uint64_t(rva - s.va);
                // The RVA belongs to this section but has no bytes in the file, for instance in
                // the zero-filled tail, so the search stops and ends in fatal().
                if (off + len > s.raw_size || s.raw_ptr + off + len > data_.size()) break;
                return size_t(s.raw_ptr + off);
            }
        }
        fatal(std::string("RVA 0x") + hex(rva) + " of " + what + " is outside the file's sections");
    }
    uint32_t u32(uint32_t rva, const char* what) const { return le32(offset(rva, 4, what)); }
    uint16_t u16(uint32_t rva, const char* what) const { return le16(offset(rva, 2, what)); }
    std::string cstr(uint32_t rva, const char* what) const {
        // Only the first byte is translated from its RVA; the scan then runs over the file bytes
        // up to a NUL and is fatal if the file ends first.
        size_t off = offset(rva, 1, what);
        size_t end = off;
        while (end < data_.size() && data_[end] != '\0') ++end;
        if (end == data_.size()) fatal(std::string("unterminated string for ") + what);
        return std::string(data_.begin() + off, data_.begin() + end);
    }
    // Null when no section covers the RVA. The pointer refers to this Image's own list and is
    // valid only as long as the Image.
    const Section* section_of(uint32_t rva) const {
        for (const Section& s : sections_)
            if (rva >= s.va && rva - s.va < std::max(s.vsize, s.raw_size)) return &s;
        return nullptr;
    }

    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }

private:
    uint16_t le16(size_t off) const {
        if (off + 2 > data_.size()) fatal("file truncated");
        // char may be signed; without the uint8_t casts a byte of 0x80 or more would be
        // sign-extended and set all the high bits.
        return uint16_t(uint8_t(data_[off]) | uint8_t(data_[off + 1]) << 8);
    }
    uint32_t le32(size_t off) const { return uint32_t(le16(off)) | uint32_t(le16(off + 2)) << 16; }

    // Structural damage is fatal because later offsets depend on it. A wrong machine type or a
    // missing DLL flag is only a failure, so the remaining checks still run.
    void parse() {
        if (data_.size() < 0x40 || data_[0] != 'M' || data_[1] != 'Z') fatal("not an MZ executable");
        uint32_t pe = le32(0x3c);
        // The 24 bytes are the 4-byte signature and the 20-byte file header. The sum is made in 64
        // bits so that a huge offset cannot wrap past the test.
        if (uint64_t(pe) + 24 > data_.size() || std::memcmp(&data_[pe], "PE\0\0", 4) != 0) fatal("no PE signature");
        uint16_t machine = le16(pe + 4);
        uint16_t nsections = le16(pe + 6);
        uint16_t opt_size = le16(pe + 20);
        uint16_t characteristics = le16(pe + 22);
        if (machine != 0x14c) fail("machine is 0x" + hex(machine) + ", not i386");
        if (!(characteristics & 0x2000)) fail("the image is not marked as a DLL");
        size_t opt = pe + 24;
        if (le16(opt) != 0x10b) fatal("optional header is not PE32");
        if (opt_size < 96) fatal("optional header too small");
        // In PE32 the directories start 96 bytes into the optional header, 8 bytes each, with
        // their count at 92. The count is limited to what the header has room for: a size of 224
        // allows (224 - 96) / 8 = 16.
        uint32_t ndirs = std::min<uint32_t>(le32(opt + 92), (opt_size - 96) / 8);
        for (uint32_t i = 0; i < ndirs; ++i) dirs_.emplace_back(le32(opt + 96 + 8 * i), le32(opt + 100 + 8 * i));
        // The section table starts where the optional header ends by its stated size, with 40
        // bytes per entry.
        size_t sec = opt + opt_size;
        for (uint16_t i = 0; i < nsections; ++i, sec += 40) {
            if (sec + 40 > data_.size()) fatal("section table truncated");
            // A name of exactly 8 characters has no NUL, so the length is bounded instead of
            // relying on a terminator.
            std::string name(&data_[sec], strnlen(&data_[sec], 8));
            sections_.push_back({name, le32(sec + 12), le32(sec + 8), le32(sec + 20), le32(sec + 16), le32(sec + 36)});
        }
    }

    std::vector<char> data_;
    // RVA and size of each data directory, by its index: 0 exports, 1 imports, 13 delay imports.
    std::vector<std::pair<uint32_t, uint32_t>> dirs_;
    std::vector<Section> sections_;
};

// ---------------------------------------------------------------- checks

std::string lower(std::string s) {
    // ASCII only. Windows ignores case in DLL names, so "KERNEL32.dll" has to match the lower-case
    // list.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Walks the import and the delay import directory and judges each DLL named there. A DLL without
// one of them skips that part.
void check_imports(const Image& img) {
    static const std::set<std::string> allowed = {"kernel32.dll", "user32.dll",   "shell32.dll",
                                                  "ws2_32.dll",   "advapi32.dll", "gdi32.dll",
                                                  "msvcrt.dll",   "comctl32.dll", "ole32.dll"};
    auto judge = [&](const std::string& dll, const char* kind) {
        if (!allowed.count(lower(dll))) fail(std::string(kind) + " " + dll + " is not a Windows system DLL");
    };
    if (uint32_t rva = img.dir_rva(1)) {
        for (;; rva += 20) {
            uint32_t name = img.u32(rva + 12, "import descriptor");
            // Descriptors are 20 bytes each, and an empty one ends the list. It counts as the end
            // only when both the name and the address table field at offset 16 are zero.
            if (name == 0 && img.u32(rva + 16, "import descriptor") == 0) break;
            judge(img.cstr(name, "imported DLL name"), "import from");
        }
    }
    if (uint32_t rva = img.dir_rva(13)) {
        // Delay import descriptors are 32 bytes, with the name at offset 4; a zero name ends the
        // list.
        for (;; rva += 32) {
            uint32_t name = img.u32(rva + 4, "delay import descriptor");
            if (name == 0) break;
            judge(img.cstr(name, "delay-loaded DLL name"), "delay import from");
        }
    }
}

// Picks the table rows of the chosen families, then compares them with the DLL in both directions:
// each selected row must be exported, and each export must be a selected row. The function table
// is read before the name table because the name checks look up rva_of. Returns 0 or 1 as the exit
// status.
int check_dll(const std::string& dll_path, const std::vector<Row>& table, const std::string& family_arg) {
    check_table_consistency(table);

    std::set<std::string> table_families;
    for (const Row& r : table) table_families.insert(r.family);
    std::set<std::string> families;
    if (family_arg == "ALL") {
        families = table_families;
    } else {
        // Empty pieces are dropped, so "a;;b," selects just a and b.
        for (const std::string& f : split(family_arg, ";,"))
            if (!f.empty()) families.insert(f);
    }
    if (families.empty()) fatal("no families given");
    for (const std::string& f : families)
        if (!table_families.count(f)) fail("family " + f + " does not occur in the table");
    // Also true when the families are listed one by one and happen to cover the table; the totals
    // at the end are checked only then.
    const bool complete = families == table_families;

    // Points into table, which outlives this map.
    std::map<uint32_t, const Row*> want_by_ordinal;  // selected rows
    std::map<std::string, std::vector<uint32_t>> want_by_name;
    std::set<uint32_t> table_ordinals;
    for (const Row& r : table) {
        // Taken before the family filter, so that an unexpected export can be told apart as
        // unknown to the table or merely not selected.
        table_ordinals.insert(r.ordinal);
        if (!families.count(r.family)) continue;
        want_by_ordinal[r.ordinal] = &r;
        want_by_name[r.name].push_back(r.ordinal);
    }

    Image img(dll_path);
    check_imports(img);

    const uint32_t dir = img.dir_rva(0), dir_size = img.dir_size(0);
    if (dir == 0) {
        fail("the DLL has no export directory");
        std::printf("check_exports: %d failure(s)\n", g_failures);
        return 1;
    }
    const std::string dll_name = img.cstr(img.u32(dir + 12, "export directory"), "DLL name");
    const uint32_t base = img.u32(dir + 16, "export directory");
    const uint32_t nfuncs = img.u32(dir + 20, "export directory");
    const uint32_t nnames = img.u32(dir + 24, "export directory");
    const uint32_t funcs = img.u32(dir + 28, "export directory");
    const uint32_t names = img.u32(dir + 32, "export directory");
    const uint32_t name_ords = img.u32(dir + 36, "export directory");
    // Checked before the loops, so a corrupt count cannot drive them far or overflow 4 * i.
    // Entries of the name ordinal table are 16 bits wide, which allows 65536 indexes.
    if (nfuncs > 65536 || nnames > 65536) fatal("export directory counts are implausible");

    if (dll_name != "veltranova.dll") fail("the export directory names the DLL '" + dll_name + "'");
    if (base != 1) fail("ordinal base is " + std::to_string(base) + ", not 1");

    // Function table, indexed by ordinal.
    std::map<uint32_t, uint32_t> rva_of;  // ordinal -> RVA, non-zero entries only
    for (uint32_t i = 0; i < nfuncs; ++i) {
        uint32_t rva = img.u32(funcs + 4 * i, "function table");
        // A zero entry is an unused ordinal. It stays out of rva_of, so the loops below see it as
        // not exported.
        if (rva == 0) continue;
        uint32_t ord = base + i;
        rva_of[ord] = rva;
        // An RVA inside the export directory itself points at a forwarder text such as
        // "OTHER.Func", not at code. The entry is already in rva_of, so the ordinal is not
        // reported as missing as well.
        if (rva >= dir && rva - dir < dir_size) {
            fail("ordinal " + std::to_string(ord) + " is a forwarder");
            continue;
        }
        const Section* s = img.section_of(rva);
        // 0x20000000 is the section flag for executable memory.
        if (!s || !(s->characteristics & 0x20000000))
            fail("ordinal " + std::to_string(ord) + " points at RVA 0x" + Image::hex(rva) + ", which is not code");
    }

    for (const auto& [ord, row] : want_by_ordinal)
        if (!rva_of.count(ord)) fail("ordinal " + std::to_string(ord) + " (" + row->name + ") is not exported");
    for (const auto& [ord, rva] : rva_of) {
        (void)rva;
        if (want_by_ordinal.count(ord)) continue;
        if (!table_ordinals.count(ord))
            fail("ordinal " + std::to_string(ord) + " is exported but is not in the table");
        else
            fail("ordinal " + std::to_string(ord) + " is exported but its family was not selected");
    }

    // Name table: sorted, each selected name once, nothing else.
    std::map<std::string, int> seen;
    std::string previous;
    for (uint32_t i = 0; i < nnames; ++i) {
        std::string name = img.cstr(img.u32(names + 4 * i, "name table"), "export name");
        // The table holds indexes into the function table, not ordinals: with base 1, an entry of
        // 4 means ordinal 5.
        uint32_t ord = base + img.u16(name_ords + 2 * i, "name ordinal table");
        // Windows finds exports by binary search over the names, so an unsorted table would make
        // some of them unfindable. std::string compares bytes as unsigned, which is the order
        // needed.
        if (i > 0 && !(previous < name))
            fail("name table is not in ascending byte order at '" + previous + "', '" + name + "'");
        previous = name;
        // Testing for exactly 2 reports a repeated name once, however often it occurs.
        if (++seen[name] == 2) fail("name " + name + " is exported more than once");
        auto want = want_by_name.find(name);
        if (want == want_by_name.end()) {
            fail("name " + name + " is exported but is not in the table for these families");
            continue;
        }
        const auto& ords = want->second;
        // A name with several ordinals may refer to any of them: LeStatus may lead to 122 or 141.
        if (std::find(ords.begin(), ords.end(), ord) == ords.end())
            fail("name " + name + " refers to ordinal " + std::to_string(ord) + ", not one of its own");
        else if (!rva_of.count(ord))
            fail("name " + name + " refers to ordinal " + std::to_string(ord) + ", which has no function");
    }
    for (const auto& [name, ords] : want_by_name)
        if (!seen.count(name)) fail("name " + name + " is not exported by name");

    // One function per name, a different one for every name.
    std::map<uint32_t, std::string> owner;
    for (const auto& [name, ords] : want_by_name) {
        std::set<uint32_t> rvas;
        // The count() test comes first because rva_of[o] would otherwise add a zero entry, and the
        // size of rva_of is used further down.
        for (uint32_t o : ords)
            if (rva_of.count(o)) rvas.insert(rva_of[o]);
        if (rvas.size() > 1) fail("the ordinals of " + name + " lead to " + std::to_string(rvas.size()) + " functions");
        for (uint32_t rva : rvas) {
            // When the RVA already has an owner, emplace leaves it alone and returns that entry,
            // which supplies the other name for the message.
            auto [it, inserted] = owner.emplace(rva, name);
            if (!inserted) fail(name + " and " + it->second + " share the function at RVA 0x" + Image::hex(rva));
        }
    }

    // With only some families selected, gaps in the function table are expected, so the totals are
    // compared for the whole table only.
    if (complete) {
        const uint32_t highest = *table_ordinals.rbegin();
        // Ordinals are distinct and start at 1, so their count equals the highest one only when
        // none is left out: 1, 2, 4 has three ordinals but a highest of 4.
        if (table_ordinals.size() != highest) fail("the table has gaps below ordinal " + std::to_string(highest));
        if (nfuncs != highest)
            fail("NumberOfFunctions is " + std::to_string(nfuncs) + ", expected " + std::to_string(highest));
        if (nnames != want_by_name.size())
            fail("NumberOfNames is " + std::to_string(nnames) + ", expected " + std::to_string(want_by_name.size()));
        if (rva_of.size() != nfuncs)
            fail(std::to_string(nfuncs - std::min<size_t>(nfuncs, rva_of.size())) + " ordinal(s) below " +
                 std::to_string(nfuncs) + " have no function");
    }

    if (g_failures) {
        std::printf("check_exports: %d failure(s)\n", g_failures);
        return 1;
    }
    std::printf("OK: %s exports %zu ordinals and %u names for %zu famil%s%s\n", dll_path.c_str(), rva_of.size(), nnames,
                families.size(), families.size() == 1 ? "y" : "ies", complete ? " (complete table)" : "");
    return 0;
}

// The families file the Windows build writes beside the DLL: one family a
// line, '#' starts a comment line. Returned as a family argument ("a,b").
std::string read_families_file(const std::string& path) {
    // Blanks around a name are trimmed, and the names are joined with commas, the form that
    // check_dll splits again. A file with nothing but comments and blank lines is fatal, so it
    // cannot pass as an empty selection.
    std::ifstream in(path);
    if (!in) fatal("cannot read " + path + " (the Windows build writes it beside the DLL; build the DLL first)");
    std::string families, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        const auto last = line.find_last_not_of(" \t");
        families += (families.empty() ? "" : ",") + line.substr(first, last - first + 1);
    }
    if (families.empty()) fatal(path + " names no family");
    std::printf("families (from %s): %s\n", path.c_str(), families.c_str());
    return families;
}

}  // namespace

// The argument count and the option word choose the mode. The table and the families file are read
// while the arguments of check_dll are evaluated, so trouble with either ends with status 2 before
// the DLL is opened. Wrong usage returns 2 as well.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--table") return check_shipped_table(read_table(argv[2]));
    if (argc == 5 && std::string(argv[3]) == "--families-from")
        return check_dll(argv[1], read_table(argv[2]), read_families_file(argv[4]));
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s <dll> <table.tsv> <families>   (families: \"a;b\", \"a,b\" or ALL)\n"
                     "       %s <dll> <table.tsv> --families-from <file>   (one family a line)\n"
                     "       %s --table <table.tsv>\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    return check_dll(argv[1], read_table(argv[2]), argv[3]);
}
