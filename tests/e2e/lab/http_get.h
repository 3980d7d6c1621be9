#pragma once
// One plain HTTP request, for reading what the guard serves (its metrics) in a namespace.
#include <string>

#include "flood.h"

namespace e2e {

// One HTTP/1.0 GET from the calling thread's namespace; the whole reply, or empty.
std::string HttpGet(const Endpoint& to, const std::string& target);
// The body of a reply, after its head; empty without one.
std::string Body(const std::string& reply);

}  // namespace e2e
