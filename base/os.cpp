// The parts of the OS layer that every platform shares: the layer in use
// and the texts of the error numbers (for the platform's error report shown
// to the user).
#include "base/os.h"

namespace isam {

namespace {
Os* g_current = nullptr;
}  // namespace

Os& CurrentOs() { return g_current != nullptr ? *g_current : PlatformOs(); }

Os* SetOs(Os* os) {
  Os* previous = &CurrentOs();
  g_current = os;
  return previous;
}

std::string OsErrorText(int error) {
  switch (error) {
    case kOsOk: return "no error";
    case kOsFileNotFound: return "file not found";
    case kOsPathNotFound: return "path not found";
    case kOsTooManyOpenFiles: return "too many open files";
    case kOsAccessDenied: return "access denied";
    case kOsInvalidHandle: return "invalid handle";
    case kOsNotEnoughMemory: return "not enough memory";
    case kOsInvalidAccess: return "invalid access";
    case kOsWriteProtect: return "write protected";
    case kOsSharingViolation: return "the file is in use by another program";
    case kOsLockViolation: return "the file is locked by another program";
    case kOsDiskFull: return "disk full";
    case kOsBadNetPath: return "network path not found";
    case kOsFileExists: return "file exists";
    default: return "input/output error";
  }
}

}  // namespace isam
