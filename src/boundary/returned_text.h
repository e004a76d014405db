// NUL-terminated texts returned by exports. Each thread has its own slot,
// so one thread's call cannot overwrite a text another thread is still
// reading; a slot's text stays valid until that thread's next call that
// returns text, and is freed when the thread ends (in the DLL also when the
// library is unloaded).
#pragma once

#include <string>

namespace vn {

const char* return_text(std::string text);

}  // namespace vn
