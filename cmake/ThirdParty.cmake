# Third-party libraries, cross-built static at configure time from Debian's source
# packages by scripts/build-third-party.sh (cached under build/third_party, shared by
# both Windows presets). Linked statically: the DLL still imports system DLLs only.
set(QUORVEL_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/build/third_party CACHE PATH "cache of third-party builds")
set(_qv_third_party_script ${CMAKE_SOURCE_DIR}/scripts/build-third-party.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qv_third_party_script})

# quorvel_third_party(NAME recipe TARGET target LIBRARY file.a [file.a...] [DEFINITIONS def...] [LINK target...])
# Builds the recipe for this preset's triple and defines TARGET, an imported static
# library with the recipe's include folder and the definitions its users need. Further
# libraries of the recipe are linked after the first, in their order.
function(quorvel_third_party)
  cmake_parse_arguments(T "" "NAME;TARGET" "LIBRARY;DEFINITIONS;LINK" ${ARGN})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QV_THIRD_PARTY=${QUORVEL_THIRD_PARTY_DIR}
            bash ${_qv_third_party_script} ${T_NAME} ${CMAKE_TOOLCHAIN_FILE} ${QUORVEL_TRIPLE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${T_NAME} could not be built (scripts/build-third-party.sh)")
  endif()
  set(install ${QUORVEL_THIRD_PARTY_DIR}/${T_NAME}/${QUORVEL_TRIPLE}/install)
  list(POP_FRONT T_LIBRARY first)
  list(TRANSFORM T_LIBRARY PREPEND ${install}/lib/)
  add_library(${T_TARGET} STATIC IMPORTED GLOBAL)
  set_target_properties(${T_TARGET} PROPERTIES
    IMPORTED_LOCATION ${install}/lib/${first}
    INTERFACE_INCLUDE_DIRECTORIES ${install}/include
    INTERFACE_COMPILE_DEFINITIONS "${T_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${T_LIBRARY};${T_LINK}")
  set(QUORVEL_THIRD_PARTY_${T_TARGET}_DIR ${install} PARENT_SCOPE)
endfunction()

quorvel_third_party(NAME libjpeg-turbo TARGET jpeg_static LIBRARY libjpeg.a)
file(READ ${QUORVEL_THIRD_PARTY_jpeg_static_DIR}/simd.txt QUORVEL_JPEG_SIMD)
string(STRIP "${QUORVEL_JPEG_SIMD}" QUORVEL_JPEG_SIMD)
message(STATUS "libjpeg-turbo for ${QUORVEL_TRIPLE}: SIMD ${QUORVEL_JPEG_SIMD}")
quorvel_third_party(NAME zlib TARGET zlib_static LIBRARY libz.a)
# spng.h declares its functions for a DLL unless told the library is static.
quorvel_third_party(NAME libspng TARGET spng_static LIBRARY libspng.a DEFINITIONS SPNG_STATIC LINK zlib_static)
# The demuxer (first frames of animations) before the decoder it calls.
quorvel_third_party(NAME libwebp TARGET webp_static LIBRARY libwebpdemux.a libwebpdecoder.a)
file(READ ${QUORVEL_THIRD_PARTY_webp_static_DIR}/simd.txt QUORVEL_WEBP_SIMD)
string(STRIP "${QUORVEL_WEBP_SIMD}" QUORVEL_WEBP_SIMD)
message(STATUS "libwebp for ${QUORVEL_TRIPLE}: SIMD ${QUORVEL_WEBP_SIMD}")
quorvel_third_party(NAME giflib TARGET gif_static LIBRARY libgif.a)
