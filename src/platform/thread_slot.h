// Values the library keeps per thread (the texts its exports return). Each
// thread has its own value in each slot, made on the thread's first use.
// When the thread ends its values are left behind, not freed: another
// thread may still hold the text the ended thread was handed last. The next
// use of any slot by any thread frees every value left behind, so a text
// stays valid until a later call into the library, and threads that come
// and go leave nothing to grow. In the DLL every value is also freed when
// the library is unloaded: texts the library handed out are not valid after
// FreeLibrary.
#pragma once

namespace vn {

enum class ThreadSlot { returned_text };
inline constexpr int kThreadSlots = 1;

using MakeThreadValue = void* (*)();
using FreeThreadValue = void (*)(void*);

// This thread's value in the slot; on the thread's first use made by make
// and later freed by free_value. Frees first the values of the threads that
// have ended. Throws std::bad_alloc when the value or the thread's record of
// values cannot be made.
void* thread_value(ThreadSlot slot, MakeThreadValue make, FreeThreadValue free_value);

}  // namespace vn
