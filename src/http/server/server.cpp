#include "http/server/server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/server/connection.hpp"
#include "http/server/heavy_work.hpp"
#include "http/server/lines_written.hpp"
#include "platform/cpu.hpp"
#include "platform/error_text.hpp"
#include "platform/logger.hpp"
#include "platform/net.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Timer = asio::steady_timer::rebind_executor<Executor>::other;

constexpr auto kKeepAlivePeriod = std::chrono::seconds(180);

// An io_context whose pending work can be destroyed before it goes: a connection one thread
// accepts for another is made on the other's context, so the accept waiting in one context holds a
// socket of another's, and each context's pending work is to be destroyed while all still exist.
class WorkerContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void DestroyPendingWork() { shutdown(); }
};

// What one thread runs: its io_context and the objects its connections reuse. Each thread writes
// its pool on every request, so no two workers share a cache line (nor a pair of lines, which
// processors fetch together).
struct alignas(128) Worker {
  // Asio opens a context's event descriptors with its first socket; open them now, so that the
  // descriptors in use are settled before serving starts and track the connections alone.
  Worker() { Socket unopened(io); }

  WorkerContext io{1};
  ReadTurns read_turns{io.get_executor()};
  ConsolePass console{io.get_executor()};
  ExchangePool exchanges;
  std::optional<Acceptor> acceptor;         // this thread's handle on the listening socket
  std::atomic<std::size_t> connections{0};  // being served here
  std::atomic<bool> accepting{false};
  HeavyWork* heavy = nullptr;  // where a heavy request's work runs; none: on this thread
};

std::string DurationText(std::chrono::milliseconds pause) {
  if (pause >= 1s) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

void Serve(const Router& router, Worker& worker, ConnectionPtr connection,
           std::optional<boost::system::error_code> waited);

// Waits for the next request of a connection that has none in, with nothing allocated but the
// connection itself, then serves it again.
void AwaitNextRequest(const Router& router, Worker& worker, ConnectionPtr idle) {
  Connection& connection = *idle;
  connection.socket.async_wait(Socket::wait_read,
                               asio::bind_allocator(WaitRoomAllocator<void>(connection),
                                                    [&router, &worker, idle = std::move(idle)](
                                                        boost::system::error_code error) mutable {
                                                      Serve(router, worker, std::move(idle), error);
                                                    }));
}

// Serves connection on worker's thread for as long as its requests arrive without a wait.
void Serve(const Router& router, Worker& worker, ConnectionPtr connection,
           std::optional<boost::system::error_code> waited) {
  asio::co_spawn(
      worker.io,
      ServeArrived(router, {&worker.exchanges, worker.heavy, &worker.read_turns, &worker.console},
                   std::move(connection), waited),
      [&router, &worker](std::exception_ptr, ConnectionPtr idle) {
        if (idle)
          AwaitNextRequest(router, worker, std::move(idle));
        else
          worker.connections.fetch_sub(1, std::memory_order_relaxed);
      });
}

// Polls io until a handler runs, for period at most; true when one ran.
bool PollFor(asio::io_context& io, std::chrono::microseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  do {
    if (io.poll_one() != 0) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Serves what is ready, writes the console lines of the pass (every handler that runs is followed
// by a pass of io.poll, so no line waits past it), then lets the next connections waiting for
// their turn to read go. When none waits, the thread polls for a moment before it sleeps: under
// load the next request is seldom further away, and a thread asleep costs the sender that wakes
// it far more than the polls, an interrupt to another processor and, on a virtual machine, the
// host's rescheduling of it.
void RunWorker(Worker& worker) {
  asio::io_context& io = worker.io;
  constexpr auto kPollBeforeSleeping = std::chrono::microseconds(50);
  while (!io.stopped()) {
    io.poll();
    worker.console.End();
    if (worker.read_turns.Release()) continue;
    if (!PollFor(io, kPollBeforeSleeping)) io.run_one();
  }
  worker.console.End();  // what the last handlers printed
}

}  // namespace

// One io_context per thread, each serving the connections handed to it: no run queue or lock is
// shared between threads. Every thread accepts from the listening socket, so that a thread busy
// with a heavy request holds up no new connection; where a socket can belong to one thread only,
// the first thread accepts and deals connections out in turn.
struct Server::Impl {
  Impl(const Router& r, ServerOptions o) : router(r) {
    unsigned threads = o.threads != 0 ? o.threads : platform::UsableCpuCount();
    for (unsigned i = 0; i < threads; ++i) {
      workers.push_back(std::make_unique<Worker>());
      work.push_back(asio::make_work_guard(workers.back()->io));
    }
    for (auto& worker : workers) {
      worker->acceptor.emplace(worker->io);
      worker->heavy = &heavy;
    }
  }

  ~Impl() {
    heavy.Join();  // its work ends by posting to the contexts
    // So do the waits for console lines: once these are written, the writers hold none.
    platform::FlushConsole();
    // Where the system completes a waiting accept only once its socket is closed, destroying the
    // pending work waits for that, and for the guards of the work to go.
    work.clear();
    for (auto& worker : workers) worker->acceptor.reset();
    for (auto& worker : workers) worker->io.DestroyPendingWork();
  }

  void StopAll() {
    for (auto& worker : workers) worker->io.stop();
  }

  // Where the next connection accepted by accepting is served: there, unless another thread serves
  // fewer by more than a margin (the threads that wake first would otherwise take a whole burst).
  Worker& Placement(Worker& accepting) {
    constexpr std::size_t kMargin = 1;
    if (!shared_listener) {
      Worker& next = *workers[next_dealt];
      next_dealt = (next_dealt + 1) % workers.size();
      return next;
    }
    Worker* fewest = &accepting;
    for (auto& worker : workers)
      if (worker->connections.load(std::memory_order_relaxed) <
          fewest->connections.load(std::memory_order_relaxed))
        fewest = worker.get();
    return fewest->connections.load(std::memory_order_relaxed) + kMargin <
                   accepting.connections.load(std::memory_order_relaxed)
               ? *fewest
               : accepting;
  }

  // Starts the accept loops that are not running, the first thread's included.
  void StartAccepting() {
    for (auto& worker : workers) {
      if (!worker->accepting.exchange(true))
        asio::co_spawn(worker->io, AcceptLoop(*worker), asio::detached);
      if (!shared_listener) break;
    }
  }

  Task<void> AcceptLoop(Worker& accepting) {
    boost::system::error_code ignored;
    accepting.acceptor->non_blocking(true, ignored);  // the burst's accepts below never block
    std::chrono::milliseconds pause{0};
    for (;;) {
      Worker& target = Placement(accepting);
      auto [error, socket] =
          co_await accepting.acceptor->async_accept(target.io.get_executor(), kNoThrow);
      if (error) {
        if (stopping) co_return;
        if (platform::IsTemporaryAcceptError(error) && &accepting != workers.front().get()) {
          // The first thread alone retries, and says so, until accepting works again.
          accepting.accepting = false;
          co_return;
        }
        if (platform::IsTemporaryAcceptError(error)) {
          pause = pause == 0ms ? 5ms : std::min<std::chrono::milliseconds>(pause * 2, 1s);
          platform::HeldLines lines;
          {
            platform::HoldLines hold(lines);
            platform::LogLine("http: Accept error: " + platform::ErrorText(error) +
                              "; retrying in " + DurationText(pause));
          }
          if (!lines.Written()) co_await LinesWritten<Executor>(lines);
          Timer timer(accepting.io, pause);
          co_await timer.async_wait(kNoThrow);
          continue;
        }
        {
          std::lock_guard lock(fatal_lock);
          if (!fatal) fatal = error;
        }
        StopAll();
        co_return;
      }
      pause = 0ms;
      if (&accepting == workers.front().get()) StartAccepting();
      Start(target, std::move(socket));
      // A burst of connections is taken in one pass, not one per pass of the run queue, in which
      // each would wait behind every request ready meanwhile; the rest of the burst is left for
      // the next pass and the other threads.
      constexpr int kAcceptedPerPass = 16;
      for (int taken = 1; taken < kAcceptedPerPass; ++taken) {
        Worker& next = Placement(accepting);
        boost::system::error_code not_now;  // none waiting, or an error the next wait reports
        Socket more = accepting.acceptor->accept(next.io.get_executor(), not_now);
        if (not_now) break;
        Start(next, std::move(more));
      }
    }
  }

  void Start(Worker& target, Socket socket) {
    platform::EnableKeepAlive(socket, kKeepAlivePeriod);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // each write is a whole reply or file piece
    target.connections.fetch_add(1, std::memory_order_relaxed);
    Serve(router, target, std::make_unique<Connection>(std::move(socket)), std::nullopt);
  }

  const Router& router;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  bool shared_listener = false;  // every worker has its handle on the listening socket
  std::size_t next_dealt = 0;    // without one: the worker that gets the next connection
  std::mutex fatal_lock;
  boost::system::error_code fatal;
  std::atomic<bool> stopping{false};
  HeavyWork heavy;  // after the workers: joined before their contexts go
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() = default;

boost::system::error_code Server::Listen(const tcp::endpoint& endpoint) {
  Acceptor& listener = *impl_->workers.front()->acceptor;
  boost::system::error_code error = platform::OpenListener(listener, endpoint);
  if (error) return error;
  impl_->shared_listener = true;
  for (std::size_t i = 1; i < impl_->workers.size() && impl_->shared_listener; ++i)
    impl_->shared_listener = !platform::ShareListener(listener, *impl_->workers[i]->acceptor);
  return {};
}

std::uint16_t Server::port() const {
  boost::system::error_code error;
  return impl_->workers.front()->acceptor->local_endpoint(error).port();
}

boost::system::error_code Server::Run() {
  impl_->StartAccepting();
  // With a thread for each CPU the process may use, each thread keeps to its own CPU: a thread
  // that the scheduler moves shares a CPU with another meanwhile, and both threads' connections
  // wait, for tens of milliseconds under load.
  const std::vector<unsigned> cpus = platform::UsableCpus();
  const bool pinned = cpus.size() == impl_->workers.size();
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < impl_->workers.size(); ++i)
    pool.emplace_back([this, i, pinned, cpu = pinned ? cpus[i] : 0] {
      if (pinned) platform::PinCurrentThread(cpu);
      RunWorker(*impl_->workers[i]);
    });
  if (pinned) platform::PinCurrentThread(cpus.front());
  RunWorker(*impl_->workers.front());
  for (auto& thread : pool) thread.join();
  return impl_->fatal;
}

void Server::Stop() {
  asio::post(impl_->workers.front()->io, [this] {
    impl_->stopping = true;
    boost::system::error_code ignored;
    impl_->workers.front()->acceptor->close(ignored);
    impl_->StopAll();
  });
}

}  // namespace http
