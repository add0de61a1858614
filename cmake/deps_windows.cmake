# Third-party libraries for the Windows cross build (cmake/mingw-w64.cmake).
# scripts/windows/build.sh fetches Debian's source packages into HR_WIN_DEPS
# (src/imgui-*, src/abseil-*, src/libsdl2-*, src/openssl-*) and installs a
# static SDL2 into HR_WIN_DEPS/sdl2 and a static OpenSSL into
# HR_WIN_DEPS/openssl; ImGui, Abseil's time library and GoogleTest are compiled
# here, in this build folder, so a re-run only rebuilds what changed.
# Provides the same target names as the Linux side.
set(HR_WIN_DEPS "" CACHE PATH "Folder with the fetched sources and the static SDL2 (scripts/windows/build.sh)")
if(NOT HR_WIN_DEPS OR NOT EXISTS "${HR_WIN_DEPS}/src")
  message(FATAL_ERROR "HR_WIN_DEPS is not set up: configure through scripts/windows/build.sh")
endif()

function(hr_win_source_dir var pattern)
  file(GLOB dirs LIST_DIRECTORIES true "${HR_WIN_DEPS}/src/${pattern}")
  list(FILTER dirs EXCLUDE REGEX "\\.(dsc|tar\\..*|gz|xz)$")
  if(NOT dirs)
    message(FATAL_ERROR "no ${pattern} in ${HR_WIN_DEPS}/src")
  endif()
  list(GET dirs 0 dir)
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

hr_win_source_dir(HR_IMGUI_SRC "imgui-*")
hr_win_source_dir(HR_ABSL_SRC "abseil-*")

# Test programs list their tests when ctest runs them (under Wine), not while
# building, so a build needs no Wine prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

find_package(Threads REQUIRED)

# No benchmarks in the cross build.
set(HR_BENCH OFF)

# Abseil: only the targets something links are built.
set(ABSL_PROPAGATE_CXX_STD ON)
set(ABSL_ENABLE_INSTALL OFF)
set(BUILD_TESTING OFF)
add_subdirectory(${HR_ABSL_SRC} ${CMAKE_BINARY_DIR}/_absl EXCLUDE_FROM_ALL SYSTEM)
# On MinGW Abseil defines zone_info_source_factory strongly, which rules out
# supplying our own factory (the compiled-in zone data). Without __MINGW32__
# this one file falls back to a weak definition.
set_source_files_properties(${HR_ABSL_SRC}/absl/time/internal/cctz/src/zone_info_source.cc
  DIRECTORY ${HR_ABSL_SRC}/absl/time
  PROPERTIES COMPILE_OPTIONS "-U__MINGW32__")

# OpenSSL 3, static: libssl before libcrypto, then the system libraries
# libcrypto calls (Winsock, CryptoAPI for its random seed, the event log and
# message box of its fatal-error path).
set(HR_OPENSSL_DIR ${HR_WIN_DEPS}/openssl)
if(NOT EXISTS ${HR_OPENSSL_DIR}/lib/libcrypto.a)
  message(FATAL_ERROR "no static OpenSSL in ${HR_OPENSSL_DIR}: configure through scripts/windows/build.sh")
endif()
add_library(hr_openssl_crypto STATIC IMPORTED)
set_target_properties(hr_openssl_crypto PROPERTIES
  IMPORTED_LOCATION ${HR_OPENSSL_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${HR_OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32;gdi32")
add_library(hr_openssl_ssl STATIC IMPORTED)
set_target_properties(hr_openssl_ssl PROPERTIES
  IMPORTED_LOCATION ${HR_OPENSSL_DIR}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES hr_openssl_crypto)
add_library(hr_openssl INTERFACE)
target_link_libraries(hr_openssl INTERFACE hr_openssl_ssl hr_openssl_crypto)

# nlohmann's header-only library as installed on the build machine. Only its
# own folder is put on the include path, never the host's /usr/include.
set(HR_NLOHMANN_INC ${CMAKE_BINARY_DIR}/_nlohmann/include)
if(NOT EXISTS ${HR_NLOHMANN_INC}/nlohmann)
  file(MAKE_DIRECTORY ${HR_NLOHMANN_INC})
  file(CREATE_LINK /usr/include/nlohmann ${HR_NLOHMANN_INC}/nlohmann SYMBOLIC)
endif()
add_library(hr_nlohmann_json INTERFACE)
target_include_directories(hr_nlohmann_json SYSTEM INTERFACE ${HR_NLOHMANN_INC})
add_library(nlohmann_json::nlohmann_json ALIAS hr_nlohmann_json)

# GoogleTest from the sources libgtest-dev ships.
set(INSTALL_GTEST OFF)
set(gtest_force_shared_crt OFF)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gmock gtest_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()
include(GoogleTest)

if(HR_GUI)
  set(SDL2_DIR ${HR_WIN_DEPS}/sdl2/lib/cmake/SDL2)
  find_package(SDL2 CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${HR_WIN_DEPS}/sdl2)

  # ImGui core with the SDL2, OpenGL 3, OpenGL 2 and Direct3D 11
  # backends and the std::string helpers; asserts and
  # the demo compiled in, as in Debian's library.
  set(HR_IMGUI_SOURCES
    ${HR_IMGUI_SRC}/imgui.cpp ${HR_IMGUI_SRC}/imgui_draw.cpp ${HR_IMGUI_SRC}/imgui_tables.cpp
    ${HR_IMGUI_SRC}/imgui_widgets.cpp ${HR_IMGUI_SRC}/imgui_demo.cpp
    ${HR_IMGUI_SRC}/misc/cpp/imgui_stdlib.cpp
    ${HR_IMGUI_SRC}/backends/imgui_impl_sdl.cpp
    ${HR_IMGUI_SRC}/backends/imgui_impl_opengl3.cpp
    ${HR_IMGUI_SRC}/backends/imgui_impl_opengl2.cpp
    ${HR_IMGUI_SRC}/backends/imgui_impl_dx11.cpp)
  add_library(hr_imgui_lib STATIC ${HR_IMGUI_SOURCES})
  # 32-bit characters, as on Linux: with 16 bits the text fields turn every
  # character beyond the BMP into U+FFFD. Public, so that ImGui's sources and
  # every user of its headers agree on ImWchar.
  target_compile_definitions(hr_imgui_lib PUBLIC IMGUI_USE_WCHAR32)
  target_include_directories(hr_imgui_lib SYSTEM PUBLIC
    ${HR_IMGUI_SRC} ${HR_IMGUI_SRC}/backends ${HR_IMGUI_SRC}/misc/cpp)
  target_link_libraries(hr_imgui_lib PUBLIC SDL2::SDL2-static)

  # The same interface target as on Linux. SDL_MAIN_HANDLED: the program has
  # its own main (SDL_SetMainReady before SDL_Init).
  add_library(hr_imgui INTERFACE)
  target_compile_definitions(hr_imgui INTERFACE IMGUI_DEFINE_MATH_OPERATORS SDL_MAIN_HANDLED)
  target_link_libraries(hr_imgui INTERFACE hr_imgui_lib SDL2::SDL2-static
    opengl32 d3d11 dxgi d3dcompiler dwmapi gdi32 imm32)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/windows_app.cmake)
