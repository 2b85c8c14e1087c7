#include <gtest/gtest.h>

#include "platform/color_transform.h"

TEST(ColorTransform, ProfilesAndRowTransforms) {
  const std::vector<uint8_t> srgbBytes = KQCmsSRGBProfileBytes();
  const std::vector<uint8_t> adobeBytes = KQCmsAdobeRGB1998ProfileBytes();
  auto srgb = TKQCmsProfile::FromMemory(srgbBytes.data(), srgbBytes.size());
  auto adobe = TKQCmsProfile::FromMemory(adobeBytes.data(), adobeBytes.size());
  ASSERT_TRUE(srgb && adobe);
  EXPECT_EQ(srgb->ColorSpace(), "RGB ");
  EXPECT_EQ(TKQCmsProfile::FromMemory("not a profile", 13), nullptr);
  std::vector<uint8_t> junk(500, 0x41);
  EXPECT_EQ(TKQCmsProfile::FromMemory(junk.data(), junk.size()), nullptr);

  // sRGB to itself keeps the bytes; BGR and RGB layouts swap the ends.
  auto same = TKQCmsTransform::Create(*srgb, kqplRGB8, *srgb, kqplBGR8);
  ASSERT_TRUE(same);
  const uint8_t in[6] = {10, 128, 250, 0, 255, 77};
  uint8_t out[6];
  same->Apply(in, out, 2);
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[p * 3 + c], in[p * 3 + 2 - c], 1);

  // Adobe RGB's pure green lies outside sRGB: it comes back clipped, its
  // red channel 0 and green saturated.
  auto wide = TKQCmsTransform::Create(*adobe, kqplRGB8, *srgb, kqplRGB8);
  ASSERT_TRUE(wide);
  const uint8_t green[3] = {0, 255, 0};
  wide->Apply(green, out, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);

  // A layout of another colour space is refused, not asserted.
  EXPECT_EQ(TKQCmsTransform::Create(*srgb, kqplCMYK8Inverted, *srgb, kqplBGR8), nullptr);
}
