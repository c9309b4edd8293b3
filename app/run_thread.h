// The one thread on which the window's program run works: start-up on the
// company, every import, the close sequence. The engine, the access layer
// and the file sets keep process-wide state, so none of them is ever called
// from two threads; the window only posts work here and hears back.
#ifndef CHGMST_APP_RUN_THREAD_H_
#define CHGMST_APP_RUN_THREAD_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

class RunThread {
 public:
  RunThread();
  // Runs the tasks still queued, then ends the thread.
  ~RunThread();
  RunThread(const RunThread&) = delete;
  RunThread& operator=(const RunThread&) = delete;

  // Queues a task; tasks run one after another, in the order posted.
  void Post(std::function<void()> task);
  // Whether the calling thread is this one.
  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace app

#endif  // CHGMST_APP_RUN_THREAD_H_
