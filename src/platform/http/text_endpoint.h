#pragma once
// One text served over HTTP at one path (GET and HEAD), by libmicrohttpd on a thread of its
// own. Bounded: a few connections at a time, a few per client, a timeout, small buffers;
// request bodies are never read.
#include <functional>
#include <memory>
#include <string>

#include "platform/http/listen_address.h"

struct MHD_Daemon;

namespace platform {

class TextEndpoint {
 public:
  // Called on the endpoint's thread for each request of the path: the body, and its type.
  using Render = std::function<std::string()>;

  TextEndpoint();
  ~TextEndpoint();
  TextEndpoint(const TextEndpoint&) = delete;
  TextEndpoint& operator=(const TextEndpoint&) = delete;

  // Listens on `address` and serves `render`'s text at `path` with `contentType`; any
  // other path is 404, any other method 405. Returns 0, or the errno of the socket, the
  // bind or the listen (EADDRINUSE, EADDRNOTAVAIL, EACCES for a port below 1024), or EIO
  // when the server would not start.
  int Start(const ListenAddress& address, std::string path, std::string contentType, Render render);

  // Stops serving and joins the thread; a request being answered is finished first.
  void Stop();

  // The port listened on (the one asked for, or the kernel's pick for port 0): for tests.
  int Port() const { return port_; }

  struct Served;  // what a request is answered with; the library's callback reads it

 private:
  MHD_Daemon* daemon_ = nullptr;
  std::unique_ptr<Served> served_;
  int port_ = 0;
};

}  // namespace platform
