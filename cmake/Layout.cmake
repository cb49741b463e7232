# The installation layouts. Inside the build tree, so that tests, the demo and
# applications open sessions the way they would on a real installation:
#   engine-home/Lib/libkelvo3.so, engine-home/Solvers/
#   sdk-home/cpp/bin/kelvosdk_kvhost, sdk-home/cpp/lib/ (the SDK's libraries),
#   sdk-home/cpp/include/ (the public headers)
# and the same two homes side by side under the install prefix (cmake --install),
# with the demo beside them in examples/.
set(KELVO_ENGINE_HOME_DIR ${PROJECT_BINARY_DIR}/engine-home CACHE INTERNAL "engine home of the build tree")
set(KELVO_SDK_HOME_DIR ${PROJECT_BINARY_DIR}/sdk-home CACHE INTERNAL "SDK home of the build tree")

# Install destinations, relative to the prefix.
set(KELVO_INSTALL_ENGINE_HOME engine-home)
set(KELVO_INSTALL_SDK_HOME sdk-home)
set(KELVO_INSTALL_BIN ${KELVO_INSTALL_SDK_HOME}/cpp/bin)
set(KELVO_INSTALL_LIB ${KELVO_INSTALL_SDK_HOME}/cpp/lib)
set(KELVO_INSTALL_INCLUDE ${KELVO_INSTALL_SDK_HOME}/cpp/include)
set(KELVO_INSTALL_EXAMPLES examples)

# The path from install folder `from` to install folder `to`, both relative to
# the prefix, for RPATHs ($ORIGIN/...) and relocatable package files.
function(kelvo_install_relative out from to)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/+$" "" path "${path}")
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# Commands that copy shared library `target` into `dir` with its SONAME and
# linker-name links, as an installation has them.
function(kelvo_copy_library_commands out target dir)
  set(${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${dir}/
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${target}> ${dir}/$<TARGET_SONAME_FILE_NAME:${target}>
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_SONAME_FILE_NAME:${target}> ${dir}/$<TARGET_LINKER_FILE_NAME:${target}>
    PARENT_SCOPE)
endfunction()

# Call once every target it copies exists.
function(kelvo_add_layout)
  # What the host needs (kelvo_layout) and the SDK library with its headers
  # (kelvo_layout_sdk), apart so that the host's tests need only the first.
  set(host_libs common vori4sdk)
  set(sdk_libs ${host_libs})
  if(TARGET kelvosdk)
    list(APPEND sdk_libs kelvosdk)
  endif()
  # The SDK's libraries carry the product version; the engine keeps the name
  # that an installation's Lib folder must hold (libkelvo3.so).
  set_target_properties(${sdk_libs} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${PROJECT_VERSION_MAJOR})

  set(public_include ${PROJECT_SOURCE_DIR}/include/kelvo)
  set(header_copy "")
  if(IS_DIRECTORY ${public_include})
    file(GLOB public_headers CONFIGURE_DEPENDS ${public_include}/*.h)
    # With the one generated public header, the message codes.
    set(generated_public_headers ${KELVO_GENERATED_INCLUDE_DIR}/kelvo/MessageCode.h)
    list(APPEND public_headers ${generated_public_headers})
    set(header_copy
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVO_SDK_HOME_DIR}/cpp/include
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVO_SDK_HOME_DIR}/cpp/include/kelvo
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${public_headers} ${KELVO_SDK_HOME_DIR}/cpp/include/kelvo/)
  endif()
  kelvo_copy_library_commands(copy_common common ${KELVO_SDK_HOME_DIR}/cpp/lib)
  kelvo_copy_library_commands(copy_vori vori4sdk ${KELVO_SDK_HOME_DIR}/cpp/lib)
  add_custom_target(kelvo_layout ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory
            ${KELVO_ENGINE_HOME_DIR}/Lib ${KELVO_ENGINE_HOME_DIR}/Solvers
            ${KELVO_SDK_HOME_DIR}/cpp/bin ${KELVO_SDK_HOME_DIR}/cpp/lib
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvo3> ${KELVO_ENGINE_HOME_DIR}/Lib/
    ${copy_common}
    ${copy_vori}
    COMMENT "Laying out engine-home and sdk-home"
    VERBATIM)
  add_dependencies(kelvo_layout kelvo3 kelvosdk_kvhost ${host_libs})
  set(sdk_copy "")
  if(TARGET kelvosdk)
    kelvo_copy_library_commands(sdk_copy kelvosdk ${KELVO_SDK_HOME_DIR}/cpp/lib)
  endif()
  if(sdk_copy OR header_copy)
    add_custom_target(kelvo_layout_sdk ALL
      ${sdk_copy}
      ${header_copy}
      COMMENT "Laying out the SDK library and headers in sdk-home"
      VERBATIM)
    add_dependencies(kelvo_layout_sdk kelvo_layout wire_codes_generated)
    if(TARGET kelvosdk)
      add_dependencies(kelvo_layout_sdk kelvosdk)
    endif()
  endif()

  # Installed, the SDK's libraries find each other in their own folder.
  set_target_properties(${sdk_libs} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kelvosdk_kvhost_installed RUNTIME DESTINATION ${KELVO_INSTALL_BIN})
  install(TARGETS ${host_libs} LIBRARY DESTINATION ${KELVO_INSTALL_LIB})
  install(TARGETS kelvo3 LIBRARY DESTINATION ${KELVO_INSTALL_ENGINE_HOME}/Lib)
  install(DIRECTORY DESTINATION ${KELVO_INSTALL_ENGINE_HOME}/Solvers)
endfunction()
