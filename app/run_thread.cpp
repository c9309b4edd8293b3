/*
 * Posted tasks run one at a time, in posting order, on one worker thread; Post and the destructor
 * fill the locked queue and quit flag that Loop drains.
 */
#include "app/run_thread.h"

#include <utility>

namespace app {

RunThread::RunThread() : thread_([this] { Loop(); }) {}

RunThread::~RunThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void RunThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RunThread::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      // Returns only once quit is set and nothing is left queued.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace app
