# Message catalogues: every <source>/<domain>/<language>.po becomes
# <output>/<language>/LC_MESSAGES/<domain>.mo, built with msgfmt as part of ALL.
find_program(MSGFMT msgfmt REQUIRED)

function(stowline_catalogues target source output)
  file(GLOB_RECURSE _pos CONFIGURE_DEPENDS ${source}/*/*.po)
  set(_mos)
  foreach(_po IN LISTS _pos)
    get_filename_component(_lang ${_po} NAME_WE)
    get_filename_component(_dir ${_po} DIRECTORY)
    get_filename_component(_domain ${_dir} NAME)
    set(_mo ${output}/${_lang}/LC_MESSAGES/${_domain}.mo)
    add_custom_command(OUTPUT ${_mo}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output}/${_lang}/LC_MESSAGES
      COMMAND ${MSGFMT} --check -o ${_mo} ${_po}
      DEPENDS ${_po} VERBATIM)
    list(APPEND _mos ${_mo})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_mos})
endfunction()
