#include "shell/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/dialog.h"

namespace hr::shell {

void show_error_box(std::string_view text) {
#ifdef _WIN32
    // The system's own message box, as Windows users know it.
    platform::show_error_message("Halvoran Rack", text);
#else
    const std::string t(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Halvoran Rack", t.c_str(), nullptr) != 0)
        std::fprintf(stderr, "%s\n", t.c_str());
#endif
}

}  // namespace hr::shell
