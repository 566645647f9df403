#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
  std::getline(cmdline, first, '\0');
  return first;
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

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // where refused, the soft limit stays as it was
}

struct TerminationWatch::State {
  sigset_t signals{};
  std::atomic<int> signal{0};
};

TerminationWatch::TerminationWatch(std::function<void()> on_request)
    : state_(std::make_shared<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  // Threads started from now on inherit the mask: only the watching thread takes the signals.
  ::pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  std::thread([state = state_, on_request = std::move(on_request)] {
    int signal = 0;
    if (::sigwait(&state->signals, &signal) != 0) return;
    state->signal = signal;
    on_request();
  }).detach();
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
