// The terminal front end (ncurses): the text screen as Unicode in 16
// colours, pictures as half-block cells, terminal keys as PC keystrokes.
#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/frontend_host.h"
#include "host/key_names.h"
#include "host/stop_signals.h"
#include "host/text_output.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace host {

namespace {

// The terminal need not follow every frame: about 70 a second is plenty.
constexpr int64_t kRenderGapNs = 14'000'000;
// service() comes every 2 ms of machine time, far more often in host time
// on the virtual clock; the terminal is read no more than this often.
constexpr int64_t kInputGapNs = 4'000'000;

int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The escape sequences terminals send for F-keys and the editing block
// that terminfo often leaves out (xterm, vt220, rxvt, the Linux console).
struct ExtraKey {
  const char* sequence;
  int code;
};
const ExtraKey kExtraKeys[] = {
    {"\x1bOP", KEY_F(1)},    {"\x1bOQ", KEY_F(2)},   {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
    {"\x1b[11~", KEY_F(1)},  {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
    {"\x1b[[A", KEY_F(1)},   {"\x1b[[B", KEY_F(2)},  {"\x1b[[C", KEY_F(3)},   {"\x1b[[D", KEY_F(4)},
    {"\x1b[[E", KEY_F(5)},   {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},
    {"\x1b[19~", KEY_F(8)},  {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)}, {"\x1b[23~", KEY_F(11)},
    {"\x1b[24~", KEY_F(12)}, {"\x1b[H", KEY_HOME},   {"\x1b[F", KEY_END},     {"\x1bOH", KEY_HOME},
    {"\x1bOF", KEY_END},     {"\x1b[1~", KEY_HOME},  {"\x1b[4~", KEY_END},    {"\x1b[7~", KEY_HOME},
    {"\x1b[8~", KEY_END},    {"\x1b[2~", KEY_IC},    {"\x1b[3~", KEY_DC},     {"\x1b[5~", KEY_PPAGE},
    {"\x1b[6~", KEY_NPAGE},  {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},
    {"\x1b[D", KEY_LEFT},    {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},    {"\x1bOC", KEY_RIGHT},
    {"\x1bOD", KEY_LEFT},    {"\x1b[Z", KEY_BTAB},
};

// The VGA's 16 colours as RGB, for matching picture pixels.
const uint32_t kVgaColours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int nearest_colour(uint32_t rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long dr = long((rgb >> 16) & 0xFF) - long((kVgaColours[i] >> 16) & 0xFF);
    long dg = long((rgb >> 8) & 0xFF) - long((kVgaColours[i] >> 8) & 0xFF);
    long db = long(rgb & 0xFF) - long(kVgaColours[i] & 0xFF);
    long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::optional<KeyStroke> keystroke_for_code(int code) {
  switch (code) {
    case KEY_UP:
      return KeyStroke{make::kUp, true};
    case KEY_DOWN:
      return KeyStroke{make::kDown, true};
    case KEY_LEFT:
      return KeyStroke{make::kLeft, true};
    case KEY_RIGHT:
      return KeyStroke{make::kRight, true};
    case KEY_PPAGE:
      return KeyStroke{make::kPgUp, true};
    case KEY_NPAGE:
      return KeyStroke{make::kPgDn, true};
    case KEY_HOME:
      return KeyStroke{make::kHome, true};
    case KEY_END:
      return KeyStroke{make::kEnd, true};
    case KEY_IC:
      return KeyStroke{make::kIns, true};
    case KEY_DC:
      return KeyStroke{make::kDel, true};
    case KEY_BACKSPACE:
      return KeyStroke{make::kBackspace};
    case KEY_ENTER:
      return KeyStroke{make::kEnter};
    case KEY_BTAB: {
      KeyStroke k{make::kTab};
      k.shift = true;
      return k;
    }
    default:
      break;
  }
  for (int n = 1; n <= 12; ++n)
    if (code == KEY_F(n)) return KeyStroke{uint8_t(n <= 10 ? make::kF1 + n - 1 : make::kF11 + n - 11)};
  return std::nullopt;
}

// A character from the terminal: control characters are Ctrl+letter but
// for the few that are keys of their own.
std::optional<KeyStroke> keystroke_for_char(wint_t c) {
  switch (c) {
    case 9:
      return KeyStroke{make::kTab};
    case 10:
    case 13:
      return KeyStroke{make::kEnter};
    case 8:
    case 127:
      return KeyStroke{make::kBackspace};
    case 27:
      return KeyStroke{make::kEsc};
    default:
      break;
  }
  if (c >= 1 && c <= 26) {
    std::optional<KeyStroke> k = key_for_char(char('a' + c - 1));
    if (k) k->ctrl = true;
    return k;
  }
  if (c >= 0x20 && c < 0x7F) return key_for_char(char(c));
  return std::nullopt;
}

class TtyFrontend : public HostFrontend {
 public:
  TtyFrontend(bool host_keys, SCREEN* screen) : host_keys_(host_keys), screen_(screen) {
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    for (const ExtraKey& k : kExtraKeys) define_key(k.sequence, k.code);
    curs_set(0);
    if (has_colors()) {
      start_color();
      colour_levels_ = COLORS >= 16 && COLOR_PAIRS >= 129 ? 16 : (COLORS >= 8 && COLOR_PAIRS >= 64 ? 8 : 0);
      if (colour_levels_) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg)
          for (int fg = 0; fg < colour_levels_; ++fg) {
            int pair = pair_number(fg, bg);
            if (pair != 0) init_pair(short(pair), short(curses_colour(fg)), short(curses_colour(bg)));
          }
      }
    }
    clear();
    refresh();
  }

  ~TtyFrontend() override { shut_down(); }

  void shut_down() override {
    if (!screen_) return;
    curs_set(1);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }

  void service(machine::Machine& machine) override {
    forward_stop_signal(machine);
    if (!screen_) return;
    int64_t now = host_ns();
    if (now - last_input_ns_ >= kInputGapNs || woken_) {
      last_input_ns_ = now;
      woken_ = false;
      read_keys(machine);
    }
    machine::Vga& vga = machine.vga();
    uint64_t generation = vga.picture_generation();
    if (generation == shown_generation_ && !resized_) return;
    if (!resized_ && now - last_render_ns_ < kRenderGapNs) return;
    last_render_ns_ = now;
    shown_generation_ = generation;
    if (resized_) {
      resized_ = false;
      shadow_.clear();
      clear();
    }
    if (vga.text_mode())
      draw_text(machine);
    else
      draw_picture(vga);
    refresh();
  }

  void wait(machine::Nanos timeout) override {
    if (!screen_ || stdin_closed_) {
      wait_readable(-1, timeout);
      return;
    }
    if (wait_readable(STDIN_FILENO, timeout)) {
      woken_ = true;
      int pending = 0;
      // Readable with nothing to read: the input is at its end; stop
      // watching it or every wait would return at once.
      if (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) stdin_closed_ = true;
    }
  }

 private:
  static int curses_colour(int vga) { return kVgaToAnsi[vga & 7] + (vga >= 8 ? 8 : 0); }
  // Pair 0 is the terminal's default, white on black.
  int pair_number(int fg, int bg) const {
    int n = bg * colour_levels_ + fg;
    if (n == 7) return 0;
    if (n == 0) return 7;
    return n;
  }

  void put_cell(int row, int column, char32_t ch, int fg, int bg) {
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (colour_levels_ == 16) {
      pair = short(pair_number(fg, bg));
    } else if (colour_levels_ == 8) {
      pair = short(pair_number(fg & 7, bg));
      if (fg >= 8) attrs |= A_BOLD;
    } else {
      if (bg != 0) attrs |= A_REVERSE;
      if (fg >= 8) attrs |= A_BOLD;
    }
    wchar_t text[2] = {wchar_t(ch), 0};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvadd_wch(row, column, &cell);
  }

  void draw_text(machine::Machine& machine) {
    TextScreen screen = read_text_screen(machine);
    size_t cells = size_t(screen.rows) * size_t(screen.columns);
    bool full = shadow_.size() != cells * 2 || shadow_custom_ != screen.custom_glyphs || picture_shown_;
    if (picture_shown_) clear();
    picture_shown_ = false;
    shadow_custom_ = screen.custom_glyphs;
    if (full) {
      shadow_.assign(cells * 2, 0xFF);
      // Going from 50 rows back to 25, the terminal rows below the new
      // screen would keep the old picture.
      erase();
    }
    for (int r = 0; r < screen.rows && r < LINES; ++r)
      for (int c = 0; c < screen.columns && c < COLS; ++c) {
        size_t i = (size_t(r) * size_t(screen.columns) + size_t(c)) * 2;
        if (!full && shadow_[i] == screen.cells[i] && shadow_[i + 1] == screen.cells[i + 1]) continue;
        shadow_[i] = screen.cells[i];
        shadow_[i + 1] = screen.cells[i + 1];
        uint8_t attribute = screen.cells[i + 1];
        put_cell(r, c, cell_to_unicode(screen.cells[i], screen.custom_glyphs), attribute & 0x0F,
                 (attribute >> 4) & 0x07);
      }
    if (screen.rows > LINES || screen.columns > COLS) {
      // A terminal smaller than the screen loses its bottom rows; say so on
      // the last row rather than leave the user wondering.
      char note[96];
      std::snprintf(note, sizeof note, " terminal shows %dx%d of the %dx%d screen: make it larger ",
                    std::min(COLS, screen.columns), std::min(LINES, screen.rows), screen.columns, screen.rows);
      attrset(A_REVERSE);
      mvaddnstr(LINES - 1, 0, note, COLS);
      attrset(A_NORMAL);
    }
    machine::Vga& vga = machine.vga();
    if (vga.cursor_visible() && vga.cursor_row() < LINES && vga.cursor_column() < COLS) {
      move(vga.cursor_row(), vga.cursor_column());
      curs_set(1);
    } else {
      curs_set(0);
    }
  }

  // Each cell shows two picture rows: the upper half block in the top
  // colour over the bottom colour. Backgrounds have only 8 colours, so the
  // brighter of the two goes in front.
  void draw_picture(machine::Vga& vga) {
    vga.render(frame_);
    picture_shown_ = true;
    shadow_.clear();
    curs_set(0);
    if (frame_.width <= 0 || frame_.height <= 0) return;
    const int columns = 80, rows = 25;
    for (int r = 0; r < rows && r < LINES; ++r)
      for (int c = 0; c < columns && c < COLS; ++c) {
        int x = (c * 2 + 1) * frame_.width / (columns * 2);
        int top_y = (r * 4 + 1) * frame_.height / (rows * 4);
        int bottom_y = (r * 4 + 3) * frame_.height / (rows * 4);
        int top = nearest_colour(frame_.pixels[size_t(top_y) * size_t(frame_.width) + size_t(x)]);
        int bottom = nearest_colour(frame_.pixels[size_t(bottom_y) * size_t(frame_.width) + size_t(x)]);
        if (top < 8 || bottom >= 8)
          put_cell(r, c, U'\u2584', bottom, top & 7);  // lower half block
        else
          put_cell(r, c, U'\u2580', top, bottom & 7);  // upper half block
      }
  }

  void read_keys(machine::Machine& machine) {
    wint_t c;
    int kind;
    while ((kind = get_wch(&c)) != ERR) {
      if (kind == KEY_CODE_YES && c == KEY_RESIZE) {
        resized_ = true;
        continue;
      }
      std::optional<KeyStroke> key;
      if (kind == KEY_CODE_YES) {
        key = keystroke_for_code(int(c));
      } else if (c == 27) {
        // Alt sends ESC before the key; a lone ESC is the Esc key.
        wint_t next;
        int next_kind = get_wch(&next);
        if (next_kind == OK && next != 27) {
          key = keystroke_for_char(next);
          if (key) key->alt = true;
        } else {
          key = KeyStroke{make::kEsc};
          if (next_kind == KEY_CODE_YES) {
            if (host_keys_) type_keystroke(machine.keyboard(), *key);
            key = keystroke_for_code(int(next));
          } else if (next_kind == OK) {
            if (host_keys_) type_keystroke(machine.keyboard(), *key);
          }
        }
      } else {
        key = keystroke_for_char(c);
      }
      if (key && host_keys_) type_keystroke(machine.keyboard(), *key);
    }
  }

  bool host_keys_;
  SCREEN* screen_;
  int colour_levels_ = 0;
  uint64_t shown_generation_ = ~0ull;
  int64_t last_render_ns_ = 0;
  int64_t last_input_ns_ = 0;
  bool woken_ = false;  // the terminal has input waiting
  bool resized_ = true;
  bool stdin_closed_ = false;
  bool picture_shown_ = false;
  bool shadow_custom_ = false;
  std::vector<uint8_t> shadow_;
  machine::VgaFrame frame_;
};

}  // namespace

std::unique_ptr<HostFrontend> make_tty_frontend(bool host_keys, std::string& error) {
  if (!isatty(STDOUT_FILENO)) {
    error = "QV_VIDEO=tty: standard output is not a terminal";
    return nullptr;
  }
  if (host_keys && !isatty(STDIN_FILENO)) {
    error = "QV_VIDEO=tty: standard input is not a terminal (set QV_KEYS to drive the magazine from a script)";
    return nullptr;
  }
  // Unicode output needs the user's locale, not the C one.
  std::setlocale(LC_CTYPE, "");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    const char* term = std::getenv("TERM");
    error = std::string("QV_VIDEO=tty: cannot drive the terminal type '") + (term ? term : "") + "'";
    return nullptr;
  }
  set_term(screen);
  return std::make_unique<TtyFrontend>(host_keys, screen);
}

}  // namespace host
