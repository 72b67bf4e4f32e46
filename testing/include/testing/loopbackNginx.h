#pragma once
// nginx on 127.0.0.1 serving one folder (GET with ranges): the HTTP and web
// seeds of the downloader's network tests. A child process on a free port
// with its configuration, logs and temp files in a folder of its own; ended
// and reaped when the object goes.
#include <testing/loopbackSwarm.h>
#include <testing/testDir.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

class LoopbackNginx
{
public:
  // Serves `root` on a free port, each answer at most `bytesPerSecond`
  // (0: no limit); false when nginx did not come up.
  bool start(const std::string &root, int bytesPerSecond = 0)
  {
    port = loopback_free_port();
    const std::string tmp = files.path + "/tmp";
    std::filesystem::create_directories(tmp);
    const std::string conf = files.path + "/nginx.conf";
    std::ofstream out(conf);
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << files.path << "/nginx.pid;\nerror_log " << files.path << "/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << tmp << ";\n  proxy_temp_path " << tmp << ";\n"
        << "  fastcgi_temp_path " << tmp << ";\n  uwsgi_temp_path " << tmp << ";\n  scgi_temp_path " << tmp << ";\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << root << "; limit_rate " << bytesPerSecond
        << "; }\n}\n";
    out.close();
    if (!child.start({"nginx", "-p", files.path, "-e", files.path + "/error.log", "-c", conf}, files.path + "/out"))
      return false;
    for (int waited = 0; waited < 10000; waited += 20)
    {
      if (accepts())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  std::string log() const { return read_file(files.path + "/error.log") + child.text(); }

  int port = 0;

private:
  bool accepts() const
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
  }

  TempDir files;
  SwarmChild child;
};
