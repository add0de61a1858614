# The program's exe on Windows: GUI subsystem (no console of its own) and the
# resources of packaging/windows/halvoran-rack.rc.in: the application manifest
# (per-monitor DPI awareness), the icon and the version information. Applied
# once every folder has been read, to whichever target builds
# halvoran-rack.exe.
enable_language(RC)

function(hr_windows_app_finish)
  if(NOT TARGET halvoran-rack)
    return()
  endif()
  set(HR_MANIFEST ${PROJECT_SOURCE_DIR}/src/platform/windows/halvoran-rack.manifest)
  get_property(HR_ICO GLOBAL PROPERTY HR_WINDOWS_ICO)
  get_property(HR_VENDOR GLOBAL PROPERTY HR_VENDOR)
  set(rc ${CMAKE_BINARY_DIR}/halvoran-rack.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/halvoran-rack.rc.in ${rc} @ONLY)
  target_sources(halvoran-rack PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY halvoran-rack
    PROPERTIES OBJECT_DEPENDS "${HR_MANIFEST};${HR_ICO}")
  # The icon is rendered at build time (packaging/).
  add_dependencies(halvoran-rack hr_icons)
  set_target_properties(halvoran-rack PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL hr_windows_app_finish)
