// qvplay: plays one MOD file through the magazine's sound drivers on the
// virtual PC, with the same QV_SOUND, QV_AUDIO, QV_CLOCK and QV_VIDEO, until
// the song ends, first loops, or Esc. `qvplay --length FILE` prints only the
// song's length in seconds. The DOS program itself is qvplay/qvplay.cpp;
// this is its host: the card, the module's directory, the run and the report.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio_setting.h"
#include "host/effect_option.h"
#include "host/runner.h"
#include "host/sound_card.h"
#include "machine/machine.h"
#include "platform/runtime.h"
#include "qvplay/qvplay.h"
#include "sound/setup/sound_config.h"

// ---- the host side -------------------------------------------------------

namespace {

constexpr int kStatusRefused = 1;

void usage() {
  std::cerr << "usage: qvplay [--effect EFFECT]... FILE\n"
               "       qvplay --length FILE   print the song's length in seconds (to its end or first loop)\n"
               "  --effect FILE[,rate=HZ][,pan=N][,at=SECONDS][,unsigned]\n"
               "         a raw 8-bit sample effect played over the music (repeatable, at most 64):\n"
               "         at HZ (default 8363), pan 0 (left) to 15 (right, default 7; 8 and above is the\n"
               "         right side on the SB Pro), AT seconds after the start (default 0); unsigned for\n"
               "         unsigned 8-bit data\n";
}

// A name the virtual DOS can open as it stands: 8.3, plain characters.
bool is_dos_name(const std::string& name) {
  // The split is at the first dot, so SONG.MOD gives "SONG" and "MOD", while MY.SONG.MOD gives an
  // extension of eight characters and fails. The search for a second dot catches what the length
  // test lets by: A.B.C leaves "B.C", just three characters long.
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
    // strchr also finds the terminating zero of its string, so a zero byte would count as plain;
    // the second test turns it away.
    if (!plain || c == 0) return false;
  }
  return true;
}

// Turns the card setting into the driver's configuration and hands the driver type back through
// card_type_out. SB and SB Pro share CARD_SB, differ by the sb_pro flag and keep the rate set
// before the switch; the SB16, the PAS and both GUS kinds raise it to 44100.
SoundConfig card_config(const SoundCardSetting& card, int16_t& card_type_out) {
  SoundConfig c{};
  c.port = uint16_t(card.port);
  c.dma = uint8_t(card.dma);
  c.irq = uint8_t(card.irq);
  c.sample_rate = 22222;
  c.system_compatibility = 1;  // the system timer, as detection sets it
  c.master_volume = c.music_volume = c.effects_volume = 255;
  switch (card.kind) {
    case SoundCardKind::sb:
      card_type_out = CARD_SB;
      break;
    case SoundCardKind::sbpro:
      card_type_out = CARD_SB;
      c.sb_pro = 1;
      break;
    // 16-bit data on the card's 16-bit channel: the best the mixing drivers give.
    case SoundCardKind::sb16:
      card_type_out = CARD_SB16;
      c.sample_rate = 44100;
      // With the default SB16 the 8-bit channel 1 is replaced here by hdma 5; a setting whose hdma
      // is -1 would keep its 8-bit channel.
      if (card.hdma >= 4) c.dma = uint8_t(card.hdma);
      break;
    case SoundCardKind::pas:
      card_type_out = CARD_PAS;
      c.sample_rate = 44100;
      break;
    case SoundCardKind::gus:
    case SoundCardKind::gusmax:
      card_type_out = CARD_GUS;
      c.sample_rate = 44100;
      break;
    case SoundCardKind::none:
      card_type_out = CARD_NONE;
      break;
  }
  return c;
}

// The DOS directory of the run: the module's own directory when the module
// and every effect sit in it under DOS names; otherwise a directory of its
// own holding links to them, MODULE.MOD and EFFECT01.RAW onwards.
class ModuleDirectory {
 public:
  bool open(const std::string& path, const std::vector<std::string>& effects, std::string& error) {
    // Paths are made absolute and normalised first, so songs/x/../A.MOD and songs/B.RAW compare as
    // neighbours. The comparison is by name: the same directory reached through a symbolic link
    // counts as another one and leads to the temporary directory.
    std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
    std::string name = p.filename().string();
    bool in_place = is_dos_name(name);
    for (const std::string& effect : effects) {
      std::filesystem::path e = std::filesystem::absolute(effect).lexically_normal();
      in_place = in_place && e.parent_path() == p.parent_path() && is_dos_name(e.filename().string());
    }
    if (in_place) {
      directory_ = p.parent_path().string();
      dos_name_ = name;
      for (const std::string& effect : effects)
        effect_names_.push_back(std::filesystem::path(effect).filename().string());
      return true;
    }
    char pattern[] = "/tmp/qvplay.XXXXXX";
    if (!mkdtemp(pattern)) {
      error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
      return false;
    }
    // temporary_ is set before the first link is tried, so that the destructor clears the
    // directory away when a later step fails.
    temporary_ = directory_ = pattern;
    dos_name_ = "MODULE.MOD";
    if (!link(p, dos_name_, error)) return false;
    for (size_t i = 0; i < effects.size(); ++i) {
      // The number is the index plus one, in at least two digits: index 0 gives EFFECT01.RAW,
      // index 63 EFFECT64.RAW. Up to 99 the base name stays within the eight characters DOS
      // allows.
      char effect_name[16];
      std::snprintf(effect_name, sizeof effect_name, "EFFECT%02u.RAW", unsigned(i + 1));
      effect_names_.push_back(effect_name);
      if (!link(std::filesystem::absolute(effects[i]), effect_name, error)) return false;
    }
    return true;
  }
  // temporary_ stays empty when the module is played in place, so the user's own directory is
  // never removed. remove_all deletes the links themselves, not the files they point to, and the
  // error code keeps a failure from throwing out of a destructor.
  ~ModuleDirectory() {
    if (temporary_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temporary_, ec);
  }
  const std::string& directory() const { return directory_; }
  const std::string& dos_name() const { return dos_name_; }
  const std::vector<std::string>& effect_names() const { return effect_names_; }

 private:
  // directory_ must be set before this is called. The target has to be absolute, since a relative
  // symbolic link is resolved from the directory that holds it, not from the one qvplay was
  // started in.
  bool link(const std::filesystem::path& target, const std::string& name, std::string& error) {
    if (symlink(target.c_str(), (directory_ + "/" + name).c_str()) == 0) return true;
    error = "cannot link " + target.string() + " into " + directory_ + ": " + std::strerror(errno);
    return false;
  }

  std::string directory_, dos_name_, temporary_;
  std::vector<std::string> effect_names_;
};

// A file the run must read: status 1 with the reason when it cannot.
bool readable_file(const std::string& file) {
  // access is tried only when stat has succeeded, so the reason comes from the first of the two
  // that fails. stat follows links, so a link to a regular file passes, while a directory or a
  // pipe is refused below.
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || access(file.c_str(), R_OK) != 0) {
    std::cerr << "qvplay: cannot read " << file << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::cerr << "qvplay: " << file << " is not a file\n";
    return false;
  }
  return true;
}

// The card's own installer lines replace whatever the host's environment
// had for the card, so the drivers find the card QV_SOUND put in.
void set_card_environment(host::HostSettings& settings, const SoundCardSetting& card) {
  auto& env = settings.dos_environment;
  const char* blaster = std::getenv("BLASTER");
  const char* ultrasnd = std::getenv("ULTRASND");
  const char* ultra16 = std::getenv("ULTRA16");
  std::vector<std::string> card_lines = sound_environment(card, blaster, ultrasnd, ultra16);
  std::erase_if(env, [](const std::string& line) {
    return line.rfind("BLASTER=", 0) == 0 || line.rfind("ULTRASND=", 0) == 0 || line.rfind("ULTRA16=", 0) == 0;
  });
  env.insert(env.end(), card_lines.begin(), card_lines.end());
}

}  // namespace

// Arguments and files are checked before the environment is read; then the directory is made and
// the global qvplay_request filled ahead of the run, and afterwards the answer is read from
// qvplay_result. The module directory is a local whose destructor removes the links, so it has to
// live until the run is over.
int main(int argc, char** argv) {
  bool length_only = false;
  std::string file;
  std::vector<EffectOption> effects;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--length") {
      length_only = true;
    } else if (arg == "--effect" || arg.rfind("--effect=", 0) == 0) {
      std::string value;
      if (arg != "--effect") {
        value = arg.substr(9);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        std::cerr << "qvplay: --effect needs a value\n";
        usage();
        return host::kStatusHostError;
      }
      std::string error;
      std::optional<EffectOption> effect = parse_effect_option(value, error);
      if (!effect) {
        std::cerr << "qvplay: " << error << "\n";
        return host::kStatusHostError;
      }
      if (effects.size() == size_t(kQvplayMaxEffects)) {
        std::cerr << "qvplay: at most " << kQvplayMaxEffects << " effects (a driver holds no more)\n";
        return host::kStatusHostError;
      }
      effects.push_back(*effect);
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      std::cerr << "qvplay: unknown option " << arg << "\n";
      usage();
      return host::kStatusHostError;
    } else if (file.empty()) {
      // A "--" takes the argument after it as the file even when that starts with a dash, as in
      // qvplay -- -SONG.MOD. A single "-" is no option either: the test above asks for more than
      // one character.
      file = arg == "--" && i + 1 < argc ? argv[++i] : arg;
    } else {
      usage();
      return host::kStatusHostError;
    }
  }
  if (file.empty()) {
    usage();
    return host::kStatusHostError;
  }
  if (!readable_file(file)) return kStatusRefused;
  // Only the song's length is wanted: effects change nothing of it.
  if (length_only) effects.clear();
  for (const EffectOption& effect : effects)
    if (!readable_file(effect.path)) return kStatusRefused;

  std::optional<host::HostSettings> settings = host::settings_from_environment("qvplay");
  if (!settings) return host::kStatusHostError;
  std::string error;
  // Unset, the player takes the Sound Blaster 16, at 44,100 Hz, 16-bit stereo.
  const char* card_text = std::getenv("QV_SOUND");
  std::optional<SoundCardSetting> card =
      card_text ? parse_sound_setting(card_text, error) : default_sound_setting(SoundCardKind::sb16);
  if (!card) {
    std::cerr << "qvplay: " << error << "\n";
    return host::kStatusHostError;
  }
  if (card->kind == SoundCardKind::none) {
    std::cerr << "qvplay: QV_SOUND=none: there is no card to play on\n";
    return host::kStatusHostError;
  }
  std::optional<host::AudioSetting> audio = host::parse_audio_setting(std::getenv("QV_AUDIO"), error);
  if (!audio) {
    std::cerr << "qvplay: " << error << "\n";
    return host::kStatusHostError;
  }

  host::RunOptions options;
  options.program_name = "qvplay";
  std::ostringstream discarded;
  if (length_only) {
    // Measured, not heard: as fast as the machine goes, nothing shown.
    settings->clock_mode = machine::ClockMode::virtual_time;
    settings->video = host::VideoChoice::none;
    settings->video_named = true;
    // A script named by QV_KEYS would otherwise play during the measurement and could stop the run
    // with status 3 when it ran out.
    settings->key_script_path.clear();
    audio = host::AudioSetting{host::AudioChoice::none, true, ""};
    // The final text screen goes into this stream, which leaves standard output to the length
    // alone.
    options.out = &discarded;
  }

  ModuleDirectory module;
  std::vector<std::string> effect_paths;
  for (const EffectOption& effect : effects) effect_paths.push_back(effect.path);
  if (!module.open(file, effect_paths, error)) {
    std::cerr << "qvplay: " << error << "\n";
    return host::kStatusHostError;
  }
  // Replaces the current directory that settings_from_environment put here, so that the bare DOS
  // names in the request can be found.
  settings->directory = module.directory();
  set_card_environment(*settings, *card);

  settings->sound_card = *card;
  settings->audio = *audio;

  qvplay_request.config = card_config(*card, qvplay_request.card);
  std::snprintf(qvplay_request.module_name, sizeof qvplay_request.module_name, "%s", module.dos_name().c_str());
  // The title is taken from the name the user gave, even when the program opens MODULE.MOD. It is
  // handed over through c_str(), so keep this string alive and unchanged until the run is over.
  std::string title = std::filesystem::path(file).filename().string();
  qvplay_request.title = title.c_str();
  // This is machine time in seconds, not host time. run_on_machine attaches the machine just for
  // the run, so the function is meant to be called while the program runs.
  qvplay_request.seconds = [] { return double(platform::current_machine().clock().now()) / double(machine::kSecond); };
  std::vector<QvplayEffect> program_effects;
  for (size_t i = 0; i < effects.size(); ++i) {
    QvplayEffect e{};
    std::snprintf(e.file_name, sizeof e.file_name, "%s", module.effect_names()[i].c_str());
    e.flags = effects[i].unsigned_data ? 0x80 : 0;
    e.rate_hz = effects[i].rate_hz;
    e.placement = effect_placement(effects[i]);
    e.at_seconds = effects[i].at_seconds;
    program_effects.push_back(e);
  }
  qvplay_request.effect_count = int(program_effects.size());
  qvplay_request.unheard = length_only;
  // The address is taken after the last push_back, since growing the vector could move its
  // elements.
  qvplay_request.effects = program_effects.data();

  int status = host::run_on_machine(*settings, qvplay_main, options);
  // The outcome goes before the status: a run that ended in one of the cases below gives 1
  // whatever run_on_machine returned, and the default case leaves the run's own status in force.
  switch (qvplay_result.outcome) {
    case OUTCOME_NO_DRIVER:
      std::cerr << "qvplay: no driver for this card is built in (QV_SOUND)\n";
      return kStatusRefused;
    case OUTCOME_REFUSED:
      std::cerr << "qvplay: " << file << ": not a module the loader accepts\n";
      return kStatusRefused;
    case OUTCOME_ULTRASOUND_ONLY:
      std::cerr << "qvplay: " << file << ": a " << qvplay_result.signature
                << " module: only the UltraSound plays it (QV_SOUND=gus or gusmax)\n";
      return kStatusRefused;
    case OUTCOME_NO_ANSWER:
      std::cerr << "qvplay: the sound card did not answer its reset\n";
      return kStatusRefused;
    case OUTCOME_EFFECT_REFUSED:
      // program_effects was filled from effects one for one, so the same index finds the path the
      // user typed rather than a name such as EFFECT01.RAW.
      std::cerr << "qvplay: " << effects[size_t(qvplay_result.failed_effect)].path
                << ": the driver could not load the effect (no free expanded memory, or no room left for it)\n";
      return kStatusRefused;
    case OUTCOME_TIMEOUT:
      std::cerr << "qvplay: " << file << ": no end or loop within " << int(kMaxSongSeconds / 60) << " minutes\n";
      return kStatusRefused;
    default:
      break;
  }
  // Two decimals, so 83.456 is printed as 83.46; a run that ended with another status prints no
  // length.
  if (length_only && status == 0) std::printf("%.2f\n", qvplay_result.song_seconds);
  return status;
}
