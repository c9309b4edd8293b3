// Turns the shared fixtures into seeds for fuzz_fileblock (its input format
// is described at the top of fuzz_fileblock.cpp).
// Usage: fuzz_make_seeds FIXTURES_DIR OUT_DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool Read(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void Le32(std::string* s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds FIXTURES_DIR OUT_DIR\n");
    return 2;
  }
  std::string fixtures = argv[1], out = argv[2];
  const char* names[] = {
      "created/ICFILE01", "created/NOKEYS",      "tree/TREE",           "company/DATA/ARFILE03",
      "company/DATA/ICFILE04", "company/DATA/BIFILE03", "company/DATA/ICFILE03",
      "company/DATA/ARFILE04", "company/DATA/GLFILE01", "company/DATA/ICFILE02",
      "company/DATA/ARFILE02",
  };
  int written = 0;
  for (const char* name : names) {
    std::string dat, ix, dia;
    if (!Read(fixtures + "/" + name + ".DAT", &dat)) continue;
    Read(fixtures + "/" + name + ".IX", &ix);
    bool has_dia = Read(fixtures + "/" + name + ".DIA", &dia);
    // read-only; changed; changed in save mode; in net mode with the net
    // flag, also in save mode, lock-free read-only, and with the area
    // damaged while open
    const char* kinds[] = {".read", ".change", ".save", ".net", ".netsave", ".lockfree", ".netdamaged"};
    const int flags[] = {0, 1, 1 | 4, 1 | 8 | 16, 1 | 4 | 8 | 16, 8 | 16 | 32, 1 | 8 | 16 | 64};
    for (int kind = 0; kind < 7; ++kind) {
      std::string seed;
      seed.push_back(static_cast<char>(flags[kind] | (has_dia ? 2 : 0)));
      Le32(&seed, static_cast<std::uint32_t>(dat.size()));
      Le32(&seed, static_cast<std::uint32_t>(has_dia ? dia.size() : 0));
      seed += dat;
      if (has_dia) seed += dia;
      seed += ix;
      std::string file = name;
      for (char& c : file) if (c == '/') c = '_';
      std::ofstream(out + "/" + file + kinds[kind], std::ios::binary) << seed;
      ++written;
    }
  }
  std::printf("%d seeds written to %s\n", written, out.c_str());
  return written > 0 ? 0 : 1;
}
