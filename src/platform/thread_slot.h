// Values the library keeps per thread (the texts its exports return). Each
// thread has its own value in each slot, made on the thread's first use and
// freed when the thread ends. In the DLL a value is also freed when the
// library is unloaded while its thread still runs: texts the library handed
// out are not valid after FreeLibrary.
#pragma once

namespace vn {

enum class ThreadSlot { returned_text };
inline constexpr int kThreadSlots = 1;

using MakeThreadValue = void* (*)();
using FreeThreadValue = void (*)(void*);

// This thread's value in the slot; on the thread's first use made by make
// and later freed by free_value. Throws std::bad_alloc when the value or the
// thread's record of values cannot be made.
void* thread_value(ThreadSlot slot, MakeThreadValue make, FreeThreadValue free_value);

}  // namespace vn
