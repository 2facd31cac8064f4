/*
 * Loads a file whole into a string in blocks, turning the errno of a failed open or read into the
 * caller's message.
 */
#include "script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {

bool read_script(const std::string &path, std::string &text, std::string &error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  // Opening a folder read-only succeeds, so it is caught here; if fstat fails, the read decides.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    error = std::strerror(EISDIR);
    return false;
  }
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Taken before close, which may change errno; after EINTR the loop just reads again.
      error = std::strerror(errno);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace vorn
