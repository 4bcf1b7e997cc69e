// The OpenGL drawing's own state in scenes: the scissor box from impossible
// viewports is never negative, and uniforms are loaded only on change.

#include <cmath>

#include "support/temp_dir.h"
#include "tests/drawing/gl/gl_scene_fixture.h"

namespace vesk::test {
namespace {

// Adds nothing to GlDrawingTest, which supplies drawing_ and the feature-set parameter; it gives
// these tests their own suite to instantiate.
class GlSceneStateTest : public GlDrawingTest {};
// The faults of game data, told once a process: run with one feature set.
using GlSceneFaultsTest = GlSceneStateTest;

// Each case writes six clip values into an otherwise standard viewport and draws one quad. It then
// checks three things: no GL error was raised, no scissor box value is negative, and, where told
// is not null, stderr carried that message. A null told accepts any output.
TEST_P(GlSceneFaultsTest, ImpossibleViewportsNeverGiveANegativeScissor) {
  struct Case {
    const char* what;
    float clip[6];
    const char* told;
  };
  // NaN fails every comparison; the case expects it to be reported as inverted planes.
  const float nan = std::nanf("");
  const Case cases[] = {
      {"right left of left", {300, 100, 0, 480, 320, 1}, "inverted viewport clipping planes"},
      {"top below bottom", {0, 640, 400, 100, 320, 1}, "inverted viewport clipping planes"},
      {"not a number", {nan, 640, 0, nan, 320, 1}, "inverted viewport clipping planes"},
      {"huge", {-3e38f, 3e38f, -3e38f, 3e38f, 320, 1}, nullptr},
      {"negative near", {0, 640, 0, 480, 320, -1}, "non-positive viewport clipping planes"},
      {"infinite far", {0, 640, 0, 480, INFINITY, 1}, "non-positive viewport clipping planes"},
      {"near beyond far", {0, 640, 0, 480, 320, 400}, "inverted viewport clipping planes"},
      {"starting off the picture", {-50, 100, -30, 480, 320, 1}, nullptr},
  };
  for (const Case& c : cases) {
    SceneList s;
    GpuViewport vp = standard_viewport();
    // Going by the case names, clip[4] is the far plane and clip[5] the near one: "near beyond
    // far" puts near at 400 over a far of 320.
    std::copy(c.clip, c.clip + 6, vp.clip);
    s.viewport = s.list.add_viewport(vp);
    GpuMesh mesh = s.quad(10, 10, 20, 20);
    // Holds stderr from here until take(), so only messages from this case's scene are searched.
    StderrCapture capture;
    drawing_->begin_scene(s.list, SceneTrace{});
    drawing_->begin_viewport();
    drawing_->begin_polytype(PolytypeSetup{1, 0, -1.0f});
    drawing_->draw_mesh(mesh, plain_setup());
    // The box is read while the viewport is still open, before end_polytype and end_scene run.
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    drawing_->end_polytype();
    drawing_->end_scene();
    const std::string told = capture.take();
    // glScissor with a negative width or height raises GL_INVALID_VALUE, so this also catches a
    // negative box that was set and later replaced.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    for (GLint v : box) EXPECT_GE(v, 0) << c.what;
    if (c.told) {
      EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
    }
  }
}

// Counts the uniform loads through GLEW's entry points.
struct UniformCounter {
  // Shared by every wrapper: the wrappers are captureless lambdas turned into function pointers,
  // so they can reach only static state.
  static inline unsigned calls = 0;
  static inline PFNGLUNIFORM1FPROC u1f;
  static inline PFNGLUNIFORM1UIPROC u1ui;
  static inline PFNGLUNIFORM2FPROC u2f;
  static inline PFNGLUNIFORM3FPROC u3f;
  static inline PFNGLUNIFORM1FVPROC u1fv;
  static inline PFNGLUNIFORM2FVPROC u2fv;
  static inline PFNGLUNIFORM3FVPROC u3fv;
  static inline PFNGLUNIFORMMATRIX4FVPROC m4fv;

  // Saves GLEW's eight uniform pointers and swaps in wrappers that count and forward. Each
  // glUniform call the drawing makes through these entry points adds one to calls; loads through
  // other glUniform variants are not counted.
  UniformCounter() {
    u1f = __glewUniform1f, u1ui = __glewUniform1ui, u2f = __glewUniform2f, u3f = __glewUniform3f;
    u1fv = __glewUniform1fv, u2fv = __glewUniform2fv, u3fv = __glewUniform3fv, m4fv = __glewUniformMatrix4fv;
    __glewUniform1f = [](GLint l, GLfloat a) { ++calls, u1f(l, a); };
    __glewUniform1ui = [](GLint l, GLuint a) { ++calls, u1ui(l, a); };
    __glewUniform2f = [](GLint l, GLfloat a, GLfloat b) { ++calls, u2f(l, a, b); };
    __glewUniform3f = [](GLint l, GLfloat a, GLfloat b, GLfloat c) { ++calls, u3f(l, a, b, c); };
    __glewUniform1fv = [](GLint l, GLsizei n, const GLfloat* v) { ++calls, u1fv(l, n, v); };
    __glewUniform2fv = [](GLint l, GLsizei n, const GLfloat* v) { ++calls, u2fv(l, n, v); };
    __glewUniform3fv = [](GLint l, GLsizei n, const GLfloat* v) { ++calls, u3fv(l, n, v); };
    __glewUniformMatrix4fv = [](GLint l, GLsizei n, GLboolean t, const GLfloat* v) {
      ++calls, m4fv(l, n, t, v);
    };
  }
  // Puts the saved pointers back; only one instance may live at a time, since a second would save
  // the first one's wrappers as the originals.
  ~UniformCounter() {
    __glewUniform1f = u1f, __glewUniform1ui = u1ui, __glewUniform2f = u2f, __glewUniform3f = u3f;
    __glewUniform1fv = u1fv, __glewUniform2fv = u2fv, __glewUniform3fv = u3fv, __glewUniformMatrix4fv = m4fv;
  }
};

TEST_P(GlSceneStateTest, UniformsAreLoadedOnlyOnChange) {
  SceneList s;
  GpuLightset set{};
  set.mask = 0x1C;
  s.lightset = s.list.add_lightset(set, GpuLightTable{});
  GpuMesh a = s.quad(10, 10, 20, 20);
  GpuMesh b = s.quad(30, 10, 40, 20);
  // Same quad as b but with a new modelview in both matrix slots, so exactly the two matrices
  // differ from the previous draw.
  GpuMesh moved = b;
  moved.modelview = s.list.add_modelview(translation(5, 0, 0));
  moved.second_modelview = moved.modelview;
  MeshSetup lit = plain_setup();
  lit.variant.has_lighting = true;
  lit.variant.has_fog = true;
  lit.variant.lights[0] = {true, 1, 0};
  UniformCounter counter;
  drawing_->begin_scene(s.list, SceneTrace{});
  drawing_->begin_viewport();
  drawing_->begin_polytype(PolytypeSetup{1, 0, -1.0f});
  // Reset after begin_polytype so that only the loads made by each draw_mesh are counted.
  UniformCounter::calls = 0;
  drawing_->draw_mesh(a, lit);
  const unsigned first = UniformCounter::calls;
  UniformCounter::calls = 0;
  drawing_->draw_mesh(b, lit);
  const unsigned same = UniformCounter::calls;
  UniformCounter::calls = 0;
  drawing_->draw_mesh(moved, lit);
  const unsigned new_modelview = UniformCounter::calls;
  drawing_->end_polytype();
  drawing_->end_scene();
  // The first mesh loads everything it uses; the second, with the same
  // variant, viewport, lightset and modelviews, nothing; a new modelview
  // loads the two matrices only.
  EXPECT_GT(first, 10u);
  EXPECT_EQ(same, 0u);
  EXPECT_EQ(new_modelview, 2u);

  // A new scene loads them again.
  drawing_->begin_scene(s.list, SceneTrace{});
  drawing_->begin_viewport();
  drawing_->begin_polytype(PolytypeSetup{1, 0, -1.0f});
  UniformCounter::calls = 0;
  drawing_->draw_mesh(a, lit);
  // begin_scene forgets the loaded values, so the same first mesh loads exactly as much as in the
  // first scene.
  EXPECT_EQ(UniformCounter::calls, first);
  drawing_->end_polytype();
  drawing_->end_scene();
}

// One feature set only, so each fault message is expected in a single run.
INSTANTIATE_TEST_SUITE_P(Features, GlSceneFaultsTest, testing::Values(GlFeatureSet::all), feature_set_name);
INSTANTIATE_TEST_SUITE_P(Features, GlSceneStateTest,
                         testing::Values(GlFeatureSet::all, GlFeatureSet::fallbacks), feature_set_name);

}  // namespace
}  // namespace vesk::test
