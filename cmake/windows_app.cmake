# The program's exe on Windows: GUI subsystem (no console of its own) and the
# application manifest (per-monitor DPI awareness). Applied once every folder
# has been read, to whichever target builds halvoran-rack.exe.
enable_language(RC)

function(hr_windows_app_finish)
  if(NOT TARGET halvoran-rack)
    return()
  endif()
  set(manifest ${PROJECT_SOURCE_DIR}/src/platform/windows/halvoran-rack.manifest)
  set(rc ${CMAKE_BINARY_DIR}/halvoran-rack.rc)
  # 1 = the process manifest, 24 = RT_MANIFEST.
  file(WRITE ${rc}.in "1 24 \"@HR_MANIFEST@\"\n")
  set(HR_MANIFEST ${manifest})
  configure_file(${rc}.in ${rc} @ONLY)
  target_sources(halvoran-rack PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY halvoran-rack
    PROPERTIES OBJECT_DEPENDS ${manifest})
  set_target_properties(halvoran-rack PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL hr_windows_app_finish)
