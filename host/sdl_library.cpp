// SDL2 through dlopen, its functions looked up by name once.
#include "host/sdl_library.h"

#include <dlfcn.h>

namespace host {

namespace {

// The library the build was made against, by its run-time name.
constexpr const char* kSdlName = "libSDL2-2.0.so.0";

SdlLibrary library;
bool tried = false;
std::string failure;

bool load() {
  // Never unloaded: SDL's own threads and atexit work outlive any caller.
  void* handle = dlopen(kSdlName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    failure = std::string("cannot load ") + kSdlName + (why ? std::string(": ") + why : std::string());
    return false;
  }
#define QV_SDL_LOOKUP(name)                                                             \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "SDL_" #name)); \
  if (!library.name) {                                                                  \
    failure = std::string(kSdlName) + " has no SDL_" #name;                             \
    return false;                                                                       \
  }
  QV_SDL_FUNCTIONS(QV_SDL_LOOKUP)
#undef QV_SDL_LOOKUP
  return true;
}

}  // namespace

bool load_sdl(std::string& error) {
  if (!tried) {
    tried = true;
    if (!load()) library = SdlLibrary{};
  }
  if (library.GetError) return true;
  error = failure;
  return false;
}

const SdlLibrary& sdl() { return library; }

}  // namespace host
