#include "rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif

int open_input(const char *path) { return ::open(path, O_RDONLY | O_BINARY); }

void close_input(int fd) { ::close(fd); }
