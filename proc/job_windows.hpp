#pragma once
// The Job Objects of live runs of vrin, one a run: what the clean-up ends after an early end.
// Windows only. Read and change them only with the registry lock held (LiveWorkLock).
#include <vector>

#include "io/windows.hpp"

namespace proc {

std::vector<HANDLE>& live_jobs();

}  // namespace proc
