// Calls into the forms from another thread. A run works on a thread of its
// own (the engine's state is process-wide, so all of a run stays on that
// one thread), while every form lives on the GUI thread: a message or a
// question of the run is handed to the GUI thread, and the run waits for the
// answer.
#ifndef CHGMST_UI_QT_GUI_THREAD_H_
#define CHGMST_UI_QT_GUI_THREAD_H_

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <type_traits>
#include <utility>

namespace ui {

inline bool OnGuiThreadNow() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs `f` on the GUI thread and returns its result: directly when called
// there, else as a blocking queued call. The GUI thread must not be waiting
// for the calling thread meanwhile (it waits in an event loop instead).
template <class F>
auto OnGuiThread(F&& f) -> decltype(f()) {
  using Result = decltype(f());
  if (OnGuiThreadNow()) return f();
  QCoreApplication* app = QCoreApplication::instance();
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(app, [&f] { f(); }, Qt::BlockingQueuedConnection);
  } else {
    Result result{};
    QMetaObject::invokeMethod(app, [&f, &result] { result = f(); },
                              Qt::BlockingQueuedConnection);
    return result;
  }
}

}  // namespace ui

#endif  // CHGMST_UI_QT_GUI_THREAD_H_
