// modwiden: a 4-channel MOD file (M.K. or FLT4) made into an 8-channel one
// (8CHN) that plays every row's four cells twice, channels 4 to 7 as 0 to 3.
// For measuring the mixers on eight channels with real songs.
// Usage: modwiden IN.MOD OUT.MOD
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr size_t kHeaderBytes = 1084;  // title, 31 samples, length, restart, orders, signature
constexpr size_t kOrdersAt = 952;
constexpr size_t kSignatureAt = 1080;
constexpr size_t kRows = 64;
constexpr size_t kRowBytes = 16;  // four 4-byte cells

int fail(const std::string& message) {
  std::fprintf(stderr, "modwiden: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: modwiden IN.MOD OUT.MOD");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::string mod((std::istreambuf_iterator<char>(in)), {});
  if (mod.size() < kHeaderBytes) return fail(std::string(argv[1]) + ": too short for a MOD file");
  const char* signature = mod.data() + kSignatureAt;
  if (std::memcmp(signature, "M.K.", 4) != 0 && std::memcmp(signature, "FLT4", 4) != 0)
    return fail(std::string(argv[1]) + ": not a 4-channel module (M.K. or FLT4)");
  size_t patterns = 0;
  for (size_t i = 0; i < 128; ++i) patterns = std::max<size_t>(patterns, uint8_t(mod[kOrdersAt + i]) + 1u);
  size_t pattern_bytes = kRows * kRowBytes;
  if (mod.size() < kHeaderBytes + patterns * pattern_bytes) return fail(std::string(argv[1]) + ": patterns cut short");

  std::string out = mod.substr(0, kHeaderBytes);
  out.replace(kSignatureAt, 4, "8CHN");
  for (size_t p = 0; p < patterns; ++p)
    for (size_t r = 0; r < kRows; ++r) {
      std::string row = mod.substr(kHeaderBytes + p * pattern_bytes + r * kRowBytes, kRowBytes);
      out += row;
      out += row;
    }
  out += mod.substr(kHeaderBytes + patterns * pattern_bytes);
  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  if (!file.flush()) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
