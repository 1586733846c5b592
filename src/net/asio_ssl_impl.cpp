// The single translation unit that compiles Asio's SSL layer for the program.
#include <boost/asio/ssl/impl/src.hpp>
