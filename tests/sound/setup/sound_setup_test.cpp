// The first-start sound dialog and qv3.cfg, driven by key scripts on a PC
// with the card QV_SOUND names: what is asked, what is printed, and the
// bytes of the file written.
#include <gtest/gtest.h>

#include "tests/support/temp_machine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/key_script.h"
#include "host/sound_card.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "sound/setup/music.h"
#include "sound/setup/sound_config.h"
#include "tests/support/dos_faults.h"

namespace {

namespace fs = std::filesystem;

constexpr machine::FarAddress kTeletypeRecorder{0x0050, 0x0000};

struct SetupRun {
  int status = -1;
  std::string transcript;           // everything the teletype printed, without CRs
  int clears = 0;                   // scroll-window calls, as the screen clear makes them
  std::optional<std::string> file;  // qv3.cfg afterwards
  uint8_t music_enabled = 0;
  int16_t card_type = 0;
  SoundConfig config{};
  bool key_left = false;  // DOS reports a key waiting once the set-up is done
  // Machine time from the last line printed to the end of the set-up.
  double seconds_after_last_line = 0;
  std::vector<std::string> files;  // the directory's names afterwards
};

struct SetupOptions {
  const char* qv_sound = "none";
  std::string script;
  // The DOS environment; by default what the card's installer writes.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> existing_file;
  bool file_is_directory = false;  // qv3.cfg cannot be created
  dos_faults::Filter fault;        // put in front of DOS for the run
};

std::string read_host(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

SetupRun run_setup(const SetupOptions& o) {
  std::string error;
  std::optional<SoundCardSetting> setting = parse_sound_setting(o.qv_sound, error);
  EXPECT_TRUE(setting) << error;
  TempMachine machine([&](machine::MachineConfig& config) {
    config.environment = o.environment ? *o.environment : sound_environment(*setting, nullptr, nullptr, nullptr);
  });
  machine::Machine& pc = machine.pc();
  fs::path dir = machine.dir();
  fs::path cfg = dir / "qv3.cfg";
  if (o.existing_file) std::ofstream(cfg, std::ios::binary) << *o.existing_file;
  if (o.file_is_directory) fs::create_directory(cfg);
  install_sound_card(pc, *setting);

  SetupRun run;
  machine::Nanos last_line_at = 0;
  machine::FarAddress bios_video = pc.cpu().vector(0x10);
  pc.cpu().place(kTeletypeRecorder, [&](machine::Regs& r) {
    if (r.h.ah == 0x0E && r.h.al != '\r') run.transcript += char(r.h.al);
    if (r.h.ah == 0x0E && r.h.al == '\n') last_line_at = pc.clock().now();
    if (r.h.ah == 0x06) ++run.clears;
    pc.cpu().call_far(bios_video, r);
  });
  pc.cpu().set_vector(0x10, kTeletypeRecorder);

  std::optional<host::KeyScript> script = host::parse_key_script(o.script, "test", error);
  EXPECT_TRUE(script) << error;
  host::KeyScriptPlayer player(std::move(*script), [](machine::Machine&, const std::string&) { return std::string(); });
  player.start(pc);

  platform::attach(&pc);
  run.status = pc.run([&] {
    if (o.fault) dos_faults::install(o.fault);
    sound_setup();
    run.seconds_after_last_line = double(pc.clock().now() - last_line_at) / double(machine::kSecond);
    Regs r{};
    r.h.ah = 0x0B;
    intdos(&r, &r);
    run.key_left = r.h.al != 0;
    return 0;
  });
  platform::attach(nullptr);
  run.music_enabled = music_enabled;
  run.card_type = card_type;
  run.config = sound_config;
  if (fs::is_regular_file(cfg)) run.file = read_host(cfg);
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) run.files.push_back(e.path().filename().string());
  std::sort(run.files.begin(), run.files.end());
  return run;
}

// The 16 bytes of qv3.cfg.
std::string file_bytes(uint8_t enabled, uint8_t card, const SoundConfig& c) {
  std::string out;
  out += char(enabled);
  out += char(card);
  out.append(reinterpret_cast<const char*>(&c), sizeof c);
  return out;
}

SoundConfig record(uint16_t port, uint8_t dma, uint8_t irq, uint16_t rate, uint8_t sb_pro = 0,
                   uint8_t system_compatibility = 0) {
  SoundConfig c{};
  c.port = port;
  c.dma = dma;
  c.irq = irq;
  c.sample_rate = rate;
  c.sb_pro = sb_pro;
  c.system_compatibility = system_compatibility;
  c.master_volume = c.music_volume = c.effects_volume = 255;
  return c;
}

std::string hex(const std::optional<std::string>& bytes) {
  if (!bytes) return "(no file)";
  std::string out;
  char b[4];
  for (unsigned char c : *bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kCardMenu =
    "\n\nSound System by Torvane of Sallowmere\n\nWhich sound card?\n0. No Music\n1. SB/SBPro\n"
    "2. SB16/AWE32\n3. PAS+/16\n4. GUS/GUS MAX\n5. Auto Detect\nSelection: ";
const std::string kSbPortMenu =
    "\n\nChoose the Base Port\n1. 210H\n2. 220H\n3. 230H\n4. 240H\n5. 250H\n6. 260H\n7. 280H\nSelection: ";
const std::string kPasPortMenu =
    "\n\nChoose the Base Port\n1. 388H\n2. 384H\n3. 38CH\n4. 288H\n5. 280H\n6. 284H\n7. 28CH\nSelection: ";
const std::string kIrqMenu =
    "\n\nChoose the IRQ Number\n1. IRQ 2\n2. IRQ 3\n3. IRQ 5\n4. IRQ 7\n5. IRQ 10\n6. IRQ 11\n7. IRQ 12\n"
    "8. IRQ 15\nSelection: ";
const std::string kDmaMenu =
    "\n\nChoose DMA Number\n1. DMA 0\n2. DMA 1\n3. DMA 3\n4. DMA 5\n5. DMA 6\n6. DMA 7\nSelection : ";
const std::string kRate22 = "\n\nChoose the sample rate (10000-22222): ";
const std::string kRate44 = "\n\nChoose the sample rate (10000-44100)";

// Each card chosen by its digit: the questions in order, and the record.
TEST(SoundSetup, CardsChosenByDigit) {
  struct Case {
    const char* what;
    std::string script;
    std::string transcript;
    std::string file;
  };
  const Case cases[] = {
      {"no music", "type 0\n", kCardMenu + "0", file_bytes(0, 0, record(0, 0, 0, 0))},
      {"a key outside the menu ends as 0 does", "type 9\n", kCardMenu + "9", file_bytes(0, 0, record(0, 0, 0, 0))},
      {"Enter at the card menu", "key Enter\n", kCardMenu, file_bytes(0, 0, record(0, 0, 0, 0))},
      {"Sound Blaster", "type 1242\ntype 22050\nkey Enter\n",
       kCardMenu + "1" + kSbPortMenu + "2" + kIrqMenu + "4" + kDmaMenu + "2" + kRate22 + "22050\n",
       file_bytes(1, 1, record(0x220, 1, 7, 22050))},
      {"Sound Blaster 16 at the top of its range", "type 2553\ntype 44100\nkey Enter\n",
       kCardMenu + "2" + kSbPortMenu + "5" + kIrqMenu + "5" + kDmaMenu + "3" + kRate44 + "44100\n",
       file_bytes(1, 2, record(0x250, 3, 10, 44100))},
      // No IRQ question: the Pro AudioSpectrum's stays as it was, 0.
      {"Pro AudioSpectrum", "type 374\ntype 0x2710\nkey Enter\n",
       kCardMenu + "3" + kPasPortMenu + "7" + kDmaMenu + "4" + kRate22 + "0x2710\n",
       file_bytes(1, 3, record(0x28C, 5, 0, 10000))},
      // The rate is not asked: 44100.
      {"UltraSound", "type 4785\n", kCardMenu + "4" + kSbPortMenu + "7" + kIrqMenu + "8" + kDmaMenu + "5",
       file_bytes(1, 4, record(0x280, 6, 15, 44100))},
  };
  for (const Case& c : cases) {
    SetupRun run = run_setup({.script = c.script});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.transcript, c.transcript) << c.what;
    EXPECT_EQ(hex(run.file), hex(c.file)) << c.what;
    EXPECT_EQ(run.clears, 1) << c.what << ": the screen is cleared once";
  }
}

// An extended key comes from DOS as two bytes; the dialog takes both as one
// answer outside every menu. Alt+N and Alt+M have the scan codes 31h and
// 32h, which read as the digits 1 and 2 if taken as a second answer.
TEST(SoundSetup, ExtendedKeysAreOneAnswerOutsideEveryMenu) {
  struct Case {
    const char* what;
    std::string script;
    std::string transcript;
    std::string file;
  };
  const Case cases[] = {
      {"an arrow at the first card menu ends as any other key does", "key Down\n", kCardMenu,
       file_bytes(0, 0, record(0, 0, 0, 0))},
      {"Alt+N in the port menu", "type 1\nkey Alt+N\ntype 242\ntype 22050\nkey Enter\n",
       kCardMenu + "1" + kSbPortMenu + kSbPortMenu + "2" + kIrqMenu + "4" + kDmaMenu + "2" + kRate22 + "22050\n",
       file_bytes(1, 1, record(0x220, 1, 7, 22050))},
      {"Alt+M and an arrow in the IRQ menu, Alt+N and F1 in the DMA menu",
       "type 12\nkey Alt+M\nkey Up\ntype 4\nkey Alt+N\nkey F1\ntype 2\ntype 22050\nkey Enter\n",
       kCardMenu + "1" + kSbPortMenu + "2" + kIrqMenu + kIrqMenu + kIrqMenu + "4" + kDmaMenu + kDmaMenu + kDmaMenu +
           "2" + kRate22 + "22050\n",
       file_bytes(1, 1, record(0x220, 1, 7, 22050))},
      {"an arrow in the rate question is no part of the number", "type 1242\ntype 220\nkey Left\ntype 50\nkey Enter\n",
       kCardMenu + "1" + kSbPortMenu + "2" + kIrqMenu + "4" + kDmaMenu + "2" + kRate22 + "22050\n",
       file_bytes(1, 1, record(0x220, 1, 7, 22050))},
  };
  for (const Case& c : cases) {
    SetupRun run = run_setup({.script = c.script});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.transcript, c.transcript) << c.what;
    EXPECT_EQ(hex(run.file), hex(c.file)) << c.what;
    EXPECT_FALSE(run.key_left) << c.what << ": half a key is left with DOS";
  }
}

// Keys outside a menu's range show that menu again and change nothing.
TEST(SoundSetup, KeysOutsideAMenuRepeatIt) {
  SetupRun run = run_setup({.script = "type 108a2\ntype 90x4\ntype 7072\ntype 11111\nkey Enter\n"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.transcript, kCardMenu + "1" + kSbPortMenu + "0" + kSbPortMenu + "8" + kSbPortMenu + "a" + kSbPortMenu +
                                "2" + kIrqMenu + "9" + kIrqMenu + "0" + kIrqMenu + "x" + kIrqMenu + "4" + kDmaMenu +
                                "7" + kDmaMenu + "0" + kDmaMenu + "7" + kDmaMenu + "2" + kRate22 + "11111\n");
  EXPECT_EQ(hex(run.file), hex(file_bytes(1, 1, record(0x220, 1, 7, 11111))));
}

TEST(SoundSetup, RateQuestionRepeatsUntilInRange) {
  struct Case {
    const char* card_keys;           // card, then the hardware menus
    std::vector<std::string> lines;  // typed, each ended by Enter
    int questions;
    uint16_t stored;
  };
  const Case cases[] = {
      {"1221", {"9999", "22223", "22222"}, 3, 22222},
      {"1221", {"10000"}, 1, 10000},
      // Negative entries are large unsigned values; text is not a number.
      {"1221", {"-1", "abc", "", "10000"}, 4, 10000},
      // "0x" alone is the number 0 followed by an x that is no number.
      {"1221", {"0x", "22222"}, 3, 22222},
      {"2221", {"44101", "9999", "0x2710"}, 3, 10000},
      // Stored as 16 bits before the comparison: 75536 is 10000.
      {"312", {"75536"}, 1, 10000},
  };
  for (const Case& c : cases) {
    std::string script = std::string("type ") + c.card_keys + "\n";
    for (const std::string& line : c.lines) script += (line.empty() ? "" : "type " + line + "\n") + "key Enter\n";
    SetupRun run = run_setup({.script = script});
    const std::string& question = c.card_keys[0] == '2' ? kRate44 : kRate22;
    const std::string what = c.card_keys + (" " + c.lines.front());
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(count(run.transcript, question), c.questions) << what;
    ASSERT_TRUE(run.file) << what;
    EXPECT_EQ(run.config.sample_rate, c.stored) << what;
    EXPECT_EQ(uint8_t((*run.file)[6]) | (uint8_t((*run.file)[7]) << 8), c.stored) << what;
  }
}

// Auto Detect with each card installed (and the variables its installer
// writes), accepted: the detected values stand, only the rate is asked.
TEST(SoundSetup, AutoDetectAcceptedWithEachCard) {
  struct Case {
    const char* qv_sound;
    std::string script;
    std::string report;  // what follows the echoed "5"
    std::string file;
  };
  const std::string accept = "Try these values [y/N]? y";
  const Case cases[] = {
      // Nothing asked after the answer; the record as detection left it.
      {"none", "type 5y\n", "No card was detected\n" + accept, file_bytes(1, 0, record(0x28C, 0, 0, 22222, 0, 1))},
      {"sb", "type 5y15000\nkey Enter\n",
       "A SB/SBPro was detected\nBase Port: 220H\nIRQ Number: 7\nDMA Channel: 1\n" + accept + kRate22 + "15000\n",
       file_bytes(1, 1, record(0x220, 1, 7, 15000, 0, 1))},
      {"sbpro", "type 5Y22222\nkey Enter\n",
       "A SB/SBPro was detected\nBase Port: 220H\nIRQ Number: 5\nDMA Channel: 1\nTry these values [y/N]? Y" + kRate22 +
           "22222\n",
       file_bytes(1, 1, record(0x220, 1, 5, 22222, 1, 1))},
      {"sb16,port=240,irq=10,dma=3,hdma=7", "type 5y44100\nkey Enter\n",
       "A SB16/AWE32 was detected\nBase Port: 240H\nIRQ Number: 10\nDMA Channel: 3\n" + accept + kRate44 + "44100\n",
       file_bytes(1, 2, record(0x240, 3, 10, 44100, 0, 1))},
      {"pas", "type 5y20000\nkey Enter\n",
       "A PAS+/16 was detected\nBase Port: 388H\nIRQ Number: 10\nDMA Channel: 5\n" + accept + kRate22 + "20000\n",
       file_bytes(1, 3, record(0x388, 5, 10, 20000, 0, 1))},
      {"gus", "type 5y\n", "A GUS/GUS MAX was detected\nBase Port: 240H\nIRQ Number: 11\nDMA Channel: 1\n" + accept,
       file_bytes(1, 4, record(0x240, 1, 11, 44100, 0, 1))},
      {"gusmax,port=260", "type 5y\n",
       "A GUS/GUS MAX was detected\nBase Port: 260H\nIRQ Number: 11\nDMA Channel: 1\n" + accept,
       file_bytes(1, 4, record(0x260, 1, 11, 44100, 0, 1))},
  };
  for (const Case& c : cases) {
    SetupRun run = run_setup({.qv_sound = c.qv_sound, .script = c.script});
    EXPECT_EQ(run.status, 0) << c.qv_sound;
    EXPECT_EQ(run.transcript, kCardMenu + "5" + c.report) << c.qv_sound;
    EXPECT_EQ(hex(run.file), hex(c.file)) << c.qv_sound;
  }
}

// Auto Detect without any variables: the probes find the card.
TEST(SoundSetup, AutoDetectByProbing) {
  SetupRun run = run_setup({.qv_sound = "sb16,irq=7", .script = "type 5y22050\nkey Enter\n", .environment = {{}}});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("A SB16/AWE32 was detected\nBase Port: 220H\nIRQ Number: 7\nDMA Channel: 1\n"),
            std::string::npos)
      << run.transcript;
  EXPECT_EQ(hex(run.file), hex(file_bytes(1, 2, record(0x220, 1, 7, 22050, 0, 1))));
}

TEST(SoundSetup, AutoDetectDeclined) {
  const std::string decline = "Try these values [y/N]? ";
  const std::string found = "A SB/SBPro was detected\nBase Port: 220H\nIRQ Number: 5\nDMA Channel: 1\n" + decline;
  struct Case {
    const char* what;
    std::string script;
    std::string transcript;
    std::string file;
  };
  const Case cases[] = {
      // Music off; what detection wrote stays in the record.
      {"then 0", "type 5n0\n", kCardMenu + "5" + found + "n" + kCardMenu + "0",
       file_bytes(0, 0, record(0x220, 1, 5, 22222, 1, 1))},
      // Any key but y declines, Enter too.
      {"with Enter, then 0", "type 5\nkey Enter\ntype 0\n", kCardMenu + "5" + found + kCardMenu + "0",
       file_bytes(0, 0, record(0x220, 1, 5, 22222, 1, 1))},
      // After a declined detection a key outside the menu shows it again.
      {"then 9, then 0", "type 5n90\n", kCardMenu + "5" + found + "n" + kCardMenu + "9" + kCardMenu + "0",
       file_bytes(0, 0, record(0x220, 1, 5, 22222, 1, 1))},
      // The menus ask again; sb_pro and the timer choice are detection's.
      {"then 1", "type 5n1332\ntype 12000\nkey Enter\n",
       kCardMenu + "5" + found + "n" + kCardMenu + "1" + kSbPortMenu + "3" + kIrqMenu + "3" + kDmaMenu + "2" + kRate22 +
           "12000\n",
       file_bytes(1, 1, record(0x230, 1, 5, 12000, 1, 1))},
      {"then detect again and accept", "type 5n5y10000\nkey Enter\n",
       kCardMenu + "5" + found + "n" + kCardMenu + "5" + found + "y" + kRate22 + "10000\n",
       file_bytes(1, 1, record(0x220, 1, 5, 10000, 1, 1))},
  };
  for (const Case& c : cases) {
    SetupRun run = run_setup({.qv_sound = "sbpro", .script = c.script});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.transcript, c.transcript) << c.what;
    EXPECT_EQ(hex(run.file), hex(c.file)) << c.what;
  }
}

// An existing file is read as it stands, whatever it holds, with nothing
// shown and nothing written.
TEST(SoundSetup, ExistingFileIsUsedAsItStands) {
  struct Case {
    const char* what;
    std::string bytes;
    uint8_t music_enabled;
    int16_t card_type;
    SoundConfig config;
  };
  SoundConfig sb = record(0x220, 1, 5, 22050, 1, 1);
  std::string good = file_bytes(1, 1, sb);
  SoundConfig odd{};
  std::memset(&odd, 0xFF, sizeof odd);
  const Case cases[] = {
      {"a 16-byte file", good, 1, 1, sb},
      {"longer than 16 bytes", good + "trailing junk", 1, 1, sb},
      {"values outside every menu", std::string(16, '\xFF'), 0xFF, 0xFF, odd},
      {"card type 9", file_bytes(1, 9, sb), 1, 9, sb},
  };
  for (const Case& c : cases) {
    SetupRun run = run_setup({.qv_sound = "sb16", .script = "", .existing_file = c.bytes});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.transcript, "") << c.what;
    EXPECT_EQ(run.clears, 0) << c.what;
    EXPECT_EQ(run.file, c.bytes) << c.what << ": the file is not rewritten";
    EXPECT_EQ(run.music_enabled, c.music_enabled) << c.what;
    EXPECT_EQ(run.card_type, c.card_type) << c.what;
    EXPECT_EQ(hex(file_bytes(0, 0, run.config)), hex(file_bytes(0, 0, c.config))) << c.what;
  }
}

// A file shorter than 16 bytes is a write that was cut short, not a set-up
// (read as it stood, an empty one meant no music at every start): the
// dialog runs again and writes the file whole.
TEST(SoundSetup, ShortFileRunsTheDialogAgain) {
  std::string good = file_bytes(1, 1, record(0x220, 1, 5, 22050, 1, 1));
  for (size_t length : {0, 1, 2, 7, 15}) {
    SetupRun run = run_setup({.qv_sound = "sb16", .script = "type 0\n", .existing_file = good.substr(0, length)});
    EXPECT_EQ(run.status, 0) << length;
    EXPECT_EQ(run.transcript, kCardMenu + "0") << length;
    EXPECT_EQ(hex(run.file), hex(file_bytes(0, 0, record(0, 0, 0, 0)))) << length;
    EXPECT_EQ(run.files, std::vector<std::string>{"qv3.cfg"}) << length;
  }
}

// The file is written whole or not at all: with the disk full part of the
// way, or the program killed at any of the steps of writing it, no qv3.cfg
// shorter than 16 bytes is ever left.
TEST(SoundSetup, FileIsWrittenWholeOrNotAtAll) {
  for (uint32_t room : {0u, 1u, 8u, 15u}) {
    // The note that says so stays up for two seconds.
    SetupRun run = run_setup({.script = "type 0\nwait 3s\n", .fault = dos_faults::full_disk(room)});
    EXPECT_EQ(run.status, 0) << room;
    EXPECT_FALSE(run.file) << room << " bytes of room: " << hex(run.file);
    EXPECT_TRUE(run.files.empty()) << room << " bytes of room: " << run.files.front();
    EXPECT_NE(run.transcript.find("Could not write qv3.cfg"), std::string::npos) << room;
  }
  auto counted = std::make_shared<int>(0);
  run_setup({.script = "type 0\n", .fault = dos_faults::kill_at(0, counted)});
  const int changes = *counted;
  ASSERT_GE(changes, 3);
  for (int n = 1; n <= changes; ++n) {
    SetupRun run = run_setup({.script = "type 0\n", .fault = dos_faults::kill_at(n)});
    EXPECT_EQ(run.status, 143) << n;
    if (run.file) {
      EXPECT_EQ(hex(run.file), hex(file_bytes(0, 0, record(0, 0, 0, 0)))) << "killed at change " << n;
    }
  }
}

// A dialog left waiting when the keys run out ends the run (status 3 from
// the script player) without a file; it neither hangs nor writes half a file.
TEST(SoundSetup, KeysRunningOutMidDialogWritesNothing) {
  for (const char* script : {"", "type 1\n", "type 1221\n", "type 5\n", "type 1221\ntype 99\n"}) {
    SetupRun run = run_setup({.qv_sound = "sbpro", .script = script});
    EXPECT_EQ(run.status, 3) << script;
    EXPECT_FALSE(run.file) << script;
  }
}

// The chosen values hold for the run even when the file cannot be made,
// and the user is told the dialog will come back.
TEST(SoundSetup, FileThatCannotBeCreated) {
  SetupRun run = run_setup({.script = "type 4111\nwait 3s\n", .file_is_directory = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.transcript.find("Could not write qv3.cfg"), std::string::npos) << run.transcript;
  EXPECT_EQ(run.music_enabled, 1);
  EXPECT_EQ(run.card_type, CARD_GUS);
  EXPECT_EQ(run.config.port, 0x210);
  EXPECT_EQ(run.config.sample_rate, 44100);
  // The note stays up before the title screen covers it: about two
  // seconds, or until a key, which it takes.
  EXPECT_GE(run.seconds_after_last_line, 1.9);
  EXPECT_LT(run.seconds_after_last_line, 2.2);
  SetupRun keyed = run_setup({.script = "type 4111\nwait 300ms\nkey Space\n", .file_is_directory = true});
  EXPECT_EQ(keyed.status, 0);
  EXPECT_GE(keyed.seconds_after_last_line, 0.3);
  EXPECT_LT(keyed.seconds_after_last_line, 0.5);
  EXPECT_FALSE(keyed.key_left) << "the key that ends the note is not left for the title";
}

// Runs in one process follow one another (the tests, the key-script
// harness): each must start as a freshly loaded program does, not from what
// the run before chose or detected.
TEST(SoundSetup, EachRunStartsFromAFreshProgramsState) {
  SetupRun first = run_setup({.qv_sound = "gus", .script = "type 5y\n"});
  ASSERT_EQ(first.card_type, CARD_GUS);
  SetupRun second = run_setup({.qv_sound = "none", .script = "type 9\n"});
  EXPECT_EQ(hex(second.file), hex(file_bytes(0, 0, record(0, 0, 0, 0))));
  // Detection starts from nothing as well: the first run's UltraSound
  // values would otherwise complete this incomplete BLASTER.
  SetupRun third = run_setup({.qv_sound = "none", .script = "type 5y\n", .environment = {{"BLASTER=A220 T6"}}});
  EXPECT_NE(third.transcript.find("No card was detected"), std::string::npos) << third.transcript;
}

}  // namespace
