/*
 * Decides whether a drawing uploads a scene's image: a key the same scene drops is skipped
 * silently, and an image whose levels do not fit its size is refused with an error told once.
 */
#include "drawing/pmx_codes.h"

#include <algorithm>

#include "drawing/drawing_errors.h"

namespace vesk {

bool pmx_image_to_send(const PmxScene& scene, const PmxImage& image) {
  if (std::find(scene.dropped_images.begin(), scene.dropped_images.end(), image.key) != scene.dropped_images.end())
    return false;
  if (!pmx_image_is_whole(image)) {
    print_error_once("a Neon 250 image of %u x %u with %zu levels does not fit its size", image.width, image.height,
                     image.levels.size());
    return false;
  }
  return true;
}

}  // namespace vesk
