# Fails when a library of the program uses one above it in the layer order, or
# the merge program's own code.
#
#   cmake -DSOURCE_DIR=<repo>/src -DLINKS_FILE=<build>/src/layer-links.txt -P check-layers.cmake
#
# Each folder of src/ gives vm_<folder> and vm_<folder>_ui (src/CMakeLists.txt).
# A library may use the libraries of lower layers and, the ui one, its own core
# library; libraries of one layer do not use each other. A core library uses
# no ui library at all (it is QtCore only). Checked are the #include lines of
# every file below src/<folder>/ and, from LINKS_FILE, the libraries each vm_
# target links ("target: lib;lib;..." a line); LINKS_FILE is optional.

# The layers, lowest first; folders in one entry are peers.
set(layers
  "rules"
  "common"
  "platform"
  "controls res"
  "settings update"
  "joblist"
  "merge"
  "app")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check-layers: SOURCE_DIR (the src folder) is not set")
endif()

set(level 0)
set(known_folders)
foreach(layer IN LISTS layers)
  string(REPLACE " " ";" peers "${layer}")
  foreach(folder IN LISTS peers)
    set(level_of_${folder} ${level})
    list(APPEND known_folders ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(problems)

# TRUE in `out` when code of the folder `user` (`user_ui` not empty for its
# ui part) may use the folder `used` (`used_ui` likewise); else why not.
function(layer_verdict user user_ui used used_ui out)
  if(used_ui AND NOT user_ui)
    set(${out} "a core library uses no ui library" PARENT_SCOPE)
  elseif(used STREQUAL user)
    set(${out} TRUE PARENT_SCOPE)
  elseif(NOT DEFINED level_of_${used})
    set(${out} "${used} has no place in the layer order" PARENT_SCOPE)
  elseif(level_of_${used} EQUAL level_of_${user})
    set(${out} "${used} is a peer of ${user}" PARENT_SCOPE)
  elseif(level_of_${used} GREATER level_of_${user})
    set(${out} "${used} is above ${user}" PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Every folder of src/ with sources must have a layer.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT DEFINED level_of_${folder})
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    if(sources)
      list(APPEND problems "src/${folder}: the folder has no place in the layer order (scripts/check-layers.cmake)")
    endif()
  endif()
endforeach()

# The #include lines. A quoted include names "<folder>/..." below src/, or a
# file beside the including one; anything else (a header of tools/tolvax, say)
# is refused. An include in angle brackets counts when it names a file below src/.
foreach(folder IN LISTS known_folders)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
    get_filename_component(source_dir ${source} DIRECTORY)
    string(REGEX MATCH "^[^/]+/ui/" source_ui "${relative}")
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*).*" "\\1;\\2" parsed "${line}")
      list(GET parsed 0 quote)
      list(GET parsed 1 header)
      string(REGEX MATCH "^[^/]+" used "${header}")
      string(REGEX MATCH "^[^/]+/ui/" used_ui "${header}")
      if(header MATCHES "/" AND EXISTS ${SOURCE_DIR}/${header})
        layer_verdict("${folder}" "${source_ui}" "${used}" "${used_ui}" verdict)
        if(NOT verdict STREQUAL "TRUE")
          list(APPEND problems "src/${relative}: includes ${header}: ${verdict}")
        endif()
      elseif(quote STREQUAL "<" OR (NOT header MATCHES "/" AND EXISTS ${source_dir}/${header}))
        # a system header, or one beside the including file: its own library
      else()
        list(APPEND problems "src/${relative}: includes ${header}, which is no header of a src/ library")
      endif()
    endforeach()
  endforeach()
endforeach()

# The links of the vm_ targets. vellumark_core gathers every core library and
# is for the top layer only; tolvax's own code is no library of the program.
if(LINKS_FILE)
  list(GET layers -1 top_layer)
  string(REGEX MATCH "^[^ ]+" top_folder "${top_layer}")
  file(STRINGS ${LINKS_FILE} link_lines)
  foreach(link_line IN LISTS link_lines)
    if(NOT link_line MATCHES "^(vm_([a-z]+)(_ui)?): (.*)$")
      continue()
    endif()
    set(user_name ${CMAKE_MATCH_1})
    set(user ${CMAKE_MATCH_2})
    set(user_ui "${CMAKE_MATCH_3}")
    set(links "${CMAKE_MATCH_4}")
    if(NOT DEFINED level_of_${user})
      continue() # reported above with its folder
    endif()
    foreach(lib IN LISTS links)
      if(lib MATCHES "^tolvax")
        list(APPEND problems "${user_name}: links ${lib}, the merge program's own code")
        continue()
      elseif(lib STREQUAL "vellumark_core")
        set(used ${top_folder})
      elseif(lib MATCHES "^vm_([a-z]+)(_ui)?$")
        set(used ${CMAKE_MATCH_1})
      else()
        continue() # Qt and the other outside libraries
      endif()
      string(REGEX MATCH "_ui$" used_ui "${lib}")
      layer_verdict("${user}" "${user_ui}" "${used}" "${used_ui}" verdict)
      if(NOT verdict STREQUAL "TRUE")
        list(APPEND problems "${user_name}: links ${lib}: ${verdict}")
      endif()
    endforeach()
  endforeach()
endif()

if(problems)
  list(JOIN layers " < " order)
  string(REPLACE " " ", " order "${order}")
  string(REPLACE ", <, " " < " order "${order}")
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "A library uses one it may not (layers, lowest first: ${order}):\n  ${text}\n")
endif()
