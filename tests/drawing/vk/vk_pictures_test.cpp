// What the Vulkan drawing's pictures do beyond the picture suite both
// drawings run: the final picture as the context's picture 1, the images of a
// scale made again and the old ones freed a frame later, layer images kept or
// made again, and loading-screen bars at and past the window's edges.

#include <cstring>

#include "drawing/vk/drawing_fixture.h"
#include "support/temp_dir.h"

namespace vesk::vk {
namespace {

using test::first_difference;
using VkPicturesTest = DrawingFixture;

TEST_F(VkPicturesTest, TheFinalPictureIsTheContextsPictureOne) {
  EXPECT_EQ(context->pictures.at(1), &drawing->final_image());
  FinalPicture f = drawing->final_picture();
  EXPECT_EQ(f.id, 1u);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 480u);
  drawing->set_scale(2);
  EXPECT_EQ(context->pictures.at(1)->width, 1280u) << "the entry follows the scale";
  drawing.reset();
  EXPECT_EQ(context->pictures.count(1), 0u) << "the drawing takes its entry away";
}

TEST_F(VkPicturesTest, AChangeOfScaleMakesTheImagesAgainAndFreesTheOldOnesAFrameLater) {
  drawing->set_scale(1);
  EXPECT_TRUE(context->frame().deferred.empty()) << "the same scale changes nothing";
  const VkImage old_scene = drawing->scene_picture().image;
  drawing->set_scale(2);
  EXPECT_NE(drawing->scene_picture().image, old_scene);
  // One function for the images of the scale, one for the five old pictures.
  EXPECT_EQ(context->frame().deferred.size(), 2u);
  for (const Image* image : {&drawing->scene_picture(), &drawing->final_image(), &drawing->list_picture(2),
                             &drawing->kept_picture(0)}) {
    EXPECT_EQ(image->width, 1280u);
    EXPECT_EQ(image->height, 960u);
  }
  EXPECT_EQ(drawing->depth_image().height, 960u);
  EXPECT_EQ(drawing->depth_image().image != VK_NULL_HANDLE, true);
  context->wait_idle();
  EXPECT_TRUE(context->frame().deferred.empty());
}

TEST_F(VkPicturesTest, LayersAreReusedForTheSameFormatAndMadeAgainForAnother) {
  std::vector<uint16_t> first(640 * 480, 0x1234), second(640 * 480, 0x8421);
  std::vector<uint32_t> wide(640 * 480, 0xC0300C03);
  EXPECT_EQ(drawing->layer_image(1).image, VK_NULL_HANDLE) << "no image before the first set_layer";
  drawing->set_layer(1, LayerTexels::argb1555, first.data());
  const VkImage image = drawing->layer_image(1).image;
  ASSERT_NE(image, VK_NULL_HANDLE);
  size_t deferred = context->frame().deferred.size();
  drawing->set_layer(1, LayerTexels::argb1555, second.data());
  EXPECT_EQ(drawing->layer_image(1).image, image);
  EXPECT_EQ(context->frame().deferred.size(), deferred);
  drawing->set_layer(1, LayerTexels::argb2101010, wide.data());
  EXPECT_NE(drawing->layer_image(1).image, VK_NULL_HANDLE);
  EXPECT_EQ(context->frame().deferred.size(), deferred + 1) << "the old image goes a frame later";
  // An unknown format is taken as 1-5-5-5: the image is made again.
  drawing->set_layer(1, static_cast<LayerTexels>(7), first.data());
  EXPECT_EQ(context->frame().deferred.size(), deferred + 2);
  EXPECT_EQ(drawing->layer_image(0).image, VK_NULL_HANDLE) << "layer 1 was never set";

  // What the layer holds shows through compose: layer 2 alone, unkeyed, above.
  Compose c = test::plain_list();
  c.layer2 = 1;
  c.mult_2 = 1;
  c.above_2 = 1;
  const bool present[2] = {false, true};
  drawing->compose(c, 0, present);
  Texels got = read(drawing->final_image());
  // 0x1234: red 0x14, green 0x11, blue 0x04 of 31.
  const uint8_t want[4] = {test::to_unorm8(0x14 / 31.0f), test::to_unorm8(0x11 / 31.0f),
                           test::to_unorm8(0x04 / 31.0f), 255};
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 1) << ch;
}

class VkLoadingScreenTest : public DrawingFixture {
 protected:
  static constexpr unsigned kWindowW = 800, kWindowH = 600;
  void clear_window(float r, float g, float b) {
    Image& window = context->window_image(kWindowW, kWindowH);
    context->clear_image(context->command_buffer(), window, VkClearColorValue{{r, g, b, 1}});
  }
};

TEST_F(VkLoadingScreenTest, LoadingScreenClearsTheWindowAndDrawsTheBars) {
  const LoadingBar bars[] = {
      {10, 20, 100, 30, 1.0f}, {10, 60, 50, 10, 0.4f}, {-5, 0, 20, 20, 1.0f}, {790, 590, 50, 50, 1.0f}};
  clear_window(0, 0, 1);
  drawing->draw_loading_screen(bars, kWindowW, kWindowH);
  Texels window = read_window();
  auto at = [&](unsigned x, unsigned y_from_top) {
    return &window[(size_t(kWindowH - 1 - y_from_top) * kWindowW + x) * 4];
  };
  EXPECT_EQ(at(10, 20)[0], 255);
  EXPECT_EQ(at(109, 49)[1], 255);
  EXPECT_EQ(at(110, 49)[0], 0) << "right of the first bar";
  EXPECT_EQ(at(10, 50)[0], 0) << "below the first bar";
  EXPECT_EQ(at(30, 65)[2], 102) << "the second bar's grey 0.4";
  EXPECT_EQ(at(0, 5)[0], 0) << "a bar with a negative corner is skipped";
  EXPECT_EQ(at(799, 599)[0], 255) << "a bar cut at the window's edge";
  EXPECT_EQ(at(500, 500)[3], 255);
  EXPECT_EQ(at(500, 500)[2], 0) << "the window is cleared to opaque black";
  // Without bars the window is only cleared.
  clear_window(0, 0, 1);
  drawing->draw_loading_screen({}, kWindowW, kWindowH);
  Texels black(size_t(kWindowW) * kWindowH * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  EXPECT_EQ(first_difference(read_window(), black, kWindowW), "");
}

}  // namespace
}  // namespace vesk::vk
