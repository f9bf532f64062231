#include "io/notice.hpp"

#include <mutex>
#include <utility>

namespace io {

namespace {

// Per thread, so each case's notices go out with that case's result.
thread_local std::vector<std::string>* notices = nullptr;

// The process's receiver; the mutex keeps one from being replaced while it receives.
std::mutex receiver_mutex;
NoticeReceiver* receiver = nullptr;

}  // namespace

void add_notice(std::string line) {
  if (notices != nullptr) {
    notices->push_back(std::move(line));
    return;
  }
  const std::lock_guard<std::mutex> hold(receiver_mutex);
  if (receiver != nullptr) receiver->receive(line);
}

void set_notice_list(std::vector<std::string>* list) { notices = list; }

NoticeReceiver* set_notice_receiver(NoticeReceiver* next) {
  const std::lock_guard<std::mutex> hold(receiver_mutex);
  return std::exchange(receiver, next);
}

}  // namespace io
