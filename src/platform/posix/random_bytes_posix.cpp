/*
 * Reads the requested count of bytes from /dev/urandom, retrying reads cut short by a signal; true
 * only when every byte arrived.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/random_bytes.h"

bool RandomBytes(uint8_t* out, size_t count) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == count;
}
