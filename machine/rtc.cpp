// MC146818 real-time clock. The 32,768 Hz divider chain is taken to run from
// machine time 0; every flag and the time of day are worked out from it when
// read, and the clock schedules an event only while an interrupt is enabled
// and the IRQ line is low.
//
// Port  R/W  What
// 70h   W    bits 5..0 register index, bit 7 = 1 masks NMI
// 71h   R/W  the register selected
//
// Registers: 00h-09h time, alarm and date (BCD or binary as 0Bh says);
// 0Ah rate and divider; 0Bh control; 0Ch flags (read clears); 0Dh valid RAM;
// 0Eh-3Fh CMOS RAM. The alarm flag is never set.
#include "machine/rtc.h"

#include "machine/pic.h"

namespace machine {

namespace {

constexpr uint16_t kIndexPort = 0x70;
constexpr uint8_t kNmiMask = 0x80;
constexpr uint8_t kIndexMask = 0x3F;
constexpr int kIrq = 8;

enum : int {
  kSeconds = 0x00,
  kSecondsAlarm = 0x01,
  kMinutes = 0x02,
  kMinutesAlarm = 0x03,
  kHours = 0x04,
  kHoursAlarm = 0x05,
  kDayOfWeek = 0x06,
  kDayOfMonth = 0x07,
  kMonth = 0x08,
  kYear = 0x09,
  kRegA = 0x0A,
  kRegB = 0x0B,
  kRegC = 0x0C,
  kRegD = 0x0D,
  kCentury = 0x32,
};

// Register A.
constexpr uint8_t kUpdateInProgress = 0x80;
constexpr uint8_t kDividerReset = 0x60;  // 110b and 111b hold the chain in reset
constexpr uint8_t kRateMask = 0x0F;
// Register B.
constexpr uint8_t kSet = 0x80;
constexpr uint8_t kPeriodicEnable = 0x40;
constexpr uint8_t kUpdateEnable = 0x10;
constexpr uint8_t kBinary = 0x04;
constexpr uint8_t kHours24 = 0x02;
// Register C.
constexpr uint8_t kIrqFlag = 0x80;
constexpr uint8_t kPeriodicFlag = 0x40;
constexpr uint8_t kUpdateFlag = 0x10;
// Register D.
constexpr uint8_t kValidRam = 0x80;

constexpr int64_t kNanosPerSecond = 1000000000;
// UIP rises this long before each update.
constexpr Nanos kUpdateWarning = 244 * kMicrosecond;
constexpr uint8_t kPm = 0x80;

// The machine is switched on at Friday 10 March 1995, 20:00:00.
constexpr int kStartYear = 1995, kStartMonth = 3, kStartDay = 10, kStartHour = 20;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_days(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

struct DateTime {
  int year, month, day, hour, minute, second;
};

int64_t to_seconds(const DateTime& d) {
  int64_t days = 0;
  for (int y = 1970; y < d.year; ++y) days += leap(y) ? 366 : 365;
  for (int y = d.year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (int m = 1; m < d.month; ++m) days += month_days(d.year, m);
  days += d.day - 1;
  return days * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

DateTime from_seconds(int64_t s) {
  DateTime d{};
  int64_t days = s / 86400;
  int64_t rest = s % 86400;
  d.hour = int(rest / 3600);
  d.minute = int(rest / 60 % 60);
  d.second = int(rest % 60);
  d.year = 1970;
  while (days >= (leap(d.year) ? 366 : 365)) days -= leap(d.year++) ? 366 : 365;
  d.month = 1;
  while (days >= month_days(d.year, d.month)) days -= month_days(d.year, d.month++);
  d.day = int(days) + 1;
  return d;
}

Nanos time_of_tick(int64_t tick) {
  __int128 scaled = (__int128)tick * kNanosPerSecond;
  return Nanos((scaled + Rtc::kBaseHz - 1) / Rtc::kBaseHz);
}

}  // namespace

Rtc::Rtc(IoBus& io, Clock& clock, Pic& pic) : clock_(clock), pic_(pic) {
  seconds_offset_ = to_seconds({kStartYear, kStartMonth, kStartDay, kStartHour, 0, 0});
  ram_[kRegA] = 0x26;  // 32,768 Hz time base, 1,024 Hz rate
  ram_[kRegB] = kHours24;
  ram_[kCentury] = 0x19;
  // Setup bytes a BIOS keeps: one 1.44 MB floppy, VGA, 640 KB base memory.
  ram_[0x10] = 0x40;
  ram_[0x14] = 0x01;
  ram_[0x15] = 0x80;
  ram_[0x16] = 0x02;
  unsigned sum = 0;
  for (int i = 0x10; i <= 0x2D; ++i) sum += ram_[i];
  ram_[0x2E] = uint8_t(sum >> 8);
  ram_[0x2F] = uint8_t(sum);
  event_ = clock_.add_event([this] { on_boundary(); });
  IoBus::Mapping m;
  m.read8 = [this](uint16_t port) -> uint8_t {
    if (port == kIndexPort) return 0xFF;  // write-only
    return read_register(index_);
  };
  m.write8 = [this](uint16_t port, uint8_t v) {
    if (port == kIndexPort) {
      index_ = v & kIndexMask;
      nmi_masked_ = v & kNmiMask;
    } else {
      write_register(index_, v);
    }
  };
  ports_ = io.map(kIndexPort, 2, std::move(m));
}

int64_t Rtc::ticks_now() const { return int64_t((__int128)clock_.now() * kBaseHz / kNanosPerSecond); }

int64_t Rtc::period_ticks() const {
  if ((ram_[kRegA] & kDividerReset) == kDividerReset) return 0;
  int rs = ram_[kRegA] & kRateMask;
  if (rs == 0) return 0;
  // Rates 1 and 2 would be faster than 8,192 Hz; the chip gives them as
  // 256 and 128 Hz instead.
  if (rs < 3) rs += 7;
  return int64_t(1) << (rs - 1);
}

int Rtc::periodic_rate_hz() const {
  int64_t p = period_ticks();
  return p ? int(kBaseHz / p) : 0;
}

bool Rtc::periodic_flag(int64_t tick) const {
  int64_t p = period_ticks();
  return pf_latched_ || (p && tick / p > flags_since_ / p);
}

bool Rtc::update_flag(int64_t tick) const {
  if ((ram_[kRegA] & kDividerReset) == kDividerReset || (ram_[kRegB] & kSet)) return uf_latched_;
  return uf_latched_ || tick / kBaseHz > flags_since_ / kBaseHz;
}

void Rtc::fold_flags(int64_t tick) {
  pf_latched_ = periodic_flag(tick);
  uf_latched_ = update_flag(tick);
  flags_since_ = tick;
}

void Rtc::update_line(int64_t tick) {
  uint8_t b = ram_[kRegB];
  bool want = ((b & kPeriodicEnable) && periodic_flag(tick)) || ((b & kUpdateEnable) && update_flag(tick));
  if (want == line_) return;
  line_ = want;
  if (want)
    pic_.raise(kIrq);
  else
    pic_.lower(kIrq);
}

// The next periodic or update boundary that could raise the line.
void Rtc::reschedule() {
  int64_t tick = ticks_now();
  uint8_t b = ram_[kRegB];
  int64_t next = -1;
  int64_t p = period_ticks();
  if ((b & kPeriodicEnable) && p) next = (tick / p + 1) * p;
  bool updating = (ram_[kRegA] & kDividerReset) != kDividerReset && !(b & kSet);
  if ((b & kUpdateEnable) && updating) {
    int64_t second = (tick / kBaseHz + 1) * kBaseHz;
    if (next < 0 || second < next) next = second;
  }
  if (line_ || next < 0)
    clock_.cancel(event_);
  else
    clock_.schedule(event_, time_of_tick(next));
}

void Rtc::on_boundary() {
  update_line(ticks_now());
  reschedule();
}

int64_t Rtc::time_of_day_seconds() const { return seconds_offset_ + ticks_now() / kBaseHz; }

uint8_t Rtc::encode(int value) const {
  if (ram_[kRegB] & kBinary) return uint8_t(value);
  return uint8_t((value / 10) << 4 | value % 10);
}

int Rtc::decode(uint8_t value) const {
  if (ram_[kRegB] & kBinary) return value;
  return (value >> 4) * 10 + (value & 15);
}

uint8_t Rtc::read_register(int index) {
  switch (index) {
    case kSeconds:
    case kMinutes:
    case kHours:
    case kDayOfWeek:
    case kDayOfMonth:
    case kMonth:
    case kYear: {
      int64_t s = time_of_day_seconds();
      DateTime d = from_seconds(s);
      switch (index) {
        case kSeconds:
          return encode(d.second);
        case kMinutes:
          return encode(d.minute);
        case kHours: {
          if (ram_[kRegB] & kHours24) return encode(d.hour);
          int h12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
          return uint8_t(encode(h12) | (d.hour >= 12 ? kPm : 0));
        }
        case kDayOfWeek:
          return encode(int((s / 86400 + 4) % 7) + 1);  // 1 January 1970 was a Thursday
        case kDayOfMonth:
          return encode(d.day);
        case kMonth:
          return encode(d.month);
        default:
          return encode(d.year % 100);
      }
    }
    case kRegA: {
      Nanos next_second = time_of_tick((ticks_now() / kBaseHz + 1) * kBaseHz);
      bool uip = next_second - clock_.now() <= kUpdateWarning;
      return uint8_t((ram_[kRegA] & ~kUpdateInProgress) | (uip ? kUpdateInProgress : 0));
    }
    case kRegC: {
      int64_t tick = ticks_now();
      uint8_t value = uint8_t((line_ ? kIrqFlag : 0) | (periodic_flag(tick) ? kPeriodicFlag : 0) |
                              (update_flag(tick) ? kUpdateFlag : 0));
      // Reading clears every flag and lets the line fall, which is what
      // lets the next periodic interrupt through.
      pf_latched_ = false;
      uf_latched_ = false;
      flags_since_ = tick;
      update_line(tick);
      reschedule();
      return value;
    }
    case kRegD:
      return kValidRam;
    default:
      return ram_[index];
  }
}

void Rtc::set_time_field(int index, uint8_t value) {
  DateTime d = from_seconds(time_of_day_seconds());
  int v;
  if (index == kHours && !(ram_[kRegB] & kHours24)) {
    v = decode(value & ~kPm) % 12 + ((value & kPm) ? 12 : 0);
  } else {
    v = decode(value);
  }
  switch (index) {
    case kSeconds:
      d.second = v % 60;
      break;
    case kMinutes:
      d.minute = v % 60;
      break;
    case kHours:
      d.hour = v % 24;
      break;
    case kDayOfMonth:
      d.day = v < 1 ? 1 : v;
      break;
    case kMonth:
      d.month = v < 1 || v > 12 ? d.month : v;
      break;
    case kYear:
      d.year = decode(ram_[kCentury]) * 100 + v % 100;
      break;
    default:
      return;  // the day of the week follows from the date
  }
  if (d.day > month_days(d.year, d.month)) d.day = month_days(d.year, d.month);
  seconds_offset_ = to_seconds(d) - ticks_now() / kBaseHz;
}

void Rtc::write_register(int index, uint8_t value) {
  int64_t tick = ticks_now();
  switch (index) {
    case kSeconds:
    case kMinutes:
    case kHours:
    case kDayOfWeek:
    case kDayOfMonth:
    case kMonth:
    case kYear:
      set_time_field(index, value);
      return;
    case kRegA:
      // Flags already due stay set; counting for the new rate starts here.
      fold_flags(tick);
      ram_[kRegA] = value & ~kUpdateInProgress;
      break;
    case kRegB:
      fold_flags(tick);
      if (value & kSet) value &= ~kUpdateEnable;  // SET clears UIE on the chip
      ram_[kRegB] = value;
      break;
    case kRegC:
    case kRegD:
      return;  // read-only
    default:
      ram_[index] = value;
      return;
  }
  update_line(tick);
  reschedule();
}

}  // namespace machine
