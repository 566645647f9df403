#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace platform {

PathStyle NativePathStyle() { return PathStyle::Posix; }

std::string FirstCommandLineArgument() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // Arguments are separated by NUL bytes, so this stops after the first; without /proc the result
  // is empty.
  std::getline(cmdline, first, '\0');
  return first;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

text::Result<std::string> WorkingDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr)
      return {boost::system::in_place_value, buffer.data()};
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return text::Failure{"getwd: " + ErrorText(LastSystemError())};
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void ReturnLargeBuffersToSystem() {
#ifdef M_MMAP_THRESHOLD
  // Fixed, it no longer rises to the size of the largest block freed, which then stayed pooled.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

namespace {

// The kernel grows a process's descriptor table by doubling it, and once threads share the table
// each growth waits until every processor has passed a quiescent point: tens of milliseconds in
// which no thread can accept a connection or open a file. Grown before the threads start, it is
// grown at once and for nothing.
void ReserveDescriptorTable(rlim_t limit) {
  constexpr rlim_t kReservedAtMost = 64 * 1024;  // some 8 bytes of the kernel's memory each
  const rlim_t top = std::min(limit, kReservedAtMost);
  if (top < 2) return;
  const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (held < 0) return;
  const int reserved = ::fcntl(held, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
  if (reserved >= 0) ::close(reserved);
  ::close(held);
}

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;  // where refused, it stays
  }
  ReserveDescriptorTable(limit.rlim_cur);
}

struct TerminationWatch::State {
  sigset_t signals{};
  std::atomic<int> signal{0};
  std::mutex lock;
  std::function<void()> on_request;  // under lock
};

TerminationWatch::TerminationWatch() : state_(std::make_shared<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  // Threads started from now on inherit the mask: only the watching thread takes the signals.
  ::pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  std::thread([state = state_] {
    int signal = 0;
    if (::sigwait(&state->signals, &signal) != 0) return;
    std::function<void()> on_request;
    {
      std::lock_guard lock(state->lock);
      state->signal = signal;
      on_request = state->on_request;
    }
    if (on_request) on_request();
  }).detach();
}

void TerminationWatch::OnRequest(std::function<void()> on_request) {
  {
    std::lock_guard lock(state_->lock);
    state_->on_request = on_request;
    if (state_->signal == 0) return;
  }
  on_request();
}

TerminationWatch::~TerminationWatch() = default;

bool TerminationWatch::requested() const { return state_->signal != 0; }

void TerminationWatch::End() {
  const int signal = state_->signal;
  std::signal(signal, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace platform
