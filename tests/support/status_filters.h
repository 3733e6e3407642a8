// The status line in a run's output and its queries in the test library's
// call log. They come at a pace no test controls, so suites compare both
// without them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace fixture {

// The output with every status line taken out: one starts with CR and two
// spaces and a bracket (a newline has no such spaces) and runs up to the
// next CR.
inline std::string WithoutStatusLines(const std::string& output) {
  std::string text;
  size_t at = 0;
  while (true) {
    const size_t status = output.find("\r  [", at);
    text.append(output, at, status == std::string::npos ? std::string::npos : status - at);
    if (status == std::string::npos) break;
    const size_t end = output.find('\r', status + 1);
    if (end == std::string::npos) break;
    at = end;
  }
  return text;
}

// The queries of one status drawing, in order (GetPan is asked for by
// nothing else).
inline std::vector<std::string> StatusDrawingCalls(const std::string& player = "p1") {
  std::vector<std::string> calls;
  for (const char* query : {"GetPositionMs", "GetTotalMs", "GetVolume", "GetPan", "IsMuted",
                            "IsPaused"}) {
    calls.push_back(std::string("VorbisPlayer_") + query + "(" + player + ")");
  }
  return calls;
}

// The log with every whole status drawing taken out.
inline std::vector<std::string> WithoutStatusDrawings(const std::vector<std::string>& log,
                                                      const std::string& player = "p1") {
  const std::vector<std::string> drawing = StatusDrawingCalls(player);
  std::vector<std::string> calls;
  for (size_t i = 0; i < log.size();) {
    if (i + drawing.size() <= log.size() &&
        std::equal(drawing.begin(), drawing.end(), log.begin() + static_cast<long>(i))) {
      i += drawing.size();
    } else {
      calls.push_back(log[i++]);
    }
  }
  return calls;
}

}  // namespace fixture
