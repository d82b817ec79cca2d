# Gives PNG::PNG to the programs that draw or read PNG files; include it once any of
# them is built. On Linux that is the system's libpng. Debian ships zlib for MinGW but no
# libpng, so the Windows build compiles libpng from Debian's source package, which
# .ci/libpng-source unpacks: here, when the source tree is not there yet.
include_guard(GLOBAL)
if(NOT WIN32)
  find_package(PNG REQUIRED)
  return()
endif()

set(MENDRITE_LIBPNG_SOURCE "${PROJECT_SOURCE_DIR}/build/deps/libpng-src" CACHE PATH
    "libpng's source tree, for the Windows build (fetched into build/deps when missing)")
set(png_off "or build without the programs that need libpng: -DMENDRITE_SHOW=OFF")
# The download's programs need no DLL of their own: zlib's archive, not its import library.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB)
if(NOT ZLIB_FOUND)
  message(FATAL_ERROR "libpng needs zlib built for MinGW-w64: install libz-mingw-w64-dev, ${png_off}")
endif()
if(NOT EXISTS "${MENDRITE_LIBPNG_SOURCE}/png.h")
  get_filename_component(png_parent "${MENDRITE_LIBPNG_SOURCE}" DIRECTORY)
  get_filename_component(png_leaf "${MENDRITE_LIBPNG_SOURCE}" NAME)
  set(png_said "")
  # The script writes DIR/libpng-src; a tree of another name is the user's own to give.
  if(png_leaf STREQUAL "libpng-src")
    message(STATUS "Getting libpng's source from Debian's source packages into ${MENDRITE_LIBPNG_SOURCE}")
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/.ci/libpng-source" "${png_parent}"
      OUTPUT_VARIABLE png_said ERROR_VARIABLE png_said)
  endif()
  if(NOT EXISTS "${MENDRITE_LIBPNG_SOURCE}/png.h")
    if(png_leaf STREQUAL "libpng-src")
      string(CONCAT png_why ".ci/libpng-source could not get Debian's libpng1.6 source package (it needs apt-get "
                  "with the machine's Debian archive, and dpkg-source from dpkg-dev):\n${png_said}\n")
    else()
      string(CONCAT png_why "and it is fetched only into a folder named libpng-src.\n")
    endif()
    message(FATAL_ERROR "The Windows build compiles libpng from its source, and there is none in "
      "${MENDRITE_LIBPNG_SOURCE}: ${png_why}"
      "Set MENDRITE_LIBPNG_SOURCE to an unpacked libpng 1.6 source tree, ${png_off}.")
  endif()
endif()

enable_language(C)
configure_file(${MENDRITE_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt ${PROJECT_BINARY_DIR}/libpng/pnglibconf.h
               COPYONLY)
set(png_sources png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c
    pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
list(TRANSFORM png_sources PREPEND ${MENDRITE_LIBPNG_SOURCE}/)
add_library(mendrite_libpng STATIC ${png_sources})
target_include_directories(mendrite_libpng SYSTEM PUBLIC ${MENDRITE_LIBPNG_SOURCE} ${PROJECT_BINARY_DIR}/libpng)
target_link_libraries(mendrite_libpng PUBLIC ZLIB::ZLIB)
add_library(PNG::PNG ALIAS mendrite_libpng)
