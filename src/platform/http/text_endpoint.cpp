#include "platform/http/text_endpoint.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

struct TextEndpoint::Served {
  std::string path;
  std::string contentType;
  Render render;
};

namespace {

// A scraper asks with one connection at a time; a few more leave room for a person's curl.
constexpr unsigned kMostConnections = 16;
constexpr unsigned kMostPerClient = 4;
// Seconds a connection may stand idle, or be slow to send its request.
constexpr unsigned kIdleSeconds = 5;
// Per connection, for the request's head: a scrape's is a few hundred bytes.
constexpr std::size_t kConnectionMemory = 16 * 1024;

MHD_Result Reply(MHD_Connection* connection, unsigned status, std::string body, const char* contentType) {
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/, std::size_t* /*uploadSize*/,
                  void** /*state*/) {
  // The first call of a request comes with its head alone, and is answered at once: a
  // body a client sends is never read into memory.
  const auto& served = *static_cast<const TextEndpoint::Served*>(cls);
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!get && !head) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    MHD_destroy_response(response);
    return queued;
  }
  if (served.path != url)
    return Reply(connection, MHD_HTTP_NOT_FOUND, "Not found\n", "text/plain; charset=utf-8");
  return Reply(connection, MHD_HTTP_OK, served.render(), served.contentType.c_str());
}

}  // namespace

TextEndpoint::TextEndpoint() = default;
TextEndpoint::~TextEndpoint() { Stop(); }

int TextEndpoint::Start(const ListenAddress& address, std::string path, std::string contentType,
                        Render render) {
  Stop();
  // Our own socket, so that a start that fails says why (the library only says it failed).
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.socket), address.length) != 0 ||
      ::listen(fd, static_cast<int>(kMostConnections)) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

  served_ = std::make_unique<Served>(Served{std::move(path), std::move(contentType), std::move(render)});
  // ITC, so that Stop can take the socket back (MHD_quiesce_daemon) and close it itself.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC;
  if (address.family() == AF_INET6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, served_.get(),  //
                             MHD_OPTION_LISTEN_SOCKET, fd,                        //
                             MHD_OPTION_CONNECTION_LIMIT, kMostConnections,       //
                             MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMostPerClient,  //
                             MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,         //
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
  // From the call on the socket is the library's: it closes it when it fails.
  if (daemon_ == nullptr) {
    served_.reset();
    port_ = 0;
    return EIO;
  }
  return 0;
}

void TextEndpoint::Stop() {
  if (daemon_ == nullptr) return;
  // Taken back from the library first, so that it is closed once, here.
  const MHD_socket listener = MHD_quiesce_daemon(daemon_);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  served_.reset();
  port_ = 0;
}

}  // namespace platform
