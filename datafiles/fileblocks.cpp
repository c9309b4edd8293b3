/*
 * Turns fileblock layouts into engine key tables, lists the company fileblocks and forms paths
 * inside the data directory, which is kept in a file-local string.
 */
#include "datafiles/fileblocks.h"

#include "base/os.h"

namespace datafiles {
namespace {
std::string g_data_directory;
}

isam::KeyTable MakeKeyTable(const FileblockLayout& spec) {
  // Value-initialized, so key slots beyond key_count stay zero.
  isam::KeyTable table{};
  for (int i = 0; i < spec.key_count; ++i) {
    table.keys[i].length = spec.keys[i].length;
    table.keys[i].duplicates = spec.keys[i].duplicates;
  }
  return table;
}

std::vector<const FileblockLayout*> CompanyFileblocks() {
  return {&kGLFile01, &kICFile01, &kICFile02, &kICFile03, &kICFile04, &kICFile06, &kARFile01,
          &kARFile02, &kARFile03, &kARFile04, &kBIFile01, &kBIFile02, &kBIFile03};
}

void SetDataDirectory(const std::string& dir) { g_data_directory = dir; }
const std::string& DataDirectory() { return g_data_directory; }

std::string DataPath(const std::string& name) {
  // An empty directory gives the bare name, which resolves against the current directory.
  return g_data_directory.empty() ? name : isam::JoinPath(g_data_directory, name);
}

}  // namespace datafiles
