# The Windows packages, made from the install rules (a flat folder):
#   halvoran-rack-<version>-windows-x64.zip  the portable program
#   halvoran-rack-<version>-setup.exe        the per-user NSIS installer
# Built by the target windows-packages (scripts/windows/build.sh).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES
        DESTINATION ${CMAKE_INSTALL_BINDIR})

set(HR_PACKAGE_NAME halvoran-rack-${PROJECT_VERSION})
set(HR_STAGE_ROOT ${CMAKE_BINARY_DIR}/package)
set(HR_STAGE ${HR_STAGE_ROOT}/${HR_PACKAGE_NAME})
set(HR_ZIP ${CMAKE_BINARY_DIR}/${HR_PACKAGE_NAME}-windows-x64.zip)
set(HR_INSTALLER ${CMAKE_BINARY_DIR}/${HR_PACKAGE_NAME}-setup.exe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/halvoran-rack.nsi.in
               ${CMAKE_CURRENT_BINARY_DIR}/halvoran-rack.nsi @ONLY)

add_custom_target(windows-packages
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${HR_STAGE_ROOT}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${HR_STAGE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${HR_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${HR_STAGE_ROOT}
          ${CMAKE_COMMAND} -E tar cf ${HR_ZIP} --format=zip ${HR_PACKAGE_NAME}
  COMMAND makensis -V2 ${CMAKE_CURRENT_BINARY_DIR}/halvoran-rack.nsi
  BYPRODUCTS ${HR_ZIP} ${HR_INSTALLER}
  COMMENT "Packing ${HR_ZIP} and ${HR_INSTALLER}"
  VERBATIM)
add_dependencies(windows-packages halvoran-rack halvoran-rack-console)
