#pragma once
// The system temporary directory, read the one way every part of the suite reads it.
// Depends on POSIX only.
#include <array>
#include <string>

namespace io {

// The variables that name the temporary directory, in the order they are looked at.
inline constexpr std::array<const char*, 4> TEMP_VARIABLES = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

// The first of TMPDIR, TMP, TEMP and TEMPDIR that is set and not empty, else "/tmp". An
// empty value counts as unset, as most programs read it. Nothing checks that the directory
// exists or is one: whoever makes something in it meets that, and can name the path it
// tried. Read from the environment at each call.
std::string temp_directory();

}  // namespace io
