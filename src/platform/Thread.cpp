/*
 * Carries calls from worker threads to the installed loop. PumpLoop keeps posted calls in a queue
 * guarded by mutex_ and runs them in batches while holding turn_, the lock that keeps calls from
 * overlapping. TThread either waits for its call to run or leaves it queued behind a shared gate,
 * which the destructor closes after the thread has been joined.
 */
#include "platform/Thread.h"

#include <future>

namespace {
std::atomic<MainLoop*> g_mainLoop{nullptr};
}

void SetMainLoop(MainLoop* loop) { g_mainLoop = loop; }
MainLoop* GetMainLoop() { return g_mainLoop; }

PumpLoop::PumpLoop(Mode mode) : mode_(mode), owner_(std::this_thread::get_id()) {}

void PumpLoop::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // A shared loop is not woken for each post: waking it costs a switch to the
  // main thread per call, which is what shared mode is there to avoid.
  if (mode_ == Mode::OwnerOnly) posted_.notify_all();
}

bool PumpLoop::IsMainThread() const { return std::this_thread::get_id() == owner_; }

bool PumpLoop::RunHere(const std::function<void()>& call) {
  if (mode_ != Mode::Shared) return false;
  std::lock_guard turn(turn_);
  RunPosted();  // the calls posted earlier go first, as on the main thread
  call();
  if (afterCall_) afterCall_();
  return true;
}

int PumpLoop::RunPosted() {
  // The swap empties the queue in one step, so calls run without mutex_ and may post again; what
  // they post waits for the next batch.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(calls_);
  }
  for (auto& call : batch) call();
  return static_cast<int>(batch.size());
}

int PumpLoop::ProcessPending() {
  std::lock_guard turn(turn_);
  return RunPosted();
}

void PumpLoop::RunUntil(const std::function<bool()>& done) {
  while (true) {
    {
      std::lock_guard turn(turn_);
      RunPosted();
      if (done()) return;
    }
    std::unique_lock lock(mutex_);
    // A post or wake that came after the turn ended is not lost, because the condition is tested
    // before waiting.
    posted_.wait_for(lock, kTick, [this] { return !calls_.empty() || woken_; });
    woken_ = false;
  }
}

void PumpLoop::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  posted_.notify_all();
}

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() {
  Terminate();
  // Terminate only sets a flag, so this blocks until Execute returns.
  WaitFor();
  DropQueuedCalls();
}

void TThread::DropQueuedCalls() {
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

void TThread::Start() {
  bool expected = false;
  // Only the first Start creates a thread; later ones do nothing.
  if (started_.compare_exchange_strong(expected, true)) {
    thread_ = std::thread([this] { Run(); });
  }
}

void TThread::Run() {
  Execute();
  finished_ = true;
  // A loop that waits for this thread to end need not wait for its next tick.
  if (MainLoop* loop = GetMainLoop()) loop->Wake();
}

void TThread::WaitFor() {
  // A thread cannot join itself, and one never started is not joinable.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) {
  MainLoop* loop = GetMainLoop();
  if (loop == nullptr || loop->IsMainThread()) {
    call();
    return;
  }
  if (loop->RunHere(call)) return;
  std::promise<void> done;
  auto future = done.get_future();
  // The references stay valid because this frame waits in future.get(), which also rethrows what
  // call threw.
  loop->Post([&call, &done] {
    try {
      call();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  future.get();
}

void TThread::Queue(std::function<void()> call) {
  MainLoop* loop = GetMainLoop();
  if (loop == nullptr) {
    call();
    return;
  }
  // The lambda owns a share of the gate, so it can test it after the thread object is gone.
  loop->Post([gate = gate_, call = std::move(call)] {
    std::lock_guard lock(gate->mutex);
    if (gate->open) call();
  });
}

int CPUCount() {
  const unsigned n = std::thread::hardware_concurrency();
  // The library returns 0 when the count is unknown.
  return n == 0 ? 1 : static_cast<int>(n);
}
