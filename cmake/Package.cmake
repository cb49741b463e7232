# What an application builds against: the SDK library with its headers, a
# CMake package (find_package(kelvosdk), imported target kelvo::kelvosdk) and
# a pkg-config file, installed into the SDK home's cpp/ folder. Both package
# files name their paths relative to their own place, so an installed tree
# can be moved as a whole.
include(CMakePackageConfigHelpers)

set(KELVO_INSTALL_CMAKE ${KELVO_INSTALL_LIB}/cmake/kelvosdk)
set(KELVO_INSTALL_PKGCONFIG ${KELVO_INSTALL_LIB}/pkgconfig)

function(kelvo_install_package)
  if(NOT TARGET kelvosdk)
    return()
  endif()
  install(TARGETS kelvosdk EXPORT kelvosdkTargets
    LIBRARY DESTINATION ${KELVO_INSTALL_LIB})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kelvo DESTINATION ${KELVO_INSTALL_INCLUDE}
    FILES_MATCHING PATTERN "*.h")
  # With the one generated public header, the message codes.
  install(FILES ${KELVO_GENERATED_INCLUDE_DIR}/kelvo/MessageCode.h DESTINATION ${KELVO_INSTALL_INCLUDE}/kelvo)
  install(EXPORT kelvosdkTargets NAMESPACE kelvo:: DESTINATION ${KELVO_INSTALL_CMAKE})

  # The bundled installation, for applications that open sessions on it.
  set(KELVO_PACKAGE_ENGINE_HOME ${KELVO_INSTALL_ENGINE_HOME})
  set(KELVO_PACKAGE_HOST_FOLDER ${KELVO_INSTALL_BIN})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvosdkConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/kelvosdkConfig.cmake
    INSTALL_DESTINATION ${KELVO_INSTALL_CMAKE}
    PATH_VARS KELVO_PACKAGE_ENGINE_HOME KELVO_PACKAGE_HOST_FOLDER)
  # The SDK keeps its interface within a major version.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kelvosdkConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/kelvosdkConfig.cmake
                ${PROJECT_BINARY_DIR}/package/kelvosdkConfigVersion.cmake
          DESTINATION ${KELVO_INSTALL_CMAKE})

  kelvo_install_relative(KELVO_PC_PREFIX ${KELVO_INSTALL_PKGCONFIG} ${KELVO_INSTALL_SDK_HOME}/cpp)
  kelvo_install_relative(KELVO_PC_ENGINE_HOME ${KELVO_INSTALL_SDK_HOME}/cpp ${KELVO_INSTALL_ENGINE_HOME})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvosdk.pc.in ${PROJECT_BINARY_DIR}/package/kelvosdk.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/kelvosdk.pc DESTINATION ${KELVO_INSTALL_PKGCONFIG})
endfunction()
