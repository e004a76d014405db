// A C locale whose decimal separator is a comma, as a host application may
// set one: the tests that show the library's texts do not follow the
// process's locale need it. scripts/setup.sh installs pt_BR.UTF-8 and
// de_DE.UTF-8; without either those tests fail rather than pass unchecked.
#pragma once

#include <clocale>
#include <string>

namespace vn_test {

inline constexpr const char* kNoDecimalCommaLocale =
    "no locale with a decimal comma (pt_BR.UTF-8, de_DE.UTF-8 or fr_FR.UTF-8) is installed; "
    "scripts/setup.sh installs them";

// The first of the locales a host application is likely to set that this
// system has and that writes a decimal comma; "" when there is none. The
// process's numeric locale is left as it was.
inline std::string decimal_comma_locale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = current ? current : "C";
    std::string found;
    for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::string(std::localeconv()->decimal_point) == ",") {
            found = name;
            break;
        }
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    return found;
}

}  // namespace vn_test
