#pragma once
// Which variables of vrin's environment the kept evidence never holds the value of: the
// bundle may be uploaded where anyone with access to the job can read it, and logs' masking
// of secrets does not reach the files of a job.
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// What `environ` holds in place of a withheld value.
inline constexpr std::string_view WITHHELD_VALUE = "<withheld>";

// True for an environment entry NAME=value whose name contains, in any case, TOKEN,
// SECRET, PASSW, KEY, CREDENTIAL, AUTH, COOKIE or PRIVATE, or whose value holds a URL with a
// password (`scheme://user:password@`). An entry without "=" is no variable and is false.
bool withheld(std::string_view entry);

// The names of the withheld entries of `envp`, in its order.
std::vector<std::string> withheld_names(const std::vector<std::string>& envp);

// `envp` with the value of every withheld entry replaced by WITHHELD_VALUE.
std::vector<std::string> without_secrets(const std::vector<std::string>& envp);

}  // namespace suite
