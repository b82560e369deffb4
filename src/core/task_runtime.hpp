#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

// A pool of threads running queued jobs. The blocking pool grows on demand, so long waits
// (a folder picker, a recogniser, an outside tool) never starve the worker threads.
class ThreadPool {
 public:
  ThreadPool(std::size_t min_threads, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
};

// The asynchronous task runtime: worker threads for tasks, a separate pool for blocking work.
class TaskRuntime {
 public:
  TaskRuntime();
  void spawn(std::function<void()> task) { workers_.post(tracked(std::move(task))); }
  void spawn_blocking(std::function<void()> job) { blocking_.post(tracked(std::move(job))); }
  // Runs job on the blocking pool and waits for it (the caller is a task).
  void run_blocking(const std::function<void()>& job);
  // Waits until every spawned task, and every task those spawned, has ended.
  void wait_idle();

 private:
  std::function<void()> tracked(std::function<void()> job);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace qm
