# The address book store's property lists: finding values by identifier and
# copying a section's values out, against std::unordered_map and GLib's
# GHashTable holding the same values.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_ABOOK_GLIB QUIET IMPORTED_TARGET glib-2.0)
endif()
if(BENCH_ABOOK_GLIB_FOUND AND TARGET abookstore_core)
  tl_bench(bench_abook_props SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_abook_props.cpp
           LIBS abookstore_core PkgConfig::BENCH_ABOOK_GLIB)
else()
  tl_bench_left_out(bench_abook_props "pkg-config and GLib (libglib2.0-dev)")
endif()
