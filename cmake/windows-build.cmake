# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake), included
# by the top CMakeLists.txt when WIN32. The modules bring their own
# CMakeLists.txt and choose their Windows files there; a module whose
# libraries are not in the dependency cache yet is left out with the modules
# above it, until scripts/windows-deps.sh provides them.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)
find_package(Threads REQUIRED)
find_package(Freetype REQUIRED)
find_package(GTest REQUIRED)
find_package(ICU COMPONENTS uc i18n data)
find_package(CURL)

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
set(kelvo_windows_modules common fonts overlay performance http gateway_client)
set(kelvo_windows_tests support windows)
if(ICU_FOUND)
  list(APPEND kelvo_windows_modules media alignment lyrics library recognition app)
endif()
if(ICU_FOUND AND CURL_FOUND)
  list(APPEND kelvo_windows_modules network)
endif()
foreach(module IN LISTS kelvo_windows_modules)
  add_subdirectory(src/${module})
endforeach()
# kelvo.exe links once the network module builds here.
if(TARGET kelvo AND NOT TARGET kelvo_network)
  set_target_properties(kelvo PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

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
