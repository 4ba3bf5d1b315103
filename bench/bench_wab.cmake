# The Windows Address Book stand-in: open a 100,000-contact file and find one
# contact by its exact display name, against a plain SQLite client doing the
# same on the same file and schema; and a folder's contents read through the
# store and the provider against SQLite's rows.
find_package(SQLite3 QUIET)
if(SQLite3_FOUND AND TARGET wab32)
  tl_bench(bench_wab SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_wab.cpp LIBS wab32 kernel32 SQLite::SQLite3)
  if(TARGET bench_wab)
    target_include_directories(bench_wab PRIVATE ${CMAKE_SOURCE_DIR}/platform/kernel32)
    # BM_AbookQueryRows loads the store and the provider in a laid-out root.
    target_compile_definitions(bench_wab PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(bench_wab mkroot abookstore abookwab)
  endif()
else()
  tl_bench_left_out(bench_wab "SQLite (libsqlite3-dev)")
endif()
