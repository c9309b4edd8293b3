// The fileblocks the program opens in a company data directory: name,
// record length and key table of each, and where the file sets look for
// their files.
#ifndef CHGMST_DATAFILES_FILEBLOCKS_H_
#define CHGMST_DATAFILES_FILEBLOCKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "isam/engine.h"

namespace datafiles {

struct KeyLayout {
  std::uint8_t length;
  bool duplicates;
};

struct FileblockLayout {
  const char* name;  // without extension: NAME.DAT, NAME.IX, NAME.DIA
  std::int32_t record_length;
  std::uint16_t key_count;
  KeyLayout keys[6];
};

isam::KeyTable MakeKeyTable(const FileblockLayout& spec);

// IC set
inline constexpr FileblockLayout kICFile01{"ICFILE01", 3411, 5, {{30, false}, {60, false}, {32, false}, {80, false}, {80, true}}};
inline constexpr FileblockLayout kICFile02{"ICFILE02", 375, 5, {{41, true}, {72, true}, {30, true}, {73, true}, {42, true}}};
inline constexpr FileblockLayout kICFile03{"ICFILE03", 968, 1, {{30, false}}};
inline constexpr FileblockLayout kICFile04{"ICFILE04", 3411, 1, {{31, false}}};
inline constexpr FileblockLayout kICFile06{"ICFILE06", 63, 1, {{4, true}}};
// AR set
inline constexpr FileblockLayout kARFile01{"ARFILE01", 2259, 2, {{10, false}, {30, true}}};
inline constexpr FileblockLayout kARFile02{"ARFILE02", 582, 6, {{36, false}, {47, false}, {30, false}, {30, true}, {46, true}, {37, false}}};
inline constexpr FileblockLayout kARFile03{"ARFILE03", 193, 4, {{30, false}, {47, false}, {31, false}, {36, false}}};
inline constexpr FileblockLayout kARFile04{"ARFILE04", 325, 5, {{67, true}, {46, true}, {42, true}, {46, true}, {66, true}}};
// GL set
inline constexpr FileblockLayout kGLFile01{"GLFILE01", 1398, 3, {{10, false}, {11, false}, {21, false}}};
// BI set
inline constexpr FileblockLayout kBIFile01{"BIFILE01", 1071, 3, {{30, false}, {36, false}, {37, false}}};
inline constexpr FileblockLayout kBIFile02{"BIFILE02", 574, 5, {{30, true}, {67, true}, {47, true}, {62, true}, {37, true}}};
inline constexpr FileblockLayout kBIFile03{"BIFILE03", 142, 2, {{30, false}, {36, false}}};

// All thirteen, in the order start-up opens them.
std::vector<const FileblockLayout*> CompanyFileblocks();

// The folder the file sets work in: empty (the default) is the current
// directory, which the program makes the company data directory before it
// opens anything. Tools and tests may point it elsewhere.
void SetDataDirectory(const std::string& dir);
const std::string& DataDirectory();
// `name` inside the data directory.
std::string DataPath(const std::string& name);

// Opens a fileblock of the table above through the access layer (which ends
// the program when it can be neither opened nor created).
void OpenFileblockOf(const FileblockLayout& spec, isam::FileblockRef& fb);

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_FILEBLOCKS_H_
