# What the build targets, asked of the compiler itself (its pointer size and
# processor), so that a toolchain file and plain compiler flags agree.
#   GL_TRANSFORM_TARGET_I386    32-bit x86
#   GL_TRANSFORM_TARGET_X86     32- or 64-bit x86: x87, SSE2 and AVX2 exist, and the
#                               x87 kernels can be built
#   GL_TRANSFORM_TARGET_NAME    i386, x86_64 or the processor's name
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(NOT CMAKE_C_SIZEOF_DATA_PTR EQUAL CMAKE_CXX_SIZEOF_DATA_PTR)
  # -m32 in CFLAGS alone, say: the C objects would not link with the rest.
  message(FATAL_ERROR "gl_transform: the C compiler targets ${CMAKE_C_SIZEOF_DATA_PTR}-byte "
    "pointers, the C++ compiler ${CMAKE_CXX_SIZEOF_DATA_PTR}-byte ones; configure both "
    "for one target (for 32-bit x86: -DCMAKE_TOOLCHAIN_FILE="
    "${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.cmake)")
endif()
set(GL_TRANSFORM_TARGET_I386 OFF)
set(GL_TRANSFORM_TARGET_X86 OFF)
set(GL_TRANSFORM_TARGET_NAME ${processor})
if(processor MATCHES "^(i[3-6]86|x86|x86_64|amd64)$")
  set(GL_TRANSFORM_TARGET_X86 ON)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(processor MATCHES "^(x86_64|amd64)$")
      # A 32-bit compiler on a 64-bit host without the toolchain file: the
      # assembler, the libraries found and the package would all be 64-bit.
      message(FATAL_ERROR
        "gl_transform: a 32-bit x86 build on this ${processor} host needs the toolchain "
        "file: cmake -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.cmake")
    endif()
    set(GL_TRANSFORM_TARGET_I386 ON)
    set(GL_TRANSFORM_TARGET_NAME i386)
  else()
    set(GL_TRANSFORM_TARGET_NAME x86_64)
  endif()
endif()
