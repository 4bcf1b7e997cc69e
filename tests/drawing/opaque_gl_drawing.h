#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "drawing/gl/gl_drawing.h"
#include "support/forwarding_drawing.h"

namespace vesk::test {

// The OpenGL drawing for scenes without translucent polygons: the fragment
// storage and its counts, which such a scene never fills, are answered here
// and left to the drawing's own tests, so that the picture comes from the
// opaque path alone.
class OpaqueGlDrawing : public ForwardingDrawing {
 public:
  OpaqueGlDrawing() : ForwardingDrawing(std::make_unique<GlDrawing>()) {}
  void size_fragments(uint32_t) override {}
  uint32_t fragment_capacity() override { return 1u << 24; }
  uint32_t wait_count(unsigned, uint32_t mask) override {
    EXPECT_EQ(mask, 0u) << "a translucent viewport in an opaque scene";
    return 0;
  }
  void forget_count(unsigned) override {}
  void begin_translucent() override { ADD_FAILURE() << "a translucent polygon in an opaque scene"; }
};

}  // namespace vesk::test
