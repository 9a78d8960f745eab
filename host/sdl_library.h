// SDL2, loaded when a window or the host's speakers are first asked for
// rather than at program start: a run without them (a render to a WAV
// file, the tests) never maps SDL or the fifty-odd libraries it needs,
// which was most of the time a short run took to start.
#pragma once

#include <SDL.h>

#include <string>

namespace host {

// Every SDL function the front ends call, by the name after SDL_.
#define QV_SDL_FUNCTIONS(X) \
  X(AudioStreamAvailable)   \
  X(AudioStreamFlush)       \
  X(AudioStreamGet)         \
  X(AudioStreamPut)         \
  X(CloseAudioDevice)       \
  X(CreateRenderer)         \
  X(CreateTexture)          \
  X(CreateWindow)           \
  X(DestroyRenderer)        \
  X(DestroyTexture)         \
  X(DestroyWindow)          \
  X(FreeAudioStream)        \
  X(GetCurrentVideoDriver)  \
  X(GetError)               \
  X(GetRendererOutputSize)  \
  X(GetWindowFlags)         \
  X(GetWindowSize)          \
  X(InitSubSystem)          \
  X(NewAudioStream)         \
  X(OpenAudioDevice)        \
  X(PauseAudioDevice)       \
  X(PollEvent)              \
  X(QuitSubSystem)          \
  X(RenderClear)            \
  X(RenderCopy)             \
  X(RenderPresent)          \
  X(RenderReadPixels)       \
  X(RenderSetLogicalSize)   \
  X(SetHint)                \
  X(SetRenderDrawColor)     \
  X(SetWindowFullscreen)    \
  X(SetWindowSize)          \
  X(UpdateTexture)          \
  X(WaitEventTimeout)       \
  X(getenv)                 \
  X(strcasecmp)             \
  X(strcmp)

struct SdlLibrary {
#define QV_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  QV_SDL_FUNCTIONS(QV_SDL_MEMBER)
#undef QV_SDL_MEMBER
};

// Loads SDL2 the first time (later calls give the same answer). False,
// with the reason in error, when it or one of its functions is missing.
bool load_sdl(std::string& error);
// The functions, once load_sdl succeeded.
const SdlLibrary& sdl();

}  // namespace host
