// Synthetic screenshots for the tests: PNG bytes of an image, a flat screen
// and a fixed-seed pattern rich in keypoints.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace devtest {

// PNG file bytes of an image.
std::string pngBytes(const cv::Mat& image);

// A flat screen of one colour (BGR).
cv::Mat flatScreen(int width, int height, cv::Scalar colour = cv::Scalar(255, 255, 255));

// A fixed-seed pattern of random grey blocks, rich in keypoints.
cv::Mat keypointPattern(int width, int height, unsigned seed);

}  // namespace devtest
