// The shared company list: reading, writing, creating and converting the list
// file in the home directory. The file format is described in list_file.cpp.
//
// All texts here are bytes in code page 874, as they stand in the file; the
// screen converts them (cp874 module). Paths of the file system (the home
// directory) are native; `ListPathFromNative` / `NativePathFromList` convert
// between the two forms.
#ifndef CHGMST_COMPANY_LIST_FILE_H_
#define CHGMST_COMPANY_LIST_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace company {

// One slot of the list.
struct ListRow {
  std::string name;             // never contains ";" when written by the editor
  std::string directory;        // data directory; empty: no company in this slot
  std::string template_folder;  // empty: the suite's default template folder

  bool IsEmpty() const { return name.empty() && directory.empty(); }
  friend bool operator==(const ListRow&, const ListRow&) = default;
};

// Names of the files in the home directory.
inline constexpr char kDefaultListName[] = "USERDRV.INI";
inline constexpr char kOldListName[] = "USERDRV.DEF";
inline constexpr int kDefaultCapacity = 90;

// --- the format -------------------------------------------------------------

// One line of the list file; a line without ";" gives an empty row.
ListRow ParseListLine(std::string_view line);
// The line written for a row: empty for an empty row.
std::string FormatListLine(const ListRow& row);
// Splits text into lines at CR LF, LF or a lone CR. A last line without an
// end is a line; the end of the last line does not start another.
std::vector<std::string> SplitLines(std::string_view text);

// The rows of a list of `capacity` rows, and the file's lines beyond the
// capacity (the rows of a larger list sharing the file), kept verbatim so a
// save does not lose them.
struct ParsedList {
  std::vector<ListRow> rows;             // exactly `capacity` rows
  std::vector<std::string> extra_lines;  // lines capacity+1 ...
};
ParsedList ParseList(std::string_view text, int capacity);
// One CR LF ended line per row, then the extra lines.
std::string SerializeList(const std::vector<ListRow>& rows,
                          const std::vector<std::string>& extra_lines);
// The list built from USERDRV.DEF: ";" + each non-empty line.
std::string ConvertOldList(std::string_view def_text);

// Equality of names and directories as the suite compares them: byte for
// byte, except that Latin letters a-z and A-Z are the same in either case.
bool EqualIgnoringLatinCase(std::string_view a, std::string_view b);
// Latin letters a-z raised to capitals; every other byte (Thai) unchanged.
std::string UpperLatin(std::string_view s);

// --- paths ------------------------------------------------------------------

// The file system's paths are UTF-8 on this platform; the list holds code
// page 874. Characters without a code page 874 form become "?".
std::string ListPathFromNative(const std::string& native);
std::string NativePathFromList(const std::string& list_path);

// --- the files --------------------------------------------------------------

struct ListLocation {
  std::string home;       // native path of the home directory
  std::string file_name;  // USERDRV.INI or USERDRVn.INI
  int capacity = kDefaultCapacity;
};

struct EnsureResult {
  bool ready = false;         // the list file exists
  bool just_created = false;  // created now with the default entry
};
// Makes the home directory current; builds a missing list file from
// USERDRV.DEF, or else with the one entry ";" + home + "/DATAFILE".
EnsureResult EnsureListFile(const ListLocation& where);

struct LoadResult {
  bool loaded = false;      // false: no list file, or it could not be read
  ParsedList list;          // rows are `capacity` long even when not loaded
  int company_count = 0;    // rows with a directory
  int remembered_row = 0;   // 1-based; 0: none
};
// Makes the home directory current and reads the list; the remembered row is
// the last row whose name and directory equal the selection's (Latin case
// ignored).
LoadResult LoadListFile(const ListLocation& where, std::string_view selected_name,
                        std::string_view selected_directory);

// Writes the rows, then the lines beyond the capacity that the file holds at
// the time of the save (those given are used when the file cannot be read),
// through a temporary file that replaces the list, so a failed write leaves
// the old list whole. Returns false when the list could not be written.
bool SaveListFile(const ListLocation& where, const std::vector<ListRow>& rows,
                  const std::vector<std::string>& extra_lines);

// When a numbered list is configured and missing, asks whether to copy
// USERDRV.INI to it, and copies on Yes. A failed copy is not reported.
void OfferCopyOfDefaultList(const ListLocation& where);

// Whole-file helpers through the OS layer. ReadWholeFile returns false when
// the file cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
bool ReplaceWholeFile(const std::string& path, std::string_view content);

}  // namespace company

#endif  // CHGMST_COMPANY_LIST_FILE_H_
