// The GPU's save record: one walk saves, checks and loads it; a record saved
// from a loaded GPU is byte for byte the record it was loaded from.

#include <gtest/gtest.h>

#include "gpu_fixture.h"

namespace vesk {
namespace {

using test::CpAssembler;
using test::GpuRig;

using Record = std::vector<uint8_t>;

Record save(Gpu& gpu) {
  Record r(HikaruGpu::kRecordBytes, 0xEE);
  gpu.save_record(std::span<uint8_t, HikaruGpu::kRecordBytes>(r.data(), r.size()));
  return r;
}

std::span<const uint8_t, HikaruGpu::kRecordBytes> view(const Record& r) {
  return std::span<const uint8_t, HikaruGpu::kRecordBytes>(r.data(), r.size());
}

TEST(GpuSave, TheStateFitsTheRecord) { EXPECT_LE(Gpu::record_bytes_used(), size_t{HikaruGpu::kRecordBytes}); }

TEST(GpuSave, SaveLoadSaveGivesTheSameBytes) {
  GpuRig rig;
  CpAssembler p;
  p.clip_z(1, 2, 3).viewport_commit(2).viewport_push(2).material_colour(0, 0x123456).material_commit(77);
  p.texhead_format(3, 2, 1).texhead_commit(1000).light_diffuse(100, 200, 300).light_commit(999);
  p.lightset_commit(3, 999, 1, 2, 3).lightset_recall(3, true).light_table(2, 5, 0xAABBCCDD);
  p.pattern(9).depth_bias(-5).polytype(6, 100);
  p.push_position(1, 2, 3).push_position(4, 5, 6);
  p.kill();
  rig.start(p);
  rig.run();
  rig.write32(0x1A000180, 0x1234);
  rig->end_frame();
  rig->set_line(200);
  const Record first = save(*rig.gpu);

  GpuRig other;
  ASSERT_TRUE(other->check_record(view(first)));
  other->load_record(view(first));
  EXPECT_EQ(save(*other.gpu), first);
  EXPECT_EQ(other->cp().viewport_count, 1u);
  EXPECT_EQ(other->material(77).diffuse[0], 0x56);
  EXPECT_EQ(other->texhead(1000).word_2c1, rig->texhead(1000).word_2c1);
  EXPECT_EQ(other->light(999).colour[2], 300);
  EXPECT_EQ(other->cp().ring_count, 2u);
  EXPECT_EQ(other->layer_setup().ready, 1u);
  EXPECT_EQ(other.read32(0x1A00001C), 200u << 11);
  // The ring's vertices go into the next list again: nothing points into
  // a list that was not saved.
  for (const auto& slot : other->cp().ring) {
    EXPECT_EQ(slot.index, -1);
    EXPECT_EQ(slot.back, -1);
  }
}

TEST(GpuSave, ARecordOutOfRangeIsRefused) {
  GpuRig rig;
  const Record good = save(*rig.gpu);
  EXPECT_TRUE(rig->check_record(view(good)));
  // The first lightset entry's first light index lies after the fixed part
  // of the processor state; find it by saving a known value.
  GpuRig marked;
  CpAssembler p;
  p.lightset_commit(0, 0x3FF, 0, 0, 0).kill();
  marked.start(p);
  marked.run();
  Record bad = save(*marked.gpu);
  size_t at = 0;
  for (; at + 1 < bad.size(); ++at) {
    if (bad[at] == 0xFF && bad[at + 1] == 0x03) break;
  }
  ASSERT_LT(at + 1, bad.size());
  EXPECT_TRUE(rig->check_record(view(bad)));
  bad[at + 1] = 0x04;  // light 1279 of 1024
  EXPECT_FALSE(rig->check_record(view(bad)));
}

}  // namespace
}  // namespace vesk
