# curl and ICU as cross-built by scripts/windows-deps.sh, under the imported
# target names the Linux build gets from CMake's modules, so module folders
# link them the same way on both systems. Both are static: curl on Schannel
# (its own package file brings CURL_STATICLIB and the Windows libraries it
# needs), ICU with its whole data archive in ICU::data.

find_package(CURL CONFIG REQUIRED)

# The ICU parts the project uses, each linking the one below it so that
# static link order holds: uc -> data. Not through FindICU, which knows
# neither the static names nor the data archive.
find_path(KELVO_ICU_INCLUDE unicode/uchar.h REQUIRED)
function(kelvo_icu_part target library)
  find_library(KELVO_ICU_${library} NAMES ${library} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${KELVO_ICU_${library}}
    INTERFACE_INCLUDE_DIRECTORIES ${KELVO_ICU_INCLUDE}
    INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
kelvo_icu_part(ICU::data sicudt)
kelvo_icu_part(ICU::uc sicuuc ICU::data)
