// The score reader: top-level blocks (title, tempo, speed, instrument, phrase,
// pattern, order), indented lines continuing the block above them, and a small
// note language for the channels of a pattern.
#include "tools/modcompose/score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "sound/player/song_clock.h"

namespace modcompose {

namespace {

// A score that keeps this speed gets no speed command written into its patterns, and
// playing_time_s starts counting from it.
constexpr int kDefaultSpeed = 6;
// Counts phrases inside phrases; a group in parentheses does not add to it. It is what ends the
// recursion of a phrase that uses itself.
constexpr int kMaxPhraseDepth = 16;

// The line travels with the word, so a mistake inside a phrase is reported where the phrase is
// written, not where it is used.
struct Token {
  std::string text;
  int line = 0;
};

// The tokens stay unexpanded until the whole score is read, so a phrase may be used above its
// definition and transposed differently at each use.
struct PhraseDef {
  std::vector<Token> tokens;
  int line = 0;
};

// One token list per channel. Lines that name the same channel again add to the end of its list.
struct PatternDef {
  std::array<std::vector<Token>, kChannelCount> channels;
  int line = 0;
};

struct Reader {
  std::string source;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;

  // A phrase used many times reports each of its mistakes once.
  void problem(int line, const std::string& message) {
    const std::string text = source + ":" + std::to_string(line) + ": " + message;
    // The text compared includes the line number, so the same mistake on two lines is still
    // reported twice.
    if (std::find(problems.begin(), problems.end(), text) == problems.end()) problems.push_back(text);
  }
};

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Parentheses may touch the tokens they enclose; give each its own token.
std::vector<std::string> split_note_words(const std::string& text) {
  // A closing parenthesis gets a space before it but none after, which keeps its repeat count
  // attached: "(C-2 E-2)*4" becomes "(", "C-2", "E-2" and ")*4".
  std::string spaced;
  for (char c : text) {
    if (c == '(') {
      spaced += " ( ";
    } else if (c == ')') {
      spaced += " )";
    } else {
      spaced += c;
    }
  }
  return split_words(spaced);
}

bool parse_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "12ms" fails, and the finite test turns away "inf" and
  // "nan". The value may have been overwritten even when the result is false.
  return *end == '\0' && std::isfinite(value);
}

bool parse_int(const std::string& text, int& value) {
  // Six characters at most, the minus sign included, keep atoi far from overflow.
  if (text.empty() || text.size() > 6) return false;
  // A minus is accepted in front of at least one digit; a plus is not, so phrase_token removes it
  // before calling.
  for (size_t i = 0; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i])) && !(i == 0 && text[i] == '-' && text.size() > 1))
      return false;
  value = std::atoi(text.c_str());
  return true;
}

// Other code leans on this character set: phrase_token cuts a name at '*', '+' or '-', and
// hit_token ends it at the first character outside letters, digits and '_'.
bool valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// --- instruments ---

bool parse_wave(const std::string& text, Wave& wave) {
  static const std::map<std::string, Wave> waves = {
      {"none", Wave::none},     {"sine", Wave::sine},   {"triangle", Wave::triangle}, {"saw", Wave::saw},
      {"square", Wave::square}, {"pulse", Wave::pulse}, {"organ", Wave::organ},       {"fm", Wave::fm}};
  auto it = waves.find(text);
  if (it == waves.end()) return false;
  wave = it->second;
  return true;
}

// Keys in the table share one range check; the rest are handled one by one below. A rejected value
// is reported and leaves the setting as it was, so reading goes on and later mistakes are found
// too.
void set_instrument_key(Reader& reader, int line, InstrumentSettings& settings, const std::string& key,
                        const std::string& value) {
  // Keys with a plain number, their field and their sensible range.
  struct NumberKey {
    const char* key;
    double InstrumentSettings::*field;
    double low, high;
  };
  static const NumberKey number_keys[] = {
      {"pitch_hz", &InstrumentSettings::pitch_hz, 10, 10000},
      {"duty", &InstrumentSettings::duty, 0.01, 0.99},
      {"detune_cents", &InstrumentSettings::detune_cents, 0, 100},
      {"cutoff", &InstrumentSettings::cutoff, 0, 100},
      {"cutoff_end", &InstrumentSettings::cutoff_end, 0, 100},
      {"cutoff_ms", &InstrumentSettings::cutoff_ms, 0, 10000},
      {"resonance", &InstrumentSettings::resonance, 0, 8},
      {"fm_ratio", &InstrumentSettings::fm_ratio, 0.125, 16},
      {"fm_index", &InstrumentSettings::fm_index, 0, 20},
      {"fm_index_end", &InstrumentSettings::fm_index_end, 0, 20},
      {"fm_index_ms", &InstrumentSettings::fm_index_ms, 0, 10000},
      {"sweep_hz", &InstrumentSettings::sweep_hz, 0, 10000},
      {"sweep_ms", &InstrumentSettings::sweep_ms, 0, 10000},
      {"noise", &InstrumentSettings::noise, 0, 4},
      {"noise_low_hz", &InstrumentSettings::noise_low_hz, 0, 20000},
      {"noise_high_hz", &InstrumentSettings::noise_high_hz, 0, 20000},
      {"noise_decay_ms", &InstrumentSettings::noise_decay_ms, 0.1, 10000},
      {"attack_ms", &InstrumentSettings::attack_ms, 0, 10000},
      {"decay_ms", &InstrumentSettings::decay_ms, 0.1, 100000},
      {"sustain", &InstrumentSettings::sustain, 0, 1},
      {"length_ms", &InstrumentSettings::length_ms, 1, 10000},
      {"loop_ms", &InstrumentSettings::loop_ms, 1, 5000},
      {"drive", &InstrumentSettings::drive, 0, 20},
  };
  for (const NumberKey& k : number_keys) {
    if (key != k.key) continue;
    double number = 0;
    if (!parse_number(value, number) || number < k.low || number > k.high) {
      std::ostringstream message;
      message << key << " wants a number from " << k.low << " to " << k.high << ", not '" << value << "'";
      reader.problem(line, message.str());
      return;
    }
    // The table holds pointers to members, so a new plain-number key needs a table row and no
    // further code here.
    settings.*k.field = number;
    return;
  }
  int integer = 0;
  if (key == "volume") {
    if (!parse_int(value, integer) || integer < 0 || integer > 64)
      reader.problem(line, "volume wants 0 to 64, not '" + value + "'");
    else
      settings.volume = integer;
  } else if (key == "finetune") {
    if (!parse_int(value, integer) || integer < -8 || integer > 7)
      reader.problem(line, "finetune wants -8 to 7, not '" + value + "'");
    else
      settings.finetune = integer;
  } else if (key == "voices") {
    if (!parse_int(value, integer) || integer < 1 || integer > 4)
      reader.problem(line, "voices wants 1 to 4, not '" + value + "'");
    else
      settings.voices = integer;
  } else if (key == "base") {
    const int note = parse_note_name(value);
    if (note < 0)
      reader.problem(line, "base wants a note from C-1 to B-4, not '" + value + "'");
    else
      settings.base_note = note;
  } else if (key == "wave") {
    if (!parse_wave(value, settings.wave))
      reader.problem(line, "unknown wave '" + value + "' (none, sine, triangle, saw, square, pulse, organ, fm)");
  } else if (key == "loop") {
    if (value == "yes")
      settings.loop = true;
    else if (value == "no")
      settings.loop = false;
    else
      reader.problem(line, "loop wants yes or no, not '" + value + "'");
  } else {
    reader.problem(line, "unknown instrument setting '" + key + "'");
  }
}

// These rules compare settings with each other, so they run after the whole score is read: keys
// may come in any order and spread over continued lines.
void check_instrument(Reader& reader, int line, const InstrumentSettings& settings) {
  if (settings.loop && (settings.noise > 0 || settings.sweep_hz > 0))
    reader.problem(line, "instrument '" + settings.name + "': noise and pitch sweeps cannot loop cleanly");
  if (settings.loop && settings.loop_ms >= settings.length_ms)
    reader.problem(line, "instrument '" + settings.name + "': loop_ms must be shorter than length_ms");
  if (settings.wave == Wave::none && settings.noise == 0)
    reader.problem(line, "instrument '" + settings.name + "' makes no sound (no wave and no noise)");
  // Length in seconds times the playback rate gives bytes, at one byte per sample value. At 8,363
  // Hz, 8000 ms would take 66,904 bytes and be refused.
  const double length_bytes = settings.length_ms / 1000.0 * note_rate_hz(settings.base_note);
  if (length_bytes > kMaxSampleBytes)
    reader.problem(line, "instrument '" + settings.name + "' is longer than a sample can be (" +
                             std::to_string(static_cast<int>(length_bytes)) + " bytes, at most 65534)");
}

// --- the note language ---

struct ChannelWriter {
  Reader& reader;
  // The maps and the instrument list are held by reference and must outlive the writer.
  const std::map<std::string, PhraseDef>& phrases;
  const std::map<std::string, int>& instrument_numbers;
  const std::vector<InstrumentSettings>& instruments;
  // Cells made so far for one channel of one pattern, in row order; its size is the current row.
  std::vector<Cell> rows;
  // Sample number counted from 1, or 0 before any instrument is chosen. It is not restored when a
  // phrase or group ends, so a choice made inside one holds for what follows.
  int instrument = 0;
  // Nested phrases and groups can ask for far more rows than memory holds;
  // past one row more than a pattern takes, the channel is wrong anyway, so
  // no more rows are made.
  bool overflowed = false;
  // Phrases that use each other several times over expand exponentially
  // even when they make no rows; a channel may walk this many tokens.
  static constexpr size_t kMaxTokensWalked = 100000;
  size_t tokens_walked = 0;
  // Once set, run returns the end of its token list at every level, which unwinds the recursion
  // with a single report.
  bool exhausted = false;

  bool parse_effect(const std::string& hex, int line, int& command, int& parameter) {
    // With exactly three hexadecimal digits, stoi cannot throw and the result stays within
    // 0..4095. "C20" gives command 12 and parameter 32.
    if (hex.size() != 3 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      reader.problem(line, "an effect is three hexadecimal digits, not '" + hex + "'");
      return false;
    }
    const int value = std::stoi(hex, nullptr, 16);
    command = value >> 8;
    parameter = value & 0xFF;
    return true;
  }

  // One cell token: a note, '.' (nothing) or '^' (silence), then any of
  // ":rows", "vNN", "[xyz]" (first row) and "{xyz}" (every row).
  void cell_token(const std::string& text, int line, int transpose) {
    size_t at = 0;
    int note = -1;
    bool cut = false;
    if (text[0] == '.') {
      at = 1;
    } else if (text[0] == '^') {
      cut = true;
      at = 1;
    } else if (text.size() >= 3 && (note = parse_note_name(text.substr(0, 3))) >= 0) {
      at = 3;
      // The range is tested after the shift, so a phrase may be valid at one transposition and
      // fail at another: B-4 is 47, and +1 makes 48, which is refused.
      note += transpose;
      if (note < 0 || note >= kNoteCount) {
        reader.problem(line, "'" + text + "' transposed by " + std::to_string(transpose) + " leaves C-1..B-4");
        return;
      }
    } else {
      reader.problem(line, "'" + text + "' is not a note, '.', '^', '@instrument' or '$phrase'");
      return;
    }
    // -1 marks a value not given. Zero cannot serve, since "v0" and effects whose command is 0 are
    // valid.
    int length = 1, volume = -1;
    int first_command = -1, first_parameter = 0, held_command = -1, held_parameter = 0;
    // Suffixes may come in any order. When one kind is repeated, the later one replaces the
    // earlier.
    while (at < text.size()) {
      const char kind = text[at];
      if (kind == ':' || kind == 'v') {
        size_t end = at + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        int value = 0;
        // A ':' or 'v' with no digits after it passes an empty text, which parse_int refuses.
        if (!parse_int(text.substr(at + 1, end - at - 1), value)) {
          reader.problem(line, std::string("'") + kind + "' wants a number in '" + text + "'");
          return;
        }
        if (kind == ':') {
          if (value < 1 || value > kRowsPerPattern) {
            reader.problem(line, "a length of " + std::to_string(value) + " rows in '" + text + "'");
            return;
          }
          length = value;
        } else {
          if (value > 64) {
            reader.problem(line, "volume above 64 in '" + text + "'");
            return;
          }
          volume = value;
        }
        at = end;
      } else if (kind == '[' || kind == '{') {
        const char close = kind == '[' ? ']' : '}';
        const size_t end = text.find(close, at);
        if (end == std::string::npos) {
          reader.problem(line, std::string("missing '") + close + "' in '" + text + "'");
          return;
        }
        int command = 0, parameter = 0;
        // parse_effect has already reported the mistake, so the token is dropped without a second
        // message.
        if (!parse_effect(text.substr(at + 1, end - at - 1), line, command, parameter)) return;
        if (kind == '[') {
          first_command = command;
          first_parameter = parameter;
        } else {
          held_command = command;
          held_parameter = parameter;
        }
        at = end + 1;
      } else {
        reader.problem(line, "cannot read '" + text.substr(at) + "' in '" + text + "'");
        return;
      }
    }
    // A row has one effect column: the cut, a volume and a first-row effect
    // all want it.
    const int claims = (cut ? 1 : 0) + (volume >= 0 ? 1 : 0) + (first_command >= 0 ? 1 : 0);
    // The held effect is not counted as a claim, because it gives way on the first row.
    // "C-2:3v32{A04}" puts C20 on the first row and A04 on the next two.
    if (claims > 1) {
      reader.problem(line, "'" + text + "' puts two effects on one row");
      return;
    }
    // Silence and volume are both written as command C, with parameter 0 for '^' and the volume
    // itself for 'v'.
    if (cut) first_command = 0xC, first_parameter = 0;
    if (volume >= 0) first_command = 0xC, first_parameter = volume;
    // '.' and '^' carry no sample number, so they may come before an instrument is chosen.
    if (note >= 0 && instrument == 0) {
      reader.problem(line, "note '" + text + "' before any '@instrument' in this channel");
      return;
    }
    for (int r = 0; r < length; ++r) {
      // The test comes before the push, so a 65th row is still stored here. A channel of 65 single
      // cells can then be reported with its exact count; trying for a 66th sets the flag.
      if (rows.size() > kRowsPerPattern) {
        overflowed = true;
        return;
      }
      Cell cell;
      // Period and sample go on the first row alone. Later rows leave both at 0, so the note is
      // held rather than struck again.
      if (r == 0 && note >= 0) {
        cell.period = static_cast<uint16_t>(note_period(note));
        cell.sample = static_cast<uint8_t>(instrument);
      }
      if (r == 0 && first_command >= 0) {
        cell.command = static_cast<uint8_t>(first_command);
        cell.parameter = static_cast<uint8_t>(first_parameter);
      } else if (held_command >= 0) {
        cell.command = static_cast<uint8_t>(held_command);
        cell.parameter = static_cast<uint8_t>(held_parameter);
      }
      rows.push_back(cell);
    }
  }

  // Returns the index after the tokens it consumed (up to a matching ')').
  size_t run(const std::vector<Token>& tokens, size_t at, int transpose, int depth, bool in_group) {
    while (at < tokens.size()) {
      if (exhausted) return tokens.size();
      const Token& token = tokens[at];
      // The count belongs to the writer and not to this call, so it adds up over all nested
      // phrases and groups of the channel.
      if (++tokens_walked > kMaxTokensWalked) {
        reader.problem(token.line, "phrases expand to more than " + std::to_string(kMaxTokensWalked) +
                                       " tokens in one channel (do they use each other over and over?)");
        exhausted = true;
        return tokens.size();
      }
      const std::string& text = token.text;
      if (text == "(") {
        // The body is written straight into rows by the recursive call; this mark tells where it
        // began, so it can be copied for the repeats.
        const size_t start_rows = rows.size();
        const size_t close = run(tokens, at + 1, transpose, depth, true);
        // This test must come before the next one: an exhausted run also returns the end of the
        // list, which would be reported as a missing ')'.
        if (exhausted) return tokens.size();
        if (close >= tokens.size()) {
          reader.problem(token.line, "'(' without its ')'");
          return close;
        }
        int times = 1;
        const std::string& closing = tokens[close].text;
        if (closing.size() > 1 &&
            (closing[1] != '*' || !parse_int(closing.substr(2), times) || times < 1 || times > 64)) {
          reader.problem(tokens[close].line, "a group ends with ')' or ')*times', not '" + closing + "'");
          // parse_int may already have stored a count out of range, such as 0 or 65, so it is put
          // back to 1.
          times = 1;
        }
        // The copy is needed because a vector cannot insert a range of its own elements. The first
        // pass is already in rows, so the loop starts at 1: "(C-2:4)*4" adds three copies to the
        // first four rows and makes 16.
        std::vector<Cell> once(rows.begin() + static_cast<long>(start_rows), rows.end());
        for (int t = 1; t < times && !overflowed; ++t) {
          rows.insert(rows.end(), once.begin(), once.end());
          overflowed = rows.size() > kRowsPerPattern;
        }
        at = close + 1;
      } else if (text[0] == ')') {
        // Inside a group the index of the ')' itself is returned, so the caller can read its
        // repeat count. A phrase runs with in_group false, so it cannot close a group opened by
        // its user.
        if (!in_group)
          reader.problem(token.line, "')' without its '('");
        else
          return at;
        ++at;
      } else if (text[0] == '@') {
        // After an unknown name the previous instrument stays in force and the channel is read on.
        auto it = instrument_numbers.find(text.substr(1));
        if (it == instrument_numbers.end())
          reader.problem(token.line, "unknown instrument '" + text.substr(1) + "'");
        else
          instrument = it->second;
        ++at;
      } else if (text[0] == '!') {
        hit_token(token);
        ++at;
      } else if (text[0] == '$') {
        phrase_token(token, transpose, depth);
        ++at;
      } else {
        cell_token(text, token.line, transpose);
        ++at;
      }
    }
    return at;
  }

  // "!name" plays an instrument at its base note, never transposed: the drums.
  void hit_token(const Token& token) {
    // The name ends at the first character a name cannot hold; the rest, such as ":2v40", is
    // passed on as ordinary cell suffixes.
    size_t end = 1;
    while (end < token.text.size() &&
           (std::isalnum(static_cast<unsigned char>(token.text[end])) || token.text[end] == '_'))
      ++end;
    auto it = instrument_numbers.find(token.text.substr(1, end - 1));
    if (it == instrument_numbers.end()) {
      reader.problem(token.line, "unknown instrument in '" + token.text + "'");
      return;
    }
    // The choice lasts beyond this token: a plain note after "!kick" plays with kick until another
    // '@' or '!'.
    instrument = it->second;
    static const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    // Instrument numbers start at 1 and the vector at 0.
    const int base = instruments[it->second - 1].base_note;
    // The base note is turned back into its name so cell_token can read it with the suffixes. Note
    // 25 gives remainder 1 and octave 2, which is "C#3".
    const std::string note = std::string(names + (base % 12) * 2, 2) + static_cast<char>('1' + base / 12);
    cell_token(note + token.text.substr(end), token.line, 0);
  }

  // "$name", "$name+5", "$name-12", each optionally followed by "*times".
  void phrase_token(const Token& token, int transpose, int depth) {
    std::string text = token.text.substr(1);
    int times = 1, shift = 0;
    // The repeat count has to come off before the shift is read, or "-12*2" would reach parse_int
    // whole and fail. "$bass-12*2" gives times 2, shift -12 and the name "bass".
    if (size_t star = text.find('*'); star != std::string::npos) {
      if (!parse_int(text.substr(star + 1), times) || times < 1 || times > 64) {
        reader.problem(token.line, "bad repeat count in '" + token.text + "'");
        return;
      }
      text.resize(star);
    }
    if (size_t sign = text.find_first_of("+-"); sign != std::string::npos) {
      // The minus is left in the number and the plus is skipped. 47 semitones is the full distance
      // from C-1 to B-4.
      if (!parse_int(text.substr(sign + (text[sign] == '+' ? 1 : 0)), shift) || shift < -47 || shift > 47) {
        reader.problem(token.line, "bad transposition in '" + token.text + "'");
        return;
      }
      text.resize(sign);
    }
    auto it = phrases.find(text);
    if (it == phrases.end()) {
      reader.problem(token.line, "unknown phrase '" + text + "'");
      return;
    }
    // A pattern's own tokens run at depth 0, so sixteen phrases can be open inside each other and
    // the next is refused.
    if (depth >= kMaxPhraseDepth) {
      reader.problem(token.line, "phrases nest too deep (does '" + text + "' use itself?)");
      return;
    }
    // Shifts add up through the nesting: a phrase used at +5 inside one used at +12 sounds 17
    // semitones higher. The loop ends early once the channel has too many rows or tokens.
    for (int t = 0; t < times && !overflowed && !exhausted; ++t)
      run(it->second.tokens, 0, transpose + shift, depth + 1, false);
  }
};

// Puts Fxx on row 0 of a pattern unless that row already sets it.
bool ensure_row_zero_command(Pattern& pattern, bool is_tempo, int value) {
  // One command serves both settings: parameters 1 to 31 are a speed and 32 upwards a tempo, so
  // F06 and F7D do not count as the same setting. F00 counts as neither.
  auto sets_it = [&](const Cell& c) {
    return c.command == 0xF && c.parameter != 0 && ((c.parameter >= 32) == is_tempo);
  };
  // A setting the score wrote itself on this row is kept, even when its value differs from the one
  // asked for.
  for (const Cell& c : pattern[0])
    if (sets_it(c)) return true;
  // A cell is free when command and parameter are both 0; command 0 with a parameter is an effect
  // and is not overwritten.
  for (Cell& c : pattern[0])
    if (c.command == 0 && c.parameter == 0) {
      c.command = 0xF;
      c.parameter = static_cast<uint8_t>(value);
      return true;
    }
  return false;
}

}  // namespace

// Returns 0 for C-1 up to 47 for B-4, or -1 for anything else. The letter may be in either case.
// "C#2" gives one octave of 12 plus 1, which is 13.
int parse_note_name(const std::string& name) {
  static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (name.size() != 3) return -1;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (letter < 'A' || letter > 'G') return -1;
  if (name[1] != '-' && name[1] != '#') return -1;
  if (name[2] < '1' || name[2] > '4') return -1;
  int semitone = semitones[letter - 'A'];
  if (name[1] == '#') {
    // E and B take no sharp here; without this test "B#4" would give 48, one past the last note.
    if (letter == 'E' || letter == 'B') return -1;
    ++semitone;
  }
  return (name[2] - '1') * 12 + semitone;
}

// The whole text is read first, then patterns are numbered and expanded, speed and tempo placed,
// and samples rendered. Mistakes are collected on the way, and the last steps run only when there
// are none, so on failure the returned module may be incomplete.
Composition compose_score(const std::string& text, const std::string& source_name, bool render_samples) {
  Reader reader{source_name, {}, {}};
  Composition result;
  int speed = kDefaultSpeed, tempo = kDefaultTempo;
  std::map<std::string, int> instrument_numbers;
  // Runs parallel to result.instruments: entry i is the line where instrument i was defined, for
  // messages given after reading.
  std::vector<int> instrument_lines;
  std::map<std::string, PhraseDef> phrases;
  std::map<std::string, PatternDef> patterns;
  // The order is kept as names until reading ends, so it may stand above the patterns it lists.
  std::vector<Token> order_names;

  enum class Block { none, instrument, phrase, pattern, order };
  Block block = Block::none;
  std::string block_name;
  int pattern_channel = -1;  // the channel a continued pattern line adds to

  std::istringstream lines(text);
  std::string line_text;
  for (int line = 1; std::getline(lines, line_text); ++line) {
    // A comment starts with '#' at the start of a word, so sharps (C#2) stay.
    for (size_t i = 0; i < line_text.size(); ++i)
      if (line_text[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line_text[i - 1])))) {
        line_text.resize(i);
        break;
      }
    if (!line_text.empty() && line_text.back() == '\r') line_text.pop_back();
    std::vector<std::string> words = split_words(line_text);
    // Blank and comment lines are skipped before the block is touched, so they may stand in the
    // middle of a block.
    if (words.empty()) continue;
    const bool continued = std::isspace(static_cast<unsigned char>(line_text[0]));

    if (!continued) {
      // The block is closed before the new keyword is checked. After a rejected header it stays
      // closed, so indented lines below are reported instead of being added to an earlier block.
      block = Block::none;
      const std::string& keyword = words[0];
      if (keyword == "title") {
        // The title is cut from the raw line, not joined from words, so runs of spaces inside it
        // survive.
        const size_t start = line_text.find_first_not_of(" \t", line_text.find("title") + 5);
        result.module.title = start == std::string::npos ? "" : line_text.substr(start);
        while (!result.module.title.empty() && std::isspace(static_cast<unsigned char>(result.module.title.back())))
          result.module.title.pop_back();
        if (result.module.title.size() > 20) reader.problem(line, "a title has at most 20 characters");
      } else if (keyword == "tempo" || keyword == "speed") {
        int value = 0;
        const bool is_tempo = keyword == "tempo";
        // Speed stops at 31 because command F reads 32 and above as a tempo.
        const int low = is_tempo ? kMinMixingTempo : 1, high = is_tempo ? kMaxMixingTempo : 31;
        if (words.size() != 2 || !parse_int(words[1], value) || value < low || value > high)
          reader.problem(line,
                         keyword + " wants one number from " + std::to_string(low) + " to " + std::to_string(high));
        else
          (is_tempo ? tempo : speed) = value;
      } else if (keyword == "instrument") {
        if (words.size() < 2 || !valid_name(words[1])) {
          reader.problem(line, "an instrument needs a name of letters, digits and '_'");
          continue;
        }
        if (instrument_numbers.count(words[1])) {
          reader.problem(line, "instrument '" + words[1] + "' is defined twice");
          continue;
        }
        if (result.instruments.size() == kSampleSlots) {
          reader.problem(line, "more than 31 instruments");
          continue;
        }
        InstrumentSettings settings;
        settings.name = words[1];
        // The entry is stored with default settings now; the settings on this line and on
        // continued lines are then written into the last element.
        result.instruments.push_back(settings);
        instrument_lines.push_back(line);
        // Taken after the push, so numbers start at 1. The samples are rendered in the same order,
        // which keeps these numbers valid as sample numbers in cells.
        instrument_numbers[words[1]] = static_cast<int>(result.instruments.size());
        block = Block::instrument;
        words.erase(words.begin(), words.begin() + 2);
      } else if (keyword == "phrase" || keyword == "pattern") {
        const bool is_phrase = keyword == "phrase";
        if (words.size() < 2 || !valid_name(words[1])) {
          reader.problem(line, "a " + keyword + " needs a name of letters, digits and '_'");
          continue;
        }
        if (is_phrase ? phrases.count(words[1]) : patterns.count(words[1])) {
          reader.problem(line, keyword + " '" + words[1] + "' is defined twice");
          continue;
        }
        block_name = words[1];
        if (is_phrase) {
          phrases[block_name].line = line;
          block = Block::phrase;
        } else {
          patterns[block_name].line = line;
          block = Block::pattern;
          pattern_channel = -1;
        }
        // The search for the name starts behind the keyword, since a short name may occur inside
        // it: "a" is also a letter of "phrase". The rest is split again from the raw line to
        // separate parentheses.
        const size_t name_end = line_text.find(words[1], line_text.find(keyword) + keyword.size()) + words[1].size();
        words = split_note_words(line_text.substr(name_end));
      } else if (keyword == "order") {
        // Later order lines add to the list rather than replace it.
        block = Block::order;
        words.erase(words.begin());
      } else {
        reader.problem(line, "unknown keyword '" + keyword + "'");
        continue;
      }
    } else if (block == Block::phrase || block == Block::pattern) {
      words = split_note_words(line_text);
    } else if (block == Block::none) {
      reader.problem(line, "an indented line continues nothing");
      continue;
    }

    switch (block) {
      case Block::instrument:
        for (const std::string& word : words) {
          // The split is at the first '='; a word without one is reported and the remaining words
          // are still read.
          const size_t equals = word.find('=');
          if (equals == std::string::npos) {
            reader.problem(line, "instrument settings are key=value, not '" + word + "'");
            continue;
          }
          set_instrument_key(reader, line, result.instruments.back(), word.substr(0, equals), word.substr(equals + 1));
        }
        break;
      case Block::phrase:
        for (const std::string& word : words) phrases[block_name].tokens.push_back({word, line});
        break;
      case Block::pattern: {
        size_t first = 0;
        // The channel mark must be a word of its own, as in "1: C-2". The chosen channel stays in
        // force for continued lines until another mark or a new pattern.
        if (!words.empty() && words[0].size() == 2 && words[0][1] == ':' && words[0][0] >= '1' &&
            words[0][0] <= '0' + kChannelCount) {
          pattern_channel = words[0][0] - '1';
          first = 1;
        }
        // A header with nothing after the name has no words and is no mistake; its channels can
        // follow on indented lines.
        if (first == 0 && !words.empty() && pattern_channel < 0) {
          reader.problem(line, "a pattern's lines start with the channel: '1:' to '4:'");
          break;
        }
        for (size_t i = first; i < words.size(); ++i)
          patterns[block_name].channels[pattern_channel].push_back({words[i], line});
        break;
      }
      case Block::order:
        for (const std::string& word : words) order_names.push_back({word, line});
        break;
      case Block::none:
        break;
    }
  }

  for (size_t i = 0; i < result.instruments.size(); ++i)
    check_instrument(reader, instrument_lines[i], result.instruments[i]);

  // The order list decides which patterns are written and their numbers.
  std::map<std::string, int> pattern_numbers;
  int restart = -1;
  for (size_t position = 0; position < order_names.size(); ++position) {
    std::string name = order_names[position].text;
    // A lone '>' leaves an empty name, which no pattern can have, so it is reported as unknown.
    if (name[0] == '>') {
      if (restart >= 0) reader.problem(order_names[position].line, "the order list marks two restart positions");
      restart = static_cast<int>(position);
      name = name.substr(1);
    }
    auto it = patterns.find(name);
    if (it == patterns.end()) {
      // The entry is skipped, so positions in module.order no longer match those in order_names.
      // The problem recorded here keeps the later steps from using restart as an index.
      reader.problem(order_names[position].line, "the order list names an unknown pattern '" + name + "'");
      continue;
    }
    // Patterns are numbered at their first appearance: "A B A C" gives A 0, B 1 and C 2, and the
    // order 0 1 0 2. The highest number in the order is thus the last pattern stored, as
    // check_module demands.
    if (!pattern_numbers.count(name)) {
      pattern_numbers[name] = static_cast<int>(result.pattern_names.size());
      result.pattern_names.push_back(name);
    }
    result.module.order.push_back(static_cast<uint8_t>(pattern_numbers[name]));
  }
  if (order_names.empty()) reader.problem(1, "the score has no order list");
  // Index 128 is the first position too many, so the message points at the line where the list
  // overflows.
  if (order_names.size() > kOrderSlots) reader.problem(order_names[kOrderSlots].line, "more than 128 order positions");
  if (restart < 0 && !order_names.empty()) {
    restart = 0;
    reader.warnings.push_back(source_name + ": no '>' in the order list; the song loops to its start");
  }
  result.module.restart_position = std::max(restart, 0);
  // Patterns left out here are never expanded, so mistakes in their notes, such as an unknown
  // phrase, are not reported.
  for (const auto& [name, def] : patterns)
    if (!pattern_numbers.count(name))
      reader.warnings.push_back(source_name + ":" + std::to_string(def.line) + ": pattern '" + name +
                                "' is not in the order list and is left out");

  // Going through pattern_names in order makes a pattern's index in the module equal to its number
  // in the order list.
  for (const std::string& name : result.pattern_names) {
    const PatternDef& def = patterns[name];
    Pattern pattern{};
    for (int k = 0; k < kChannelCount; ++k) {
      // A fresh writer for each channel of each pattern means the instrument starts unset every
      // time, so it has to be chosen again before the first note.
      ChannelWriter writer{reader, phrases, instrument_numbers, result.instruments, {}, 0};
      writer.run(def.channels[k], 0, 0, 0, false);
      // A channel that made no rows keeps the zeroed cells from above: no notes and no effects.
      if (writer.rows.empty()) continue;
      if (writer.rows.size() != kRowsPerPattern) {
        // The token limit was already reported, and the row count of a channel cut short would
        // mislead.
        if (writer.exhausted) continue;
        const std::string count = writer.overflowed ? "more than 64" : std::to_string(writer.rows.size());
        reader.problem(def.line, "pattern '" + name + "' channel " + std::to_string(k + 1) + " has " + count +
                                     " rows; a pattern has 64");
        continue;
      }
      for (int r = 0; r < kRowsPerPattern; ++r) pattern[r][k] = writer.rows[r];
    }
    // Stored even when a channel was skipped, so the patterns after it keep their numbers.
    result.module.patterns.push_back(pattern);
  }

  // A player starts, and comes back to the restart position, at speed 6 and
  // 125 BPM; a song with its own speed and tempo says so at both places.
  if (reader.problems.empty() && !result.module.order.empty()) {
    // Both positions may lead to the same pattern. The second pass then finds the commands already
    // on row 0 and adds nothing.
    for (int position : {0, result.module.restart_position}) {
      const int number = result.module.order[position];
      Pattern& pattern = result.module.patterns[number];
      // A value equal to the player's default needs no command. When both differ, speed is placed
      // first and tempo needs a second free cell in the same row.
      const bool ok = (speed == kDefaultSpeed || ensure_row_zero_command(pattern, false, speed)) &&
                      (tempo == kDefaultTempo || ensure_row_zero_command(pattern, true, tempo));
      if (!ok)
        reader.problem(patterns[result.pattern_names[number]].line,
                       "row 0 of pattern '" + result.pattern_names[number] +
                           "' needs a free effect column for the song's speed and tempo");
    }
  }

  if (render_samples && reader.problems.empty())
    for (const InstrumentSettings& settings : result.instruments)
      result.module.samples.push_back(render_instrument(settings));
  // Without rendered samples the list is empty, and check_module would refuse any cell that names
  // a sample, so the check is tied to rendering.
  if (reader.problems.empty() && render_samples)
    for (const std::string& p : check_module(result.module)) reader.problems.push_back(source_name + ": " + p);

  result.problems = std::move(reader.problems);
  result.warnings = std::move(reader.warnings);
  return result;
}

// Plays the order list once from the given position to its end and does not follow the restart.
// Speed and tempo begin at the defaults whatever the position, so settings made in earlier
// patterns do not count. The order must name existing patterns.
double playing_time_s(const Module& module, int from_position) {
  int speed = kDefaultSpeed, tempo = kDefaultTempo;
  double seconds = 0;
  int row = 0;
  for (int position = from_position; position < static_cast<int>(module.order.size());) {
    const Pattern& pattern = module.patterns[module.order[position]];
    int next_row = -1;
    int delay = 0;
    // The row's cells are read before its time is added, so a speed or tempo change counts from
    // its own row. When two channels set the same value, the higher channel wins.
    for (const Cell& c : pattern[row]) {
      if (c.command == 0xF && c.parameter != 0) (c.parameter < 32 ? speed : tempo) = c.parameter;
      // The parameter holds two decimal digits: 0x32 means row 32, not 50. Values of 64 and above
      // become row 0.
      if (c.command == 0xD) next_row = std::min(((c.parameter >> 4) * 10) + (c.parameter & 15), 64) % 64;
      // The row lasts this many extra times its length, so a delay of 2 makes it three times as
      // long.
      if (c.command == 0xE && (c.parameter >> 4) == 0xE) delay = c.parameter & 15;
    }
    // Integer division rounds down: tempo 125 gives 50 ticks a second, and so does 126. At speed 6
    // and 50 ticks a row takes 0.12 seconds.
    const int ticks_per_s = std::clamp(tempo, int(kMinMixingTempo), int(kMaxMixingTempo)) * 2 / 5;
    seconds += double(speed) * (delay + 1) / ticks_per_s;
    // A break moves on to the next position at the row it names. Either way the row or the
    // position goes forward, so the walk ends.
    if (next_row >= 0) {
      row = next_row;
      ++position;
    } else if (++row == kRowsPerPattern) {
      row = 0;
      ++position;
    }
  }
  return seconds;
}

}  // namespace modcompose
