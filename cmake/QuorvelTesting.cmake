# GoogleTest from the Debian source tree, built by every preset (cross-built for Windows).
set(QUORVEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest source tree")

if(CMAKE_CROSSCOMPILING)
  # Windows test programs run in an isolated Wine prefix on their own X display.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh.in ${CMAKE_BINARY_DIR}/wine-emulator.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-emulator.sh)
endif()

# quorvel_add_test(NAME name SOURCES ... LIBS ... [LOCALES loc...] [ENV k=v...])
# One process per test program: starting Wine costs about a second.
function(quorvel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LOCALES;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_LOCALES)
    set(T_LOCALES ja_JP.UTF-8)
  endif()
  foreach(loc IN LISTS T_LOCALES)
    if(loc STREQUAL "ja_JP.UTF-8")
      set(test_name ${T_NAME})
    else()
      string(REGEX REPLACE "[^A-Za-z0-9]" "" tag ${loc})
      set(test_name ${T_NAME}.${tag})
    endif()
    add_test(NAME ${test_name} COMMAND ${T_NAME})
    set_tests_properties(${test_name} PROPERTIES
      ENVIRONMENT "QV_LOCALE=${loc};QV_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;LC_ALL=${loc};${T_ENV}")
  endforeach()
endfunction()
