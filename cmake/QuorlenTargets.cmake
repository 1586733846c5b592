# Shared compile settings and the helper that turns a source folder into one static library.

add_library(quorlen_warnings INTERFACE)
target_compile_options(quorlen_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  # g++ 12 reports Asio's coroutine frame allocator as a mismatched new/delete pair; the pair is
  # matched (a class-specific operator new/delete), so this one diagnostic is switched off.
  -Wno-mismatched-new-delete
  $<$<BOOL:${QUORLEN_WERROR}>:-Werror>)

add_library(quorlen_sanitize INTERFACE)
if(QUORLEN_SANITIZE)
  target_compile_options(quorlen_sanitize INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quorlen_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# The installed program links its C++ runtime in: libstdc++ as a shared library costs every process
# start half a millisecond of symbol relocations, and none of the shared libraries the program
# loads needs it (the window module, which brings its own with the toolkit, speaks C to it). The
# sanitizers need the shared runtime.
add_library(quorlen_program INTERFACE)
if(NOT QUORLEN_SANITIZE)
  target_link_options(quorlen_program INTERFACE -static-libstdc++ -static-libgcc)
endif()

# Platform files are chosen here, never by #ifdef in shared code.
function(quorlen_platform_filter out_var)
  set(kept)
  foreach(f IN LISTS ARGN)
    if(WIN32)
      if(f MATCHES "_posix\\.cpp$")
        continue()
      endif()
    else()
      if(f MATCHES "_win\\.cpp$")
        continue()
      endif()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# quorlen_library(NAME DIR <folder below src/> [FLAT] DEPS <targets...>): one folder, one static
# library. The folder's sources (and its subfolders', unless FLAT) for this platform.
function(quorlen_library name)
  cmake_parse_arguments(ARG "FLAT" "DIR" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${ARG_DIR})
  if(ARG_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  quorlen_platform_filter(sources ${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} quorlen_sanitize PRIVATE quorlen_warnings)
  set_property(GLOBAL APPEND PROPERTY QUORLEN_LIBRARY_SOURCES_${name} ${sources})
endfunction()
