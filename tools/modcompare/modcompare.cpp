// modcompare: renders modules through our player (qvplay on the virtual
// clock) and through libopenmpt, and reports per module the song length of
// each, the difference, how closely the two loudness envelopes follow each
// other, and which of our deliberate playing rules the song runs into.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sound/player/song_clock.h"

namespace {

// For each module, compare scans the raw bytes for playing rules, runs qvplay once for the length
// and once to render a temporary WAV file, renders the same bytes through libopenmpt at that
// file's rate, and matches the two loudness envelopes over a range of lags. A Report carries the
// figures, or an error if a step failed. main prints each report as it is finished and a table at
// the end. It exits with 0 when all modules compared, 1 when one failed, 2 for wrong usage and 77
// when there was nothing to compare under --skip-missing.
constexpr int kSkipStatus = 77;  // CTest's "skipped": none of the modules is installed
constexpr double kWindowSeconds = 0.05;
// Anything quieter counts as this level, so differences between near-silent passages do not weigh
// on the correlation.
constexpr double kFloorDb = -60.0;
// With windows of 0.05 s this allows 20 windows of shift either way.
constexpr double kMaxLagSeconds = 1.0;

struct Options {
  // A name without a slash is looked up along PATH, because the child is started with execvp.
  std::string qvplay = "qvplay";
  bool skip_missing = false;
  std::vector<std::string> files;
};

// A file that cannot be read gives an empty vector, which scan_module leaves as not readable and
// read_wav refuses as too short.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- our player, through qvplay --------------------------------------------

struct ProcessResult {
  // Stays -1 when the pipe or the fork fails, which callers see as a failure like any other status
  // that is not 0.
  int status = -1;
  std::string out;
};

// Runs qvplay on the virtual clock with nothing shown; extra environment
// as NAME=value.
ProcessResult run_qvplay(const std::string& qvplay, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  ProcessResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // Once copied to standard output, both pipe ends are closed, so the child holds the write end
    // only as its output and the parent sees the end of data when it exits.
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    setenv("QV_CLOCK", "virtual", 1);
    setenv("QV_VIDEO", "none", 1);
    // The plain Sound Blaster unless told otherwise: its driver is the one
    // every build has.
    setenv("QV_SOUND", "sb", 0);
    unsetenv("QV_KEYS");
    // These come after the defaults and so override them. putenv keeps the pointer it is given,
    // and the strings stay in place until the exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(qvplay.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "modcompare: cannot run %s: %s\n", qvplay.c_str(), std::strerror(errno));
    // Reached only when the exec fails. _exit leaves out the exit handlers and buffered output
    // that the child copied from the parent.
    _exit(127);
  }
  // The parent's own write end has to be closed, or the read below would never see the end of the
  // data.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  // The wait comes after the pipe is read to its end. The other way round, a child that fills the
  // pipe would block while the parent waits for it.
  waitpid(pid, &status, 0);
  // A child killed by a signal gets 128 plus the signal number, so signal 11 shows as 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct Sound {
  int rate_hz = 0;
  std::vector<float> mono;
};

// A PCM WAV file as our WAV writer makes it: 8-bit unsigned or 16-bit
// signed, one or two channels; the channels are averaged.
std::optional<Sound> read_wav(const std::string& path, std::string& error) {
  std::vector<uint8_t> b = read_file(path);
  // WAV numbers are stored low byte first. Neither lambda checks the size, so they are used only
  // after the test for 44 bytes.
  auto u16 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Only the plain layout passes, with the data chunk's name at byte 36 and its samples from byte
  // 44. The size test stands first because the comparisons after it read that far.
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 ||
      std::memcmp(b.data() + 36, "data", 4) != 0) {
    error = path + ": not a WAV file from our writer";
    return std::nullopt;
  }
  Sound s;
  int channels = int(u16(22));
  int bits = int(u16(34));
  s.rate_hz = int(u32(24));
  // The header's length is cut to the bytes that are there, so a file that ends early cannot lead
  // the loop past the buffer.
  size_t bytes = std::min<size_t>(u32(40), b.size() - 44);
  int block = channels * bits / 8;
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || s.rate_hz <= 0) {
    error = path + ": unexpected WAV format";
    return std::nullopt;
  }
  // The division has to follow the format test, since a block could otherwise be 0. A last frame
  // that is not whole is dropped.
  size_t frames = bytes / size_t(block);
  s.mono.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* p = b.data() + 44 + f * size_t(block);
    float sum = 0;
    // Both widths are scaled to -1 up to just under 1. An 8-bit 128 is silence and 0 is -1; the
    // 16-bit bytes 00 80 make -32768 and so -1 as well.
    for (int c = 0; c < channels; ++c) {
      if (bits == 8)
        sum += (float(p[c]) - 128.0f) / 128.0f;
      else
        sum += float(int16_t(uint16_t(p[2 * c] | p[2 * c + 1] << 8))) / 32768.0f;
    }
    s.mono[f] = sum / float(channels);
  }
  return s;
}

// ---- the rules where our player differs on purpose ---------------------------

struct ModuleFacts {
  // Stays false for a file shorter than the header or with a signature that is not known here; the
  // report then says that no rules were looked for.
  bool readable = false;
  int channels = 0;
  int song_length = 0;
  std::vector<std::string> rules;  // one line per rule the song runs into
};

// Gives 0 for a signature it does not know. The four bytes have no ending zero, so the length is
// passed along.
int channels_of(const uint8_t* sig) {
  std::string s(reinterpret_cast<const char*>(sig), 4);
  if (s == "M.K." || s == "M!K!" || s == "FLT4" || s == "4CHN") return 4;
  if (s == "6CHN") return 6;
  if (s == "8CHN" || s == "FLT8" || s == "OCTA") return 8;
  return 0;
}

std::string hex_command(char command, int parameter) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%02X", command, parameter);
  return text;
}

// Looks through the patterns the song plays for the effects our player
// treats in its own way: tempos outside 76..202 BPM, tempos whose tick rate
// is rounded down to whole ticks a second, F00, pattern breaks to a row
// past 63, position jumps past the song's end, and order positions that
// wrap.
ModuleFacts scan_module(const std::vector<uint8_t>& file) {
  ModuleFacts facts;
  if (file.size() < 1084) return facts;
  facts.channels = channels_of(file.data() + 1080);
  if (facts.channels == 0) return facts;
  facts.readable = true;
  facts.song_length = file[950];
  int patterns = 0;
  for (int i = 0; i < 128; ++i) patterns = std::max(patterns, file[952 + i] + 1);
  // 1024 bytes for 4 channels and 2048 for 8.
  size_t pattern_bytes = size_t(64) * size_t(facts.channels) * 4;

  int tempo_count = 0, rounding_count = 0, stop_count = 0, break_count = 0, jump_count = 0;
  std::string tempo_first, rounding_first, stop_first, break_first, jump_first;
  // The song length is a byte and can be above 128, while the order table has just 128 entries.
  int played = std::min(facts.song_length, 128);
  // Goes through the order list without following jumps or breaks. A pattern named at two
  // positions has its cells counted twice.
  for (int position = 0; position < played; ++position) {
    int pattern = file[952 + position];
    size_t base = 1084 + size_t(pattern) * pattern_bytes;
    // A pattern that does not fit in the file ends the scan, and what was found up to there is
    // kept.
    if (base + pattern_bytes > file.size()) break;
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < facts.channels; ++ch) {
        const uint8_t* cell = file.data() + base + (size_t(row) * size_t(facts.channels) + size_t(ch)) * 4;
        int command = cell[2] & 0x0F;
        int p = cell[3];
        std::ostringstream where;
        where << " at position " << position << " row " << row;
        // Command F is a tempo from 0x20 up and a speed below. FFA asks for 250 BPM, which is
        // above the highest mixing tempo. The count goes up for every hit, but only the first is
        // described.
        if (command == 0xF && p >= 0x20 && (p < kMinMixingTempo || p > kMaxMixingTempo)) {
          if (tempo_count++ == 0)
            tempo_first = hex_command('F', p) + where.str() + " asks for " + std::to_string(p) + " BPM, played at " +
                          std::to_string(p < kMinMixingTempo ? kMinMixingTempo : kMaxMixingTempo);
        }
        // Ticks a second are 2 * BPM / 5. 125 BPM gives exactly 50, while 126 gives 50.4 and is
        // played at 50. Tempos outside the limits are left to the clamp rule above.
        if (command == 0xF && p >= kMinMixingTempo && p <= kMaxMixingTempo && (2 * p) % 5 != 0) {
          if (rounding_count++ == 0) {
            char rate[96];
            std::snprintf(rate, sizeof rate, " plays %d BPM at %d ticks a second, not %.1f", p, 2 * p / 5,
                          2.0 * p / 5.0);
            rounding_first = hex_command('F', p) + where.str() + rate;
          }
        }
        if (command == 0xF && p == 0) {
          if (stop_count++ == 0) stop_first = "F00" + where.str() + " changes nothing here; some players stop the song";
        }
        // The two hex digits are read as decimal ones, so D63 means row 63 and D64 is the first
        // past the end.
        if (command == 0xD && (p >> 4) * 10 + (p & 15) > 63) {
          if (break_count++ == 0)
            break_first = hex_command('D', p) + where.str() + " asks for row " +
                          std::to_string((p >> 4) * 10 + (p & 15)) + ", goes on at row 0";
        }
        // Only the low seven bits count as the position, so B85 means position 5.
        if (command == 0xB && (p & 0x7F) >= facts.song_length) {
          if (jump_count++ == 0)
            jump_first = hex_command('B', p) + where.str() + " jumps past the song's " +
                         std::to_string(facts.song_length) + " positions: the song ends (or restarts) there";
        }
      }
    }
  }
  // Makes one line of a rule however often it was met, and none when it never was.
  auto add = [&](const char* rule, int count, const std::string& first) {
    if (count == 0) return;
    std::string line = std::string(rule) + ": " + first;
    if (count > 1) line += " (" + std::to_string(count) + " cells in all)";
    facts.rules.push_back(line);
  };
  add("tempo clamp", tempo_count, tempo_first);
  add("whole ticks a second", rounding_count, rounding_first);
  add("F00", stop_count, stop_first);
  add("pattern-break rule", break_count, break_first);
  add("song-end rule", jump_count, jump_first);
  if (facts.song_length > 128)
    facts.rules.push_back("order wrap: song length " + std::to_string(facts.song_length) +
                          " is above 128, positions wrap from 127 to 0");
  return facts;
}

// ---- envelopes ---------------------------------------------------------------

std::vector<double> envelope_db(const std::vector<float>& samples, int rate_hz) {
  // At 44,100 Hz a window is 2205 samples. The lower limit of 1 keeps the loop moving at very low
  // rates.
  size_t window = std::max<size_t>(1, size_t(rate_hz * kWindowSeconds));
  std::vector<double> env;
  // A remainder shorter than a window is left out.
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
    double rms = std::sqrt(sum / double(window));
    // The small addend keeps the logarithm away from zero. Full silence comes to -180 dB and is
    // then raised to the floor.
    env.push_back(std::max(kFloorDb, 20.0 * std::log10(rms + 1e-9)));
  }
  return env;
}

// Pearson correlation of a with b shifted by lag windows (b[i + lag]).
double correlation(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Signed, so that a partner before the start of b is seen as negative and skipped.
    long j = long(i) + lag;
    if (j < 0 || size_t(j) >= b.size()) continue;
    double x = a[i], y = b[size_t(j)];
    sa += x;
    sb += y;
    saa += x * x;
    sbb += y * y;
    sab += x * y;
    ++n;
  }
  // With fewer than two pairs there is nothing to correlate.
  if (n < 2) return 0;
  double cov = sab - sa * sb / double(n);
  double va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
  // An envelope that never changes, such as pure silence, has no variance, and the division below
  // would be by zero.
  if (va <= 1e-12 || vb <= 1e-12) return 0;
  return cov / std::sqrt(va * vb);
}

// The error has text only when ok is false. The facts are filled in before anything can fail. A
// positive lag means that our player sounds later.
struct Report {
  std::string file;
  bool ok = false;
  std::string error;
  double ours_s = 0, openmpt_s = 0;
  double correlation = 0;
  double lag_s = 0;
  ModuleFacts facts;
};

Report compare(const Options& options, const std::string& file) {
  Report r;
  r.file = file;
  std::vector<uint8_t> data = read_file(file);
  r.facts = scan_module(data);

  ProcessResult length = run_qvplay(options.qvplay, {"--length", file}, {});
  if (length.status != 0) {
    r.error = "our player refused it (qvplay status " + std::to_string(length.status) + ")";
    return r;
  }
  r.ours_s = std::atof(length.out.c_str());

  char wav_path[] = "/tmp/modcompare_XXXXXX.wav";
  // The X characters are replaced in place, so the name has to be a writable array. The 4 is the
  // length of the .wav ending, which stays as it is.
  int fd = mkstemps(wav_path, 4);
  if (fd < 0) {
    r.error = "cannot make a temporary file";
    return r;
  }
  // Only the name is needed: the player opens the file itself by its path.
  close(fd);
  std::string audio = std::string("QV_AUDIO=wav:") + wav_path;
  ProcessResult render = run_qvplay(options.qvplay, {file}, {audio});
  std::string error;
  std::optional<Sound> ours = render.status == 0 ? read_wav(wav_path, error) : std::nullopt;
  // The samples are in memory by now, so the file is removed before any of the returns below,
  // whether the render worked or not.
  std::remove(wav_path);
  if (!ours) {
    r.error = render.status != 0 ? "our player failed (qvplay status " + std::to_string(render.status) + ")" : error;
    return r;
  }

  std::vector<float> theirs;
  try {
    std::ostringstream log;
    openmpt::module mod(data, log);
    // A repeat count of 0 plays the song once, so the reading loop below comes to an end.
    mod.set_repeat_count(0);
    r.openmpt_s = mod.get_duration_seconds();
    std::vector<float> chunk(4096);
    for (;;) {
      // Read in mono at the rate of our own file, so that windows of both envelopes cover the same
      // stretch of time.
      size_t n = mod.read(ours->rate_hz, chunk.size(), chunk.data());
      if (n == 0) break;
      theirs.insert(theirs.end(), chunk.begin(), chunk.begin() + long(n));
    }
  } catch (const std::exception& e) {
    r.error = std::string("libopenmpt refused it: ") + e.what();
    return r;
  }

  std::vector<double> a = envelope_db(ours->mono, ours->rate_hz);
  std::vector<double> b = envelope_db(theirs, ours->rate_hz);
  int max_lag = int(kMaxLagSeconds / kWindowSeconds);
  int best_lag = 0;
  // Below any possible correlation, so the first lag is always taken. On a tie the earlier lag
  // stays.
  double best = -2;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double c = correlation(a, b, lag);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  r.correlation = best;
  // If ours is two windows late, our window i matches window i - 2 of the other. The best lag is
  // then -2, and turning the sign gives +0.1 s.
  r.lag_s = -best_lag * kWindowSeconds;  // how much later ours sounds
  r.ok = true;
  return r;
}

void print_report(const Report& r) {
  std::printf("%s\n", r.file.c_str());
  if (!r.ok) {
    std::printf("  error      %s\n", r.error.c_str());
    return;
  }
  double diff = r.ours_s - r.openmpt_s;
  std::printf("  length     ours %.2f s, libopenmpt %.2f s, difference %+.2f s\n", r.ours_s, r.openmpt_s, diff);
  std::printf("  envelope   correlation %.3f (%.0f ms windows, ours %+.0f ms against libopenmpt)\n", r.correlation,
              kWindowSeconds * 1000, r.lag_s * 1000);
  // Up to half a second or one percent of the length, whichever is more, counts as agreeing. A
  // song of 200 s may differ by 2 s.
  bool differs = std::fabs(diff) > std::max(0.5, 0.01 * r.openmpt_s);
  if (!r.facts.readable) {
    std::printf("  rules      not looked for: a layout this tool does not read\n");
  } else if (r.facts.rules.empty()) {
    std::printf("  rules      none of our own rules applies%s\n",
                differs ? ": the difference is not explained by them" : "");
  } else {
    for (const std::string& rule : r.facts.rules)
      std::printf("  rule       %s%s\n", rule.c_str(), differs ? "" : " (lengths agree all the same)");
  }
}

void usage() {
  std::fprintf(stderr,
               "usage: modcompare [--qvplay PATH] [--skip-missing] MODULE...\n"
               "  renders each module with our player (qvplay, QV_SOUND as set, else sb) and\n"
               "  with libopenmpt, and compares them\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Without a path after it, --qvplay falls through to the unknown options and ends with the
    // usage text.
    if (arg == "--qvplay" && i + 1 < argc)
      options.qvplay = argv[++i];
    else if (arg == "--skip-missing")
      options.skip_missing = true;
    else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
      return 2;
    } else
      options.files.push_back(arg);
  }
  // Without the flag a missing file stays in the list and is reported as a failure.
  if (options.skip_missing)
    std::erase_if(options.files, [](const std::string& f) { return access(f.c_str(), R_OK) != 0; });
  if (options.files.empty()) {
    if (options.skip_missing) {
      std::printf("modcompare: none of the modules is installed; nothing compared\n");
      return kSkipStatus;
    }
    usage();
    return 2;
  }
  int failures = 0;
  std::vector<Report> reports;
  for (const std::string& file : options.files) {
    reports.push_back(compare(options, file));
    print_report(reports.back());
    // Rendering takes a while, so each report is pushed out when it is done, also when the output
    // goes to a pipe.
    std::fflush(stdout);
    if (!reports.back().ok) ++failures;
  }
  std::printf("\n%-48s %9s %11s %8s %6s\n", "module", "ours s", "libopenmpt", "diff", "env r");
  for (const Report& r : reports) {
    // Long paths keep their last 45 characters behind three dots, which is 48 again and fits the
    // column.
    std::string name = r.file.size() > 48 ? "..." + r.file.substr(r.file.size() - 45) : r.file;
    if (r.ok)
      std::printf("%-48s %9.2f %11.2f %+8.2f %6.3f\n", name.c_str(), r.ours_s, r.openmpt_s, r.ours_s - r.openmpt_s,
                  r.correlation);
    else
      std::printf("%-48s %s\n", name.c_str(), "failed");
  }
  std::printf("%zu compared, %d failed\n", reports.size() - size_t(failures), failures);
  return failures ? 1 : 0;
}
