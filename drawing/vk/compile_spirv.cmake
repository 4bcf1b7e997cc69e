# Compiles one shader source of shaders/ to SPIR-V: SPV (the module) and
# HEADER (the same words as the C array NAME). The sources carry no version
# line, so one is put in front; glslang defines VULKAN itself.
file(READ ${SOURCE} text)
get_filename_component(file_name ${SOURCE} NAME)
set(prefixed ${WORK_DIR}/${file_name})
file(WRITE ${prefixed} "#version 450\n${text}")
execute_process(COMMAND ${GLSLANG} -V --quiet -o ${SPV} ${prefixed} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "glslangValidator refused ${SOURCE}")
endif()
execute_process(COMMAND ${GLSLANG} -V --quiet --vn ${NAME} -o ${HEADER} ${prefixed} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "glslangValidator refused ${SOURCE}")
endif()
