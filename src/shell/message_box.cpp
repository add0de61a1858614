#include "shell/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <string>

namespace hr::shell {

void show_error_box(std::string_view text) {
    const std::string t(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Halvoran Rack", t.c_str(), nullptr) != 0)
        std::fprintf(stderr, "%s\n", t.c_str());
}

}  // namespace hr::shell
