// chgmst: the program entry. The units' start-up runs first, then the
// application object and the main window, whose creation chooses the
// company and opens its files; the message loop runs until the window has
// closed.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "access/fix_recov_form.h"
#include "app/chgmstmain.h"
#include "app/program.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"
#include "ui/qt/qt_ui.h"

int main(int argc, char** argv) {
  try {
    app::UnitStartup();
  } catch (const ui::ProgramEnd& end) {
    return end.exit_code;  // the suite's lock file is held: a silent end
  }
  QApplication application(argc, argv);
  ui::QtBackend backend;
  ui::Backend* previous = ui::SetBackend(&backend);
  filer::InstallFixRecovForm();

  int code = 0;
  {
    // The window asks for its own closing when the lock question is
    // answered No, and runs every engine call on its run's thread.
    app::TForm1 form;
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
