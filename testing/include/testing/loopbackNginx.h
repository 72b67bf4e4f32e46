#pragma once
// nginx on 127.0.0.1 for the downloader's web-seed tests: one server on a
// free port serving a folder of the test (`root`), with optional extra
// directives inside the server block (for example "limit_rate 20k;"). A
// child process in the foreground, without a master, its logs and
// temporary files in its own folder; ended and reaped with the object.
#include <testing/loopbackSwarm.h>
#include <testing/testDir.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class LoopbackNginx
{
public:
  // Serves `root`; true once it accepts connections.
  bool start(const std::string &root, const std::string &serverDirectives = "")
  {
    port = loopback_free_port();
    const std::string conf = dir.file("nginx.conf");
    write_file(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                     "error_log " + dir.file("error.log") + " info;\npid " + dir.file("nginx.pid") + ";\n"
                     "events { worker_connections 64; }\n"
                     "http {\n  access_log " + dir.file("access.log") + ";\n"
                     "  client_body_temp_path " + dir.path + "/body;\n  proxy_temp_path " + dir.path + "/proxy;\n"
                     "  fastcgi_temp_path " + dir.path + "/fastcgi;\n  uwsgi_temp_path " + dir.path + "/uwsgi;\n"
                     "  scgi_temp_path " + dir.path + "/scgi;\n"
                     "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root + ";\n    " +
                     serverDirectives + "\n  }\n}\n");
    if (!child.start({"nginx", "-p", dir.path, "-c", conf}, dir.file("out")))
      return false;
    for (int i = 0; i < 250; ++i)
    {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(port));
      const bool up = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
      close(s);
      if (up)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string url(const std::string &path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The requests served so far, one access-log line each.
  std::string accessLog() const { return read_file(dir.file("access.log")); }
  std::string errorLog() const { return read_file(dir.file("error.log")) + child.text(); }

  int port = 0;

private:
  TempDir dir;
  SwarmChild child;
};
