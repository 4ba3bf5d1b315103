# The window layer: SendMessage round trips and posted streams between two
# threads against std::condition_variable and GLib's GAsyncQueue, and
# ExtTextOutA of a code page 936 line against FreeType (direct and cached)
# and cairo with the same face.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_UI_PEERS QUIET IMPORTED_TARGET glib-2.0 cairo)
endif()
find_package(Freetype QUIET)
if(BENCH_UI_PEERS_FOUND AND Freetype_FOUND AND TARGET user32)
  tl_bench(bench_ui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui.cpp
           LIBS user32 gdi32 kernel32 PkgConfig::BENCH_UI_PEERS Freetype::Freetype)
  if(TARGET bench_ui)
    target_compile_definitions(bench_ui PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(bench_ui mkroot)
  endif()
else()
  tl_bench_left_out(bench_ui "pkg-config, GLib and cairo (libglib2.0-dev, libcairo2-dev)")
endif()
