// A sale record's fields as the journal keeps them: texts, with "." as the
// decimal separator whatever the machine's locale.
#pragma once

#include <cstddef>
#include <string>

#include "journal.h"
#include "veltranova.h"

namespace vn::cli {

// Texts of the record values as the journal keeps them.
std::string counted_text(const unsigned char* field, std::size_t capacity);
std::string fixed_text(long long x10000);  // at least two decimals: 80.04, 2.999, 4.0021
std::string volume_text(double volume);    // two or three decimals
std::string totalizer_text(double total);  // two decimals

// The sale as a StoredSale's fields.
StoredSale stored_from(const SaleRecord& r);
StoredSale stored_from(const PafSaleRecord& r);

}  // namespace vn::cli
