#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/windows/unicode.hpp"

namespace platform {

PathStyle NativePathStyle() { return PathStyle::Windows; }

std::string FirstCommandLineArgument() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  // The text is converted into a string of its own before LocalFree releases the block that holds
  // the arguments.
  std::string first = count > 0 ? Utf8FromWide(arguments[0]) : std::string();
  ::LocalFree(arguments);
  return first;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  if (arguments == nullptr) return utf8;
  for (int i = 1; i < count; ++i) utf8.push_back(Utf8FromWide(arguments[i]));
  ::LocalFree(arguments);
  return utf8;
}

text::Result<std::string> WorkingDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) break;
    if (length < buffer.size()) {
      buffer.resize(length);
      return {boost::system::in_place_value, Utf8FromWide(buffer)};
    }
    buffer.resize(length);  // the size needed, terminator included
  }
  return text::Failure{"getwd: " + ErrorText(LastSystemError())};
}

// Windows raises no signal for a broken pipe: the write fails.
void IgnoreBrokenPipes() {}

// Windows has no soft limit on sockets to raise.
void RaiseDescriptorLimit() {}

// The heap gives blocks of about 512 KiB or more back to the system as they are freed.
void ReturnLargeBuffersToSystem() {}

struct TerminationWatch::State {
  std::atomic<bool> requested{false};
  std::mutex lock;
  std::function<void()> on_request;  // under lock
};

namespace {

// The console calls its handlers with no argument of ours: the one watch of the process.
std::weak_ptr<TerminationWatch::State>& Watched() {
  static std::weak_ptr<TerminationWatch::State> state;
  return state;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  std::shared_ptr<TerminationWatch::State> state = Watched().lock();
  if (state == nullptr) return FALSE;
  std::function<void()> on_request;
  {
    std::lock_guard lock(state->lock);
    if (!state->requested.exchange(true)) on_request = state->on_request;
  }
  if (on_request) on_request();
  // The process ends in End, on the main thread, once what it holds is written; returning would
  // let a close event end it at once.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

TerminationWatch::TerminationWatch() : state_(std::make_shared<State>()) {
  Watched() = state_;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TerminationWatch::~TerminationWatch() { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

void TerminationWatch::OnRequest(std::function<void()> on_request) {
  {
    std::lock_guard lock(state_->lock);
    state_->on_request = on_request;
    if (!state_->requested) return;
  }
  on_request();
}

bool TerminationWatch::requested() const { return state_->requested; }

void TerminationWatch::End() { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
