# Benchmarks are programs run by hand, named *bench (hikaru_gpu_bench,
# sh4bench, ...). A build made only to run the tests (the sanitizer builds of
# scripts/test) leaves them out of its default target with
# -DVESK_BUILD_BENCHMARKS=OFF; the plain build keeps building them, so they
# still compile in CI. "cmake --build <dir> --target <name>" builds one anyway.
#
# vesk_leave_out_benchmarks(folder...): marks every such program defined in
# those folders or below them EXCLUDE_FROM_ALL.
function(vesk_leave_out_benchmarks)
  foreach(folder IN LISTS ARGN)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND target MATCHES "bench$")
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    if(subfolders)
      vesk_leave_out_benchmarks(${subfolders})
    endif()
  endforeach()
endfunction()
