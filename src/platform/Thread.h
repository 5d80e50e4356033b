#pragma once
// Threads in the component style the launcher is written in: a TThread runs
// Execute() on its own thread and hands calls to the main thread with
// Synchronize (waits) or Queue (does not wait). The main thread is whatever
// loop the program installed: Qt's event loop, the headless loop or a test's
// pumping loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The loop that owns the views. Post() may be called from any thread.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  virtual void Post(std::function<void()> call) = 0;
  virtual bool IsMainThread() const = 0;
  // Runs call on the calling thread, in turn with the loop's own work, when
  // the loop's views may be used from any thread that holds its lock; returns
  // false (without running it) when the call must go to the main thread.
  virtual bool RunHere(const std::function<void()>& /*call*/) { return false; }
  // Tells a loop that waits for something (a thread's end) to look again.
  virtual void Wake() {}
};

// Installs the loop that Synchronize and Queue hand their calls to. Without
// one, calls run at once on the calling thread (pure logic tests).
void SetMainLoop(MainLoop* loop);
MainLoop* GetMainLoop();

// A plain main-thread loop for headless runs and tests: calls run when the
// owning thread pumps.
//
// Shared mode is for views that are plain data drawn by the loop (the
// terminal): the loop's work runs under one lock, and a Synchronize from
// another thread takes that lock and runs its call there, after the calls
// posted before it. The call still waits its turn and never overlaps the
// loop's work, but no thread has to be woken and switched to for it. Posted
// calls do not wake the loop either; it picks them up on its next tick.
class PumpLoop final : public MainLoop {
 public:
  enum class Mode { OwnerOnly, Shared };
  explicit PumpLoop(Mode mode = Mode::OwnerOnly);
  void Post(std::function<void()> call) override;
  bool IsMainThread() const override;
  bool RunHere(const std::function<void()>& call) override;
  // Runs the calls posted so far; returns how many ran.
  int ProcessPending();
  // Pumps until done() is true, waiting for posts in between; done() runs in
  // turn with the calls, like them.
  void RunUntil(const std::function<bool()>& done);
  // Wakes a RunUntil that waits, so it re-checks its condition.
  void Wake() override;
  // Runs after every call that ran in another thread's turn (shared mode),
  // still in that turn: the owner's chance to show what the call changed at
  // once, as it would after the calls it runs itself. Set before use.
  void SetAfterCall(std::function<void()> hook) { afterCall_ = std::move(hook); }

  // How long RunUntil waits for a post before it looks at done() again.
  static constexpr std::chrono::milliseconds kTick{20};

 private:
  int RunPosted();

  Mode mode_;
  std::thread::id owner_;
  // Held while the loop's work runs; recursive so a call may synchronize again.
  std::recursive_mutex turn_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
  bool woken_ = false;  // set by Wake, cleared when RunUntil has looked again
  std::function<void()> afterCall_;
};

class TThread {
 public:
  explicit TThread(bool createSuspended);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Terminates and waits for the thread, then drops the calls it queued that
  // have not run yet. A derived class whose Execute or queued calls use its own
  // members must call WaitFor() and DropQueuedCalls() in its own destructor,
  // before those members go.
  virtual ~TThread();

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Blocks until Execute has returned (at once when never started).
  void WaitFor();
  bool Finished() const { return finished_; }

  // Runs call on the main thread and waits for it. Called from Execute.
  void Synchronize(const std::function<void()>& call);
  // Posts call to the main thread and returns at once; dropped if this thread
  // object is destroyed before the main thread gets to it.
  void Queue(std::function<void()> call);
  // Queued calls that have not run yet will do nothing; one that is running
  // now finishes first.
  void DropQueuedCalls();

 protected:
  virtual void Execute() = 0;

 private:
  struct QueueGate {
    std::mutex mutex;
    bool open = true;
  };
  void Run();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::shared_ptr<QueueGate> gate_ = std::make_shared<QueueGate>();
};

// An unnamed mutex, not owned at creation.
class TMutex {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Number of logical processors, at least 1.
int CPUCount();
