// Runs a Python script with /usr/bin/python3 and returns its output lines:
// the oracle for dates, float text and code pages.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtl_test {

inline std::vector<std::string> RunPython(const std::string& script) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start python3");
  std::vector<std::string> lines;
  std::string line;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (pclose(pipe) != 0) throw std::runtime_error("python3 failed");
  return lines;
}

// A Python list literal of doubles, exact to the last bit.
inline std::string PythonList(const std::vector<double>& values) {
  std::string out = "[";
  for (double v : values) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g,", v);
    out += buf;
  }
  return out + "]";
}

}  // namespace rtl_test
