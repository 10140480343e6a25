# Warnings are errors everywhere in our own code. GCC 12 counts members left out of a
# designated initializer as missing, though they take their defaults; that one is off.
add_compile_options(-Wall -Wextra -Werror -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                    -Wno-missing-field-initializers)
# GCC 12 at -O3 reports overlapping copies inside std::string's own concatenation that
# cannot happen (its -Wrestrict false positive, mended in GCC 13); the optimised build
# would otherwise fail on correct code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
