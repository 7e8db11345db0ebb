# Included by the top CMakeLists before any library is defined, so that every
# library a fuzz target links is instrumented for coverage and the sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TALENO_BUILD_FUZZ needs clang's libFuzzer: configure with clang++-16 (scripts/fuzz does)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  # clang 16 still announces concepts as 201907, which hides std::expected in
  # libstdc++ 12; it implements what that header needs.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
