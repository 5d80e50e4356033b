#include "platform/Thread.h"

#include <future>

namespace {
std::atomic<MainLoop*> g_mainLoop{nullptr};
}

void SetMainLoop(MainLoop* loop) { g_mainLoop = loop; }
MainLoop* GetMainLoop() { return g_mainLoop; }

PumpLoop::PumpLoop() : owner_(std::this_thread::get_id()) {}

void PumpLoop::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  posted_.notify_all();
}

bool PumpLoop::IsMainThread() const { return std::this_thread::get_id() == owner_; }

int PumpLoop::ProcessPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(calls_);
  }
  for (auto& call : batch) call();
  return static_cast<int>(batch.size());
}

void PumpLoop::RunUntil(const std::function<bool()>& done) {
  while (true) {
    ProcessPending();
    if (done()) return;
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !calls_.empty(); });
  }
}

void PumpLoop::Wake() { posted_.notify_all(); }

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() {
  Terminate();
  WaitFor();
  DropQueuedCalls();
}

void TThread::DropQueuedCalls() {
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

void TThread::Start() {
  bool expected = false;
  if (started_.compare_exchange_strong(expected, true)) {
    thread_ = std::thread([this] { Run(); });
  }
}

void TThread::Run() {
  Execute();
  finished_ = true;
}

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::Synchronize(const std::function<void()>& call) {
  MainLoop* loop = GetMainLoop();
  if (loop == nullptr || loop->IsMainThread()) {
    call();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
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
  loop->Post([gate = gate_, call = std::move(call)] {
    std::lock_guard lock(gate->mutex);
    if (gate->open) call();
  });
}

int CPUCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}
