# Loaded after CMake's own MinGW rules (CMAKE_USER_MAKE_RULES_OVERRIDE): find
# only static libraries (mingw's system import libraries end in .a too), so
# that a library with both forms, zlib, is linked in rather than as a DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
