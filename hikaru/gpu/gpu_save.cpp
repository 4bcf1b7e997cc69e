// The GPU's part of a save state: one fixed-size record written by one walk
// over its state, so that saving, checking and loading cannot drift apart.
// The display lists are not kept: they are rebuilt by the next frame's list.

#include <cstring>
#include <vector>

#include "common/log.h"
#include "hikaru/gpu/gpu.h"

namespace vesk {

template <typename Item>
void Gpu::walk(CpState& cp, Registers& regs, GpuLayerSetup& layers, Tables tables, Item&& item) {
  auto value = [&](auto& v) { item(&v, sizeof v); };
  // Records without their spare bytes, which are zero by construction.
  auto viewport = [&](GpuViewport& v) {
    item(&v, offsetof(GpuViewport, spare));
    value(v.flags);
  };
  auto light = [&](GpuLight& l) {
    item(&l, offsetof(GpuLight, colour) + 3 * sizeof(uint16_t));
    item(&l.spot, sizeof(GpuLight) - offsetof(GpuLight, spot));
  };

  value(cp.pc);
  value(cp.sp);
  value(cp.start_word);
  value(cp.call_state);
  value(cp.running);
  value(cp.depth_bias);
  value(cp.pattern);
  value(cp.panning);
  value(cp.fb_blending);
  value(cp.fb_combiner);
  value(cp.fb_clear);
  value(cp.lod_vector);
  value(cp.lod_length);
  value(cp.threshold);
  value(cp.visible);
  value(cp.size_compared);
  value(cp.selected);
  value(cp.polytype);
  value(cp.polyalpha);
  value(cp.precision);
  for (GpuViewport& v : cp.viewports) viewport(v);
  viewport(cp.edited_viewport);
  viewport(cp.active_viewport);
  value(cp.viewport_count);
  for (GpuViewport& v : cp.viewport_stack) viewport(v);
  value(cp.modelview);
  value(cp.product);
  value(cp.product_on);
  value(cp.second);
  value(cp.material);
  value(cp.material_base);
  value(cp.texhead);
  value(cp.texhead_base);
  for (LightsetEntry& e : cp.lightset_table) {
    value(e.lights);
    value(e.committed);
  }
  for (GpuLight& l : cp.lightset.lights) light(l);
  value(cp.lightset.mask);
  light(cp.light);
  value(cp.lightset_base);
  value(cp.alpha_thresholds);
  value(cp.light_tables);
  value(cp.ring_count);
  value(cp.ring_triangles);
  for (RingSlot& slot : cp.ring) {
    value(slot.word);
    value(slot.vertex);
  }
  value(cp.ring_order);

  item(tables.materials, sizeof(GpuMaterial) * kMaterials);
  item(tables.texheads, sizeof(GpuTexhead) * kTexheads);
  for (uint32_t i = 0; i < kLights; ++i) light(tables.lights[i]);

  value(regs.a);
  // Block B up to its last stored register below 0x100, then 0x100.
  item(regs.b, 0xD4);
  value(regs.b[0x100 / 4]);
  value(regs.layer);
  value(regs.dma);
  value(regs.c);
  value(regs.idma_remaining);
  value(regs.reg16);
  value(regs.held);
  value(regs.display_held);
  value(layers);
}

size_t Gpu::record_bytes_used() {
  auto cp = std::make_unique<CpState>();
  Registers regs{};
  GpuLayerSetup layers{};
  std::vector<GpuMaterial> materials(kMaterials);
  std::vector<GpuTexhead> texheads(kTexheads);
  std::vector<GpuLight> lights(kLights);
  size_t bytes = 0;
  walk(*cp, regs, layers, Tables{materials.data(), texheads.data(), lights.data()},
       [&](void*, size_t n) { bytes += n; });
  return bytes;
}

void Gpu::save_record(std::span<uint8_t, kRecordBytes> record) const {
  std::fill(record.begin(), record.end(), 0);
  size_t at = 0;
  auto& self = const_cast<Gpu&>(*this);
  walk(self.cp_, self.regs_, self.layer_setup_, Tables{materials_.get(), texheads_.get(), lights_.get()},
       [&](void* p, size_t n) {
         std::memcpy(&record[at], p, n);
         at += n;
       });
}

namespace {

// Reads a record into the state of a walk, and tells whether it fitted.
template <typename Walk>
void read_record(std::span<const uint8_t> record, Walk&& walk) {
  size_t at = 0;
  walk([&](void* p, size_t n) {
    std::memcpy(p, &record[at], n);
    at += n;
  });
}

}  // namespace

bool Gpu::check_record(std::span<const uint8_t, kRecordBytes> record) const {
  auto cp = std::make_unique<CpState>();
  Registers regs{};
  GpuLayerSetup layers{};
  std::vector<GpuMaterial> materials(kMaterials);
  std::vector<GpuTexhead> texheads(kTexheads);
  std::vector<GpuLight> lights(kLights);
  read_record(record, [&](auto&& item) {
    walk(*cp, regs, layers, Tables{materials.data(), texheads.data(), lights.data()}, item);
  });
  auto fail = [] {
    log_error("GPU: a saved state out of range\n");
    return false;
  };
  if (cp->viewport_count >= kViewportStack) return fail();
  bool seen[3] = {};
  for (uint8_t slot : cp->ring_order) {
    if (slot > 2 || seen[slot]) return fail();
    seen[slot] = true;
  }
  for (const LightsetEntry& e : cp->lightset_table) {
    for (uint16_t l : e.lights) {
      if (l >= kLights) return fail();
    }
  }
  if (cp->polytype > 7) return fail();
  return true;
}

void Gpu::load_record(std::span<const uint8_t, kRecordBytes> record) {
  mesh_ = nullptr;
  read_record(record, [&](auto&& item) {
    walk(cp_, regs_, layer_setup_, Tables{materials_.get(), texheads_.get(), lights_.get()}, item);
  });
  // The lists are not saved: no mesh is open and the ring's vertices go into
  // the next list again.
  cp_.mesh_open = 0;
  forget_list_indices();
}

}  // namespace vesk
