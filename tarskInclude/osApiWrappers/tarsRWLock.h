#pragma once
// The platform's reader/writer lock, one to one; not recursive.
#include <pthread.h>

struct OsRWLock
{
  pthread_rwlock_t lock;
};

int os_rwlock_init(OsRWLock *l);
int os_rwlock_destroy(OsRWLock *l);
int os_rwlock_read_lock(OsRWLock *l);
int os_rwlock_read_unlock(OsRWLock *l);
int os_rwlock_write_lock(OsRWLock *l);
int os_rwlock_write_unlock(OsRWLock *l);
bool os_rwlock_try_read_lock(OsRWLock *l);
bool os_rwlock_try_write_lock(OsRWLock *l);
