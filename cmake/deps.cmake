# Third-party libraries, all from Debian packages on Linux. The Windows cross
# build gets them from Debian's source packages instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/deps_windows.cmake)
  return()
endif()
find_package(Threads REQUIRED)
find_package(absl CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
# TLS 1.3, the TLS exporter and AES-SIV for NTS.
find_package(OpenSSL 3 REQUIRED)
add_library(hr_openssl INTERFACE)
target_link_libraries(hr_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
if(HR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HR_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

if(HR_GUI)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
  find_package(OpenGL REQUIRED)

  # ImGui 1.86 compiled here from Debian's source package, which
  # scripts/setup.sh unpacks, with 32-bit characters: Debian's libimgui.a
  # holds them in 16 bits, and its text fields turn every character beyond
  # the BMP into U+FFFD. Neither its library nor its headers
  # (/usr/include/imgui, a 16-bit ImWchar) may come into the build.
  set(HR_IMGUI_SOURCE /usr/local/src/halvoran-rack/imgui CACHE PATH
    "ImGui 1.86 sources: Debian's source package imgui (sh scripts/setup.sh run)")
  if(NOT EXISTS ${HR_IMGUI_SOURCE}/imgui.h)
    message(FATAL_ERROR "no ImGui sources in ${HR_IMGUI_SOURCE}: run sh scripts/setup.sh run as root")
  endif()
  file(STRINGS ${HR_IMGUI_SOURCE}/imgui.h HR_IMGUI_VERSION_NUM REGEX "^#define IMGUI_VERSION_NUM ")
  if(NOT HR_IMGUI_VERSION_NUM MATCHES " 18600$")
    message(FATAL_ERROR "${HR_IMGUI_SOURCE} is not ImGui 1.86 (${HR_IMGUI_VERSION_NUM})")
  endif()
  # Core, the std::string helpers, and the SDL2, OpenGL 3 and OpenGL 2 backends.
  add_library(hr_imgui_lib STATIC
    ${HR_IMGUI_SOURCE}/imgui.cpp ${HR_IMGUI_SOURCE}/imgui_draw.cpp ${HR_IMGUI_SOURCE}/imgui_tables.cpp
    ${HR_IMGUI_SOURCE}/imgui_widgets.cpp ${HR_IMGUI_SOURCE}/misc/cpp/imgui_stdlib.cpp
    ${HR_IMGUI_SOURCE}/backends/imgui_impl_sdl.cpp
    ${HR_IMGUI_SOURCE}/backends/imgui_impl_opengl3.cpp
    ${HR_IMGUI_SOURCE}/backends/imgui_impl_opengl2.cpp)
  target_compile_definitions(hr_imgui_lib PUBLIC IMGUI_USE_WCHAR32)
  target_include_directories(hr_imgui_lib SYSTEM PUBLIC
    ${HR_IMGUI_SOURCE} ${HR_IMGUI_SOURCE}/backends ${HR_IMGUI_SOURCE}/misc/cpp)
  # As Debian builds its library: C++17, glyphs rasterised and packed by
  # libstb's stb_truetype and stb_rect_pack (newer than the copies ImGui
  # carries, so text looks as it did), and the asserts kept in every build type.
  set_target_properties(hr_imgui_lib PROPERTIES CXX_STANDARD 17)
  target_compile_definitions(hr_imgui_lib PRIVATE
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
  target_compile_options(hr_imgui_lib PRIVATE -UNDEBUG)
  target_link_libraries(hr_imgui_lib PUBLIC PkgConfig::SDL2 OpenGL::GL ${CMAKE_DL_LIBS} PRIVATE PkgConfig::STB)

  add_library(hr_imgui INTERFACE)
  target_compile_definitions(hr_imgui INTERFACE IMGUI_DEFINE_MATH_OPERATORS)
  target_link_libraries(hr_imgui INTERFACE hr_imgui_lib)
endif()
