// NUL-terminated texts returned by exports. Each thread has its own slot,
// so one thread's call cannot overwrite a text another thread is still
// reading; a slot's text stays valid until that thread's next call that
// returns text. When the thread ends its last text is kept until the next
// call that returns text from any thread, so that a text a worker thread
// read and handed on is still there for the thread it handed it to (in the
// DLL every text is freed when the library is unloaded).
#pragma once

#include <string>

namespace vn {

const char* return_text(std::string text);

}  // namespace vn
