// The version record and the notification-area hint.
#pragma once

#include <string>

#include "veltranova.h"

namespace vn {

inline constexpr const char* kLibraryName = "Dll Veltranova";
inline constexpr const char* kLibraryVersion = "3.83";
inline constexpr const char* kLibraryDate = "21/07/2011";
inline constexpr const char* kLibraryAuthor = "Veltranova team";

// Writes the four counted fields; bytes after each value stay as they were.
void fill_version(VersionRecord& record);

// "DLLVeltranova Vr. " + version, at most 23 characters.
std::string indicator_hint();

}  // namespace vn
