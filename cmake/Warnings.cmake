# Warnings are errors everywhere in our own code. GCC 12 counts members left out of a
# designated initializer as missing, though they take their defaults; that one is off.
add_compile_options(-Wall -Wextra -Werror -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                    -Wno-missing-field-initializers)
