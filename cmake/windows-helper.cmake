# The Windows build, until the whole service builds there: the overlay
# helper with the real Windows backend and font inventory, the alignment
# and HTTPS transport modules on the cross-built ICU and curl, and the
# tests that run under Wine. Included by the top CMakeLists.txt when WIN32.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# GCC 12 at -O2 takes std::string concatenations for overlapping copies
# (GCC bug 105651): a false -Wrestrict in the library's own headers.
add_compile_options(-Wno-restrict)
find_package(Threads REQUIRED)
find_package(Freetype REQUIRED)
find_package(GTest REQUIRED)
# Boost and nlohmann come as headers only, from the dependency cache.
find_path(KELVO_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)

# The text, JSON and hashing parts of common/ that these modules need.
add_library(kelvo_common STATIC
  src/common/ascii_text.cc
  src/common/json_reader.cc
  src/common/json_members.cc
  src/common/json_text.cc
  src/common/number_text.cc
  src/common/hashing.cc
  src/common/hashing_bcrypt.cc
  src/common/utf.cc
)
target_include_directories(kelvo_common PUBLIC ${PROJECT_SOURCE_DIR}/src ${KELVO_NLOHMANN_INCLUDE})
target_link_libraries(kelvo_common PUBLIC bcrypt PRIVATE ICU::uc)

add_subdirectory(src/fonts)
add_subdirectory(src/overlay)
add_subdirectory(src/alignment)
add_subdirectory(src/network)

# The helper alone; kelvo.exe takes its place beside it once the service
# links for Windows.
add_executable(kelvo-overlay-helper src/overlay/helper_main.cc)
target_link_libraries(kelvo-overlay-helper PRIVATE kelvo_overlay)

if(KELVO_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  add_subdirectory(tests/windows)
endif()
