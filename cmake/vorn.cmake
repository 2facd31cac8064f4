# SPDX-License-Identifier: MIT
# Build rules shared by every folder of the project.

# Warnings for our own code, on every target we compile. The engine's headers
# come in as system headers, so their warnings stay out. CI builds with
# VORN_WERROR=ON: a warning fails the build there.
function(vorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    $<$<BOOL:${VORN_WERROR}>:-Werror>
    # GCC takes the engine's rooting (a stack object linking itself into the
    # context's root list) for a dangling pointer.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
endfunction()

# Clang keeps its sanitizer and fuzzer runtimes in the executable: a module
# built with them refers to them until vorn loads it, so only other builds
# can insist that a module leaves no symbol undefined.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (VORN_SANITIZE OR VORN_TSAN OR VORN_FUZZ))
  set(VORN_MODULE_NO_UNDEFINED OFF)
else()
  set(VORN_MODULE_NO_UNDEFINED ON)
endif()

# An extension module: a MODULE library named NAME.so (no "lib"), as vorn
# loads them from a folder. Link it with vorn::api.
# It needs no run path of its own: vorn has loaded the host library it
# links before it loads the module, and the run path CMake would give a
# build-tree module ends in an empty entry, which the loader takes for the
# working folder.
function(vorn_module target)
  set_target_properties(${target} PROPERTIES PREFIX "" SKIP_BUILD_RPATH ON)
  vorn_warnings(${target})
  if(VORN_MODULE_NO_UNDEFINED)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
