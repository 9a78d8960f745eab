// The first-start dialog and the configuration file "qv3.cfg".
#include <cstring>

#include "platform/dos_lib.h"
#include "sound/setup/detect.h"
#include "sound/setup/driver.h"
#include "sound/setup/music.h"
#include "sound/setup/sound_config.h"

uint8_t music_enabled = 0;
int16_t card_type = 0;
SoundConfig sound_config = {};

namespace {

// A whole keystroke: an extended key is one answer outside every menu, not
// a 0 and then its scan code read as a second answer.
int read_key_echo() { return con_read_key(true); }

// Reads the file as it stands. A file shorter than its 16 bytes is a
// write that was cut short (a full disk, a killed program), not a set-up:
// the dialog runs again, as for no file.
bool read_config_file() {
  DosFile* f = file_open(kSoundConfigFile, "rb");
  if (!f) return false;
  uint8_t bytes[kSoundConfigFileBytes];
  size_t got = file_read(bytes, 1, sizeof bytes, f);
  file_close(f);
  if (got < sizeof bytes) return false;
  music_enabled = bytes[0];
  card_type = int16_t(bytes[1]);
  std::memcpy(&sound_config, bytes + 2, sizeof sound_config);
  return true;
}

// Written whole under a temporary name and then renamed, so "qv3.cfg" is
// never a part of a file.
bool write_config_whole() {
  constexpr const char* kTemporary = "qv3.$$$";
  DosFile* f = file_open(kTemporary, "wb");
  if (!f) return false;
  bool ok = file_putc(music_enabled, f) != DOS_EOF;
  ok = file_putc(uint8_t(card_type), f) != DOS_EOF && ok;
  ok = file_write(&sound_config, sizeof sound_config, 1, f) == 1 && ok;
  ok = file_close(f) == 0 && ok;
  // What stands under the name is no set-up (else the dialog would not
  // have run); a rename does not replace it.
  if (ok) file_remove(kSoundConfigFile);
  if (ok && file_rename(kTemporary, kSoundConfigFile) == 0) return true;
  file_remove(kTemporary);
  return false;
}

// Until a key (taken, so it does not also pass the title screen) or about
// two seconds of the BIOS clock, whichever comes first.
void hold_note() {
  constexpr uint32_t kTwoSecondsOfTicks = 37;  // 18.2 a second
  const FarPtr tick_count = MK_FP(0x40, 0x6C);
  uint32_t shown_at = peekd(tick_count);
  for (;;) {
    Regs r{};
    r.h.ah = 0x0B;
    intdos(&r, &r);
    if (r.h.al != 0) {
      con_read_key(false);
      return;
    }
    if (peekd(tick_count) - shown_at >= kTwoSecondsOfTicks) return;
  }
}

void write_config_file() {
  sound_config.master_volume = 255;
  sound_config.music_volume = 255;
  sound_config.effects_volume = 255;
  if (write_config_whole()) return;
  // The settings stay in force for this run either way; the user should
  // know the dialog will come back next time, before the title covers it.
  con_printf("\n\nCould not write %s: these settings hold for this run only.\n", kSoundConfigFile);
  hold_note();
}

const char* const kDetectedText[] = {
    "No card was detected\n",   "A SB/SBPro was detected\n",    "A SB16/AWE32 was detected\n",
    "A PAS+/16 was detected\n", "A GUS/GUS MAX was detected\n",
};

// Shows a menu until a key in 1..count is pressed; returns that digit.
int ask_menu(const char* const* lines, int count, const char* prompt) {
  for (;;) {
    con_printf("\n\n");
    for (int i = 0; lines[i]; ++i) con_printf("%s", lines[i]);
    con_printf("%s", prompt);
    int key = read_key_echo();
    if (key >= '1' && key < '1' + count) return key - '0';
  }
}

const char* const kSbPortMenu[] = {"Choose the Base Port\n",
                                   "1. 210H\n",
                                   "2. 220H\n",
                                   "3. 230H\n",
                                   "4. 240H\n",
                                   "5. 250H\n",
                                   "6. 260H\n",
                                   "7. 280H\n",
                                   nullptr};
const uint16_t kSbPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x280};
const char* const kIrqMenu[] = {"Choose the IRQ Number\n",
                                "1. IRQ 2\n",
                                "2. IRQ 3\n",
                                "3. IRQ 5\n",
                                "4. IRQ 7\n",
                                "5. IRQ 10\n",
                                "6. IRQ 11\n",
                                "7. IRQ 12\n",
                                "8. IRQ 15\n",
                                nullptr};
const uint8_t kIrqs[] = {2, 3, 5, 7, 10, 11, 12, 15};
const char* const kPasPortMenu[] = {"Choose the Base Port\n",
                                    "1. 388H\n",
                                    "2. 384H\n",
                                    "3. 38CH\n",
                                    "4. 288H\n",
                                    "5. 280H\n",
                                    "6. 284H\n",
                                    "7. 28CH\n",
                                    nullptr};
const uint16_t kPasPorts[] = {0x388, 0x384, 0x38C, 0x288, 0x280, 0x284, 0x28C};
const char* const kDmaMenu[] = {"Choose DMA Number\n", "1. DMA 0\n", "2. DMA 1\n", "3. DMA 3\n",
                                "4. DMA 5\n",          "5. DMA 6\n", "6. DMA 7\n", nullptr};
const uint8_t kDmas[] = {0, 1, 3, 5, 6, 7};

void ask_hardware() {
  if (card_type == CARD_SB || card_type == CARD_SB16 || card_type == CARD_GUS) {
    sound_config.port = kSbPorts[ask_menu(kSbPortMenu, 7, "Selection: ") - 1];
    sound_config.irq = kIrqs[ask_menu(kIrqMenu, 8, "Selection: ") - 1];
  } else if (card_type == CARD_PAS) {
    // The Pro AudioSpectrum's IRQ comes from its own driver: not asked.
    sound_config.port = kPasPorts[ask_menu(kPasPortMenu, 7, "Selection: ") - 1];
  }
  sound_config.dma = kDmas[ask_menu(kDmaMenu, 6, "Selection : ") - 1];
}

// Asks until the number lies in low..high, compared unsigned as a 16-bit
// value, so a negative entry is asked again.
void ask_rate(const char* question, uint16_t low, uint16_t high) {
  for (;;) {
    con_printf("\n\n%s", question);
    int value = 0;
    if (con_scan_int(&value) != 1) continue;
    sound_config.sample_rate = uint16_t(value);
    if (sound_config.sample_rate >= low && sound_config.sample_rate <= high) return;
  }
}

void ask_sample_rate() {
  switch (card_type) {
    case CARD_SB:
    case CARD_PAS:
      ask_rate("Choose the sample rate (10000-22222): ", 10000, 22222);
      break;
    case CARD_SB16:
      ask_rate("Choose the sample rate (10000-44100)", 10000, 44100);
      break;
    case CARD_GUS:
      sound_config.sample_rate = 44100;
      break;
    default:
      break;
  }
}

void run_dialog() {
  con_clear();
  bool chosen_by_digit = false;
  do {
    con_printf("\n\n");
    con_printf("Sound System by Torvane of Sallowmere\n\n");
    con_printf("Which sound card?\n");
    con_printf("0. No Music\n");
    con_printf("1. SB/SBPro\n");
    con_printf("2. SB16/AWE32\n");
    con_printf("3. PAS+/16\n");
    con_printf("4. GUS/GUS MAX\n");
    con_printf("5. Auto Detect\n");
    con_printf("Selection: ");
    int key = read_key_echo();
    chosen_by_digit = false;
    if (key == '0') {
      music_enabled = 0;
      card_type = CARD_NONE;
    } else if (key >= '1' && key <= '4') {
      card_type = int16_t(key - '0');
      music_enabled = 1;
      chosen_by_digit = true;
    } else if (key == '5') {
      card_type = int16_t(sound_detect(&sound_config));
      music_enabled = 1;
      if (card_type >= 0 && card_type <= 4) con_printf("%s", kDetectedText[card_type]);
      if (card_type > 0) {
        con_printf("Base Port: %XH\n", sound_config.port);
        con_printf("IRQ Number: %i\n", sound_config.irq);
        con_printf("DMA Channel: %i\n", sound_config.dma);
      }
      con_printf("Try these values [y/N]? ");
      int answer = read_key_echo();
      if (answer != 'Y' && answer != 'y') card_type = CARD_DECLINED;
    }
  } while (card_type < 0 || card_type > 4);

  if (music_enabled == 1 && chosen_by_digit) ask_hardware();
  ask_sample_rate();
  write_config_file();
}

}  // namespace

void reset_sound_setup_state() {
  music_enabled = 0;
  card_type = CARD_NONE;
  sound_config = SoundConfig{};
  driver_result = 0;
  driver_signature = 0;
  music_running = 0;
}

void sound_setup() {
  if (read_config_file()) return;
  run_dialog();
}
