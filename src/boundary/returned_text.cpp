#include "boundary/returned_text.h"

namespace vn {

const char* return_text(std::string text) {
    thread_local std::string slot;
    slot = std::move(text);
    return slot.c_str();
}

}  // namespace vn
