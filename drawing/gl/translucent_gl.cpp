// GlDrawing's translucent polygons, blended back to front fragment by
// fragment whatever order the meshes come in: with OpenGL 4.3 every fragment
// goes to a per-pixel list that a whole-picture pass sorts and blends; with
// 4.1 the meshes are kept aside and drawn once a layer, each peel taking the
// next fragment of every pixel. Both blend in the same order with the same
// arithmetic.

#include <algorithm>

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_drawing.h"
#include "drawing/gl/gl_helpers.h"

namespace vesk {

void GlDrawing::make_translucency() {
  if (!peeling()) {
    // The sort pass reads the picture below from unit 5, where blend_listed copies it.
    sort_program_ =
        link_program(features_, builtin_shader("picture.vert"), builtin_shader("sort.frag"), {}, false);
    glUseProgram(sort_program_);
    glUniform1i(uniform_location(sort_program_, "u_below"), 5);
    glUseProgram(0);
    // Count buffers are indexed slot x 8 + viewport, three slots of eight viewports: slot 2,
    // viewport 5 is buffer 21.
    glGenBuffers(24, count_buffers_);
    for (GLuint buffer : count_buffers_) {
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
      // Each holds one 4-byte fragment counter.
      glBufferData(GL_SHADER_STORAGE_BUFFER, 4, nullptr, GL_DYNAMIC_COPY);
    }
    // A persistent, coherent read mapping lets wait_count read the 24 counts, 96 bytes, straight
    // from memory once the fence signals.
    if (features_.buffer_storage) {
      const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
      glGenBuffers(1, &readback_buffer_);
      glBindBuffer(GL_COPY_WRITE_BUFFER, readback_buffer_);
      glBufferStorage(GL_COPY_WRITE_BUFFER, 96, nullptr, flags);
      // The pointer stays valid until delete_translucency unmaps the buffer.
      readback_ = static_cast<const volatile uint32_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, 96, flags));
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    // The most fragments one shader storage block can reach.
    GLint64 block = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
    // 32 bytes per fragment: a block limit of 134,217,728 bytes gives 4,194,304 fragments.
    const uint64_t fragments = uint64_t(block) / 32;
    // The fragment count is held to what fits in a uint32_t.
    capacity_ = fragments <= 0xFFFFFFFFu ? uint32_t(fragments) : 0xFFFFFFFFu;
    glGenBuffers(1, &fragment_buffer_);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, fragment_buffer_);
    // The buffer gets no store here; size_fragments allocates it.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  } else {
    peel_blend_program_ =
        link_program(features_, builtin_shader("picture.vert"), builtin_shader("peel_blend.frag"), {}, false);
    glUseProgram(peel_blend_program_);
    // Units must match blend_peeled's bindings: below 5, colour 10, last 7, layer 11, info 12.
    glUniform1i(uniform_location(peel_blend_program_, "u_below"), 5);
    glUniform1i(uniform_location(peel_blend_program_, "u_color"), 10);
    glUniform1i(uniform_location(peel_blend_program_, "u_last"), 7);
    glUniform1i(uniform_location(peel_blend_program_, "u_layer"), 11);
    glUniform1i(uniform_location(peel_blend_program_, "u_info"), 12);
    peel_show_program_ =
        link_program(features_, builtin_shader("picture.vert"), builtin_shader("peel_show.frag"), {}, false);
    glUseProgram(peel_show_program_);
    glUniform1i(uniform_location(peel_show_program_, "u_color"), 10);
    glUniform1i(uniform_location(peel_show_program_, "u_last"), 7);
    glUseProgram(0);
    // One query per peel of an eight-peel batch.
    glGenQueries(8, queries_);
    // Peeling keeps no fragment store, so it sets no limit.
    capacity_ = 0xFFFFFFFF;
  }
}

void GlDrawing::delete_translucency() {
  if (!peeling()) {
    for (GLsync& fence : fences_) {
      if (fence) glDeleteSync(fence);
      fence = nullptr;
    }
    if (readback_buffer_) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, readback_buffer_);
      // The mapping is released before the buffer is deleted.
      glUnmapBuffer(GL_COPY_WRITE_BUFFER);
      glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      glDeleteBuffers(1, &readback_buffer_);
    }
    glDeleteBuffers(1, &fragment_buffer_);
    glDeleteBuffers(24, count_buffers_);
    glDeleteProgram(sort_program_);
  } else {
    glDeleteQueries(8, queries_);
    glDeleteProgram(peel_blend_program_);
    glDeleteProgram(peel_show_program_);
  }
}

void GlDrawing::make_list_images() {
  const GLsizei w = width(), h = height();
  // solid_depth_ takes a copy of the opaque depth and below_copy_ a copy of the picture, for both
  // paths.
  solid_depth_ = make_gl_texture(features_, GL_DEPTH_COMPONENT24, w, h);
  below_copy_ = make_gl_picture(features_, w, h);
  if (!peeling()) {
    // One unsigned head per pixel; begin_collecting clears all to 0 as the empty list.
    heads_ = make_gl_texture(features_, GL_R32UI, w, h);
    heads_framebuffer_ = make_gl_framebuffer(heads_);
  } else {
    peel_depth_ = make_gl_texture(features_, GL_DEPTH_COMPONENT32F, w, h);
    peel_colour_ = make_gl_texture(features_, GL_RGBA32F, w, h);
    peel_info_ = make_gl_texture(features_, GL_RGBA32F, w, h);
    peel_framebuffer_ = make_gl_framebuffer(peel_colour_, peel_info_);
    // The depth goes to the framebuffer currently bound, and completeness is checked with it in
    // place.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, peel_depth_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      renderer_fatal("a framebuffer is not complete");
    }
    // Two accumulation pairs, so each blend reads one and writes the other.
    for (unsigned k = 0; k < 2; ++k) {
      accumulated_[k] = make_gl_texture(features_, GL_RGBA32F, w, h);
      last_pictures_[k] = make_gl_texture(features_, GL_RGBA32F, w, h);
      accumulation_framebuffers_[k] = make_gl_framebuffer(accumulated_[k], last_pictures_[k]);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  check_gl("the pictures of the lists");
}

void GlDrawing::delete_list_images() {
  // Both paths' names are deleted; GL ignores zero names, and all are zeroed afterwards so a
  // second call is harmless.
  glDeleteTextures(1, &solid_depth_);
  glDeleteTextures(1, &below_copy_);
  glDeleteFramebuffers(1, &heads_framebuffer_);
  glDeleteTextures(1, &heads_);
  glDeleteFramebuffers(1, &peel_framebuffer_);
  glDeleteTextures(1, &peel_depth_);
  glDeleteTextures(1, &peel_colour_);
  glDeleteTextures(1, &peel_info_);
  glDeleteFramebuffers(2, accumulation_framebuffers_);
  glDeleteTextures(2, accumulated_);
  glDeleteTextures(2, last_pictures_);
  solid_depth_ = below_copy_ = heads_framebuffer_ = heads_ = peel_framebuffer_ = 0;
  peel_depth_ = peel_colour_ = peel_info_ = 0;
  for (unsigned k = 0; k < 2; ++k) accumulation_framebuffers_[k] = accumulated_[k] = last_pictures_[k] = 0;
}

void GlDrawing::begin_translucent() {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_framebuffer_);
  glActiveTexture(GL_TEXTURE6);
  glBindTexture(GL_TEXTURE_2D, solid_depth_);
  // The opaque scene's depth is copied to unit 6, where the collecting programs test it themselves
  // with the depth test off.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width(), height());
  target_ = 2;
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  glActiveTexture(GL_TEXTURE8);
  glBindTexture(GL_TEXTURE_2D, eye_pictures_[0]);
  glActiveTexture(GL_TEXTURE9);
  glBindTexture(GL_TEXTURE_2D, eye_pictures_[1]);
  glActiveTexture(GL_TEXTURE0);
  if (!peeling()) glBindImageTexture(0, heads_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  // The collecting programs test the depth themselves.
  glDisable(GL_DEPTH_TEST);
}

void GlDrawing::begin_collecting(unsigned viewport, unsigned slot) {
  if (!peeling()) {
    // The same slot x 8 + viewport index as request_count and wait_count.
    const GLuint count = count_buffers_[slot * 8 + viewport];
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, fragment_buffer_);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, count);
    // Every list empty; the heads are cleared whatever the scissor says.
    glBindFramebuffer(GL_FRAMEBUFFER, heads_framebuffer_);
    // The scissor is off so the heads clear covers the whole image.
    glDisable(GL_SCISSOR_TEST);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, count);
    // The counter restarts at 0, so list allocation begins at the buffer's start.
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, zero);
    glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
    glEnable(GL_SCISSOR_TEST);
    // Collecting fragments go to the lists, not the picture, so colour writes are off until
    // end_collecting.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  } else {
    deferred_.clear();
  }
  // order_ restarts for each collection so triangle orders begin at 0.
  order_ = 0;
  glBindVertexArray(scene_array_);
}

void GlDrawing::end_collecting() {
  if (peeling()) return;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Every barrier bit, so the list, counter and head writes are visible to the sort pass and count
  // reads.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void GlDrawing::request_count(unsigned viewport, unsigned slot) {
  if (peeling()) return;
  const unsigned c = slot * 8 + viewport;
  if (readback_) {
    glBindBuffer(GL_COPY_READ_BUFFER, count_buffers_[c]);
    glBindBuffer(GL_COPY_WRITE_BUFFER, readback_buffer_);
    // Count c lands at byte 4c of the read-back buffer: slot 1, viewport 3 goes to byte 44.
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, GLintptr(4 * c), 4);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  }
  // An older fence in the slot is deleted before the new one is made.
  forget_count(slot);
  fences_[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

uint32_t GlDrawing::wait_count(unsigned slot, uint32_t viewport_mask) {
  if (peeling()) return 0;
  if (fences_[slot]) {
    GLenum result;
    do {
      // Waits in one-second steps until signalled; the flush bit makes the commands reach the
      // card.
      result = glClientWaitSync(fences_[slot], GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
    } while (result == GL_TIMEOUT_EXPIRED);
    if (result == GL_WAIT_FAILED) renderer_fatal("waiting for the count of the translucent fragments");
    // The fence is deleted once passed, so a second wait on the slot reads at once.
    forget_count(slot);
  }
  uint32_t most = 0;
  for (unsigned v = 0; v < 8; ++v) {
    // The mask picks viewports and the result is their largest count: counts 100 and 250 give 250;
    // an empty mask gives 0.
    if (!(viewport_mask >> v & 1)) continue;
    const unsigned c = slot * 8 + v;
    uint32_t count = 0;
    if (readback_) {
      count = readback_[c];
    } else {
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, count_buffers_[c]);
      glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &count);
    }
    most = std::max(most, count);
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  return most;
}

void GlDrawing::forget_count(unsigned slot) {
  if (fences_[slot]) glDeleteSync(fences_[slot]);
  fences_[slot] = nullptr;
}

uint32_t GlDrawing::read_count(unsigned viewport, unsigned slot) {
  // Peeling counts nothing: 1 when any mesh was kept aside, else 0.
  if (peeling()) return deferred_.empty() ? 0 : 1;
  uint32_t count = 0;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, count_buffers_[slot * 8 + viewport]);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &count);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  return count;
}

void GlDrawing::size_fragments(uint32_t fragments) {
  if (peeling()) return;
  // Held to what one storage block can reach: at scale 4 and above the
  // renderer's s² x 307,200 fragments are more than the card takes.
  fragments = std::min(fragments, capacity_);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, fragment_buffer_);
  // glBufferData reallocates, dropping the old lists; 32 bytes per fragment.
  glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(fragments) * 32, nullptr, GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  fragment_buffer_size_ = fragments;
  check_gl("sizing the fragment lists");
}

uint32_t GlDrawing::fragment_capacity() { return capacity_; }

void GlDrawing::blend_translucent(bool any) {
  if (peeling()) {
    blend_peeled(any);
  } else {
    blend_listed(any);
  }
  // Either path leaves unit 6 unbound and turns the depth test back on, which begin_translucent
  // had turned off.
  glActiveTexture(GL_TEXTURE6);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_DEPTH_TEST);
  check_gl("the translucent polygons");
}

void GlDrawing::blend_listed(bool any) {
  // With no translucent fragments the picture is left as it is.
  if (!any) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_framebuffer_);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, below_copy_);
  // The sort pass writes the same picture it blends over, so it reads a copy at unit 5.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width(), height());
  glUseProgram(sort_program_);
  // The next draw_mesh must rebind its mesh program.
  program_ = nullptr;
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glBindVertexArray(quad_array_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glEnable(GL_CULL_FACE);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

void GlDrawing::blend_peeled(bool any) {
  if (!any || deferred_.empty()) {
    deferred_.clear();
    return;
  }
  GLboolean depth_writes = GL_TRUE;
  // The depth write mask is saved here and put back at the end.
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_framebuffer_);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, below_copy_);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width(), height());
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);

  // A last depth of 2.0: nothing blended yet.
  const GLfloat none[4] = {2, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
  const GLfloat nearest = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, accumulation_framebuffers_[0]);
  // Buffer 1 of pair 0 is cleared to 2.0; only pair 0 is cleared, and each batch begins at pair 0.
  glClearBufferfv(GL_COLOR, 1, none);
  glActiveTexture(GL_TEXTURE11);
  glBindTexture(GL_TEXTURE_2D, peel_colour_);
  glActiveTexture(GL_TEXTURE12);
  glBindTexture(GL_TEXTURE_2D, peel_info_);

  unsigned layers = 0;
  // Peels run in batches of eight; the queries are read after each batch.
  for (unsigned base = 0;; base += 8) {
    unsigned pair = 0;
    for (unsigned i = 0; i < 8; ++i) {
      // Peel i runs only when peel i - 1 found something; conditional
      // rendering is begun and ended one after another, never nested.
      if (i > 0) glBeginConditionalRender(queries_[i - 1], GL_QUERY_WAIT);
      glActiveTexture(GL_TEXTURE7);
      glBindTexture(GL_TEXTURE_2D, last_pictures_[pair]);
      glActiveTexture(GL_TEXTURE0);
      glBindFramebuffer(GL_FRAMEBUFFER, peel_framebuffer_);
      glDisable(GL_SCISSOR_TEST);
      // Cleared to 0, the nearest depth, so GL_GREATER keeps each pixel's farthest fragment not
      // yet peeled.
      glClearBufferfv(GL_DEPTH, 0, &nearest);
      glClearBufferfv(GL_COLOR, 1, zero);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_GREATER);  // the farthest remaining fragment; at one depth the first drawn
      // Whether any fragment passed decides whether this peel's blend and the next peel run.
      glBeginQuery(GL_ANY_SAMPLES_PASSED, queries_[i]);
      replaying_ = true;
      order_ = 0;
      program_ = nullptr;
      glBindVertexArray(scene_array_);
      glEnable(GL_SCISSOR_TEST);
      // The scissor was turned off, so the viewport is forced to reload.
      last_viewport_ = ~0u;
      for (const DeferredMesh& d : deferred_) draw_mesh(*d.mesh, d.setup);
      replaying_ = false;
      glEndQuery(GL_ANY_SAMPLES_PASSED);
      if (i > 0) glEndConditionalRender();

      glBeginConditionalRender(queries_[i], GL_QUERY_WAIT);
      glActiveTexture(GL_TEXTURE10);
      glBindTexture(GL_TEXTURE_2D, accumulated_[pair]);
      // Ping-pong: the first peel reads pair 0 and writes pair 1, the second reads 1 and writes 0.
      pair = 1 - pair;
      glBindFramebuffer(GL_FRAMEBUFFER, accumulation_framebuffers_[pair]);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_CULL_FACE);
      glUseProgram(peel_blend_program_);
      glBindVertexArray(quad_array_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glEnable(GL_CULL_FACE);
      glBindTexture(GL_TEXTURE_2D, 0);
      glActiveTexture(GL_TEXTURE0);
      glEndConditionalRender();
    }
    bool found_all = true;
    for (unsigned j = 0; j < 8; ++j) {
      GLuint any_samples = 0;
      // The first query with no samples sets layers: peels 0-2 found and 3 empty give 3; all eight
      // found and the next batch's first empty give 8.
      glGetQueryObjectuiv(queries_[j], GL_QUERY_RESULT, &any_samples);
      if (!any_samples) {
        layers = base + j;
        found_all = false;
        break;
      }
    }
    if (!found_all) break;
    // Eight toggles left the pair at 0, where the next batch starts.
  }

  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(depth_writes);
  glActiveTexture(GL_TEXTURE11);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE12);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  glDisable(GL_SCISSOR_TEST);
  // With no layer found the picture is left unchanged.
  if (layers > 0) {
    // The pair toggles once a peel from 0, so the last result is in pair layers % 2: 3 layers give
    // pair 1, 8 give pair 0.
    const unsigned pair = layers % 2;
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, last_pictures_[pair]);
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(GL_TEXTURE_2D, accumulated_[pair]);
    glDisable(GL_CULL_FACE);
    glUseProgram(peel_show_program_);
    glBindVertexArray(quad_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glEnable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE7);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  program_ = nullptr;
  // Leaves the scene vertex array bound and the scissor and blending on, as mesh drawing expects.
  glBindVertexArray(scene_array_);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  deferred_.clear();
}

}  // namespace vesk
