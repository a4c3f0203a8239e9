/* The files the programs read, and rewriting one in place: its new content
 * goes to a temporary file beside it, which takes its mode (and owner, where
 * the process may), is synced, and is renamed over it only once whole, so
 * that a failure or a signal at any moment leaves the original as it was.
 * Nothing here knows what the content is. */
#ifndef VARNEK_REWRITE_H
#define VARNEK_REWRITE_H

// A descriptor open for reading `path`, in binary mode where a system has
// another; -1 with errno set when it cannot be opened.
int open_input(const char *path);
void close_input(int fd);

#endif
