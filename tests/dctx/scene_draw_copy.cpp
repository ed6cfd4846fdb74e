// The hand-written draw copy of our drawing program (see scene_draw_copy.h).
//
// Each function follows the draw-copy contract: every transfer leaves
// through pc (a call sets ra and pc, a return or jump sets pc), a nonzero pc
// on entry names the resume label to continue at, each basic block charges
// the block budget, memory goes through the context's fast paths and slow
// paths, GTE commands and moves through the context's GTE, and precision
// notes go to the context's PGXP engine with the instruction's own word.
// Straight-line stretches are run one instruction at a time from the
// words of the compiled image (the program's text as loaded), which is
// what a generator bakes into its output; branches, calls and delay slots
// are written out by hand.
#include "tests/dctx/scene_draw_copy.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/core/dirty_ram.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/pgxp_ctx.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "tests/widescreen/guest_symbols.h"

// These const arrays can be used by other units only because the header, included above, declares
// them extern; without that they would have internal linkage. Their sizes must match the declared
// ones, and scene_rom_image copies them by sizeof.
const uint32_t k_scene_rom_memcpy[11] = {0x00801025, 0x00001825, 0x14660003, 0x00A32021, 0x03E00008, 0x00000000,
                                         0x90870000, 0x00432021, 0xA0870000, 0x1000FFF8, 0x24630001};
const uint32_t k_scene_rom_memset[9] = {0x00801025, 0x00863021, 0x00801825, 0x14660003, 0x24630001,
                                        0x03E00008, 0x00000000, 0x1000FFFB, 0xA065FFFF};
const uint32_t k_scene_rom_rand[11] = {0x3C030001, 0x8C648548, 0x3C0241C6, 0x24424E6D, 0x00820018, 0x00001012,
                                       0x24423039, 0xAC628548, 0x00021402, 0x03E00008, 0x30427FFF};

namespace {

// Set by scene_register_draw_table and read by img and every dctx_func below. It must describe the
// same program as s_image, since img subtracts S.text_lo to index those bytes.
SceneSyms S;
std::vector<uint8_t> s_image;  // the compiled text, from S.text_lo
// s_table holds raw pointers into s_rows and s_ranges, so a change to either vector has to be
// followed by rebuilding the table.
std::vector<PsxDctxRow> s_rows;
std::vector<PsxDctxRange> s_ranges;
PsxDctxTable s_table;

// Reads from the saved text, not guest RAM, so a word written over the code at run time does not
// change what op executes. The address must lie from S.text_lo up to the last word before the
// image's end.
uint32_t img(uint32_t address) {
  uint32_t w = 0;
  std::memcpy(&w, s_image.data() + (address - S.text_lo), 4);
  return w;
}

inline bool pg(CPUState* c) { return c->owner->pgxp_active != 0; }

// One instruction of the compiled image.
void op(CPUState* c, uint32_t w) {
  uint32_t* g = c->gpr;
  // The MIPS fields, all cut out up front whatever the format. For example 0x27BDFFE8 gives o = 9,
  // rs = rt = 29 and a low half of 0xFFE8: addiu sp, sp, -24.
  const uint32_t o = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  // Addresses and addiu take the sign-extended form (0xFFE8 becomes 0xFFFFFFE8), while andi, ori
  // and lui take the plain 0xFFE8.
  const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF))), uimm = w & 0xFFFF;
  PsxCtx* x = c->owner;
  // Clearing g[0] after each write keeps register 0 at zero without a test, and the PGXP notes
  // that reread g[rd] or g[rt] then see that zero too.
  auto set = [&](uint32_t r, uint32_t v) {
    g[r] = v;
    g[0] = 0;
  };
  switch (o) {
    case 0x00: {
      const uint32_t f = w & 63;
      if (f == 0x00 || f == 0x02) {
        // The source is saved before set because rd may be the same register as rt. A nop (word 0)
        // also passes through here, as a shift of register 0 by 0.
        const uint32_t a = g[rt];
        set(rd, f == 0 ? a << sa : a >> sa);
        if (pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rd], a, sa);
        return;
      }
      if (f == 0x0C) {
        psx_dctx_syscall(c);
        return;
      }
      const uint32_t a = g[rs], b = g[rt];
      uint32_t r;
      if (f == 0x21)
        r = a + b;
      else if (f == 0x24)
        r = a & b;
      else if (f == 0x25)
        r = a | b;
      else
        psx_dctx_fault(c, PSX_CTX_UNSUPPORTED, w, "draw copy op");
      set(rd, r);
      if (pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rd], a, b);
      return;
    }
    case 0x09:
    case 0x0C:
    case 0x0D: {
      const uint32_t a = g[rs];
      set(rt, o == 0x09 ? a + imm : o == 0x0C ? a & uimm : a | uimm);
      if (pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rt], a, imm);
      return;
    }
    case 0x0F:
      set(rt, uimm << 16);
      if (pg(c)) pgxp_ctx_alu(x->pgxp, c, w, g[rt], 0, 0);
      return;
    case 0x23: {
      // The address is taken first since rt may be the base register. The loaded value is in rt at
      // once, so the copied code must not count on the old value in the instruction after a load.
      const uint32_t a = g[rs] + imm;
      set(rt, psx_dctx_lw(c, a));
      if (pg(c)) pgxp_ctx_load(x->pgxp, c, w, a, g[rt]);
      return;
    }
    case 0x2B: {
      const uint32_t a = g[rs] + imm;
      psx_dctx_sw(c, a, g[rt]);
      if (pg(c)) pgxp_ctx_store(x->pgxp, c, w, a, g[rt]);
      return;
    }
    case 0x12:
      // Bit 4 of rs marks a GTE command, whose low 25 bits are passed on. Of the register moves
      // only mfc2 (0) and ctc2 (6) are handled; other rs values fault.
      if (rs & 0x10) {
        psx_dctx_gte(c, w & 0x1FFFFFF);
      } else if (rs == 0x00) {
        set(rt, gte_read_data(c, uint8_t(rd)));
        if (pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, g[rt], 0);
      } else if (rs == 0x06) {
        gte_write_ctrl(c, uint8_t(rd), g[rt]);
        if (pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, g[rt], 0);
      } else {
        psx_dctx_fault(c, PSX_CTX_UNSUPPORTED, w, "draw copy op");
      }
      return;
    case 0x32: {
      const uint32_t a = g[rs] + imm, v = psx_dctx_lw(c, a);
      gte_ctx_write_data(x->gte, c, uint8_t(rt), v);
      if (pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, v, a);
      return;
    }
    case 0x3A: {
      const uint32_t a = g[rs] + imm, v = gte_read_data(c, uint8_t(rt));
      psx_dctx_sw(c, a, v);
      // Runs whether or not PGXP is active, unlike the note on the next line, because it goes to
      // the context's GTE and not to the PGXP engine.
      gte_ctx_precision_store_word(x->gte, a, uint8_t(rt));
      if (pg(c)) pgxp_ctx_cop2(x->pgxp, c, w, v, a);
      return;
    }
    // Branches and jumps have no case in op either, so a stretch given to run must stop before
    // them.
    default:
      psx_dctx_fault(c, PSX_CTX_UNSUPPORTED, w, "draw copy op");
  }
}

// `to` is exclusive: callers pass the address of the branch or call that ends the stretch, and
// equal bounds run nothing.
void run(CPUState* c, uint32_t from, uint32_t to) {
  for (uint32_t a = from; a < to; a += 4) op(c, img(a));
}

// A call at `at` (JAL or JALR, its delay slot after it) to `target`.
void call(CPUState* c, uint32_t at, uint32_t target) {
  // The target arrived by value, so a delay slot that changes the jump register cannot redirect
  // the call. The return address skips the slot: a call at frame_r[1] - 8 comes back at
  // frame_r[1], the very label dc_frame resumes on.
  op(c, img(at + 4));
  c->gpr[31] = at + 8;
  c->pc = target;
}
// A return through ra at `at`.
void ret(CPUState* c, uint32_t at) {
  // ra is read before the slot runs, as jr does, so a slot that changes ra does not alter where
  // this return goes.
  const uint32_t target = c->gpr[31];
  op(c, img(at + 4));
  c->pc = target;
}

// Each call leaves this C++ function, and the dispatcher enters it again with pc at the label
// after the call. Nothing can be kept in C++ locals across a call; the loop's state lives in guest
// registers s0 and s1.
void dctx_func_dc_frame(CPUState* c) {
  const uint32_t resume = c->pc;
  c->pc = 0;
  uint32_t* g = c->gpr;
  if (resume == 0) {
    // Only a fresh entry asks the hook, so resuming after a call does not fire it again. A nonzero
    // answer skips the body before any block is charged.
    if (c->owner->hook_count && psx_dctx_entry_hook(c, S.frame)) return;
    psx_dctx_block(c);
    run(c, S.frame, S.frame_r[1] - 8);
    return call(c, S.frame_r[1] - 8, S.clear_ot);
  }
  // Stretch k runs from label k to the call just before label k + 1. g[10] is read after the run,
  // so it holds the t2 that stretch has set.
  for (int k = 1; k <= 3; ++k)
    if (resume == S.frame_r[k]) {  // the three A0 calls through t2
      psx_dctx_block(c);
      run(c, S.frame_r[k], S.frame_r[k + 1] - 8);
      return call(c, S.frame_r[k + 1] - 8, g[10]);
    }
  if (resume == S.frame_r[4]) {
    psx_dctx_block(c);
    // No return here: control falls out of the chain into the loop test below, as the program
    // does.
    run(c, S.frame_r[4], S.frame_loop);
  } else if (resume == S.frame_r[5]) {
    psx_dctx_block(c);
    // Only the slot is executed, since op would fault on the branch word itself; the jump back is
    // the fall into the loop test below.
    op(c, img(S.frame_r[5] + 4));  // b loop, s0 += 1 in its slot
  } else if (resume == S.frame_r[6]) {
    psx_dctx_block(c);
    run(c, S.frame_r[6], S.frame_r[6] + 12);
    return ret(c, S.frame_r[6] + 12);
  } else {
    psx_dctx_fault(c, PSX_CTX_MISS, resume, "no resume label");
  }
  // The loop: beq s0, s1, send (nop in its slot); jal dc_tri (move a0, s0).
  psx_dctx_block(c);
  // The comparison comes before the slot, as on the CPU, so the slot cannot affect the branch it
  // belongs to.
  const bool done = g[16] == g[17];
  op(c, img(S.frame_loop + 4));
  if (!done) {
    psx_dctx_block(c);
    // The jal is the third word of the loop, after the beq and its slot, and it returns to
    // frame_loop + 16, which has to be frame_r[5].
    return call(c, S.frame_loop + 8, S.tri);
  }
  psx_dctx_block(c);
  return call(c, S.frame_send, S.send);
}

void dctx_func_dc_clear_ot(CPUState* c) {
  c->pc = 0;
  if (c->owner->hook_count && psx_dctx_entry_hook(c, S.clear_ot)) return;
  psx_dctx_block(c);
  // One run covers everything up to the final jr ra and its slot, which works only while the
  // routine has no branch inside.
  run(c, S.clear_ot, S.clear_ot_end - 8);
  ret(c, S.clear_ot_end - 8);
}

void dctx_func_dc_tri(CPUState* c) {
  c->pc = 0;
  if (c->owner->hook_count && psx_dctx_entry_hook(c, S.tri)) return;
  psx_dctx_block(c);
  run(c, S.tri, S.tri_cull);
  // The test is signed: 0 and 0xFFFFFFFF (-1) are culled, 1 is drawn. It is taken before the slot,
  // which then runs on both paths.
  const bool culled = int32_t(c->gpr[9]) <= 0;  // blez t1
  op(c, img(S.tri_cull + 4));
  if (!culled) {
    psx_dctx_block(c);
    run(c, S.tri_cull + 8, S.tri_done);
  }
  // Both paths meet here and charge again, so a drawn triangle costs three blocks and a culled one
  // two.
  psx_dctx_block(c);
  ret(c, S.tri_done);
}

void dctx_func_dc_send(CPUState* c) {
  c->pc = 0;
  if (c->owner->hook_count && psx_dctx_entry_hook(c, S.send)) return;
  psx_dctx_block(c);
  run(c, S.send, S.send_end - 8);
  ret(c, S.send_end - 8);
}

// `ok` is only ever cleared, so a caller can look up a whole series of names and test once at the
// end.
uint32_t sym(const std::map<std::string, uint32_t>& m, const char* name, bool* ok) {
  auto it = m.find(name);
  if (it == m.end()) {
    *ok = false;
    return 0;
  }
  return it->second;
}

// The mask drops the segment bits and the address is rounded down to a word: 0x80000203 with a 2
// MiB mask writes at 0x200.
void put_word(uint8_t* ram, uint32_t mask, uint32_t address, uint32_t value) {
  std::memcpy(ram + (address & mask & ~3u), &value, 4);
}

}  // namespace

bool scene_syms_load(SceneSyms* out) {
  const auto m = guest_symbols("dctx_scene");
  bool ok = !m.empty();
  SceneSyms s{};
  s.frame = sym(m, "dc_frame", &ok);
  char name[32];
  // The index follows the label's number, so frame_r[0] stays 0 and is not used.
  for (int k = 1; k <= 6; ++k) {
    std::snprintf(name, sizeof name, "dc_frame_r%d", k);
    s.frame_r[k] = sym(m, name, &ok);
  }
  s.frame_loop = sym(m, "dc_frame_loop", &ok);
  s.frame_send = sym(m, "dc_frame_send", &ok);
  s.frame_end = sym(m, "dc_frame_end", &ok);
  s.clear_ot = sym(m, "dc_clear_ot", &ok);
  s.clear_ot_end = sym(m, "dc_clear_ot_end", &ok);
  s.tri = sym(m, "dc_tri", &ok);
  s.tri_cull = sym(m, "dc_tri_cull", &ok);
  s.tri_done = sym(m, "dc_tri_done", &ok);
  s.tri_end = sym(m, "dc_tri_end", &ok);
  s.send = sym(m, "dc_send", &ok);
  s.send_end = sym(m, "dc_send_end", &ok);
  s.verts = sym(m, "dc_verts", &ok);
  s.palette = sym(m, "dc_palette", &ok);
  s.colors = sym(m, "dc_colors", &ok);
  s.flags = sym(m, "dc_flags", &ok);
  s.random = sym(m, "dc_random", &ok);
  s.ot = sym(m, "dc_ot", &ok);
  s.prims = sym(m, "dc_prims", &ok);
  s.text_lo = sym(m, "main", &ok);
  // The image spans main to the end of dc_send, so dc_send has to remain the last routine in the
  // text for the others to be inside it.
  s.text_hi = s.send_end;
  *out = s;
  return ok;
}

bool scene_exe_payload(uint32_t* load, std::vector<uint8_t>* bytes) {
  std::ifstream in(std::string(KELVANE_GUEST_DIR) + "/dctx_scene.exe", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the vector empty and fails here, before the header fields
  // are read.
  if (exe.size() < 0x800 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) return false;
  uint32_t size;
  std::memcpy(load, exe.data() + 0x18, 4);
  std::memcpy(&size, exe.data() + 0x1C, 4);
  // The sum is made in size_t because 32 bits could wrap: a size of 0xFFFFF900 plus 0x800 would
  // come out as 0x100 and pass.
  if (exe.size() < 0x800 + size_t(size)) return false;
  bytes->assign(exe.begin() + 0x800, exe.begin() + 0x800 + size);
  return true;
}

std::vector<uint8_t> scene_rom_image() {
  std::vector<uint8_t> rom(0x80000, 0);
  std::memcpy(rom.data() + (SCENE_ROM_MEMCPY - 0xBFC00000u), k_scene_rom_memcpy, sizeof k_scene_rom_memcpy);
  std::memcpy(rom.data() + (SCENE_ROM_MEMSET - 0xBFC00000u), k_scene_rom_memset, sizeof k_scene_rom_memset);
  std::memcpy(rom.data() + (SCENE_ROM_RAND - 0xBFC00000u), k_scene_rom_rand, sizeof k_scene_rom_rand);
  return rom;
}

bool scene_load_ram(uint8_t* ram, uint32_t mask, SceneSyms* syms) {
  uint32_t load = 0;
  std::vector<uint8_t> bytes;
  if (!scene_syms_load(syms) || !scene_exe_payload(&load, &bytes)) return false;
  std::memcpy(ram + (load & mask), bytes.data(), bytes.size());
  const uint32_t vector[3] = {0x24082A80, 0x01000008, 0x00000000};
  const uint32_t dispatcher[8] = {0x3C080000, 0x25080200, 0x00095080, 0x01485020,
                                  0x8D4A0000, 0x240800A0, 0x01400008, 0x00000000};
  for (uint32_t i = 0; i < 3; ++i) put_word(ram, mask, 0xA0 + 4 * i, vector[i]);
  for (uint32_t i = 0; i < 8; ++i) put_word(ram, mask, 0x2A80 + 4 * i, dispatcher[i]);
  // Table entries are four bytes each, so function 0x2A is at 0x2A8, 0x2B at 0x2AC and 0x2F at
  // 0x2BC.
  put_word(ram, mask, 0x200 + 4 * 0x2A, SCENE_ROM_MEMCPY);
  put_word(ram, mask, 0x200 + 4 * 0x2B, SCENE_ROM_MEMSET);
  put_word(ram, mask, 0x200 + 4 * 0x2F, SCENE_ROM_RAND);
  // Has to come after the program is copied in, because it takes the compiled image from this RAM.
  return scene_note_program(ram, mask, syms);
}

bool scene_note_program(const uint8_t* ram, uint32_t mask, SceneSyms* syms) {
  // A nonzero frame address means the symbols are already loaded, so the call from scene_load_ram
  // does not read them twice.
  if (!syms->frame && !scene_syms_load(syms)) return false;
  s_image.assign(ram + (syms->text_lo & mask), ram + (syms->text_hi & mask));
  dirty_ram_register_text_image(syms->text_lo & 0x1FFFFFFFu, s_image.data(), uint32_t(s_image.size()));
  return true;
}

void scene_register_draw_table(const SceneSyms& syms) {
  S = syms;
  // The order counts: the third value of each row below is the position of its function in this
  // list (frame 0, clear_ot 1, tri 2, send 3).
  s_ranges = {{S.frame, S.frame_end - S.frame},
              {S.clear_ot, S.clear_ot_end - S.clear_ot},
              {S.tri, S.tri_end - S.tri},
              {S.send, S.send_end - S.send}};
  s_rows.clear();
  s_rows.push_back({S.frame, 0, 0, 1, dctx_func_dc_frame});
  // One row per resume label, all leading to the same function. The second value is the label
  // itself, where the entry row has 0, matching the two kinds of pc dc_frame tells apart.
  for (int k = 1; k <= 6; ++k) s_rows.push_back({S.frame_r[k], S.frame_r[k], 0, 1, dctx_func_dc_frame});
  s_rows.push_back({S.clear_ot, 0, 1, 1, dctx_func_dc_clear_ot});
  s_rows.push_back({S.tri, 0, 2, 1, dctx_func_dc_tri});
  s_rows.push_back({S.send, 0, 3, 1, dctx_func_dc_send});
  std::sort(s_rows.begin(), s_rows.end(), [](const PsxDctxRow& a, const PsxDctxRow& b) { return a.address < b.address; });
  static const uint32_t roots[1] = {0};
  // Built only after the rows are pushed and sorted, since growing a vector can move the storage
  // these pointers refer to.
  s_table = PsxDctxTable{"DCTX_SCENE", s_rows.data(), uint32_t(s_rows.size()), s_ranges.data(),
                         uint32_t(s_ranges.size()), roots, 0};
  psx_dctx_register_table(&s_table);
}

const PsxDctxTable* scene_draw_table() { return &s_table; }
