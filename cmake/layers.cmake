# The layers, checked when the build is configured: each library links only
# the ruvo libraries of the layers below it (non-ruvo libraries such as
# Threads are not looked at). A link that breaks the order stops the
# configure with the path that breaks it.
function(ruvo_linked_libraries target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^ruvo_" AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(ruvo_check_layer target)
  ruvo_linked_libraries(${target} linked)
  foreach(library IN LISTS linked)
    if(NOT library IN_LIST ARGN)
      message(FATAL_ERROR "${target} links ${library}, which is not below it: it may link "
                          "only ${ARGN}")
    endif()
  endforeach()
endfunction()

# The operations know nothing of the screen, the picker, the shell or the
# terminal: they take the file side of the platform, text, and a reporter.
set(RUVO_OPERATION_BASE ruvo_platform ruvo_kernels ruvo_text ruvo_report)
ruvo_check_layer(ruvo_codec ${RUVO_OPERATION_BASE})
ruvo_check_layer(ruvo_recovery ${RUVO_OPERATION_BASE} ruvo_codec)
ruvo_check_layer(ruvo_partfile ${RUVO_OPERATION_BASE} ruvo_codec)
ruvo_check_layer(ruvo_recovery_text ${RUVO_OPERATION_BASE} ruvo_codec ruvo_recovery)
ruvo_check_layer(ruvo_recovery_parts ${RUVO_OPERATION_BASE} ruvo_codec ruvo_partfile
                 ruvo_recovery ruvo_recovery_text)
ruvo_check_layer(ruvo_parts ${RUVO_OPERATION_BASE} ruvo_codec ruvo_partfile
                 ruvo_recovery ruvo_recovery_text ruvo_recovery_parts)
# The reading of mail stands in front of the operations, below the
# interactive and command-line sides.
ruvo_check_layer(ruvo_mail ${RUVO_OPERATION_BASE} ruvo_codec ruvo_partfile
                 ruvo_recovery ruvo_recovery_text ruvo_recovery_parts ruvo_parts)
# The screen draws into the platform's text buffer; the terminal that shows
# it is the host's business.
ruvo_check_layer(ruvo_screen ruvo_platform ruvo_text)
# GMime is the MIME module's alone: the program loads the module when a
# mailbox needs it, and a run that reads no mail never maps the library.
ruvo_linked_libraries(ruvo program_libraries)
foreach(library IN LISTS program_libraries ITEMS ruvo)
  get_target_property(direct ${library} LINK_LIBRARIES)
  if(library STREQUAL "ruvo_mime_linked" OR (direct AND "PkgConfig::GMIME" IN_LIST direct))
    message(FATAL_ERROR "the program links GMime through ${library}: only the MIME module may")
  endif()
endforeach()
