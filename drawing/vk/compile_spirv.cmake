# Compiles one shader source of shaders/ to SPIR-V: SPV (the module) and
# HEADER (the same words as the C array NAME). The sources carry no version
# line, so one is put in front; glslang defines VULKAN itself. Optional:
# PREFIX, a source whose text goes before SOURCE's (fragment_lists.glsl), and
# DEFINES, "NAME=VALUE" pairs separated by "|", put in front as #define lines.
file(READ ${SOURCE} text)
if(PREFIX)
  file(READ ${PREFIX} prefix_text)
  set(text "${prefix_text}${text}")
endif()
if(DEFINES)
  string(REPLACE "|" ";" define_list "${DEFINES}")
  foreach(define IN LISTS define_list)
    string(REPLACE "=" " " define_line "${define}")
    set(text "#define ${define_line}\n${text}")
  endforeach()
endif()
get_filename_component(file_name ${SPV} NAME_WE)
get_filename_component(extension ${SOURCE} LAST_EXT)
set(prefixed ${WORK_DIR}/${file_name}${extension})
file(WRITE ${prefixed} "#version 450\n${text}")
execute_process(COMMAND ${GLSLANG} -V --quiet -o ${SPV} ${prefixed} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "glslangValidator refused ${SOURCE}")
endif()
execute_process(COMMAND ${GLSLANG} -V --quiet --vn ${NAME} -o ${HEADER} ${prefixed} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "glslangValidator refused ${SOURCE}")
endif()
