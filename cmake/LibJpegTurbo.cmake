# libjpeg-turbo, cross-built static at configure time from Debian's source package by
# scripts/build-libjpeg.sh (cached under build/third_party, shared by both Windows presets).
# Linked statically: the DLL still imports system DLLs only.
set(QUORVEL_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/build/third_party CACHE PATH "cache of third-party builds")
set(_ljt_script ${CMAKE_SOURCE_DIR}/scripts/build-libjpeg.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ljt_script})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QV_THIRD_PARTY=${QUORVEL_THIRD_PARTY_DIR}
          bash ${_ljt_script} ${CMAKE_TOOLCHAIN_FILE} ${QUORVEL_TRIPLE}
  RESULT_VARIABLE _ljt_rc)
if(NOT _ljt_rc EQUAL 0)
  message(FATAL_ERROR "libjpeg-turbo could not be built (scripts/build-libjpeg.sh)")
endif()
set(_ljt_install ${QUORVEL_THIRD_PARTY_DIR}/libjpeg-turbo/${QUORVEL_TRIPLE}/install)
file(READ ${_ljt_install}/simd.txt QUORVEL_JPEG_SIMD)
string(STRIP "${QUORVEL_JPEG_SIMD}" QUORVEL_JPEG_SIMD)
message(STATUS "libjpeg-turbo for ${QUORVEL_TRIPLE}: SIMD ${QUORVEL_JPEG_SIMD}")

add_library(jpeg_static STATIC IMPORTED GLOBAL)
set_target_properties(jpeg_static PROPERTIES
  IMPORTED_LOCATION ${_ljt_install}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${_ljt_install}/include)
