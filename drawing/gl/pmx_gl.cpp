// The Neon 250's scenes on OpenGL. The chip compares depth on 1/W (larger
// nearer, cleared to 0), blends with eight source and eight destination
// codes into a colour buffer whose alpha stays one, fogs by a 128-step table
// of 1/W, and can keep translucent fragments in per-pixel lists that a sort
// pass blends farthest first.

#include "drawing/gl/pmx_gl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "drawing/drawing_errors.h"
#include "drawing/gl/gl_helpers.h"
#include "drawing/pmx_scene.h"

namespace vesk {

namespace {

// Indexed by the chip's 3-bit source blend code; only source factors can name the destination
// colour (codes 2 and 3). For example, source code 4 with destination code 5 gives the usual
// SRC_ALPHA, ONE_MINUS_SRC_ALPHA blend. The destination alpha is cleared to one and never written,
// so codes 6 and 7 act as one and zero.
constexpr GLenum kSourceFactors[8] = {GL_ZERO,      GL_ONE,
                                      GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                      GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                      GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
// Mirrors the source table, except that codes 2 and 3 take the source colour instead of the
// destination colour.
constexpr GLenum kDestinationFactors[8] = {GL_ZERO,      GL_ONE,
                                           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                           GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                           GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};

// Maps the chip's depth compare code to a GL function in the order never, less, equal, lequal,
// greater, notequal, gequal, always. Depth is 1/W, larger nearer, so code 4 (greater) is the one
// that keeps nearer fragments.
GLenum depth_function(unsigned code, bool clip_control) {
  static constexpr GLenum functions[8] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                          GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  // Only the low three bits count, so a code of 12 acts as 4.
  code &= 7;
  // Without clip control the depth buffer holds 1/W through the -1 to 1
  // range, where a strict compare loses draws of the same depth.
  if (code == 4 && !clip_control) return GL_GEQUAL;
  return functions[code];
}

GLint wrap_mode(unsigned code) {
  // The chip's codes: 2 clamp, 1 mirror, anything else repeat.
  return code == 2 ? GL_CLAMP_TO_EDGE : code == 1 ? GL_MIRRORED_REPEAT : GL_REPEAT;
}

// Sends the low 24 bits as red, green and blue from 0 to 1 and ignores the top byte. For example,
// 0x00FF8000 gives (1, 0.502, 0).
void set_color(GLint location, uint32_t color) {
  glUniform3f(location, float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
              float(color & 0xFF) / 255.0f);
}

}  // namespace

// glDelete* ignores the name 0, so objects that were never made, such as the list buffers without
// OpenGL 4.3 or the depth target without clip control, need no checks here.
GlDrawing::Pmx::~Pmx() {
  for (auto& [key, texture] : textures) glDeleteTextures(1, &texture);
  for (auto& [key, sampler] : samplers) glDeleteSamplers(1, &sampler);
  glDeleteFramebuffers(1, &depth_framebuffer);
  glDeleteTextures(1, &depth_texture);
  for (GLsync& fence : count_fences) {
    if (fence) glDeleteSync(fence);
  }
  glDeleteBuffers(2, count_readback);
  glDeleteBuffers(1, &nodes);
  glDeleteBuffers(1, &count);
  glDeleteFramebuffers(1, &heads_framebuffer);
  glDeleteTextures(1, &heads);
  glDeleteTextures(1, &below);
  // Unbinding the program and the vertex array before deleting them lets GL free them at once;
  // objects that are still bound have their deletion deferred.
  glUseProgram(0);
  glDeleteProgram(sort_program);
  glBindVertexArray(0);
  glDeleteBuffers(1, &vertex_buffer);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteTextures(1, &fog_texture);
  for (Program& p : programs) glDeleteProgram(p.program);
}

// The old state is dropped first, so its GL objects go before new ones are made. The new state is
// published in pmx_ only at the end. Progress counts up to 5 with OpenGL 4.3 (four variants, then
// the sort program), otherwise up to 2.
void GlDrawing::make_pmx(const std::function<void(unsigned done, unsigned total)>& progress) {
  pmx_.reset();
  auto pmx = std::make_shared<Pmx>();
  const unsigned total = features_.gl43 ? 5 : 2;
  if (progress) progress(0, total);

  // The vertex text is shared by every variant. It carries DEPTH_FROM_0 only with clip control,
  // which matches the zero-to-one clip depth that draw_pmx sets.
  const std::string vertex =
      (features_.clip_control ? "#define DEPTH_FROM_0 1\n" : "") + std::string(builtin_shader("pmx.vert"));
  const std::string_view fragment = builtin_shader("pmx.frag");
  const std::string_view geometry = builtin_shader("pmx.geom");
  static const char* const kNames[4] = {"pmx", "pmx-native", "pmx-list", "pmx-native-list"};
  // Bit 0 of i selects native and bit 1 selects list, matching the order of programs[]. The list
  // variants are made only with OpenGL 4.3, the same condition that makes the sort program.
  const unsigned variants = features_.gl43 ? 4 : 2;
  for (unsigned i = 0; i < variants; ++i) {
    const bool native = i & 1, list = i >> 1;
    const std::string defines =
        std::string(native ? "#define NATIVE 1\n" : "") + (list ? "#define LIST 1\n" : "");
    Pmx::Program& p = pmx->programs[i];
    // Native variants add the geometry shader, while an empty view means no geometry stage. Each
    // variant has its own cache name, so their binaries are kept apart.
    p.program = load_or_link_program(programs_, features_, kNames[i], vertex, defines + std::string(fragment),
                                     native ? geometry : std::string_view());
    p.most_w = uniform_location(p.program, "u_most_w");
    p.lod_bias = uniform_location(p.program, "u_lod_bias");
    p.flags = uniform_location(p.program, "u_flags");
    // Other variants keep -1 here, and GL ignores the uniform when draw_pmx sets u_scale for every
    // program.
    if (native) p.scale = uniform_location(p.program, "u_scale");
    if (list) {
      p.order = uniform_location(p.program, "u_order");
      p.mode = uniform_location(p.program, "u_mode");
    }
    p.fog_density = uniform_location(p.program, "u_fog_density");
    p.fog_color = uniform_location(p.program, "u_fog_color");
    p.fog_vertex_color = uniform_location(p.program, "u_fog_vertex_color");
    // The fog sampler is pinned once to unit 1, where draw_pmx binds the fog texture.
    glUseProgram(p.program);
    glUniform1i(uniform_location(p.program, "u_fog"), 1);
    glUseProgram(0);
    if (progress) progress(i + 1, total);
  }

  if (features_.gl43) {
    pmx->sort_program = load_or_link_program(programs_, features_, "pmx-sort", builtin_shader("picture.vert"),
                                             builtin_shader("pmx_sort.frag"), {});
    glUseProgram(pmx->sort_program);
    glUniform1i(uniform_location(pmx->sort_program, "u_below"), 0);
    glUseProgram(0);
    if (progress) progress(5, total);
    glGenBuffers(1, &pmx->nodes);
    glGenBuffers(1, &pmx->count);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, pmx->count);
    // A single 4-byte counter. draw_pmx zeroes it once per scene, at the first listed run, and
    // copies it out after the last draw.
    glBufferData(GL_SHADER_STORAGE_BUFFER, 4, nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Two readback buffers alternate through readback_index, so the count written by one scene is
    // read two listed scenes later without stalling.
    glGenBuffers(2, pmx->count_readback);
    for (GLuint buffer : pmx->count_readback) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
      glBufferData(GL_COPY_WRITE_BUFFER, 4, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    GLint64 block = 0;
    // Each node takes 16 bytes, so the cap is the block limit divided by 16. For example, a limit
    // of 134,217,728 bytes gives 8,388,608 nodes.
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
    pmx->max_nodes = block / 16;
  }

  glGenVertexArrays(1, &pmx->vertex_array);
  glBindVertexArray(pmx->vertex_array);
  glGenBuffers(1, &pmx->vertex_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, pmx->vertex_buffer);
  glEnableVertexAttribArray(0);
  // The attribute layout follows PmxVertex: three floats of position at offset 0, two floats at
  // 12, then two 4-byte attributes at 20 and 24, normalised to the range 0 to 1.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PmxVertex), reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(PmxVertex), reinterpret_cast<const void*>(12));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PmxVertex),
                        reinterpret_cast<const void*>(20));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PmxVertex),
                        reinterpret_cast<const void*>(24));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // 128 texels of two bytes each make 256 bytes, the same size as the fog_table copy that draw_pmx
  // compares against each scene.
  pmx->fog_texture = make_gl_texture(features_, GL_RG8, 128, 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  forget_bound_texture();
  pmx_ = std::move(pmx);
  check_gl("making the programs of the Neon 250");
}

// The key list is ignored. The state is built once, with progress reports, and only when none
// exists yet.
void GlDrawing::prepare_pmx_programs(const std::vector<uint64_t>&,
                                     std::function<void(unsigned done, unsigned total)> progress) {
  if (pmx_) return;
  make_pmx(progress);
}

// The steps run in this order: textures, fog table, sizing of the list storage, depth target,
// clear, vertex upload, then the draws, with each run of listed draws closed by a sort pass. After
// that come the count readback, the reset of GL state, and a blit of the scene framebuffer into
// the final one.
void GlDrawing::draw_pmx(const PmxScene& scene, unsigned anisotropy) {
  // Without an earlier warm-up, the state is built here without progress reports.
  if (!pmx_) make_pmx({});
  Pmx& pmx = *pmx_;
  const GLsizei w = width(), h = height();

  // Textures: the dropped ones go first, then the new ones are made; an image
  // the same scene also drops is made no texture, as no draw can name it.
  for (uint32_t key : scene.dropped_images) {
    auto found = pmx.textures.find(key);
    if (found == pmx.textures.end()) continue;
    glDeleteTextures(1, &found->second);
    pmx.textures.erase(found);
  }
  glActiveTexture(GL_TEXTURE0);
  // An RGBA8 row is 4 × width bytes, always a multiple of 4, so this alignment fits every width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (const auto& shared : scene.images) {
    if (!shared) continue;
    const PmxImage& image = *shared;
    // A texture that already has this key is deleted and made again rather than updated, so a
    // change of size or level count needs no special case.
    if (!pmx_image_to_send(scene, image)) continue;
    auto old = pmx.textures.find(image.key);
    if (old != pmx.textures.end()) glDeleteTextures(1, &old->second);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Level i is the image halved i times, at least 1 texel on each side. For example, 16×4 with 5
    // levels gives 16×4, 8×2, 4×1, 2×1 and 1×1.
    const GLsizei levels = GLsizei(image.levels.size());
    if (features_.texture_storage) {
      glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, GLsizei(image.width), GLsizei(image.height));
    } else {
      // Without immutable storage, MAX_LEVEL is cut to the last level sent, so a chain shorter
      // than the full one still makes a complete texture.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    }
    for (GLsizei i = 0; i < levels; ++i) {
      const GLsizei lw = std::max<GLsizei>(GLsizei(image.width >> i), 1);
      const GLsizei lh = std::max<GLsizei>(GLsizei(image.height >> i), 1);
      if (features_.texture_storage) {
        glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, lw, lh, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.levels[size_t(i)].data());
      } else {
        glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.levels[size_t(i)].data());
      }
    }
    pmx.textures[image.key] = texture;
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  // The fog table on unit 1, uploaded only when it changed.
  glActiveTexture(GL_TEXTURE1);
  // A bound sampler object overrides texture parameters. Unbinding unit 1's sampler lets the fog
  // texture's own parameters apply.
  glBindSampler(1, 0);
  glBindTexture(GL_TEXTURE_2D, pmx.fog_texture);
  // The first scene always uploads, because fog_loaded starts false. After that, the 256 bytes
  // (128 RG pairs) are sent only when they differ.
  if (!pmx.fog_loaded || std::memcmp(pmx.fog_table, scene.fog_table, 256) != 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 1, GL_RG, GL_UNSIGNED_BYTE, scene.fog_table);
    std::memcpy(pmx.fog_table, scene.fog_table, 256);
    pmx.fog_loaded = true;
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Lists: sized from the count the card gave back two scenes ago, never
  // waiting for it.
  const bool lists =
      pmx.sort_program != 0 && scene.vertices.size() <= kPmxMostListedVertices &&
      std::any_of(scene.draws.begin(), scene.draws.end(), [](const PmxDraw& d) { return d.list; });
  // Lists are used only when a sort program exists, the vertex count is at most
  // kPmxMostListedVertices, and some draw is listed. Otherwise every draw, listed or not, takes
  // the ordinary blended path below.
  if (lists) {
    // The heads image follows the framebuffer size. below is made only without texture barriers,
    // and is reset to 0 so it never names a deleted texture.
    if (pmx.heads_width != w || pmx.heads_height != h) {
      glDeleteFramebuffers(1, &pmx.heads_framebuffer);
      glDeleteTextures(1, &pmx.heads);
      glDeleteTextures(1, &pmx.below);
      pmx.below = 0;
      pmx.heads = make_gl_texture(features_, GL_R32UI, w, h);
      pmx.heads_framebuffer = make_gl_framebuffer(pmx.heads);
      if (!features_.texture_barrier) pmx.below = make_gl_picture(features_, w, h);
      glBindTexture(GL_TEXTURE_2D, 0);
      pmx.heads_width = w;
      pmx.heads_height = h;
    }
    // Starts from the current capacity, or from a first guess from the size when no node buffer
    // has been allocated yet.
    int64_t target = pmx.node_capacity ? pmx.node_capacity : pmx_first_node_capacity(w, h);
    GLsync& fence = pmx.count_fences[pmx.readback_index];
    // A zero timeout only polls. Any result but a timeout reads the buffer, and the fence is then
    // freed so the slot counts as read.
    if (fence && glClientWaitSync(fence, 0, 0) != GL_TIMEOUT_EXPIRED) {
      glBindBuffer(GL_COPY_READ_BUFFER, pmx.count_readback[pmx.readback_index]);
      if (const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, 0, 4, GL_MAP_READ_BIT)) {
        uint32_t counted = 0;
        std::memcpy(&counted, mapped, 4);
        const int64_t c = counted;
        // Grows when the count exceeds about 80% of capacity. For example, with a capacity of
        // 100,000 a count of 85,000 gives 106,250 > 100,000, so the target becomes 127,500; a
        // count of 70,000 gives 87,500 and keeps the target at the capacity.
        if (c + c / 4 > pmx.node_capacity) target = c + c / 2;
        glUnmapBuffer(GL_COPY_READ_BUFFER);
      }
      glBindBuffer(GL_COPY_READ_BUFFER, 0);
      glDeleteSync(fence);
      fence = nullptr;
    }
    target = std::min(target, pmx.max_nodes);
    // The buffer is only ever reallocated upward, and its old contents are not kept; each run
    // clears the heads before listing.
    if (target > pmx.node_capacity) {
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, pmx.nodes);
      glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(target * 16), nullptr, GL_DYNAMIC_COPY);
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
      pmx.node_capacity = target;
    }
  }

  // The depth buffer: float 0 to 1 with clip control, else the main one.
  GLuint framebuffer = scene_framebuffer_;
  glBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer_);
  if (features_.clip_control) {
    if (pmx.depth_width != w || pmx.depth_height != h) {
      glDeleteFramebuffers(1, &pmx.depth_framebuffer);
      glDeleteTextures(1, &pmx.depth_texture);
      // Rebuilt only on a size change; it pairs a 32-bit float depth with the scene picture.
      pmx.depth_texture = make_gl_texture(features_, GL_DEPTH_COMPONENT32F, w, h);
      glBindTexture(GL_TEXTURE_2D, 0);
      pmx.depth_framebuffer = make_gl_framebuffer(scene_picture_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, pmx.depth_texture, 0);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        renderer_fatal("the framebuffer of the Neon 250 is not complete");
      }
      pmx.depth_width = w;
      pmx.depth_height = h;
    }
    framebuffer = pmx.depth_framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The colour attachment is set again on every scene, so the current scene_picture_ is always
    // the target.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, scene_picture_, 0);
    // Zero-to-one clip depth, matching DEPTH_FROM_0 in the vertex shader; it is restored to -1..1
    // after the draws.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  }

  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  // Under 1/W, 0 is the farthest depth; the clear depth then goes back to the GL default of 1.
  glClearDepth(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearDepth(1);
  // The alpha stays one from here on: a destination alpha is always one.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  glEnable(GL_DEPTH_TEST);

  glBindVertexArray(pmx.vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, pmx.vertex_buffer);
  // The whole vertex array is sent as one stream each scene; draws address it by first and count.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.vertices.size() * sizeof(PmxVertex)), scene.vertices.data(),
               GL_STREAM_DRAW);
  glActiveTexture(GL_TEXTURE0);

  const Pmx::Program* current = nullptr;
  // run_open marks a run of consecutive listed draws in progress. lists_started records that the
  // shared counter has already been zeroed this scene.
  bool run_open = false, lists_started = false;
  for (size_t n = 0; n < scene.draws.size(); ++n) {
    const PmxDraw& d = scene.draws[n];
    const bool listed = lists && d.list;
    const Pmx::Program* program;
    if (listed) {
      if (!run_open) {
        // A run's sort pass sees only the run's own fragments.
        const GLuint zero[4] = {0, 0, 0, 0};
        // glClearBuffer obeys the colour mask. At this point red is writable, which is all the
        // single-channel heads need, and the mask is closed only afterwards.
        glBindFramebuffer(GL_FRAMEBUFFER, pmx.heads_framebuffer);
        glClearBufferuiv(GL_COLOR, 0, zero);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (!lists_started) {
          // The counter is zeroed only once per scene, so node indices keep rising across runs and
          // the final count covers every run, which is what the sizing reads.
          const uint32_t none = 0;
          glBindBuffer(GL_SHADER_STORAGE_BUFFER, pmx.count);
          glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &none);
          glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        }
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, pmx.nodes);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, pmx.count);
        glBindImageTexture(0, pmx.heads, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        // Listed fragments write no colour; the sort pass blends them into the picture.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        lists_started = true;
      }
      glDepthFunc(depth_function(d.depth_compare, features_.clip_control));
      glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
      run_open = true;
      // Fixed-function blending stays off; each fragment's blend codes go to the list through
      // u_mode.
      glDisable(GL_BLEND);
      // Programs 2 and 3 are the list variants, plain and native.
      program = &pmx.programs[2 + (d.native & 1)];
    } else {
      glDepthFunc(depth_function(d.depth_compare, features_.clip_control));
      glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
      if (d.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(kSourceFactors[d.source_blend & 7], kDestinationFactors[d.destination_blend & 7]);
      } else {
        glDisable(GL_BLEND);
      }
      program = &pmx.programs[d.native & 1];
    }
    // Scene-wide uniforms are set only when the program changes. current is cleared after each
    // sort pass, because that pass switches programs.
    if (program != current) {
      current = program;
      glUseProgram(program->program);
      glUniform1f(program->most_w, scene.most_w);
      glUniform1f(program->scale, float(scale_));
      glUniform1f(program->fog_density, scene.fog_density);
      set_color(program->fog_color, scene.fog_color);
      set_color(program->fog_vertex_color, scene.fog_vertex_color);
    }
    glUniform1i(program->flags, GLint(pmx_draw_flags(d)));
    glUniform1f(program->lod_bias, d.lod_bias);
    if (listed) {
      // u_order is the index of the draw's first triangle; for example, first 96 gives 32. u_mode
      // packs the destination code into bits 3 to 5 and the source code into bits 0 to 2, so
      // source 4 with destination 5 gives 44.
      glUniform1ui(program->order, d.first / 3);
      glUniform1ui(program->mode, (d.destination_blend & 7u) << 3 | (d.source_blend & 7u));
    }
    // Draws with image 0 change no texture or sampler binding.
    if (d.image != 0) {
      auto found = pmx.textures.find(d.image);
      // A key with no texture, whether dropped or never sent, binds texture 0.
      glBindTexture(GL_TEXTURE_2D, found == pmx.textures.end() ? 0 : found->second);
      const uint32_t key = pmx_sampler_key(d, anisotropy);
      // operator[] inserts 0 for a new key, which triggers creation below; each sampler is then
      // reused for the life of the state.
      GLuint& sampler = pmx.samplers[key];
      if (!sampler) {
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap_mode(d.wrap_u));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap_mode(d.wrap_v));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, d.filter == 1 ? GL_LINEAR : GL_NEAREST);
        // Mip levels are chosen, never blended.
        const GLint minification =
            d.mipmapped ? (d.filter == 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                        : (d.filter == 1 ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minification);
        // Anisotropy is applied only to mipmapped draws, when more than 1 is asked for and the
        // extension exists.
        if (anisotropy > 1 && d.mipmapped && features_.anisotropic) {
          glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(anisotropy));
        }
      }
      glBindSampler(0, sampler);
    }
    // Only whole triangles within the vertices are drawn.
    const uint64_t first = d.first,
                   end = std::min<uint64_t>(uint64_t(d.first) + d.count, scene.vertices.size());
    if (first < end) glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei((end - first) / 3 * 3));

    // A run ends at the last draw, or before a draw that is not marked list.
    const bool last_of_run = n + 1 == scene.draws.size() || !scene.draws[n + 1].list;
    if (run_open && last_of_run) {
      // Makes the list writes visible to the sort pass's reads.
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      glBindSampler(0, 0);
      // With a texture barrier, the sort pass reads the very picture it draws into. Without one,
      // that picture is first copied into below from the bound read framebuffer.
      if (features_.texture_barrier) {
        // Each pixel reads only its own texel of the picture it writes.
        glBindTexture(GL_TEXTURE_2D, scene_picture_);
        if (features_.texture_barrier == 1) {
          glTextureBarrier();
        } else {
          glTextureBarrierNV();
        }
      } else {
        glBindTexture(GL_TEXTURE_2D, pmx.below);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
      }
      glUseProgram(pmx.sort_program);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      // The picture's triangle needs no vertex data; the quad's array has
      // the three vertices a short scene may lack.
      glBindVertexArray(quad_array_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(pmx.vertex_array);
      glBindTexture(GL_TEXTURE_2D, 0);
      glEnable(GL_DEPTH_TEST);
      // Orders the sort pass's reads before the next run's clear and list writes.
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      current = nullptr;
      run_open = false;
    }
  }

  // The count is copied into the readback slot and fenced, and the index flips. The next listed
  // scene polls the other slot, so this one is read two listed scenes later.
  if (lists_started) {
    const uint32_t i = pmx.readback_index;
    glBindBuffer(GL_COPY_READ_BUFFER, pmx.count);
    glBindBuffer(GL_COPY_WRITE_BUFFER, pmx.count_readback[i]);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, 4);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // A fence from this slot that was never polled is freed before the slot is reused.
    if (pmx.count_fences[i]) glDeleteSync(pmx.count_fences[i]);
    pmx.count_fences[i] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    pmx.readback_index = i ^ 1;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
  }
  if (features_.clip_control) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);

  // Every binding and switch touched above goes back to its GL default for the rest of the
  // drawing.
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  forget_bound_texture();
  forget_bound_samplers();

  glBindFramebuffer(GL_READ_FRAMEBUFFER, scene_framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, final_framebuffer_);
  // The scene was drawn into scene_framebuffer_'s picture, whichever depth target was used, so
  // this copies the picture into the final framebuffer at the same size.
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a scene of the Neon 250");
}

}  // namespace vesk
