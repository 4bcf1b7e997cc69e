// Floating-point workload: 4x4 matrix transforms of a batch of vertices, the
// matrix changed a little between passes.
#include "rt.h"

#define V 4096
static float in[V][4], out[V][4];
static float m[4][4];

int main(void) {
  u32 seed = 7;
  for (int i = 0; i < V; ++i)
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // seed >> 20 is 0 to 4095, so the coordinates run from -8 up to 7.996 in steps of 1/256.
      in[i][k] = (float)(int)(seed >> 20) / 256.0f - 8.0f;
    }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = (r == c) ? 1.0f : 0.01f * (float)(r - c);
  for (int pass = 0; pass < 600; ++pass) {
    for (int i = 0; i < V; ++i) {
      const float x = in[i][0], y = in[i][1], z = in[i][2], w = in[i][3];
      for (int r = 0; r < 4; ++r) out[i][r] = m[r][0] * x + m[r][1] * y + m[r][2] * z + m[r][3] * w;
    }
    m[0][3] += 0.001f;
    m[3][0] -= 0.0005f;
  }
  u32 check = 0;
  for (int i = 0; i < V; ++i)
    for (int k = 0; k < 4; ++k) {
      union {
        float f;
        u32 u;
      } v;
      v.f = out[i][k];
      // Hashes the bit patterns, so the check changes with any difference in rounding.
      check = check * 31u + v.u;
    }
  put_line("matrix", check);
  return 0;
}
