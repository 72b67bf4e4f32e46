#pragma once
// Test support shared by every module's tests: sets an environment variable
// (or unsets it for null) for one scope and puts the old state back.
#include <cstdlib>
#include <string>

class EnvScope
{
public:
  EnvScope(const char *name, const char *value) : key(name)
  {
    if (const char *old = getenv(name))
    {
      had = true;
      previous = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope()
  {
    if (had)
      setenv(key.c_str(), previous.c_str(), 1);
    else
      unsetenv(key.c_str());
  }
  EnvScope(const EnvScope &) = delete;
  EnvScope &operator=(const EnvScope &) = delete;

private:
  std::string key;
  std::string previous;
  bool had = false;
};
