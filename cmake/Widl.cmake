# quorvel_widl(IDL OUT_DIR): header, GUID definitions and type library of IDL,
# compiled by widl from a code-page-932 copy of the UTF-8 source.
set(QUORVEL_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's IDL files")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORVEL_WIDL_TARGET --win64)
  set(QUORVEL_STDOLE_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(QUORVEL_WIDL_TARGET --win32)
  set(QUORVEL_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()
find_program(QUORVEL_WIDL NAMES ${QUORVEL_TRIPLE}-widl widl REQUIRED)

function(quorvel_widl idl out_dir)
  get_filename_component(name ${idl} NAME_WE)
  set(cp932 ${out_dir}/${name}.cp932.idl)
  add_custom_command(
    OUTPUT ${out_dir}/${name}_h.h ${out_dir}/${name}_i.c ${out_dir}/${name}.tlb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND iconv -f UTF-8 -t CP932 ${idl} -o ${cp932}
    COMMAND ${QUORVEL_WIDL} ${QUORVEL_WIDL_TARGET} -I ${QUORVEL_WINE_IDL_DIR} -L ${QUORVEL_STDOLE_DIR}
            -h -H ${out_dir}/${name}_h.h -u -U ${out_dir}/${name}_i.c -t -T ${out_dir}/${name}.tlb ${cp932}
    DEPENDS ${idl}
    VERBATIM)
endfunction()
