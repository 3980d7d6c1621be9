#pragma once
// The display's cookie file across the capability drop. Run as root under sudo, the file
// XAUTHORITY names is the desktop user's, mode 0600: root reads it only while it may
// override file permissions, which it gives up before Qt starts, and Qt, unable to connect
// to the display, would abort. So the cookie is read before the drop, into memory of the
// process's own that XAUTHORITY names while Qt connects.
#include <string>

namespace platform {

class DisplayCookie {
 public:
  DisplayCookie() = default;
  ~DisplayCookie();
  DisplayCookie(const DisplayCookie&) = delete;
  DisplayCookie& operator=(const DisplayCookie&) = delete;

  // Before the capabilities go: when XAUTHORITY names a file of another user than the
  // process's, copies it and points XAUTHORITY at the copy. Returns 0 (also when there is
  // nothing to copy), or the errno of reading the file, which Path() names.
  int Keep();
  // Once Qt has connected: XAUTHORITY names the file again, for the programs the window
  // starts, and the copy goes.
  void Restore();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int copy_ = -1;
};

}  // namespace platform
