// Takes the snapshot a kept bundle holds, as the suite takes it before a run of vrin, on a
// thread with the stack of a case (256 KiB), and prints what it gave:
//
//   snapshot_probe ROOT TO
//
// copies the sandbox ROOT to TO (which must not exist), then prints "problem: WHY" (empty
// when it was taken), one "not saved: PATH" line per mount point left out, "bytes: N",
// and the modes as rerun.sh hands them to the restore. Exits 0, or 97 on bad arguments.
#include <pthread.h>

#include <cstdio>
#include <string>

#include "suite/restore.hpp"
#include "suite/snapshot.hpp"

namespace {

struct Job {
  std::string root;
  std::string to;
  suite::Snapshot snapshot;
};

void* take(void* argument) {
  auto* job = static_cast<Job*>(argument);
  job->snapshot = suite::take_snapshot(job->root, job->to);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: snapshot_probe ROOT TO\n", stderr);
    return 97;
  }
  Job job{argv[1], argv[2], {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, take, &job) != 0 || pthread_join(thread, nullptr) != 0) return 97;
  std::string out = "problem: " + job.snapshot.problem + "\n";
  for (const std::string& path : job.snapshot.not_saved) out += "not saved: " + path + "\n";
  out += "bytes: " + std::to_string(job.snapshot.bytes) + "\n";
  out += suite::mode_lines(job.snapshot.entries);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
