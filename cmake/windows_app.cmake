# The program's executables on Windows: halvoran-rack.exe in the GUI subsystem
# (no console of its own) and the console program halvoran-rack.com beside it,
# each with the resources of packaging/windows/halvoran-rack.rc.in: the
# application manifest (per-monitor DPI awareness), the icon and the version
# information. Applied once every folder has been read, to whichever targets
# build them.
enable_language(RC)

function(hr_windows_resources target file_name description)
  set(HR_MANIFEST ${PROJECT_SOURCE_DIR}/src/platform/windows/halvoran-rack.manifest)
  get_property(HR_ICO GLOBAL PROPERTY HR_WINDOWS_ICO)
  get_property(HR_VENDOR GLOBAL PROPERTY HR_VENDOR)
  set(HR_RC_FILE_NAME ${file_name})
  set(HR_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/halvoran-rack.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${HR_MANIFEST};${HR_ICO}")
  # The icon is rendered at build time (packaging/).
  add_dependencies(${target} hr_icons)
endfunction()

function(hr_windows_app_finish)
  if(NOT TARGET halvoran-rack)
    return()
  endif()
  hr_windows_resources(halvoran-rack halvoran-rack.exe "Halvoran Rack")
  set_target_properties(halvoran-rack PROPERTIES WIN32_EXECUTABLE ON)
  if(TARGET halvoran-rack-console)
    hr_windows_resources(halvoran-rack-console halvoran-rack.com "Halvoran Rack (console)")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL hr_windows_app_finish)
