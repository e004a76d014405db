// The preamble of every export family file (src/exports/*_exports.cpp):
// the headers a table of rows and its one-line exports are written with,
// and the short names they use. It is included by those .cpp files only,
// never by a header: the using-declarations below are for a family file's
// own scope. What a family alone needs (its protocol codecs, its records,
// the nozzle echo, the sale lengths) it includes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/runner.h"
#include "veltranova.h"

using namespace vn;
using cmd::Answer;
using cmd::command;
using cmd::Fields;
using cmd::Judge;
using cmd::row;
using cmd::Row;
using cmd::row_of;
using cmd::RowOf;
