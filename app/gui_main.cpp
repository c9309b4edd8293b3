// chgmst: the program entry. The units' start-up runs first, then the
// application object and the main window, whose creation chooses the
// company and opens its files; the message loop runs until the window has
// closed.
#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <exception>

#include "access/fix_recov_form.h"
#include "access/myfiler.h"
#include "app/chgmstmain.h"
#include "app/company_check.h"
#include "app/program.h"
#include "base/os_count.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"
#include "ui/qt/qt_ui.h"

int main(int argc, char** argv) {
  // Every file call is counted (a round trip each on a network drive).
  isam::InstallFileCallCounter();
  // Ctrl+C, SIGTERM and SIGHUP: the run finishes its line, the window closes
  // (running the close sequence) and the program ends with 23.
  app::InstallSignalStop();
  try {
    app::UnitStartup();
  } catch (const ui::ProgramEnd& end) {
    return end.exit_code;  // the suite's lock file is held: a silent end
  }
  QApplication application(argc, argv);
  ui::QtBackend backend;
  ui::Backend* previous = ui::SetBackend(&backend);
  filer::InstallFixRecovForm();
  // A damaged product or customer index met at start-up is offered for a
  // rebuild there and then.
  app::InstallDamagedIndexHandling(/*offer=*/true);

  int code = 0;
  {
    app::TForm1 form;
    // The lock question's No (or a change that stopped the run) asks the
    // window to close; during a run the run ends first and closes it.
    filer::SetCloseRequestHandler([&form] {
      if (!form.running()) QMetaObject::invokeMethod(&form, "close", Qt::QueuedConnection);
    });
    // The signal handler only raises a flag; the event loop looks at it.
    // During start-up a dialog in front (the company dialog) is closed, and
    // start-up then ends with 23.
    QTimer stop_watch;
    QObject::connect(&stop_watch, &QTimer::timeout, &form, [&form] {
      if (!app::SignalStopRequested()) return;
      if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &form) {
        modal->close();
      } else if (!form.running()) {
        form.close();
      }
    });
    stop_watch.start(100);
    try {
      form.FormCreate();
    } catch (const ui::ProgramEnd& end) {
      filer::SetCloseRequestHandler(nullptr);
      ui::SetBackend(previous);
      return end.exit_code;
    }
    QObject::connect(&form, &app::TForm1::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    filer::SetMainWindowShown(true);
    application.exec();
    filer::SetMainWindowShown(false);
    filer::SetCloseRequestHandler(nullptr);
    code = form.exit_code();
  }
  ui::SetBackend(previous);
  return code;
}
