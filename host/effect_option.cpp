// Parsing qvplay's --effect values.
#include "host/effect_option.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Turns one --effect value into an EffectOption. The text is cut at commas: the first part is the
// path, each later one a setting that overwrites a default of the struct. The first fault ends the
// parse with a message and nullopt, so a half-filled result does not get out.
constexpr double kLatestStartSeconds = 30 * 60;

// getline yields no last part after a closing separator, so it is added by hand: "a.raw," gives
// "a.raw" and "", and the empty setting is then refused as unknown.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// A whole number of plain digits within low..high.
bool parse_whole(const std::string& text, long low, long high, long& out) {
  // Nine digits, leading zeros included, stay below 2^31, so strtol cannot overflow even a 32-bit
  // long.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::strtol(text.c_str(), nullptr, 10);
  return out >= low && out <= high;
}

// Seconds as digits with an optional fraction: 2, 1.5, 0.25.
bool parse_seconds(const std::string& text, double& out) {
  // strtod alone would also take leading blanks, signs, "inf" and "nan". Asking for a digit first
  // refuses these, and ".5" too.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  // The letter search refuses what strtod reads in full but is not plain decimal, such as 1e3 or
  // 0x10.
  return errno == 0 && *end == '\0' && std::isfinite(out) && out >= 0 && out <= kLatestStartSeconds &&
         text.find_first_of("eExXpP") == std::string::npos;
}

}  // namespace

std::optional<EffectOption> parse_effect_option(const std::string& text, std::string& error) {
  std::vector<std::string> parts = split(text, ',');
  EffectOption effect;
  if (parts.empty() || parts[0].empty()) {
    error = "--effect: no file named (use --effect FILE[,rate=HZ][,pan=N][,at=SECONDS][,unsigned])";
    return std::nullopt;
  }
  effect.path = parts[0];
  // As in QV_SOUND, a setting given twice is refused: which one was meant
  // cannot be known.
  std::vector<std::string> seen;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    size_t eq = part.find('=');
    std::string key = part.substr(0, eq);
    // "rate" and "rate=" both give an empty value, which the number parsers refuse.
    std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      error = "--effect " + text + ": '" + key + "' is given twice";
      return std::nullopt;
    }
    seen.push_back(key);
    long whole = 0;
    if (key == "rate") {
      if (!parse_whole(value, 1, 65535, whole)) {
        error = "--effect " + text + ": rate must be a whole number of Hz from 1 to 65535";
        return std::nullopt;
      }
      effect.rate_hz = uint16_t(whole);
    } else if (key == "pan") {
      if (!parse_whole(value, 0, 15, whole)) {
        error = "--effect " + text + ": pan must be a whole number from 0 (left) to 15 (right)";
        return std::nullopt;
      }
      effect.pan = uint8_t(whole);
    } else if (key == "at") {
      if (!parse_seconds(value, effect.at_seconds)) {
        error = "--effect " + text + ": at must be seconds after the start, from 0 to 1800 (2, 1.5)";
        return std::nullopt;
      }
    } else if (key == "unsigned" && eq == std::string::npos) {
      // Only the bare word gets here; "unsigned=1" falls through to the unknown setting message.
      effect.unsigned_data = true;
    } else {
      error = "--effect " + text + ": unknown setting '" + part + "' (use rate=HZ, pan=N, at=SECONDS, unsigned)";
      return std::nullopt;
    }
  }
  return effect;
}
