#pragma once
// The per-thread last error shared by the socket layer's files.

// Stores `error` as the thread's last error ("try again" as EAGAIN) and
// returns -1, so a failing call can end with `return socket_fail(errno);`.
int socket_fail(int error);
