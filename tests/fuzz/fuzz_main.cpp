// The libFuzzer entry of one fuzz executable: QV_FUZZ_ENTRY names the
// target's function. A rule broken by an accepted input aborts, so the
// fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    QV_FUZZ_ENTRY(data, size);
  } catch (const FuzzFault& fault) {
    std::fprintf(stderr, "fuzz fault: %s\n", fault.what.c_str());
    std::abort();
  }
  return 0;
}
