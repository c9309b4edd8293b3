// chgmst: the program entry. The units' start-up runs first, then the
// application object and the main window, whose creation chooses the
// company and opens its files; the message loop runs until the window has
// closed.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

#include "access/fix_recov_form.h"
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
    // The window asks for its own closing when the lock question is
    // answered No, and runs every engine call on its run's thread.
    app::TForm1 form;
    // The signal handler only raises a flag; the event loop looks at it.
    // During start-up a dialog in front (the company dialog) is closed, and
    // start-up then ends with 23; during a run the run stops after its line,
    // and its summary and then the window are closed.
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
      ui::SetBackend(previous);
      return end.exit_code;
    }
    QObject::connect(&form, &app::TForm1::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    application.exec();
    code = form.exit_code();
  }
  ui::SetBackend(previous);
  return code;
}
