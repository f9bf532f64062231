#pragma once
// Lines for the person who runs the suite rather than for a case's report (a sandbox that
// stayed, processes that held vrin's outputs), which capture must never swallow. On a thread
// with a notice list installed (a case the runner runs) add_notice appends the line there,
// and the runner's main thread writes it on standard error with the case's result;
// elsewhere it is written to standard error at once, as "warning: <line>\n". A line holds no
// line feed and no final one.
#include <string>
#include <vector>

namespace io {

void add_notice(std::string line);
// Installs `list` for the calling thread (nullptr removes it); it must outlive its installation.
void set_notice_list(std::vector<std::string>* list);

}  // namespace io
