// Synthetic screenshots for the tests: PNG bytes of an image, a flat screen
// and a fixed-seed pattern rich in keypoints.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace devtest {

// PNG file bytes of an image.
std::string pngBytes(const cv::Mat& image);

// A flat screen of one colour (BGR).
cv::Mat flatScreen(int width, int height, cv::Scalar colour = cv::Scalar(255, 255, 255));

// A fixed-seed pattern of random grey blocks, rich in keypoints.
cv::Mat keypointPattern(int width, int height, unsigned seed);

// A well-formed PNG of a blank image of `width` x `height` pixels (1-bit
// grey): a few kilobytes whatever the size it declares, which a decoder
// would turn into width x height x 3 bytes. Made once per size.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height);

}  // namespace devtest
