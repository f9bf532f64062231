#pragma once
// The JSON values, reader and writer together, for code that uses more than one of them.
#include "text/json_reader.hpp"
#include "text/json_value.hpp"
#include "text/json_writer.hpp"
