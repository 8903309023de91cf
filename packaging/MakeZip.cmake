# cmake -DZIP=out.zip -DSTAGE=dir -DFILES=a;b -DREADMES=x.txt;y.txt -P MakeZip.cmake
# Packs the binaries and the read-me files flat into ZIP. The read-me files get
# Windows line ends and a UTF-8 signature, so Notepad shows the Japanese text
# right on every Windows version.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names "")
foreach(f IN LISTS FILES)
  file(COPY ${f} DESTINATION ${STAGE})
  get_filename_component(n ${f} NAME)
  list(APPEND names ${n})
endforeach()
string(ASCII 239 187 191 bom)
foreach(f IN LISTS READMES)
  file(READ ${f} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  get_filename_component(n ${f} NAME)
  file(WRITE ${STAGE}/${n} "${bom}${text}")
  list(APPEND names ${n})
endforeach()
get_filename_component(dir ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${names}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write ${ZIP}")
endif()
