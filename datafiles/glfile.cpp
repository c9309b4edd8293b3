/*
 * Builds a new GL info record: zero except seven bytes set to fixed values.
 */
#include "datafiles/glfile.h"

namespace datafiles {

std::string NewGLInfo() {
  std::string r(glinfo::kRecordLength, '\0');
  r[494] = 1;
  r[495] = 3;
  r[496] = 1;
  r[2244] = 1;
  r[2248] = 1;
  r[2251] = 2;
  r[2254] = 1;
  return r;
}

}  // namespace datafiles
