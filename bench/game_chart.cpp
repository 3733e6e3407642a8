// Draws a game's load (bench/game-load.sh's TSV) as one SVG: cost against
// BGM streams and SE voices for each library, one panel per output; the
// line joins the medians of the rounds, the whisker reaches the worst.
//
//   bench_game_chart FIGURES.tsv OUT.svg [NOTE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "svg_page.h"

namespace {

using bench::NiceStep;
using bench::Xml;

// One measured load: x is the number of streams or voices, the other two are the figure's values
// over the rounds.
struct Point {
  double x = 0, median = 0, worst = 0;
};

// tag -> figure -> library -> points by x.
using Data = std::map<std::string, std::map<std::string, std::map<std::string, std::vector<Point>>>>;

// Keeps the rows that form a series and silently skips the rest, such as a heading whose fourth
// column is not a number. True means only that the file opened; the caller checks for an empty
// result.
bool Read(const std::string& path, Data* data) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, figure, subject;
    double median = 0, worst = 0;
    if (!std::getline(f, tag, '\t') || !std::getline(f, figure, '\t') ||
        !std::getline(f, subject, '\t') || !(f >> median)) {
      continue;
    }
    // Without a fifth column the worst equals the median, and the whisker shrinks to nothing.
    if (!(f >> worst)) worst = median;
    // Subjects of the series are "LIBRARY N".
    const size_t space = subject.rfind(' ');
    // Splitting at the last space keeps names that hold spaces whole: "OpenAL Soft 8" gives
    // "OpenAL Soft" and 8.
    if (space == std::string::npos) continue;
    char* end = nullptr;
    const double x = std::strtod(subject.c_str() + space + 1, &end);
    // The number must reach the end of the subject. A subject ending in a space parses as 0 and is
    // dropped by the x <= 0 test.
    if (*end != '\0' || x <= 0) continue;
    (*data)[tag][figure][subject.substr(0, space)].push_back({x, median, worst});
  }
  return true;
}

// Names must match the TSV's library names exactly, since Panel looks its series up by them. The
// order here sets both the legend's order and which library is drawn on top, the last one.
const std::vector<std::pair<std::string, std::string>>& Libraries() {
  static const std::vector<std::pair<std::string, std::string>> libraries = {
      {"ours", "#2f6db5"}, {"SDL2_mixer", "#e08a2c"}, {"OpenAL Soft", "#4c9a48"}};
  return libraries;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, std::fabs(v) >= 10 || v == 0 ? "%.0f" : "%.1f", v);
  return buf;
}

// Collects SVG elements in drawing order, so later ones cover earlier ones. Text passes its string
// through Xml, but the extra attributes go in as they are and must already be well formed.
class Svg {
 public:
  std::ostringstream out;
  void Text(double x, double y, const std::string& text, int size, const char* anchor = "start",
            const char* extra = "") {
    out << "<text x=\"" << x << "\" y=\"" << y << "\" font-size=\"" << size << "\" text-anchor=\""
        << anchor << "\" " << extra << ">" << Xml(text) << "</text>\n";
  }
  void Line(double x1, double y1, double x2, double y2, const std::string& stroke, double w = 1) {
    out << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
        << "\" stroke=\"" << stroke << "\" stroke-width=\"" << w << "\"/>\n";
  }
  void Dot(double x, double y, const std::string& fill) {
    out << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"3\" fill=\"" << fill << "\"/>\n";
  }
};

// Draws one chart inside the box at (x, y), keeping margins for the title above, the value labels
// on the left and the two lines of text below. Both axes start at 0, and the scale is worked out
// from every point before anything is plotted.
void Panel(Svg& svg, double x, double y, double w, double h, const std::string& title,
           const std::string& xLabel, const std::map<std::string, std::vector<Point>>& series) {
  svg.Text(x, y + 14, title, 13, "start", "font-weight=\"bold\"");
  const double left = x + 46, right = x + w - 10, top = y + 30, bottom = y + h - 34;
  double xMax = 1, yMax = 0, medianMax = 0;
  for (const auto& [library, points] : series) {
    for (const Point& p : points) {
      xMax = std::max(xMax, p.x);
      yMax = std::max({yMax, p.median, p.worst});
      medianMax = std::max(medianMax, p.median);
    }
  }
  // A wild worst round must not flatten the medians.
  yMax = std::min(yMax, 1.6 * medianMax);
  // Caps the scale by the medians: with a largest median of 20 and a worst of 100, the axis ends
  // at 32, then 33.6 with the headroom. A panel of zeros gets 1, which keeps the divisions below
  // valid.
  if (yMax <= 0) yMax = 1;
  yMax *= 1.05;
  const auto X = [&](double v) { return left + (right - left) * v / xMax; };
  // SVG's y grows downwards, hence the subtraction from bottom. The clamp stops a whisker beyond
  // the cap at the panel's top edge.
  const auto Y = [&](double v) { return bottom - (bottom - top) * std::clamp(v, 0.0, yMax) / yMax; };
  const double step = NiceStep(yMax);
  for (double t = 0; t <= yMax; t += step) {
    svg.Line(left, Y(t), right, Y(t), "#e3e3e3");
    svg.Text(left - 5, Y(t) + 4, Num(t), 11, "end");
  }
  svg.Line(left, bottom, right, bottom, "#555");
  std::vector<double> ticks;
  for (const auto& [library, points] : series) {
    for (const Point& p : points) ticks.push_back(p.x);
  }
  // Libraries usually share loads, so each x is labelled once; unique only removes neighbours, so
  // the sort must come first.
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  for (const double t : ticks) {
    char label[16];
    std::snprintf(label, sizeof label, "%g", t);
    svg.Text(X(t), bottom + 14, label, 11, "middle");
  }
  svg.Text((left + right) / 2, bottom + 28, xLabel, 11, "middle", "fill=\"#444\"");
  for (const auto& [library, color] : Libraries()) {
    const auto it = series.find(library);
    if (it == series.end()) continue;
    // A sorted copy, because the rows may come in any order and the line must run from left to
    // right.
    std::vector<Point> points = it->second;
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    for (size_t i = 0; i < points.size(); ++i) {
      const Point& p = points[i];
      if (i > 0) svg.Line(X(points[i - 1].x), Y(points[i - 1].median), X(p.x), Y(p.median), color, 2);
      svg.Line(X(p.x), Y(p.median), X(p.x), Y(p.worst), color);
      // Drawn after its line and whisker so that the dot stays on top of them.
      svg.Dot(X(p.x), Y(p.median), color);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_game_chart FIGURES.tsv OUT.svg [NOTE]\n");
    return 2;
  }
  Data d;
  if (!Read(argv[1], &d) || d.empty()) {
    std::fprintf(stderr, "bench_game_chart: no series in the TSV given\n");
    return 1;
  }
  struct Row {
    const char* figure;
    const char* title;
    const char* xLabel;
  };
  const Row rows[] = {
      {"bgm_cpu_ms_per_s", "CPU (ms/s) against BGM streams", "BGM streams"},
      {"se_cpu_ms_per_s", "CPU (ms/s) against SE voices", "SE voices sounding"},
      {"bgm_rss_mib", "Peak RSS (MiB) against BGM streams", "BGM streams"},
  };
  const char* const tags[] = {"null", "pulse-44k", "pulse-48k"};
  const char* const names[] = {"null output (48 kHz)", "PulseAudio, 44.1 kHz sink",
                               "PulseAudio, 48 kHz sink"};
  constexpr double kPanelW = 400, kPanelH = 250, kWidth = 3 * kPanelW + 20;
  Svg svg;
  svg.Text(20, 30, "A game's load: the library beside SDL2_mixer and OpenAL Soft", 20, "start",
           "font-weight=\"bold\"");
  if (argc == 4) svg.Text(20, 50, argv[3], 12, "start", "fill=\"#444\"");
  double lx = 20;
  for (const auto& [library, color] : Libraries()) {
    svg.Line(lx, 68, lx + 18, 68, color, 3);
    svg.Text(lx + 24, 72, library, 12);
    // Advances by an estimated 8 units a letter plus 40 for the swatch and gaps: "ours" takes 72,
    // so the next entry starts at 92.
    lx += 40 + 8.0 * static_cast<double>(library.size());
  }
  svg.Text(lx + 10, 72, "line: medians of the rounds; whisker: the worst round; lower is better", 12,
           "start", "fill=\"#444\"");
  double y = 84;
  // A row is titled and given height only once one of its panels has data, so a figure absent from
  // the TSV leaves no gap.
  for (const Row& row : rows) {
    bool any = false;
    for (size_t i = 0; i < 3; ++i) {
      const auto tag = d.find(tags[i]);
      if (tag == d.end()) continue;
      const auto figure = tag->second.find(row.figure);
      if (figure == tag->second.end()) continue;
      if (!any) svg.Text(20, y + 16, row.title, 15, "start", "font-weight=\"bold\"");
      // The column comes from the tag's index, so an output without data leaves its place empty
      // and the others stay aligned between rows.
      Panel(svg, 10 + kPanelW * static_cast<double>(i), y + 24, kPanelW - 10, kPanelH, names[i],
            row.xLabel, figure->second);
      any = true;
    }
    // Panels start 24 below the row's top, so a step of 284 leaves 10 units between rows.
    if (any) y += kPanelH + 34;
  }
  // The body is written last because y is known only after the rows are laid out: 936 when all
  // three are present.
  return bench::WriteSvgPage(argv[2], kWidth, y, svg.out.str()) ? 0 : 1;
}
