// The single translation unit that compiles plain Asio (loop, timers, descriptors) for the program.
#include <boost/asio/impl/src.hpp>
