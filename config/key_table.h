// The keys of ZQACC.CFG and ZQACC.INI, each once: its name, how a value of
// the file sets its setting, how the setting becomes the value written back,
// and which writer writes it. The reader and both writers of ZQACC.CFG work
// from these rows only, so a key read under one name cannot be written under
// another. For config's own files.
#ifndef CHGMST_CONFIG_KEY_TABLE_H_
#define CHGMST_CONFIG_KEY_TABLE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace config {

// Sets the setting from a value (never empty; as the file has it).
using ReadRule = std::function<void(Settings&, std::string_view)>;
// The value to write; nullopt removes the key's line instead.
using WriteRule = std::function<std::optional<std::string>(const Settings&)>;

// Which writer of ZQACC.CFG writes a key.
enum class Writer {
  kNone,             // the key's line stays as it is
  kWriterList,       // WriteConfiguration, in the order of the rows
  kSelectionRecord,  // WriteSelectionRecord
};

struct Key {
  std::string name;  // without the "=", with the module or key-set ending
  ReadRule read;     // empty: never read (written only)
  WriteRule write;   // empty: never written
  Writer writer = Writer::kNone;
};

// The rows of ZQACC.CFG for the running program's module and key set; the
// rows of the writer list stand in its order.
const std::vector<Key>& CfgKeys(const ProgramIdentity& id);
// The rows of ZQACC.INI (read only; names in capitals).
const std::vector<Key>& IniKeys();

// Applies a line, already trimmed as its file wants, to `s`: skips an empty
// line and a comment; finds the row whose name and "=" begin the line
// (exact bytes) and applies a non-empty value. Returns whether it applied.
bool ApplyMatching(Settings& s, std::string_view line, const std::vector<Key>& keys);

}  // namespace config

#endif  // CHGMST_CONFIG_KEY_TABLE_H_
