#include "boundary/lib_string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/lock.h"

namespace vn::libstr {
namespace {

struct Header {
    std::int32_t ref_count;
    std::int32_t length;
};

// Small lock of its own: teste2 and the text exports that take no link lock
// still touch the registry.
Mutex& registry_lock() {
    static Mutex m;  // destroyed after the last export ran (DLL: after DllMain's detach)
    return m;
}

// Destroyed with the library (the DLL: at unload), so a process that loads
// and frees the library again and again does not lose it each time. Texts
// still held by the application stay valid: they live in the C runtime's
// heap, not in the registry.
std::unordered_set<const char*>& registry() {
    static std::unordered_set<const char*> r;
    return r;
}

Header* header_of(const char* text) { return reinterpret_cast<Header*>(const_cast<char*>(text) - sizeof(Header)); }

}  // namespace

char* make(std::string_view text) {
    if (text.empty()) return nullptr;
    const std::size_t n = text.size();
    if (n > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(Header) + n + 1));
    if (!block) return nullptr;
    auto* h = reinterpret_cast<Header*>(block);
    h->ref_count = 1;
    h->length = static_cast<std::int32_t>(n);
    char* chars = block + sizeof(Header);
    std::memcpy(chars, text.data(), n);
    chars[n] = '\0';
    MutexGuard g(registry_lock());
    registry().insert(chars);
    return chars;
}

std::string read(const char* text) {
    if (!text) return {};
    const std::int32_t n = header_of(text)->length;
    if (n <= 0) return {};
    return std::string(text, static_cast<std::size_t>(n));
}

void release(char* text) {
    if (!text) return;
    MutexGuard g(registry_lock());
    auto it = registry().find(text);
    if (it == registry().end()) return;
    Header* h = header_of(text);
    if (h->ref_count == -1) return;
    if (--h->ref_count > 0) return;
    registry().erase(it);
    std::free(h);
}

void assign(char** variable, std::string_view value) {
    char* fresh = make(value);
    char* old = *variable;
    *variable = fresh;
    release(old);
}

bool is_ours(const char* text) {
    if (!text) return false;
    MutexGuard g(registry_lock());
    return registry().count(text) != 0;
}

std::size_t live_count() {
    MutexGuard g(registry_lock());
    return registry().size();
}

}  // namespace vn::libstr
