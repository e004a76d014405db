// The native build maps the port name "COMn" to a device file: dir + "/comn"
// once a directory is set (tests point it at a folder of pty links),
// /dev/ttyS(n-1) otherwise.
#pragma once

#include <string>

namespace vn {
void set_serial_device_dir(const std::string& dir);
}
