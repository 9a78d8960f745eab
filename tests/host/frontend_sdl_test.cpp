// The window front end without a display: refused unless SDL's offscreen
// driver is asked for by name, and, on that driver, the picture's size after
// a round trip to full screen and back.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/frontend_host.h"
#include "host/runner.h"
#include "machine/machine.h"
#include "tests/support/host_refusal.h"

namespace {

// The environment variables a test changes, put back afterwards.
class SavedVariables {
 public:
  SavedVariables() {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~SavedVariables() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER",
                                           "SDL_FRAMEBUFFER_ACCELERATION"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

void no_display() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 24) return {0, 0};
  auto be32 = [&](size_t at) {
    return int((uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
               uint8_t(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

void push_alt_enter() {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
  }
}

// QV_VIDEO=sdl with no display must not run on unseen.
TEST(SdlFrontend, NoDisplayIsRefused) {
  SavedVariables saved;
  no_display();
  std::string error;
  std::unique_ptr<host::HostFrontend> frontend = host::make_sdl_frontend(false, error);
  EXPECT_FALSE(frontend) << "a window nobody can see was opened";
  if (frontend) frontend->shut_down();
  EXPECT_NE(error.find("QV_VIDEO=sdl: no display"), std::string::npos) << error;

  // A run asked for so ends before its program starts, with the host's
  // error status, and so do both programs.
  host::HostSettings settings;
  settings.video = host::VideoChoice::sdl;
  settings.video_named = true;
  std::string err = runner_refusal(settings);
  EXPECT_EQ(err.rfind("test: QV_VIDEO=sdl: no display", 0), 0u) << err;
  expect_both_programs_refuse("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER QV_VIDEO=sdl",
                              "QV_VIDEO=sdl: no display");
}

// Full screen and back: the window has its own size again and the picture
// is drawn at the size the drawable has now, not at the screen's.
TEST(SdlFrontend, BackFromFullScreenThePictureFillsTheWindowAsItIs) {
  SavedVariables saved;
  no_display();
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Drawn in memory: no GL library is loaded (they keep blocks the leak
  // checker would report).
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  std::string error;
  std::unique_ptr<host::HostFrontend> frontend = host::make_sdl_frontend(false, error);
  ASSERT_TRUE(frontend) << error;
  machine::Machine pc(machine::MachineConfig{});
  char pattern[] = "/tmp/qv_window_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string shot = std::string(pattern) + "/window.png";

  ASSERT_EQ(frontend->save_window(pc, shot), "");
  std::pair<int, int> windowed = png_size(shot);
  EXPECT_EQ(windowed, std::make_pair(960, 720));
  for (int toggle = 0; toggle < 2; ++toggle) {
    push_alt_enter();
    frontend->wait(100 * machine::kMillisecond);  // wakes on the pushed keys
    frontend->service(pc);
  }
  ASSERT_EQ(frontend->save_window(pc, shot), "");
  EXPECT_EQ(png_size(shot), windowed) << "drawn at the full screen's size after coming back";
  frontend->shut_down();
  std::remove(shot.c_str());
  rmdir(pattern);
}

}  // namespace
