// The drawing profiler: phases marked by the Renderer, counted meshes and
// fragments, and the table printed when the Renderer goes.

#include "hikaru/renderer/renderer_profiler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/log_lines.h"
#include "tests/hikaru/renderer/renderer_fixture.h"

namespace vesk::test {
namespace {

using RendererProfiler = RendererTest;

TEST_F(RendererProfiler, OffItRecordsNothingAndPrintsNothing) {
  DisplayList list;
  add_mesh(list, 0, 1);
  frame(&list);
  frame(&list);
  EXPECT_FALSE(renderer_->profiler().in_frame());
  for (uint32_t phase = 0; phase < DrawingProfiler::kPhases; ++phase) {
    EXPECT_EQ(renderer_->profiler().statistics(phase).marks, 0u) << phase;
    EXPECT_EQ(renderer_->profiler().statistics(phase).meshes, 0u) << phase;
  }
  EXPECT_EQ(drawing_->count("flush"), 0u);
  {
    test::LogLines log;
    renderer_.reset();
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(RendererProfiler, PhasesOfTheFramesAreCountedAndPrintedWithoutCardTime) {
  RendererSettings settings;
  settings.profile = 1;
  make(settings);
  DisplayList lists[3];
  for (DisplayList& list : lists) {
    add_mesh(list, 0, 1, MeshState{}, 3);
    add_mesh(list, 0, 1, MeshState{}, 2);
    add_mesh(list, 2, 6);
  }
  drawing_->wait_counts = [](unsigned, uint32_t) { return 500u; };
  for (int f = 0; f < 3; ++f) frame(&lists[f]);
  const DrawingProfiler& p = renderer_->profiler();
  EXPECT_EQ(p.cpu_frames(), 2u);  // the third is still open
  EXPECT_EQ(p.statistics(4).meshes, 6u);
  EXPECT_EQ(p.statistics(4).triangles, 15u);
  EXPECT_EQ(p.statistics(6).meshes, 3u);
  EXPECT_EQ(p.statistics(4).marks, 3u);
  EXPECT_EQ(p.statistics(2).marks, 0u);  // no background polygons
  EXPECT_EQ(p.statistics(13).marks, 3u);
  std::string table;
  {
    test::LogLines log;  // the table goes to the log
    renderer_.reset();
    table = log.text();
  }
  // Two frames closed; the third is still open when the Renderer goes.
  EXPECT_EQ(
      table.rfind("drawing: 2 frames, a frame in ms: on the thread [its worst frame]; the graphics card "
                  "tells no time\n",
                  0),
      0u)
      << table;
  EXPECT_NE(table.find("drawing:  opaque polygons"), std::string::npos);
  // Counted over three frames, divided by the two closed ones.
  EXPECT_NE(table.find("3 meshes, 8 triangles a frame"), std::string::npos);
  EXPECT_NE(table.find("500 fragments a list, 500 at most"), std::string::npos);
  EXPECT_EQ(table.find("background polygons"), std::string::npos);
  EXPECT_NE(table.find("drawing:  all "), std::string::npos);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

TEST(RendererProfilerCard, CardTimesAreReadFourFramesLateAndUnreadyStampsAreDeleted) {
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  auto drawing = std::make_unique<StampingDrawing>();
  StampingDrawing* timed = drawing.get();
  timed->card_step = 1000;  // a microsecond from one stamp to the next
  RendererSettings settings;
  settings.profile = 1;
  auto renderer = std::make_unique<Renderer>(std::move(drawing), framebuffer, bank0, bank1, settings);
  auto frame = [&] {
    renderer->take_frame(0, ScreenPlacement{}, FrameWords{});
    renderer->draw_frame();
  };
  for (int i = 0; i < 4; ++i) frame();
  // The first frame's stamps come round at the fifth draw.
  EXPECT_EQ(renderer->profiler().card_frames(), 0u);
  EXPECT_EQ(timed->count("stamp_ready"), 0u);
  EXPECT_EQ(timed->count("forget_stamp"), 0u);
  frame();
  EXPECT_EQ(renderer->profiler().card_frames(), 1u);
  EXPECT_NE(timed->count("forget_stamp"), 0u);
  for (const std::string& call : timed->only({"forget_stamp"}))
    EXPECT_EQ(call.back(), '1') << call;  // reused
  // Card time of a phase: the difference of consecutive stamps.
  EXPECT_GT(renderer->profiler().statistics(0).card_total, 0u);
  timed->ready = false;
  timed->calls.clear();
  frame();
  EXPECT_EQ(renderer->profiler().card_frames(), 1u);  // not counted
  EXPECT_EQ(timed->count("stamp_time"), 0u);
  ASSERT_NE(timed->count("forget_stamp"), 0u);
  for (const std::string& call : timed->only({"forget_stamp"}))
    EXPECT_EQ(call.back(), '0') << call;  // deleted
  std::string table;
  {
    test::LogLines log;  // the table goes to the log
    renderer.reset();
    table = log.text();
  }
  EXPECT_NE(table.find(", for the graphics card [its worst frame] over 1 frames\n"), std::string::npos)
      << table;
}

// A texture decoded in the middle of the opaque polygons is timed between two
// stamps of its own, and the opaque polygons go on after it.
TEST(RendererProfilerCard, ATextureDecodedIsAPhaseBetweenTwoStampsAndThePhaseItInterruptedResumes) {
  std::vector<uint8_t> framebuffer(8u << 20), bank0(kBankBytes), bank1(kBankBytes);
  auto drawing = std::make_unique<StampingDrawing>();
  StampingDrawing* timed = drawing.get();
  RendererSettings settings;
  settings.profile = 1;
  Renderer renderer(std::move(drawing), framebuffer, bank0, bank1, settings);
  DisplayList list;
  MeshState state;
  state.material = material(1u << 19);  // textured
  state.texhead = texhead(0, 0, slot_word(0xC0, 0x80));
  add_mesh(list, 0, 1, state);
  add_mesh(list, 0, 1, state);  // the same texture, found in the cache
  renderer.set_filling(&list);
  renderer.frame_ended();
  renderer.take_frame(1, ScreenPlacement{}, FrameWords{});
  renderer.draw_frame();
  std::vector<std::string> around =
      timed->only({"make_stamp", "make_texture", "draw_mesh", "begin_polytype", "begin_scene"});
  std::vector<std::string> kinds;
  for (const std::string& call : around) kinds.push_back(call.substr(0, call.find(' ')));
  // list before, vertices, viewport, opaque polygons, texture, opaque again.
  const std::vector<std::string> want = {"make_stamp",     "make_stamp", "begin_scene", "make_stamp",
                                         "begin_polytype", "make_stamp", "make_stamp",  "make_texture",
                                         "make_stamp",     "draw_mesh",  "draw_mesh"};
  ASSERT_GE(kinds.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + want.size()), want);
  const DrawingProfiler& p = renderer.profiler();
  EXPECT_EQ(p.statistics(8).marks, 1u);
  EXPECT_EQ(p.statistics(4).marks, 2u);
  EXPECT_EQ(p.statistics(4).meshes, 2u);  // both drawn in the opaque phase
  EXPECT_EQ(p.statistics(8).meshes, 0u);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;

// The profiler on its own, over a drawing and a clock the test moves.
class ProfilerTest : public testing::Test {
 protected:
  // A profiler over `drawing` whose thread clock reads `now_` (ns).
  std::unique_ptr<DrawingProfiler> make(Drawing& drawing, bool on = true) {
    auto profiler = std::make_unique<DrawingProfiler>(drawing, on);
    profiler->set_clock([this] { return now_; });
    return profiler;
  }
  // A mark at `us` microseconds on the thread; the card, when it tells time,
  // runs at twice the thread's speed.
  uint32_t mark(DrawingProfiler& p, uint32_t phase, uint64_t us) {
    set_time(us);
    return p.mark(phase);
  }
  void next_frame(DrawingProfiler& p, uint64_t us) {
    set_time(us);
    p.next_frame();
  }
  void set_time(uint64_t us) {
    now_ = us * 1000;
    stamping_.card_now = now_ / 2;
  }

  // What print writes.
  static std::string printed(const DrawingProfiler& p) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    p.print(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
  }

  uint64_t now_ = 0;
  RecordingDrawing plain_;    // tells no time
  StampingDrawing stamping_;  // tells time
};

// Each mark's time runs to the next mark and goes to the earlier mark's
// phase; a phase entered twice in a frame (opaque polygons around a texture
// decoded) sums both stretches, and its worst is that of its worst frame.
TEST_F(ProfilerTest, APhasesTimeIsCreditedToTheMarkBeforeIt) {
  auto p = make(plain_);
  next_frame(*p, 0);
  EXPECT_TRUE(p->in_frame());
  EXPECT_EQ(mark(*p, 0, 100), DrawingProfiler::kNoPhase);
  EXPECT_EQ(mark(*p, 1, 150), 0u);
  EXPECT_EQ(mark(*p, 4, 200), 1u);
  EXPECT_EQ(mark(*p, 8, 260), 4u);
  EXPECT_EQ(mark(*p, 4, 300), 8u);  // back to the phase the texture interrupted
  EXPECT_EQ(mark(*p, 13, 400), 4u);
  next_frame(*p, 1000);
  EXPECT_EQ(mark(*p, 0, 1010), DrawingProfiler::kNoPhase);  // the close left no phase current
  mark(*p, 4, 1030);
  mark(*p, 13, 1100);
  next_frame(*p, 1200);

  EXPECT_EQ(p->cpu_frames(), 2u);
  struct Want {
    uint32_t phase;
    uint64_t total_us, worst_us, marks;
  };
  const Want wants[] = {
      {0, 50 + 20, 50, 2},        {1, 50, 50, 1}, {2, 0, 0, 0},
      {4, 60 + 100 + 70, 160, 3}, {8, 40, 40, 1}, {13, 600 + 100, 600, 2},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.phase);
    const DrawingProfiler::Statistics& s = p->statistics(w.phase);
    EXPECT_EQ(s.cpu_total, w.total_us * 1000);
    EXPECT_EQ(s.cpu_worst, w.worst_us * 1000);
    EXPECT_EQ(s.marks, w.marks);
    EXPECT_EQ(s.card_total, 0u);
  }
  EXPECT_EQ(p->card_frames(), 0u);
  // The card tells no time: no stamp asked for, nothing flushed.
  EXPECT_TRUE(plain_.calls.empty()) << plain_.calls[0];
}

// Meshes and their triangles go to the phase current when they are drawn.
TEST_F(ProfilerTest, MeshesAreCountedInTheCurrentPhase) {
  auto p = make(plain_);
  p->count_mesh(7);  // before any frame: no phase, not counted
  next_frame(*p, 0);
  mark(*p, 4, 0);
  p->count_mesh(3);
  p->count_mesh(12);
  mark(*p, 6, 10);
  p->count_mesh(2);
  for (uint32_t phase = 0; phase < DrawingProfiler::kPhases; ++phase) {
    SCOPED_TRACE(phase);
    uint64_t meshes = phase == 4 ? 2 : phase == 6 ? 1 : 0;
    uint64_t triangles = phase == 4 ? 15 : phase == 6 ? 2 : 0;
    EXPECT_EQ(p->statistics(phase).meshes, meshes);
    EXPECT_EQ(p->statistics(phase).triangles, triangles);
  }
}

// Every mark of a frame takes a stamp; the frame is closed by one more and
// the commands flushed, so that the card runs them while it is not asked.
// The stamps are read when the frame's ring slot comes round, four frames
// later, and only when the last one is ready; read, they are given back for
// reuse, else deleted.
TEST_F(ProfilerTest, StampsAreReadFourFramesLateAndReusedOnlyWhenReady) {
  auto p = make(stamping_);
  uint64_t t = 0;
  // A frame: list before, opaque polygons, handed to the window.
  auto frame = [&] {
    next_frame(*p, t);
    mark(*p, 0, t);
    mark(*p, 4, t + 100);
    mark(*p, 13, t + 400);
    t += 1000;
  };
  frame();
  EXPECT_EQ(stamping_.calls, (Calls{"make_stamp 1", "make_stamp 2", "make_stamp 3"}));
  frame();  // the first frame closed
  EXPECT_EQ(stamping_.calls[3], "make_stamp 4");
  EXPECT_EQ(stamping_.calls[4], "flush");
  frame();
  frame();
  EXPECT_EQ(stamping_.count("stamp_"), 0u);
  EXPECT_EQ(stamping_.count("forget_stamp"), 0u);
  EXPECT_EQ(p->card_frames(), 0u);

  // Fifth frame: the first one's four stamps come round, ready.
  stamping_.calls.clear();
  next_frame(*p, t);
  EXPECT_EQ(stamping_.calls, (Calls{"make_stamp 16", "flush", "stamp_ready 4", "stamp_time 1", "stamp_time 2",
                                    "stamp_time 3", "stamp_time 4", "forget_stamp 1 1", "forget_stamp 2 1",
                                    "forget_stamp 3 1", "forget_stamp 4 1"}));
  EXPECT_EQ(p->card_frames(), 1u);
  // On the card at half the thread's time: 50, 150 and 300 microseconds.
  EXPECT_EQ(p->statistics(0).card_total, 50'000u);
  EXPECT_EQ(p->statistics(4).card_total, 150'000u);
  EXPECT_EQ(p->statistics(13).card_total, 300'000u);
  // The ids given back are handed out again.
  stamping_.calls.clear();
  mark(*p, 0, t);
  EXPECT_EQ(stamping_.calls, (Calls{"make_stamp 4"}));
  mark(*p, 4, t + 100);
  mark(*p, 13, t + 400);
  t += 1000;

  // Sixth: the second frame's last stamp is not ready yet. It is not waited
  // for: the frame is not counted on the card and its stamps are deleted.
  stamping_.ready = false;
  stamping_.calls.clear();
  next_frame(*p, t);
  EXPECT_EQ(stamping_.only({"stamp_ready", "stamp_time", "forget_stamp"}),
            (Calls{"stamp_ready 8", "forget_stamp 5 0", "forget_stamp 6 0", "forget_stamp 7 0",
                   "forget_stamp 8 0"}));
  EXPECT_EQ(p->card_frames(), 1u);
  EXPECT_EQ(p->statistics(4).card_total, 150'000u);
  EXPECT_EQ(p->cpu_frames(), 5u);
}

// A later stamp that reads no greater than the one before adds nothing; a
// stamp the drawing could not make (0, its queries all taken) has no time, so
// no difference is made from or to it: the card's clock reading since it
// started would otherwise be credited to the phase after it.
TEST_F(ProfilerTest, CardDifferencesCountOnlyForwardAndBetweenRealStamps) {
  auto p = make(stamping_);
  next_frame(*p, 0);
  stamping_.card_now = 1000;
  p->mark(0);
  stamping_.card_now = 500;  // the card reads the later stamp as earlier
  p->mark(1);
  mark(*p, 4, 100);
  stamping_.refused = {4};  // this one gets no stamp
  mark(*p, 6, 300);
  mark(*p, 13, 400);
  for (int i = 0; i < 4; ++i) next_frame(*p, 1000);
  ASSERT_EQ(p->card_frames(), 1u);
  // Stamps: 1,000, 500, 50,000, none, 200,000, 500,000 ns.
  EXPECT_EQ(p->statistics(0).card_total, 0u);
  EXPECT_EQ(p->statistics(1).card_total, 49'500u);
  EXPECT_EQ(p->statistics(4).card_total, 0u);
  EXPECT_EQ(p->statistics(6).card_total, 0u);
  EXPECT_EQ(p->statistics(13).card_total, 300'000u);
  EXPECT_EQ(p->statistics(13).card_worst, 300'000u);
}

// A frame whose closing mark got no stamp cannot be read: it is not counted.
TEST_F(ProfilerTest, AFrameWithoutItsLastStampIsNotCountedOnTheCard) {
  auto p = make(stamping_);
  stamping_.refused = {3};
  next_frame(*p, 0);
  mark(*p, 0, 0);
  mark(*p, 4, 100);
  for (int i = 0; i < 4; ++i) next_frame(*p, 1000);
  EXPECT_EQ(p->card_frames(), 0u);
  EXPECT_EQ(stamping_.only({"stamp_ready", "stamp_time", "forget_stamp"}),
            (Calls{"stamp_ready 0", "forget_stamp 1 0", "forget_stamp 2 0", "forget_stamp 0 0"}));
}

// Release gives every stamp still in the ring back for reuse and keeps none.
TEST_F(ProfilerTest, ReleaseGivesEveryStampOfTheRingBack) {
  auto p = make(stamping_);
  for (uint64_t f = 0; f < 3; ++f) {
    next_frame(*p, f * 1000);
    mark(*p, 0, f * 1000);
    mark(*p, 4, f * 1000 + 10);
  }
  ASSERT_EQ(stamping_.stamps_taken(), 8u);  // two a frame and two closes
  stamping_.calls.clear();
  p->release();
  EXPECT_EQ(stamping_.stamps_taken(), 0u);
  EXPECT_EQ(stamping_.count("forget_stamp"), 8u);
  for (const std::string& call : stamping_.calls) EXPECT_EQ(call.back(), '1') << call;
  stamping_.calls.clear();
  p->release();
  EXPECT_TRUE(stamping_.calls.empty());
}

// Off, the profiler never opens a frame, so the Renderer marks nothing; the
// drawing is asked for no stamp even when its card tells time, and nothing
// is printed.
TEST_F(ProfilerTest, OffItOpensNoFrameAsksTheCardNothingAndPrintsNothing) {
  auto p = make(stamping_, false);
  EXPECT_FALSE(p->on());
  for (int i = 0; i < 6; ++i) {
    next_frame(*p, i * 1000);
    EXPECT_FALSE(p->in_frame());
  }
  p->release();
  EXPECT_TRUE(stamping_.calls.empty()) << stamping_.calls[0];
  EXPECT_EQ(p->cpu_frames(), 0u);
  EXPECT_EQ(printed(*p), "");
}

// Six frames of the same phases, no background polygons among them.
class ProfilerTable : public ProfilerTest {
 protected:
  void six_frames(DrawingProfiler& p) {
    for (uint64_t f = 0; f < 6; ++f) {
      uint64_t t = f * 5000;
      next_frame(p, t);
      mark(p, 0, t);
      mark(p, 1, t + 250);
      mark(p, 4, t + 1250);
      p.count_mesh(12);
      p.count_mesh(20);
      mark(p, 8, t + 2000);
      mark(p, 4, t + 2500);
      mark(p, 6, t + 3000);
      p.count_mesh(5);
      mark(p, 7, t + 3500);
      if (f < 2) p.count_fragments(f == 0 ? 100 : 300);
      mark(p, 9, t + 4000);
      mark(p, 13, t + 4200);
    }
    next_frame(p, 30000);
  }
};

TEST_F(ProfilerTable, WithCardTimes) {
  auto p = make(stamping_);
  six_frames(*p);
  // Six frames on the thread; the first three came round on the card.
  EXPECT_EQ(
      printed(*p),
      "drawing: 6 frames, a frame in ms: on the thread [its worst frame], for the graphics card [its worst "
      "frame] over 3 frames\n"
      "drawing:  the list before, counted and kept    0.250 [  0.250]    0.125 [  0.125]\n"
      "drawing:  vertices, buffers cleared            1.000 [  1.000]    0.500 [  0.500]\n"
      "drawing:  opaque polygons                      1.250 [  1.250]    0.625 [  0.625]  2 meshes, 32 "
      "triangles a frame\n"
      "drawing:  translucent polygons, collected      0.500 [  0.500]    0.250 [  0.250]  1 meshes, 5 "
      "triangles a frame\n"
      "drawing:  translucent fragments, sorted        0.500 [  0.500]    0.250 [  0.250]  200 fragments a "
      "list, 300 at most\n"
      "drawing:  textures decoded                     0.500 [  0.500]    0.250 [  0.250]  6 in all\n"
      "drawing:  the picture into its 3D buffer       0.200 [  0.200]    0.100 [  0.100]\n"
      "drawing:  handed to the window                 0.800 [  0.800]    0.400 [  0.400]\n"
      "drawing:  all                                  5.000              2.500\n");
}

TEST_F(ProfilerTable, OfACardThatTellsNoTime) {
  auto p = make(plain_);
  six_frames(*p);
  EXPECT_EQ(
      printed(*p),
      "drawing: 6 frames, a frame in ms: on the thread [its worst frame]; the graphics card tells no time\n"
      "drawing:  the list before, counted and kept    0.250 [  0.250]\n"
      "drawing:  vertices, buffers cleared            1.000 [  1.000]\n"
      "drawing:  opaque polygons                      1.250 [  1.250]  2 meshes, 32 triangles a frame\n"
      "drawing:  translucent polygons, collected      0.500 [  0.500]  1 meshes, 5 triangles a frame\n"
      "drawing:  translucent fragments, sorted        0.500 [  0.500]  200 fragments a list, 300 at most\n"
      "drawing:  textures decoded                     0.500 [  0.500]  6 in all\n"
      "drawing:  the picture into its 3D buffer       0.200 [  0.200]\n"
      "drawing:  handed to the window                 0.800 [  0.800]\n"
      "drawing:  all                                  5.000          \n");
}

// The card columns of a card whose stamps have not come round yet read 0.
// "all" sums the phases' times before they are rounded: 1.4 microseconds
// twice prints 0.001 twice and 0.003 in all.
TEST_F(ProfilerTable, BeforeAnyCardFrameAndWithTimesBelowItsPrecision) {
  auto p = make(stamping_);
  for (uint64_t f = 0; f < 2; ++f) {
    now_ = f * 2800;
    p->next_frame();
    p->mark(4);
    now_ += 1400;
    p->mark(6);
  }
  now_ = 5600;
  p->next_frame();
  EXPECT_EQ(
      printed(*p),
      "drawing: 2 frames, a frame in ms: on the thread [its worst frame], for the graphics card [its worst "
      "frame] over 0 frames\n"
      "drawing:  opaque polygons                      0.001 [  0.001]    0.000 [  0.000]\n"
      "drawing:  translucent polygons, collected      0.001 [  0.001]    0.000 [  0.000]\n"
      "drawing:  all                                  0.003              0.000\n");
}

}  // namespace
}  // namespace vesk::test
