/*
 * Moves the text into a string held in the calling thread's slot, so the returned pointer outlives
 * the call.
 */
#include "boundary/returned_text.h"

#include "platform/thread_slot.h"

namespace vn {

const char* return_text(std::string text) {
    auto* slot = static_cast<std::string*>(thread_value(
        ThreadSlot::returned_text, []() -> void* { return new std::string; },
        [](void* p) { delete static_cast<std::string*>(p); }));
    *slot = std::move(text);
    return slot->c_str();
}

}  // namespace vn
