# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake), included
# by the top CMakeLists.txt when WIN32: every module from its own
# CMakeLists.txt, which chooses its Windows files, and kelvo.exe with both
# modes, on the libraries of the dependency cache (scripts/windows-deps.sh).

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# GCC 12 at -O2 takes std::string concatenations for overlapping copies
# (GCC bug 105651): a false -Wrestrict in the library's own headers.
add_compile_options(-Wno-restrict)
find_package(Threads REQUIRED)
find_package(Freetype REQUIRED)
find_package(GTest REQUIRED)
# curl and ICU under the target names the Linux build uses.
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)

# Header-only libraries from the dependency cache, under the names the
# Linux build gets from their CMake packages.
find_path(KELVO_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${KELVO_NLOHMANN_INCLUDE})
find_path(KELVO_BOOST_INCLUDE boost/asio.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers INTERFACE ${KELVO_BOOST_INCLUDE})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# Modules in link order from the bottom; each needs only those before it.
set(kelvo_windows_modules
  common fonts overlay performance http gateway_client network
  media alignment lyrics library recognition app)
set(kelvo_windows_tests support windows)
foreach(module IN LISTS kelvo_windows_modules)
  add_subdirectory(src/${module})
endforeach()

# The helper mode alone, for the Wine tests of the overlay backend.
add_executable(kelvo-overlay-helper src/overlay/helper_main.cc)
target_link_libraries(kelvo-overlay-helper PRIVATE kelvo_overlay)

if(KELVO_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  foreach(folder IN LISTS kelvo_windows_tests)
    add_subdirectory(tests/${folder})
  endforeach()
endif()
