// The call layer and music control against a recording driver of the
// tests' own: which functions are called, in which order, with which words.
#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/dos_lib.h"
#include "platform/runtime.h"
#include "sound/setup/driver.h"
#include "sound/setup/music.h"
#include "sound/setup/sound_config.h"

namespace {

namespace fs = std::filesystem;

// One call as the driver received it. Equality covers all six fields, and data is compared as an
// address, not by what it points to.
struct Call {
  uint16_t function, a, b, c, d;
  const void* data;
  bool operator==(const Call&) const = default;
};

// What the recording driver saw and how it answers.
std::vector<Call> calls;
// Holds its own copy of the name's characters, so tests can still read it after the driver has
// returned.
std::string loaded_name;
bool play_fails = false;
// Words the driver leaves in a, b, c, and the flag it returns (any value:
// the call layer must turn it into 0 or 1).
uint16_t answer_a = 0, answer_b = 0, answer_c = 0, answer_flag = 0;

// Reduces the log to function numbers in call order, for tests that care about sequence and not
// about arguments.
std::vector<uint16_t> functions() {
  std::vector<uint16_t> out;
  for (const Call& c : calls) out.push_back(c.function);
  return out;
}

// Fills slots 1 to 4 of the driver table. The call is logged before the switch, because the
// default branch overwrites a, b and c with the prepared answers; logged later, the entry would
// show the answers and not the caller's words.
uint16_t recording_driver(uint16_t function, DriverRegs& regs) {
  calls.push_back({function, regs.a, regs.b, regs.c, regs.d, regs.data});
  switch (function) {
    case DRV_LOAD_MODULE: {
      // Opens the module itself, from the current directory, as a driver does.
      loaded_name = driver_pointer<const char>(regs, regs.d);
      // The file must really exist in the machine's current directory: a failed open returns 1,
      // which is how the missing module case makes music_start give up before DRV_PLAY.
      DosFile* f = file_open(loaded_name.c_str(), "rb");
      if (!f) return 1;
      file_close(f);
      return 0;
    }
    case DRV_PLAY:
      return play_fails ? 1 : 0;
    default:
      regs.a = answer_a;
      regs.b = answer_b;
      regs.c = answer_c;
      return answer_flag;
  }
}

// Swaps the global driver table and resets the sound globals around each test, since both outlive
// a single test.
class DriverCallTest : public ::testing::Test {
 protected:
  DriverCallTest() {
    // All five slots are saved, but only 1 to 4 are replaced. Slot 0 keeps its own driver, so a
    // call wrongly routed to card 0 would not show up in the log.
    std::memcpy(saved_entries_, driver_entries, sizeof saved_entries_);
    for (int card = 1; card <= 4; ++card) driver_entries[card] = recording_driver;
    calls.clear();
    loaded_name.clear();
    play_fails = false;
    answer_a = answer_b = answer_c = answer_flag = 0;
    // The state of a freshly loaded program.
    music_enabled = 0;
    card_type = 0;
    // The zeroed sample_rate also serves as evidence later: it must still be 0 if detection never
    // ran.
    sound_config = {};
    driver_result = driver_signature = music_running = 0;
  }
  // The table goes back whole, including a slot that a test has emptied. This body runs before
  // machine_ is destroyed, so the platform is detached while the machine still exists.
  ~DriverCallTest() override {
    std::memcpy(driver_entries, saved_entries_, sizeof saved_entries_);
    platform::attach(nullptr);
  }

  // The temporary stream closes at the end of the statement, so the file is complete before
  // music_start looks for it. Its content is irrelevant here, as the recording driver only opens
  // it.
  void put_module() { std::ofstream(machine_.path("music.dat")) << "M.K."; }

  // Start-up's and shutdown's calls, each run on the machine.
  void run(void (*what)()) {
    // The callback returns 0, so any other status means the machine stopped by itself. A failed
    // assertion leaves only this helper, and the calling test goes on.
    int status = machine_.pc().run([what] {
      what();
      return 0;
    });
    ASSERT_EQ(status, 0) << machine_.pc().stop_message();
  }

  TempMachine machine_;
  DriverEntry saved_entries_[5];
};

// Function 5 is expected at exit whenever start reached the driver, even if loading or playing
// failed; function 4 only after playback began.
TEST_F(DriverCallTest, StartAndStopCallOrder) {
  struct Case {
    const char* what;
    uint8_t enabled;
    int16_t card;
    bool module_present;
    bool play_fails;
    std::vector<uint16_t> at_start, at_exit;
  };
  const Case cases[] = {
      {"normal run", 1, CARD_SB, true, false, {1, 2, 3}, {4, 5}},
      {"normal run, UltraSound", 1, CARD_GUS, true, false, {1, 2, 3}, {4, 5}},
      {"music.dat missing", 1, CARD_SB16, false, false, {1, 2}, {5}},
      {"play fails", 1, CARD_SB, true, true, {1, 2, 3}, {5}},
      {"music off", 0, CARD_SB, true, false, {}, {}},
      {"music_enabled neither 0 nor 1", 2, CARD_PAS, true, false, {}, {}},
      // Accepted "No card was detected": music on with card type 0.
      {"card type 0", 1, CARD_NONE, true, false, {}, {}},
      {"card type 5 from a damaged file", 1, 5, true, false, {}, {}},
      {"negative card type (end-of-file byte)", 1, -1, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so whatever the previous one left behind is reset here.
    calls.clear();
    music_running = 0;
    driver_result = 0;
    music_enabled = c.enabled;
    card_type = c.card;
    play_fails = c.play_fails;
    // Removed first, or the missing module case would find the file of the case before it.
    // Removing a file that is not there is harmless.
    fs::remove(machine_.path("music.dat"));
    if (c.module_present) put_module();
    run(music_start);
    EXPECT_EQ(functions(), c.at_start) << c.what;
    // Only the log is cleared; the globals stay as music_start left them, because music_stop
    // depends on them.
    calls.clear();
    run(music_stop);
    EXPECT_EQ(functions(), c.at_exit) << c.what;
  }
  // The detection driver was never reached either: it would have filled
  // the record.
  EXPECT_EQ(sound_config.sample_rate, 0);
}

TEST_F(DriverCallTest, StartPassesTheSignatureTheRecordAndTheModuleName) {
  music_enabled = 1;
  card_type = CARD_PAS;
  put_module();
  run(music_start);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].c, kDriverSignature);
  // The record is the program's own, reached as base + offset b.
  EXPECT_EQ(static_cast<const uint8_t*>(calls[0].data) + calls[0].b, reinterpret_cast<const uint8_t*>(&sound_config));
  EXPECT_EQ(loaded_name, "music.dat");
  EXPECT_EQ(driver_signature, kDriverSignature);
  EXPECT_EQ(driver_result, 0);
  EXPECT_EQ(music_running, 1);
}

// Without a start there is nothing to stop.
TEST_F(DriverCallTest, StopWithoutStartCallsNothing) {
  music_enabled = 1;
  card_type = CARD_SB;
  run(music_stop);
  EXPECT_TRUE(calls.empty());
}

// Volumes show the packing: master 300 is 0x12C and keeps 0x2C in a, while b holds effects in the
// high byte and music in the low one, so effects 2 with music 0x1FF gives 0x02FF.
TEST_F(DriverCallTest, OperationsPackTheirWords) {
  struct Case {
    const char* what;
    std::function<uint16_t()> call;
    Call expected;  // data not compared when null here
  };
  // Static, so the lambdas can use it without a capture, and the expected pointer is the very
  // address passed in.
  static const char kName[] = "boom.raw";
  const Case cases[] = {
      {"set_volumes masks master and music",
       [] { return sound_set_volumes(CARD_SB, 300, 255, 1); },
       {DRV_SET_VOLUMES, 0x2C, 0x01FF, 0, 0, nullptr}},
      {"set_volumes music above a byte",
       [] { return sound_set_volumes(CARD_SB, 1, 0x1FF, 2); },
       {DRV_SET_VOLUMES, 0x01, 0x02FF, 0, 0, nullptr}},
      {"set_restart", [] { return sound_set_restart(CARD_SB, 0x1234); }, {DRV_SET_RESTART, 0x34, 0, 0, 0, nullptr}},
      {"set_position keeps 7 bits",
       [] { return sound_set_position(CARD_SB, 0xFF); },
       {DRV_SET_POSITION, 0x7F, 0, 0, 0, nullptr}},
      {"set_mode keeps 2 bits", [] { return sound_set_mode(CARD_SB, 0xFE); }, {DRV_SET_MODE, 2, 0, 0, 0, nullptr}},
      {"set_rate", [] { return sound_set_rate(CARD_SB, 44100); }, {DRV_SET_RATE, 44100, 0, 0, 0, nullptr}},
      {"play_sample",
       [] { return sound_play_sample(CARD_GUS, 3, 8363, 0x1C0); },
       {DRV_PLAY_SAMPLE, 0xC0, 3, 8363, 0, nullptr}},
      {"load_sample keeps only bit 7 of the flags",
       [] { return sound_load_sample(CARD_SB, kName, 0xFF, nullptr); },
       {DRV_LOAD_SAMPLE, 0, 0, 0x80, 0, kName}},
      {"free_samples", [] { return sound_free_samples(CARD_SB16); }, {DRV_FREE_SAMPLES, 0, 0, 0, 0, nullptr}},
      {"stop", [] { return sound_stop(CARD_SB); }, {DRV_STOP, 0, 0, 0, 0, nullptr}},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(c.call(), 0) << c.what;
    ASSERT_EQ(calls.size(), 1u) << c.what;
    Call got = calls[0];
    // A null expectation means the pointer is not checked; for load_sample it stays and must
    // match.
    if (!c.expected.data) got.data = nullptr;
    EXPECT_EQ(got, c.expected) << c.what << ": a " << got.a << " b " << got.b << " c " << got.c;
  }
}

TEST_F(DriverCallTest, ResultsAreMaskedBeforeTheyAreStored) {
  answer_a = 0xFFFF;
  // Split into bytes: the low 0x80 is music 128, the high 0xC8 is effects 200.
  answer_b = 0xC880;
  uint8_t master = 0, music = 0, effects = 0;
  sound_get_volumes(CARD_SB, &master, &music, &effects);
  EXPECT_EQ(master, 255);
  EXPECT_EQ(music, 128);
  EXPECT_EQ(effects, 200);

  // answer_a is still 0xFFFF, so the results show the masks alone: seven bits for the position,
  // two for the mode.
  uint8_t position = 0, mode = 0;
  sound_get_position(CARD_SB, &position);
  EXPECT_EQ(position, 0x7F);
  sound_get_mode(CARD_SB, &mode);
  EXPECT_EQ(mode, 3);

  answer_a = 7;
  uint16_t handle = 0;
  sound_load_sample(CARD_SB, "x.raw", 0, &handle);
  EXPECT_EQ(handle, 7);
}

TEST_F(DriverCallTest, DriverCallRoutesAndReportsAFlagOfZeroOrOne) {
  answer_a = 0x1111;
  answer_b = 0x2222;
  answer_c = 0x3333;
  answer_flag = 0x80;
  uint16_t a = 0, b = 0;
  EXPECT_EQ(driver_call(CARD_PAS, DRV_GET_MODE, 1, 2, 3, 4, nullptr, &a, &b), 1);
  EXPECT_EQ(a, 0x1111);
  EXPECT_EQ(b, 0x2222);
  // The log holds the words passed in, 1 to 4, although a and b have since received the answers.
  EXPECT_EQ(calls.back(), (Call{DRV_GET_MODE, 1, 2, 3, 4, nullptr}));

  // No driver above 4, compared unsigned, and none for an empty slot.
  calls.clear();
  // As unsigned words, -1 is 65535 and -32768 is 32768, both above 4.
  for (int16_t card : {5, 100, -1, -32768}) {
    // The pattern is set anew for each card, so a refused call that wrote to a would be noticed.
    a = b = 0xABCD;
    EXPECT_EQ(driver_call(card, DRV_INIT, 0, 0, 0, 0, nullptr, &a, &b), 1) << card;
    EXPECT_EQ(a, 0xABCD) << card;
  }
  driver_entries[CARD_GUS] = nullptr;
  EXPECT_EQ(sound_play(CARD_GUS), 1);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
