// GlDrawing's pictures: list and kept pictures, layers, compose, present,
// saving and loading, the loading screen, textures, samplers and time stamps.

#include <cstring>
#include <optional>
#include <vector>

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/gl_helpers.h"
#include "filters/filter_preset.h"

namespace vesk {

// Turns off every test that could clip or mix a full-picture copy or quad, and sets the viewport
// to the whole picture of width() by height().
void GlDrawing::picture_state_off() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, width(), height());
}

// Ends a list by copying the scene framebuffer's colour into that list's picture; the depth is
// invalidated first because nothing reads it after the list.
void GlDrawing::end_list(unsigned list) {
  picture_state_off();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_framebuffer_);
  invalidate(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, list_pictures_[list]);
  // The texture binding on unit 0 was changed directly here, so forget_bound_texture is called.
  forget_bound_texture();
  // Copies the whole width() by height() area, from the read framebuffer's origin, into level 0 of
  // the list picture.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width(), height());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a list");
}

// Instead of a plain copy, draws the scene picture mixed with a kept picture at rate into the
// list's framebuffer. The old list colour is invalidated because the draw does not read it.
void GlDrawing::end_list_blended(unsigned list, unsigned kept, unsigned rate) {
  picture_state_off();
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  invalidate(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT);
  glBindFramebuffer(GL_FRAMEBUFFER, list_framebuffers_[list]);
  invalidate(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glUseProgram(blend_program_);
  glUniform1i(blend_rate_, GLint(rate));
  // Unit 1 is bound first and unit 0 last, so unit 0 is left active; sampler 0 on both units means
  // each texture's own nearest filters apply.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, kept_pictures_[kept]);
  glBindSampler(1, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, scene_picture_);
  glBindSampler(0, 0);
  forget_bound_texture();
  forget_bound_samplers();
  glBindVertexArray(quad_array_);
  // Three vertices from quad_array_, drawn as one triangle.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a list");
}

// Copies a list picture into a kept slot, texture to texture when copy_image is available, else by
// reading colour attachment 0 of the list's framebuffer.
void GlDrawing::keep_picture(unsigned list, unsigned kept) {
  if (features_.copy_image) {
    glCopyImageSubData(list_pictures_[list], GL_TEXTURE_2D, 0, 0, 0, 0, kept_pictures_[kept], GL_TEXTURE_2D,
                       0, 0, 0, 0, width(), height(), 1);
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, list_framebuffers_[list]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, kept_pictures_[kept]);
    forget_bound_texture();
    glDisable(GL_SCISSOR_TEST);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width(), height());
    // Binding GL_FRAMEBUFFER to 0 resets both the read and the draw binding.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  check_gl("keeping a picture");
}

// Layers are always 640 by 480. On the first call the texture is made with clamp wrapping, nearest
// filters and level 0 as the only level.
void GlDrawing::set_layer(unsigned layer, LayerTexels format, const void* texels) {
  Layer& l = layers_[layer];
  glActiveTexture(GL_TEXTURE0);
  forget_bound_texture();
  if (!l.texture) {
    glGenTextures(1, &l.texture);
    glBindTexture(GL_TEXTURE_2D, l.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  } else {
    glBindTexture(GL_TEXTURE_2D, l.texture);
  }
  // Rows are read tightly packed, 640 texels each: 1280 bytes for the 16-bit format, 2560 for the
  // 32-bit one.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const bool wide = format == LayerTexels::argb2101010;
  const GLenum type = wide ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_SHORT_1_5_5_5_REV;
  // The existing storage is only refilled when it already holds texels of the same format; a first
  // upload or a change between the 1-5-5-5 and 2-10-10-10 formats allocates again with the
  // matching internal format.
  if (l.holds_texels && l.format == format) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RGBA, type, texels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_RGB10_A2 : GL_RGB5_A1, 640, 480, 0, GL_RGBA, type, texels);
  }
  l.format = format;
  l.holds_texels = true;
  check_gl("a layer");
}

// Draws the final picture from up to four sources: front and back each pick the list picture (0),
// layer 1 (1) or layer 2 (any other value), and layer units 2 and 3 are filled only when
// requested. A layer that is not present binds texture 0.
void GlDrawing::compose(const Compose& values, unsigned list, const bool present[2]) {
  const GLuint layer1 = present[0] ? layers_[0].texture : 0;
  const GLuint layer2 = present[1] ? layers_[1].texture : 0;
  auto source = [&](uint8_t which) {
    return which == 0 ? list_pictures_[list] : which == 1 ? layer1 : layer2;
  };
  picture_state_off();
  glBindFramebuffer(GL_FRAMEBUFFER, final_framebuffer_);
  invalidate(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glUseProgram(compose_program_);
  const GLuint units[4] = {source(values.front), source(values.back), values.layer1 ? layer1 : 0u,
                           values.layer2 ? layer2 : 0u};
  // Counts down from 3 to 0, so unit 0 is left active.
  for (unsigned unit = 4; unit-- > 0;) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, units[unit]);
    glBindSampler(unit, 0);
  }
  forget_bound_texture();
  forget_bound_samplers();
  const auto& u = compose_uniforms_;
  glUniform1i(u.front, 0);
  glUniform1i(u.back, 1);
  glUniform1i(u.layer1, 2);
  glUniform1i(u.layer2, 3);
  glUniform1f(u.factor, values.factor);
  glUniform1f(u.mult_f, values.mult_f);
  glUniform1f(u.mult_b, values.mult_b);
  glUniform1f(u.mult_1, values.mult_1);
  glUniform1f(u.mult_2, values.mult_2);
  // The shader gets the flags as 1.0 or 0.0 floats, while the two invert flags go as integers.
  glUniform1f(u.keyed_1, values.keyed_1 ? 1.0f : 0.0f);
  glUniform1f(u.keyed_2, values.keyed_2 ? 1.0f : 0.0f);
  glUniform1f(u.keyed_3d, values.keyed_3d ? 1.0f : 0.0f);
  glUniform1f(u.above_1, values.above_1 ? 1.0f : 0.0f);
  glUniform1f(u.above_2, values.above_2 ? 1.0f : 0.0f);
  glUniform1i(u.invert_f, values.invert_f);
  glUniform1i(u.invert_b, values.invert_b);
  glUniform4fv(u.clear, 1, values.clear);
  glBindVertexArray(quad_array_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("composing");
}

// Shows the final picture in the window rectangle by one of three paths: the filter if one is set,
// a one-to-one blit when the rectangle matches the picture size, or a scaled draw. A rectangle
// that does not fit draws nothing, but errors are still checked.
void GlDrawing::present(const WindowRect& rect, unsigned window_width, unsigned window_height) {
  // A negative corner does not fit either: in 32-bit unsigned sums it would
  // wrap round and pass.
  const bool fits = rect.width && rect.height && rect.x >= 0 && rect.y >= 0 &&
                    uint64_t(window_width) >= uint64_t(rect.x) + rect.width &&
                    uint64_t(window_height) >= uint64_t(rect.y) + rect.height;
  if (fits) {
    // OpenGL counts y from the window's bottom: for a 1080-high window and a rectangle at y 60
    // that is 960 high, y is 1080 - 1020 = 60.
    const GLint y = GLint(window_height - (uint32_t(rect.y) + rect.height));
    const GLsizei w = width(), h = height();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // Black is cleared only when the rectangle leaves part of the window uncovered.
    if (rect.width != window_width || rect.height != window_height) {
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    if (filter_) {
      // Errors left by the frame's drawing are the drawing's, not the filter's.
      check_gl("a frame");
      GlFilterFrame frame;
      frame.picture = final_picture_;
      frame.scale = scale_;
      frame.present_program = present_program_;
      frame.present_rect = present_rect_;
      frame.present_array = quad_array_;
      frame.x = rect.x;
      frame.y = rect.y;
      frame.width = rect.width;
      frame.height = rect.height;
      frame.window_width = window_width;
      frame.window_height = window_height;
      frame.frame = filter_frames_++;
      // A filter that fails is dropped, and later frames take one of the other two paths.
      if (!filter_->present(frame)) filter_.reset();
      forget_bound_texture();
      forget_bound_samplers();
    } else if (uint32_t(w) == rect.width && uint32_t(h) == rect.height) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, final_framebuffer_);
      glBlitFramebuffer(0, 0, w, h, rect.x, y, rect.x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    } else {
      glViewport(rect.x, y, GLsizei(rect.width), GLsizei(rect.height));
      glUseProgram(present_program_);
      // Passes the rectangle's corner and the picture-to-rectangle size ratio: a 1280-wide picture
      // in a 1920-wide rectangle gives about 0.667.
      glUniform4f(present_rect_, float(rect.x), float(y), float(w) / float(rect.width),
                  float(h) / float(rect.height));
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, final_picture_);
      glBindSampler(0, 0);
      forget_bound_texture();
      forget_bound_samplers();
      glBindVertexArray(quad_array_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(0);
      glUseProgram(0);
    }
  }
  check_gl("a frame");
}

// The final framebuffer's name with the picture's size.
FinalPicture GlDrawing::final_picture() {
  return {final_framebuffer_, uint32_t(width()), uint32_t(height())};
}

// Saves five pictures at 640 by 480 RGBA, each at n * kPictureBytes in out. Too small a buffer is
// reported once and leaves out unchanged.
void GlDrawing::save_pictures(std::span<uint8_t> out) {
  if (out.size() < kSavedPicturesBytes) {
    print_error_once("the pictures need %zu bytes, the state has room for %zu", kSavedPicturesBytes,
                     out.size());
    return;
  }
  const size_t w = size_t(width()), h = size_t(height());
  std::vector<uint8_t> texels(w * h * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glActiveTexture(GL_TEXTURE0);
  forget_bound_texture();
  for (unsigned n = 0; n < 5; ++n) {
    glBindTexture(GL_TEXTURE_2D, *kept_and_list_pictures(n));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    uint8_t* picture = out.data() + n * kPictureBytes;
    for (size_t r = 0; r < 480; ++r) {
      for (size_t c = 0; c < 640; ++c) {
        // Takes the top-left texel of each scale_ by scale_ block: with scale_ 2, saved texel (r,
        // c) comes from (2r, 2c).
        std::memcpy(picture + (r * 640 + c) * 4, &texels[(r * scale_ * w + c * scale_) * 4], 4);
      }
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  check_gl("saving the pictures");
}

// Loads the five saved pictures back: each is uploaded to the 640 by 480 staging picture, then
// copy_picture carries it to the full-size picture. A short buffer is reported once and nothing is
// loaded.
void GlDrawing::load_pictures(std::span<const uint8_t> in) {
  if (in.size() < kSavedPicturesBytes) {
    print_error_once("the pictures need %zu bytes, the state holds %zu", kSavedPicturesBytes, in.size());
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glActiveTexture(GL_TEXTURE0);
  forget_bound_texture();
  for (unsigned n = 0; n < 5; ++n) {
    glBindTexture(GL_TEXTURE_2D, staging_picture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE,
                    in.data() + n * kPictureBytes);
    copy_picture(staging_picture_, 640, 480, *kept_and_list_pictures(n), width(), height());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  check_gl("loading the pictures");
}

// Clears the window black and draws each bar as a grey, scissored clear. Scissor enable, box and
// clear colour are read first and restored at the end, so the drawing's state comes through
// unchanged.
void GlDrawing::draw_loading_screen(std::span<const LoadingBar> bars, unsigned window_width,
                                    unsigned window_height) {
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint box[4];
  GLfloat clear[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  for (const LoadingBar& bar : bars) {
    // Cut to the window as on Vulkan; a negative size would be an OpenGL
    // error.
    const WindowRect area = loading_bar_area(bar, window_width, window_height);
    if (area.width == 0) continue;
    // The bar's y is counted from the top, so it is turned into a distance from the window's
    // bottom edge.
    glScissor(area.x, GLint(window_height - uint32_t(area.y) - area.height), GLsizei(area.width),
              GLsizei(area.height));
    glClearColor(bar.grey, bar.grey, bar.grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (!scissor) glDisable(GL_SCISSOR_TEST);
  glScissor(box[0], box[1], box[2], box[3]);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  check_gl("the loading screen");
}

// Repeating the current path does nothing. The path is stored even when the preset cannot be read
// or the filter cannot be made, so that path is not tried again until another path is set.
void GlDrawing::set_filter(const std::string& preset_path) {
  if (preset_path == filter_path_) return;
  filter_path_ = preset_path;
  // The error state is clear here unless the drawing left an error behind:
  // that one is fatal as anywhere else, and the filter answers only for its own.
  check_gl("the frame before a filter");
  std::unique_ptr<GlPictureFilter> made;
  if (!preset_path.empty()) {
    if (std::optional<FilterPreset> preset = read_filter_preset(preset_path)) {
      made = GlPictureFilter::make(*preset, preset_path);
    }
  }
  // An empty path, an unreadable preset or a failed make all leave filter_ empty; the frame count
  // restarts for the new filter.
  filter_ = std::move(made);
  filter_frames_ = 0;
}

void GlDrawing::flush() { glFlush(); }

// --- Textures and samplers ---

namespace {

// A texel format's upload: the internal format, plus the format and type of the texels passed in.
struct TexelTable {
  GLenum internal_format;
  GLenum format;
  GLenum type;
};

constexpr TexelTable kTexelTable[3] = {
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
    {GL_RGBA8, GL_RG, GL_UNSIGNED_BYTE},
};

}  // namespace

HostTexture GlDrawing::make_texture(TexelFormat format, std::span<const TextureLevel> levels) {
  // Values of TexelFormat beyond the table fall back to its first entry.
  const TexelTable& t = kTexelTable[unsigned(format) < 3 ? unsigned(format) : 0];
  const GLsizei n = GLsizei(levels.size());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  forget_bound_texture();
  // No levels: the texture is made but holds nothing (a maximum level of -1
  // would be an error).
  if (n > 0) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, n - 1);
    if (format == TexelFormat::lum_alpha) {
      // The two-channel texels show red in all three colours and green as alpha.
      const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    const GLsizei w0 = GLsizei(levels[0].width), h0 = GLsizei(levels[0].height);
    if (features_.texture_storage) {
      glTexStorage2D(GL_TEXTURE_2D, n, t.internal_format, w0, h0);
    } else {
      for (GLsizei i = 0; i < n; ++i) {
        // Without texture storage, each level is allocated at half the size of the one before,
        // never below 1: a 256 by 64 base gives 4 by 1 at level 6 and 1 by 1 at level 8.
        glTexImage2D(GL_TEXTURE_2D, i, GLint(t.internal_format), std::max(w0 >> i, 1), std::max(h0 >> i, 1),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLsizei i = 0; i < n; ++i) {
      const TextureLevel& level = levels[size_t(i)];
      // Row length and skips let each level be a window into a larger array of texels.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(level.row_length));
      glPixelStorei(GL_UNPACK_SKIP_ROWS, GLint(level.skip_rows));
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, GLint(level.skip_texels));
      glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, GLsizei(level.width), GLsizei(level.height), t.format, t.type,
                      level.texels);
    }
    // Puts the unpack state back to defaults so later uploads read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  check_gl("making a texture");
  return texture;
}

void GlDrawing::forget_textures(std::span<const HostTexture> textures) {
  // Copies the handles into GLuint names for glDeleteTextures; deleting a bound texture unbinds
  // it, hence forget_bound_texture.
  std::vector<GLuint> names(textures.begin(), textures.end());
  glDeleteTextures(GLsizei(names.size()), names.data());
  forget_bound_texture();
  check_gl("deleting textures");
}

HostSampler GlDrawing::make_sampler(const SamplerSetup& setup, unsigned anisotropy) {
  auto wrap = [](uint8_t mode) -> GLint {
    // Wrap mode 2 mirrors, 1 repeats, and any other value clamps to the edge.
    return mode == 2 ? GL_MIRRORED_REPEAT : mode == 1 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  };
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(setup.wrap_u));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(setup.wrap_v));
  // Filter 0 is nearest, 1 linear, 2 linear with linear mipmap blending; any other value keeps the
  // sampler's default filters.
  if (setup.filter == 0) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else if (setup.filter == 1) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  } else if (setup.filter == 2) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, setup.lod_bias);
  // Anisotropy is set only above 1 and only when the extension is present.
  if (anisotropy > 1 && features_.anisotropic) {
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(anisotropy));
  }
  check_gl("making a sampler");
  return sampler;
}

void GlDrawing::forget_sampler(HostSampler sampler) {
  glDeleteSamplers(1, &sampler);
  forget_bound_samplers();
  check_gl("deleting a sampler");
}

// --- Time stamps ---

uint32_t GlDrawing::make_stamp() {
  // Reuses a query name from free_stamps_ before generating a new one.
  GLuint query = 0;
  if (!free_stamps_.empty()) {
    query = free_stamps_.back();
    free_stamps_.pop_back();
  } else {
    glGenQueries(1, &query);
  }
  // Records the GPU time once all earlier commands have completed.
  glQueryCounter(query, GL_TIMESTAMP);
  check_gl("a time stamp");
  return query;
}

bool GlDrawing::stamp_ready(uint32_t id) {
  GLint available = 0;
  // Asks without waiting whether the result has arrived.
  glGetQueryObjectiv(id, GL_QUERY_RESULT_AVAILABLE, &available);
  return available != 0;
}

uint64_t GlDrawing::stamp_time(uint32_t id) {
  GLuint64 time = 0;
  // GL_QUERY_RESULT waits until the result is there, so calling this only after stamp_ready is
  // true avoids a stall.
  glGetQueryObjectui64v(id, GL_QUERY_RESULT, &time);
  return time;
}

void GlDrawing::forget_stamp(uint32_t id, bool reuse) {
  // With reuse, the name goes back to free_stamps_ for make_stamp; otherwise the query is deleted.
  if (reuse) {
    free_stamps_.push_back(id);
  } else {
    glDeleteQueries(1, &id);
  }
}

}  // namespace vesk
