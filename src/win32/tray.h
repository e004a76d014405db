// The notification-area indicator: the library's icon with its name and
// version as the hint, shown from load to unload. No menu, no click
// handling. Without a notification area (no shell) it is simply absent.
// The header is free of <windows.h>; module is the library's HINSTANCE.
#pragma once

#include <string>

namespace vn {

// Shows the icon resource "MAIN" of module with hint (cut to 23
// characters). Re-adds the icon when the shell's taskbar is re-created.
// Never throws; a failure leaves no indicator.
void indicator_show(void* module, const std::string& hint);

// Removes the icon, destroys the hidden window and unregisters its class.
void indicator_remove();

// Process exit: only takes the icon out of the notification area; the
// window and its class go with the process.
void indicator_remove_icon_only();

}  // namespace vn
