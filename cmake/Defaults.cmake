# Warnings and visibility for every target of our own.
# Under clang, lock rules written with Common/ThreadAnnotations.h are checked
# and a broken one fails the build. KELVO_WERROR turns every warning into an
# error (the clang CI build).
option(KELVO_WERROR "Treat warnings in our own targets as errors" OFF)

# Call-path layout. The functions a two-way call runs, listed in
# call-path.order (made by scripts/call-path-order.sh from a profile of a hot
# scalar write), are placed together in each library and in the host, so a
# call touches fewer code pages. That counts most for a call after idle, when
# those pages have left the processor's caches and address translation
# buffers. Costs nothing at run time; needs lld (without it the build links
# as before). A list that is out of date still links, it only helps less.
option(KELVO_CALL_PATH_ORDER "Lay out the call path's functions together (needs lld)" ON)
set(KELVO_CALL_PATH_FILE ${CMAKE_CURRENT_LIST_DIR}/call-path.order)
if(KELVO_CALL_PATH_ORDER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" KELVO_HAVE_LLD)
endif()
function(kelvo_call_path_layout target)
  if(KELVO_CALL_PATH_ORDER AND KELVO_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld
      "-Wl,--symbol-ordering-file=${KELVO_CALL_PATH_FILE}" -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KELVO_CALL_PATH_FILE})
  endif()
endfunction()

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
    kelvo_call_path_layout(${target})
  endif()
  # Each function in a section of its own, for the call-path layout.
  if(KELVO_CALL_PATH_ORDER AND KELVO_HAVE_LLD)
    target_compile_options(${target} PRIVATE -ffunction-sections)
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
