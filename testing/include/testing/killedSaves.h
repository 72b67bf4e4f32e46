#pragma once
// Saves killed at random points. A child process saves generation after
// generation of one target until it gets SIGKILL after a random delay; the
// parent looks at the folder after each kill. Each generation's content
// names its own length, so a torn target shows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

inline std::string killed_save_content(int generation)
{
  const size_t n = 100000 + size_t(generation % 7) * 30000;
  std::string head = "generation " + std::to_string(generation) + " bytes " + std::to_string(n) + "\n";
  return head + std::string(n, char('a' + generation % 26));
}

// A target written by killed_save_content, whole.
inline bool killed_save_whole(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  int generation = -1;
  size_t n = 0;
  if (sscanf(text.c_str(), "generation %d bytes %zu\n", &generation, &n) != 2 || generation < 0)
    return false;
  return text == killed_save_content(generation);
}

// Files in the target's folder other than the target.
inline int files_beside(const std::string &target)
{
  const std::filesystem::path p(target);
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(p.parent_path()))
    n += e.path().filename() != p.filename();
  return n;
}

struct KilledSaves
{
  int kills = 0;
  int killsThatLeftATemp = 0; // the kill fell between the write and the rename
  int tornTargets = 0;
};

// `save(target, content)` is the save under test; the target's folder holds
// nothing else. The target is saved once first.
template <typename Save>
KilledSaves kill_saves(const std::string &target, int kills, Save save)
{
  KilledSaves r;
  EXPECT_TRUE(save(target, killed_save_content(0)));
  std::mt19937 rng(12345);
  for (int k = 1; k <= kills; k++)
  {
    pid_t pid = fork();
    if (pid == 0)
    {
      for (int g = k * 1000;; g++)
        save(target, killed_save_content(g));
    }
    if (pid < 0)
    {
      ADD_FAILURE() << "fork";
      break;
    }
    usleep(useconds_t(std::uniform_int_distribution<int>(200, 6000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.kills++;
    r.killsThatLeftATemp += files_beside(target) > 0;
    r.tornTargets += !killed_save_whole(target);
  }
  return r;
}
