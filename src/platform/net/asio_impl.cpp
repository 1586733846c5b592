// The single translation unit that compiles Asio (and its SSL layer) for the whole program.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
