// The compiled parts of Boost.Asio and Boost.Beast, built once here instead of in
// every file that includes their headers (separate compilation mode).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
