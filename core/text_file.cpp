#include "core/text_file.hpp"

#include "core/error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace {

[[noreturn]] void throw_cannot_open(const std::string& path) {
  throw_error(VELMOR_E_INVALID_INPUT, "Cannot open file '" + path + "'.", "无法打开文件 '" + path + "'。");
}

// Closes the descriptor on every path out of read_file.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_file(const std::string& path) {
  // The system would stop the path at a NUL byte and open another file than
  // the one named.
  if (path.find('\0') != std::string::npos) throw_cannot_open(path);
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is
  // refused below, and has no effect on a regular file.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) throw_cannot_open(path);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw_cannot_open(path);

  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_cannot_open(path);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace velmor
