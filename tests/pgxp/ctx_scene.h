// The precision program's GTE sequence (guest/programs/pgxp), driven from
// the host: per triangle the six LWC2 of its vertices, RTPT, NCLIP, AVSZ3
// and the three SWC2 of SXY0..SXY2 into its packet, with the PGXP hooks the
// interpreter would call. Run either on the main machine or in a GTE
// context with its PGXP engine, on a CPU record of its own.
#pragma once
#include <cstdint>
#include <cstring>

#include "guest/programs/pgxp/scene.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_ctx.h"

namespace ctxscene {

constexpr uint32_t kVertices = 0x80001000u;  // where the LWC2 read from
constexpr uint32_t kPackets = 0x80002000u;   // where the SWC2 write to

inline uint32_t vertex_word(int t, int j, int part) {
  const short* v = pgxp_scene_vertices[t][j];
  return part == 0 ? uint32_t(uint16_t(v[0])) | (uint32_t(uint16_t(v[1])) << 16) : uint32_t(uint16_t(v[2]));
}
inline uint32_t lwc2(uint8_t reg) { return (0x32u << 26) | (uint32_t(reg) << 16); }
inline uint32_t swc2(uint8_t reg) { return (0x3Au << 26) | (uint32_t(reg) << 16); }
inline uint32_t packet_address(int t, int j) { return kPackets + uint32_t(t) * 16 + uint32_t(j) * 4; }

inline void setup(CPUState& c) {
  c = CPUState{};
  c.gpr[31] = 0x80010040u;
  for (int k = 0; k < 32; ++k) gte_write_ctrl(&c, uint8_t(k), pgxp_scene_ctrl[k]);
}

// ctx null: the main machine. Returns the MAC0 of each triangle in mac0.
inline void run(GteCtx* ctx, CPUState& c, int32_t mac0[PGXP_SCENE_TRIS]) {
  PgxpCtxEngine* e = ctx ? ctx->pgxp : nullptr;
  for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
    for (int j = 0; j < 3; ++j)
      for (int part = 0; part < 2; ++part) {
        const uint8_t reg = uint8_t(2 * j + part);
        const uint32_t v = vertex_word(t, j, part), a = kVertices + uint32_t(t) * 32 + uint32_t(reg) * 4;
        if (ctx) {
          gte_ctx_write_data(ctx, &c, reg, v);
          pgxp_ctx_cop2(e, &c, lwc2(reg), v, a);
        } else {
          gte_write_data(&c, reg, v);
          psx_pgxp_cop2(&c, lwc2(reg), v, a);
        }
      }
    for (uint32_t cmd : {0x00080030u, 0x00000006u, 0x0000002Du}) {
      if (ctx)
        gte_ctx_execute(ctx, &c, cmd);
      else
        psx_hle_gte_execute(&c, cmd);
      if (cmd == 0x06) mac0[t] = int32_t(c.cop2d[24]);
    }
    for (int j = 0; j < 3; ++j) {
      const uint8_t reg = uint8_t(12 + j);
      const uint32_t a = packet_address(t, j), v = gte_read_data(&c, reg);
      if (ctx) {
        pgxp_ctx_cop2(e, &c, swc2(reg), v, a);
        gte_ctx_precision_store_word(ctx, a, reg);
      } else {
        psx_pgxp_cop2(&c, swc2(reg), v, a);
        gte_precision_store_word(a, reg);
      }
    }
  }
}

// 1 when every live entry of the main geometry cache is in the context's
// map with the same position (and an ambiguous one fails its lookup there).
inline int geometry_holds_main_live(const GteCtx* ctx) {
  struct Check {
    const GteCtx* ctx;
    int ok;
  } check{ctx, 1};
  Kelvane::GTE::gte_geometry_for_each_live(
      true,
      [](void* user, uint32_t key, const CtxGeomVertex& v) {
        auto* c = static_cast<Check*>(user);
        float x, y;
        const int hit = gte_ctx_geometry_lookup(c->ctx, key, &x, &y);
        int32_t ix, iy;
        std::memcpy(&ix, &x, 4);
        std::memcpy(&iy, &y, 4);
        if (v.ambiguous ? hit != 0 : (hit != 1 || ix != v.x || iy != v.y)) c->ok = 0;
        return 1;
      },
      &check);
  return check.ok;
}

// A context with its PGXP engine, a snapshot record and the main export a
// test begins them from.
struct ContextParts {
  PgxpCtxEngine* eng = nullptr;
  GteCtx* ctx = nullptr;
  GteCtx* snap = nullptr;
  PgxpMainExport* ex = nullptr;

  bool create_parts() {
    eng = pgxp_ctx_create();
    ctx = gte_ctx_create(eng);
    snap = gte_ctx_create(nullptr);
    return eng && ctx && snap;
  }
  void destroy_parts() {
    pgxp_ctx_export_free(ex);
    gte_ctx_destroy(snap);
    gte_ctx_destroy(ctx);
    pgxp_ctx_destroy(eng);
    *this = ContextParts{};
  }
};

// A shadow without its generation (which differs between engines).
struct Shadow {
  int32_t x, y;
  uint16_t z, flags;
  uint32_t raw;
  bool live;
  bool operator==(const Shadow&) const = default;
};
inline Shadow shadow(const PgxpEngine& e, const PGXPValue& v) {
  return Shadow{v.x, v.y, v.z, v.flags, v.raw, v.gen == e.gen};
}

}  // namespace ctxscene
