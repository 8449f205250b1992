#include "support/pictures.h"

#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace devtest {

std::string pngBytes(const cv::Mat& image) {
  std::vector<unsigned char> buf;
  cv::imencode(".png", image, buf);
  return std::string(buf.begin(), buf.end());
}

cv::Mat flatScreen(int width, int height, cv::Scalar colour) {
  return cv::Mat(height, width, CV_8UC3, colour);
}

cv::Mat keypointPattern(int width, int height, unsigned seed) {
  cv::Mat small(height / 8 + 1, width / 8 + 1, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big, colour;
  cv::resize(small, big, cv::Size(), 8, 8, cv::INTER_NEAREST);
  cv::cvtColor(big(cv::Rect(0, 0, width, height)), colour, cv::COLOR_GRAY2BGR);
  return colour;
}

}  // namespace devtest
