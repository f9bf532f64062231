#pragma once
// The running executable's code and constants, mapped in at once: Linux and ELF only
// (io/program_image_linux.cpp); elsewhere nothing is done (io/program_image_posix.cpp).

namespace io {

// Maps the read-only segments of the running executable (its code and constants, not its
// libraries) into the address space in one system call. A short-lived process otherwise
// maps them a piece at a time as it first touches each, every piece a trap into the kernel:
// a dozen or so for a short run, and each costs tens of microseconds on a virtual machine.
// Only advice: false when the system declines (MADV_POPULATE_READ needs Linux 5.14), which
// changes nothing but that cost.
bool map_program_image();

}  // namespace io
