# Warnings and visibility for every target of our own.
# Under clang, lock rules written with Common/ThreadAnnotations.h are checked
# and a broken one fails the build. KELVO_WERROR turns every warning into an
# error (the clang CI build).
option(KELVO_WERROR "Treat warnings in our own targets as errors" OFF)
function(kelvo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
  if(KELVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Nothing of ours is meant to be interposed: calls inside a library go
  # straight to their function, not through its procedure linkage table.
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KELVO_TSAN)
  if(KELVO_SANITIZE)
    message(FATAL_ERROR "KELVO_TSAN and KELVO_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
