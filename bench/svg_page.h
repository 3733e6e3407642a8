// What the bench's SVG charts share: text made safe for XML, a step for an
// axis's grid, and the page around the drawing.
#pragma once

#include <cmath>
#include <fstream>
#include <string>

namespace bench {

// Text from a file goes into XML: markup characters escaped, controls dropped.
inline std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
  }
  return out;
}

// About four grid lines over `range`, at 1, 2, 2.5 or 5 times a power of ten.
inline double NiceStep(double range) {
  const double raw = range / 4.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (raw <= m * p) return m * p;
  }
  return 10.0 * p;
}

// Writes the drawing `body` as a whole SVG page on white; false on failure.
inline bool WriteSvgPage(const std::string& path, double width, double height,
                         const std::string& body) {
  std::ofstream out(path);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << body << "</svg>\n";
  return out.good();
}

}  // namespace bench
