# The whole setup road per iteration (pre-install from the medium, Plug and
# Play, the stack's discovery, the uninstaller, the clean-up) on XP and on
# 98, against its floor: the same number of process starts of a program that
# ends at once, and the same files copied and deleted with host calls.
if(TARGET presetup AND TARGET unsetup)
  tl_bench(bench_setup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_setup.cpp LIBS devsimlib user32 kernel32)
  if(TARGET bench_setup)
    target_compile_definitions(bench_setup PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_include_directories(bench_setup PRIVATE ${CMAKE_SOURCE_DIR}/platform/kernel32)
    add_dependencies(bench_setup medium mkroot stackclient tlsetup_recorder tlmon winprint spoolsv setupapi devremove32
                     svrapi shlwapi)
  endif()
endif()
