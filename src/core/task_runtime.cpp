/*
 * Runs jobs on pools of threads, each pool with one queue under a mutex and a condition variable
 * its workers sleep on. The runtime pairs a fixed pool for tasks with one that grows on demand for
 * blocking work, and counts tracked jobs so that a caller can wait for them to end.
 */
#include "core/task_runtime.hpp"

#include <algorithm>
#include <exception>
#include <future>

namespace qm {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads)
    : max_threads_(std::max(min_threads, max_threads)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Workers leave only once the queue is empty, so jobs already posted still run before the
    // joins return.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A woken worker counts as idle until it retakes the lock, so the idle count is held against
    // the queue's length: one idle thread and two queued jobs start another.
    if (idle_threads_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { worker_loop(); });
    }
  }
  wake_.notify_one();
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_threads_;
    if (jobs_.empty()) return;  // stopping
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A task's failure is its own; the pool keeps running.
    }
    lock.lock();
  }
}

TaskRuntime::TaskRuntime()
    : workers_(std::max(4u, std::thread::hardware_concurrency()),
               std::max(4u, std::thread::hardware_concurrency())),
      blocking_(0, 64) {}

void TaskRuntime::run_blocking(const std::function<void()>& job) {
  std::promise<void> done;
  auto result = done.get_future();
  blocking_.post([&] {  // not tracked: the waiting task is
    try {
      job();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // Keeps the captured references alive until the job ends, and rethrows its exception here.
  result.get();
}

std::function<void()> TaskRuntime::tracked(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Counted at wrapping, before the job can run, so wait_idle also waits for one still queued.
    ++outstanding_;
  }
  return [this, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A spawned task's failure is its own; the count below must drop however it ended.
    }
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  };
}

// A tracked job must not call this: its own count would keep it waiting forever.
void TaskRuntime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

}  // namespace qm
