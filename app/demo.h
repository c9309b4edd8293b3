// The demo company of chgmst-cli --create-demo.
#ifndef CHGMST_APP_DEMO_H_
#define CHGMST_APP_DEMO_H_

#include <string>

namespace app {

// Writes the demo into `dir`; returns the process exit code.
int CreateDemoCommand(const std::string& dir);

}  // namespace app

#endif  // CHGMST_APP_DEMO_H_
