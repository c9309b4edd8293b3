// Ending the program. Library code never calls exit(): it throws ProgramEnd,
// which main() catches (the GUI after closing its windows), so tests can
// assert that a path ends the program and with which code.
#ifndef CHGMST_UI_PROGRAM_END_H_
#define CHGMST_UI_PROGRAM_END_H_

namespace ui {

struct ProgramEnd {
  int exit_code;
};

[[noreturn]] inline void EndProgram(int exit_code) { throw ProgramEnd{exit_code}; }

}  // namespace ui

#endif  // CHGMST_UI_PROGRAM_END_H_
