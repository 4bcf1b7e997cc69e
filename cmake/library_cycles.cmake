# The folder libraries must form no cycle: a static library that reaches back
# to one that links it builds only by the accident of link order, and a second
# board family could no longer take a device folder without the board that
# uses it. Checked when the project is configured, so CI fails on the first
# such link.
#
# vesk_check_library_cycles(): strips, one round after another, every library
# whose project links are all stripped already; what is left lies on a cycle
# and stops the configuration with the links among what is left. Then checks
# that each library links only libraries of folders before its own in
# VESK_SOURCE_FOLDERS, the order the folders are built in.
function(vesk_project_links library out)
  get_target_property(links ${library} LINK_LIBRARIES)
  set(found "")
  if(links)
    foreach(link IN LISTS links)
      if(link IN_LIST VESK_LIBRARIES)
        list(APPEND found ${link})
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vesk_check_library_cycles)
  set(left ${VESK_LIBRARIES})
  set(progress TRUE)
  while(progress AND left)
    set(progress FALSE)
    set(still "")
    foreach(library IN LISTS left)
      vesk_project_links(${library} links)
      set(waits FALSE)
      foreach(link IN LISTS links)
        if(link IN_LIST left)
          set(waits TRUE)
        endif()
      endforeach()
      if(waits)
        list(APPEND still ${library})
      else()
        set(progress TRUE)
      endif()
    endforeach()
    set(left ${still})
  endwhile()
  if(left)
    set(edges "")
    foreach(library IN LISTS left)
      vesk_project_links(${library} links)
      foreach(link IN LISTS links)
        if(link IN_LIST left)
          string(APPEND edges "\n  ${library} -> ${link}")
        endif()
      endforeach()
    endforeach()
    message(FATAL_ERROR "The folder libraries form a cycle; the links among them:${edges}")
  endif()

  set(earlier "")
  foreach(library IN LISTS VESK_LIBRARIES)
    vesk_project_links(${library} links)
    foreach(link IN LISTS links)
      if(NOT link IN_LIST earlier)
        message(FATAL_ERROR "${library} links ${link}, whose folder does not come before its own in "
                            "VESK_SOURCE_FOLDERS: libraries depend on earlier folders only")
      endif()
    endforeach()
    list(APPEND earlier ${library})
  endforeach()
endfunction()
