# The packages the libraries link. Shared with the fuzz build (tests/fuzz/clang), which compiles
# the same libraries again with clang++ and links them with the same packages.
find_package(Threads REQUIRED)
# Boost.JSON and Boost.URL are linked in: as shared libraries their symbol relocations, and two
# more objects for every symbol lookup to search, cost each process start a fifth of a millisecond.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# SQLite, libpng and libjpeg are linked in too, for the same reason (half a millisecond together).
# zlib stays shared, found first: libcurl and its tree load it as well, and one copy serves both.
find_package(ZLIB REQUIRED)
set(quorlen_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
set(CMAKE_FIND_LIBRARY_SUFFIXES ${quorlen_suffixes})
find_package(CLI11 CONFIG REQUIRED)
