// MyConfig: the suite's installation folders, the two configuration files
// ZQACC.CFG (per user) and ZQACC.INI (shared), the colour schemes, the
// selection record of the company list, the chosen company and the access
// code. One header per concern; this one brings them all.
//
//   folders.h      folders settled at start, USERDRV.DIR, chosen company
//   settings.h     every key's setting and the running program's identity
//   reader.h       reading both files (their formats are described there)
//   writer.h       the writer list and the selection record of ZQACC.CFG
//   colours.h      the colour schemes
//   access_code.h  the access code's stored form and its check
//
// key_table.cpp holds each key once, with its reading and its writing rule.
#ifndef CHGMST_CONFIG_MYCONFIG_H_
#define CHGMST_CONFIG_MYCONFIG_H_

#include "config/access_code.h"
#include "config/colours.h"
#include "config/folders.h"
#include "config/reader.h"
#include "config/settings.h"
#include "config/writer.h"

#endif  // CHGMST_CONFIG_MYCONFIG_H_
