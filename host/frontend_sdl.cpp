// The window front end (SDL2): the VGA picture at 4:3 in a resizable
// window, Alt+Enter for full screen, real key presses and releases.

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "host/capture.h"
#include "host/frontend_host.h"
#include "host/key_names.h"
#include "host/sdl_library.h"
#include "host/stop_signals.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace host {

namespace {

// Shows the machine's VGA picture in an SDL window and feeds host key presses to the machine's
// keyboard. service() does the regular work: it passes on a stop signal, drains the event queue at
// a limited rate, and redraws when the picture has changed or the window needs it. wait() sleeps
// until the time is up or an event comes, and leaves that event for the next service(). SDL is
// reached through the table sdl() returns, so load_sdl() has to succeed before anything else here
// runs. After shut_down() the object can still be called, but shows nothing.
constexpr int kWindowWidth = 960;  // 4:3, and 720 text dots fit unscaled across
constexpr int kWindowHeight = 720;
constexpr int64_t kRenderGapNs = 14'000'000;  // about 70 pictures a second
// service() comes every 2 ms of machine time, far more often in host time
// on the virtual clock; the event queue is looked at no more than this often.
constexpr int64_t kInputGapNs = 4'000'000;
// Signals do not wake SDL's wait, so it sleeps in slices.
constexpr machine::Nanos kWaitSlice = 50 * machine::kMillisecond;

// A steady clock, so that setting the host's time of day neither stretches a wait nor holds back a
// redraw.
int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One host key and the PC scan code it stands for. Two keys can share a make code and differ only
// in extended: Enter is 0x1C, keypad Enter is 0x1C extended.
struct ScanMap {
  SDL_Scancode scancode;
  uint8_t make_code;
  bool extended;
};
// clang-format off
const ScanMap kScanMap[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},     {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},          {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},          {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},          {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},          {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},          {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},     {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},        {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},          {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},          {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},          {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},          {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},          {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false}, {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},      {SDL_SCANCODE_A, 0x1E, false},
    {SDL_SCANCODE_S, 0x1F, false},          {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},          {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},          {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},          {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},  {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},      {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},  {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_X, 0x2D, false},          {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_V, 0x2F, false},          {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},          {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},      {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},      {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false}, {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},      {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false},         {SDL_SCANCODE_F2, 0x3C, false},
    {SDL_SCANCODE_F3, 0x3D, false},         {SDL_SCANCODE_F4, 0x3E, false},
    {SDL_SCANCODE_F5, 0x3F, false},         {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},         {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},         {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false}, {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_KP_7, 0x47, false},       {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},       {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},       {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},       {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},       {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},       {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},  {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_F11, 0x57, false},        {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},   {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},        {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},      {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},       {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, 0x50, true},        {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},      {SDL_SCANCODE_DELETE, 0x53, true},
};
// clang-format on

const ScanMap* find_scan(SDL_Scancode code) {
  for (const ScanMap& m : kScanMap)
    if (m.scancode == code) return &m;
  // Keys not in the table, such as Print Screen and Pause, give null and are dropped by handle().
  return nullptr;
}

class SdlFrontend : public HostFrontend {
 public:
  // Takes over the window, the renderer and the initialised video subsystem; shut_down() gives all
  // three back.
  SdlFrontend(bool host_keys, SDL_Window* window, SDL_Renderer* renderer)
      : host_keys_(host_keys), window_(window), renderer_(renderer) {}
  ~SdlFrontend() override { shut_down(); }

  // The texture goes before its renderer, and the renderer before its window. The pointers are
  // cleared so that the destructor's call after an explicit one does nothing.
  void shut_down() override {
    if (texture_) sdl().DestroyTexture(texture_);
    if (renderer_) sdl().DestroyRenderer(renderer_);
    if (window_) sdl().DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    // window_ also stands for the claim on the video subsystem, so it is cleared only after this
    // test. Cleared earlier, the subsystem would stay open; without the test, a second call would
    // quit it twice.
    if (window_) sdl().QuitSubSystem(SDL_INIT_VIDEO);
    window_ = nullptr;
  }

  void service(machine::Machine& machine) override {
    forward_stop_signal(machine);
    if (!window_) return;
    int64_t now = host_ns();
    // woken_ skips the gap: wait() has just returned for an event, which should not lie in the
    // queue for up to another 4 ms.
    if (now - last_input_ns_ >= kInputGapNs || woken_) {
      last_input_ns_ = now;
      woken_ = false;
      SDL_Event event;
      while (sdl().PollEvent(&event)) handle(machine, event);
    }
    uint64_t generation = machine.vga().picture_generation();
    if (generation == shown_generation_ && !exposed_) return;
    // A picture that comes too soon is left for later, not lost: shown_generation_ keeps its old
    // value, so a later call finds the difference again. An exposed window is redrawn at once,
    // even if the picture is the same.
    if (!exposed_ && now - last_render_ns_ < kRenderGapNs) return;
    last_render_ns_ = now;
    shown_generation_ = generation;
    exposed_ = false;
    draw(machine.vga());
    sdl().RenderPresent(renderer_);
  }

  // Cuts the timeout into slices so that a stop signal is noticed within about 50 ms. A wait of
  // 120 ms with no events sleeps roughly 50, 50 and 20 ms.
  void wait(machine::Nanos timeout) override {
    if (!window_) {
      wait_readable(-1, timeout);
      return;
    }
    int64_t end = host_ns() + timeout;
    while (!caught_stop_signal()) {
      int64_t left = end - host_ns();
      // Less than a millisecond would round down to a slice of 0, and the loop would spin until
      // the end.
      if (left < machine::kMillisecond) return;
      int slice_ms = int(std::min<int64_t>(left, kWaitSlice) / machine::kMillisecond);
      // With a null event pointer SDL leaves the event in the queue, where service() then finds
      // it.
      if (sdl().WaitEventTimeout(nullptr, slice_ms)) {
        woken_ = true;
        return;
      }
    }
  }

  std::string save_window(machine::Machine& machine, const std::string& path) override {
    if (!renderer_) return "the window is closed";
    // Draws afresh, since service() may have put off the latest picture.
    draw(machine.vga());
    int width = 0, height = 0;
    // The output size is in pixels; on a high-DPI display it can be larger than the window size.
    if (sdl().GetRendererOutputSize(renderer_, &width, &height) != 0) return sdl().GetError();
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    // Read back before presenting: after a present the back buffer's
    // contents are undefined.
    if (sdl().RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(), width * 4) != 0)
      return std::string("cannot read the window back: ") + sdl().GetError();
    sdl().RenderPresent(renderer_);
    // Records this picture as shown, so that service() does not draw it a second time unless the
    // window is also marked exposed.
    shown_generation_ = machine.vga().picture_generation();
    last_render_ns_ = host_ns();
    return write_png(path, width, height, pixels.data());
  }

 private:
  void draw(machine::Vga& vga) {
    vga.render(frame_);
    // The 4:3 letterbox is worked out again from the drawable area as it is
    // now: after a full-screen round trip the size SDL last saw may be gone.
    sdl().RenderSetLogicalSize(renderer_, kWindowWidth, kWindowHeight);
    sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // Blackens the bars beside the picture as well; a frame with no size leaves the whole window
    // black.
    sdl().RenderClear(renderer_);
    if (frame_.width > 0 && frame_.height > 0) {
      // The texture is kept from draw to draw and made anew only when the frame size changes, as
      // on a switch of video mode. If making it failed, the null pointer brings another try at the
      // next draw.
      if (!texture_ || frame_.width != texture_width_ || frame_.height != texture_height_) {
        if (texture_) sdl().DestroyTexture(texture_);
        texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, frame_.width,
                                       frame_.height);
        texture_width_ = frame_.width;
        texture_height_ = frame_.height;
      }
      if (texture_) {
        sdl().UpdateTexture(texture_, nullptr, frame_.pixels.data(), frame_.width * 4);
        // Without rectangles the frame is stretched over the whole logical area, whatever its own
        // shape: 320 x 200 would be scaled 3 times across and 3.6 times down, which gives 4:3.
        sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
      }
    }
  }

  void handle(machine::Machine& machine, const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        // Only asks the machine to stop; the window stays until shut_down().
        machine.request_stop(0, "the window was closed");
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all(machine);
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          exposed_ = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_KeyboardEvent& key = event.key;
        bool down = event.type == SDL_KEYDOWN;
        // Tested before host_keys_, so full screen also works while a key script has the keyboard.
        // The Enter press is kept from the machine, but the Alt press before it has gone through.
        // Holding the keys switches only once, as repeats do not toggle.
        if (down && key.keysym.scancode == SDL_SCANCODE_RETURN && (key.keysym.mod & KMOD_ALT)) {
          if (!key.repeat) toggle_full_screen();
          swallowed_enter_ = true;
          break;
        }
        if (!down && key.keysym.scancode == SDL_SCANCODE_RETURN && swallowed_enter_) {
          swallowed_enter_ = false;
          break;
        }
        // The machine's keyboard repeats held keys itself.
        if (key.repeat || !host_keys_) break;
        const ScanMap* m = find_scan(key.keysym.scancode);
        if (!m) break;
        std::pair<uint8_t, bool> code{m->make_code, m->extended};
        if (down) {
          held_.insert(code);
          machine.keyboard().press(m->make_code, m->extended);
        } else if (held_.erase(code)) {
          machine.keyboard().release(m->make_code, m->extended);
        }
        break;
      }
      default:
        break;
    }
  }

  // Keys let go of while the window had no focus would repeat for ever.
  void release_all(machine::Machine& machine) {
    for (const auto& [make_code, extended] : held_) machine.keyboard().release(make_code, extended);
    held_.clear();
  }

  // Back from full screen, the window is given its own size again in so
  // many words: some window managers leave SDL believing it still has the
  // screen's, and the picture would be drawn that large inside it.
  void toggle_full_screen() {
    // Any bit of the mask counts as full screen, so a window in SDL's other full-screen mode would
    // also be switched back.
    bool full = sdl().GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Has to be read before the switch; afterwards SDL would report the size of the screen.
    if (!full) sdl().GetWindowSize(window_, &windowed_width_, &windowed_height_);
    sdl().SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (full && windowed_width_ > 0 && windowed_height_ > 0)
      sdl().SetWindowSize(window_, windowed_width_, windowed_height_);
    exposed_ = true;
  }

  bool host_keys_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0, texture_height_ = 0;
  int windowed_width_ = 0, windowed_height_ = 0;  // before the last switch to full screen
  // Together with exposed_ starting out true, makes the first service() draw whatever generation
  // the picture has.
  uint64_t shown_generation_ = ~0ull;
  int64_t last_render_ns_ = 0;
  int64_t last_input_ns_ = 0;
  bool woken_ = false;  // host input is waiting
  bool exposed_ = true;
  bool swallowed_enter_ = false;
  // Make code and extended flag of each key the machine holds down at the wish of this window.
  std::set<std::pair<uint8_t, bool>> held_;
  machine::VgaFrame frame_;
};

}  // namespace

// Loads SDL, sets hints, opens the video subsystem, then the window, then the renderer. A failure
// undoes the steps from the subsystem on in reverse order and returns null with the reason in
// error.
std::unique_ptr<HostFrontend> make_sdl_frontend(bool host_keys, std::string& error) {
  std::string why;
  if (!load_sdl(why)) {
    error = "QV_VIDEO=sdl: cannot open a window: " + why;
    return nullptr;
  }
  // The runner owns SIGINT and SIGTERM.
  sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL reads this when a texture is created, so it has to be set before the first draw().
  sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("QV_VIDEO=sdl: cannot open a window: ") + sdl().GetError();
    return nullptr;
  }
  // With no display SDL falls back to a driver that shows nothing, and the
  // run would go on unseen until killed. Only asked for by name is it used.
  const char* driver = sdl().GetCurrentVideoDriver();
  const char* asked = sdl().getenv("SDL_VIDEODRIVER");
  bool shows_nothing = driver && (sdl().strcmp(driver, "offscreen") == 0 || sdl().strcmp(driver, "dummy") == 0);
  // SDL_VIDEODRIVER=dummy lets the run go on unseen, in capitals too; the same driver chosen by
  // SDL itself is refused.
  if (shows_nothing && !(asked && sdl().strcasecmp(asked, driver) == 0)) {
    error = std::string("QV_VIDEO=sdl: no display to open a window on (SDL found only its '") + driver +
            "' driver; set DISPLAY or WAYLAND_DISPLAY)";
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Window* window = sdl().CreateWindow("Quiverlight", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWindowWidth,
                                          kWindowHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    // SDL's message is copied before the cleanup, whose calls could replace it.
    error = std::string("QV_VIDEO=sdl: cannot open a window: ") + sdl().GetError();
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Renderer* renderer = sdl().CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  // Drawing in software is the fallback where no accelerated renderer can be made.
  if (!renderer) renderer = sdl().CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    error = std::string("QV_VIDEO=sdl: cannot draw in the window: ") + sdl().GetError();
    sdl().DestroyWindow(window);
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Letterboxed 4:3 whatever shape the window is given.
  sdl().RenderSetLogicalSize(renderer, kWindowWidth, kWindowHeight);
  return std::make_unique<SdlFrontend>(host_keys, window, renderer);
}

}  // namespace host
