# The installation layouts inside the build tree, so that tests, the demo and
# applications open sessions the way they would on a real installation:
#   engine-home/Lib/libkelvo3.so, engine-home/Solvers/
#   sdk-home/cpp/bin/kelvosdk_kvhost, sdk-home/cpp/lib/ (the SDK's libraries),
#   sdk-home/cpp/include/ (the public headers)
# and the same SDK home under the install prefix (cmake --install).
set(KELVO_ENGINE_HOME_DIR ${CMAKE_BINARY_DIR}/engine-home CACHE INTERNAL "engine home of the build tree")
set(KELVO_SDK_HOME_DIR ${CMAKE_BINARY_DIR}/sdk-home CACHE INTERNAL "SDK home of the build tree")

# Call once every target it copies exists.
function(kelvo_add_layout)
  # What the host needs (kelvo_layout) and the SDK library with its headers
  # (kelvo_layout_sdk), apart so that the host's tests need only the first.
  set(host_libs common vori4sdk)
  set(sdk_libs ${host_libs})
  if(TARGET kelvosdk)
    list(APPEND sdk_libs kelvosdk)
  endif()
  set(public_include ${CMAKE_SOURCE_DIR}/include/kelvo)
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
  add_custom_target(kelvo_layout ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory
            ${KELVO_ENGINE_HOME_DIR}/Lib ${KELVO_ENGINE_HOME_DIR}/Solvers
            ${KELVO_SDK_HOME_DIR}/cpp/bin ${KELVO_SDK_HOME_DIR}/cpp/lib
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvo3> ${KELVO_ENGINE_HOME_DIR}/Lib/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:common> $<TARGET_FILE:vori4sdk>
            ${KELVO_SDK_HOME_DIR}/cpp/lib/
    COMMENT "Laying out engine-home and sdk-home"
    VERBATIM)
  add_dependencies(kelvo_layout kelvo3 kelvosdk_kvhost ${host_libs})
  set(sdk_copy "")
  if(TARGET kelvosdk)
    set(sdk_copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelvosdk> ${KELVO_SDK_HOME_DIR}/cpp/lib/)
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
  install(TARGETS kelvosdk_kvhost RUNTIME DESTINATION cpp/bin)
  install(TARGETS ${sdk_libs} LIBRARY DESTINATION cpp/lib)
  if(IS_DIRECTORY ${public_include})
    install(DIRECTORY ${public_include} DESTINATION cpp/include FILES_MATCHING PATTERN "*.h")
    install(FILES ${generated_public_headers} DESTINATION cpp/include/kelvo)
  endif()
endfunction()
