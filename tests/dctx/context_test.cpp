// Execution contexts over our drawing program's draw copy: a frame drawn
// in a context, every fault of the fault table from a fixture (each one
// leaves the generated frames through the call's escape point, which the
// address sanitizer of this build watches), slots, call arguments and
// the stop rules, budgets, the text check and its cache, the trail and
// entry hooks, and a begin that fails.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "tests/dctx/scene_machine.h"

namespace {

// Runs the drawing program's functions in contexts begun from the fixture's snapshot and checks
// what a call leaves behind: status, fault value and message, capture, counters and trail. A test
// usually begins a context, adjusts it, and then draws a frame or calls one function directly.
// Changes to context RAM have to follow the begin, which loads the snapshot again. Entry hooks and
// the test allocator belong to no context, so loops that set them clear them before each row.
class DrawContexts : public SceneMachine {
 protected:
  uint32_t ram(uint32_t address) { return psx_ctx_read32(ctx, address); }
};

TEST_F(DrawContexts, DrawsTheFrameIntoItsCapture) {
  begin();
  uint32_t result = 0xDEAD;
  ASSERT_EQ(frame(3, &result), PSX_CTX_OK) << fault_message();
  EXPECT_EQ(result, 0u) << "v0 is what rand gave from seed 0";
  const PsxCtxStats* st = psx_ctx_stats(ctx);
  // The frame itself takes eight dispatches and each triangle two, the one facing away included: 8
  // + 2 * 3 = 14.
  EXPECT_EQ(st->dispatches, 14u);
  EXPECT_EQ(st->dma_otc, 1u);
  EXPECT_EQ(st->dma_gpu, 1u);
  EXPECT_EQ(st->gp0_port, 1u);
  EXPECT_EQ(st->gp1, 1u);

  // The BIOS calls: colours copied, flags cleared, rand from seed 0.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ram(syms.colors + 4 * i), ram(syms.palette + 4 * i));
  EXPECT_EQ(ram(0x80008548u), 12345u);
  EXPECT_EQ(ram(syms.random), 0u);

  // Capture: GP1(04h), GP0(E1h), then the two facing triangles' payloads
  // (colour and three vertices each) in ordering-table order.
  uint64_t n = 0;
  const PsxCtxGpuWord* w = psx_ctx_gpu_words(ctx, &n);
  ASSERT_EQ(n, 2u + 8u);
  EXPECT_EQ(w[0].word, 0x04000002u);
  EXPECT_EQ(w[0].source, PSX_CTX_SRC_GP1);
  EXPECT_EQ(w[1].word, 0xE1000000u);
  EXPECT_EQ(w[1].source, PSX_CTX_SRC_GP0);
  int facing[2] = {0, 0};
  for (uint64_t i = 2; i < n; i += 4) {
    // The captured source is the address of the colour word, 4 bytes after the packet's header, so
    // stepping back gives the packet.
    const uint32_t packet = (w[i].source - 4) | 0x80000000u;
    // A packet is 20 bytes, a header and four words, so an offset of 40 is triangle 2. Dividing t
    // by 2 then maps triangles 0 and 2 to counters 0 and 1.
    const int t = int((packet - syms.prims) / 20);
    ASSERT_TRUE(t == 0 || t == 2) << "triangle 1 faces away";
    facing[t / 2]++;
    EXPECT_EQ(w[i].word >> 24, 0x20u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(w[i + k].word, ram(packet + 4 + 4 * k));
  }
  // A total of 2 with 1 for the first triangle leaves 1 for the other, so neither was drawn twice.
  // Which of them comes first is left open.
  EXPECT_EQ(facing[0] + facing[1], 2);
  EXPECT_EQ(facing[0], 1);
  uint64_t receipts = 0;
  psx_ctx_gpu_receipts(ctx, &receipts);
  EXPECT_EQ(receipts, 1u);
  // The machine it drew on is its own: the main RAM's table is untouched.
  uint32_t main_ot;
  std::memcpy(&main_ot, memory_get_ram_ptr() + (syms.ot & 0x1FFFFF), 4);
  EXPECT_EQ(main_ot, 0u);
}

// One row of the fault table: how to bring a fault about and what it must report. The setup step
// runs while no context exists, so it can only register hooks or swap the allocator; after_begin
// gets the loaded context and can change its RAM, budgets and fields.
struct FaultCase {
  const char* name;
  std::function<void(DrawContexts*, const SceneSyms&)> setup;  // before the begin
  std::function<void(PsxCtx*, const SceneSyms&)> after_begin;
  uint32_t entry;  // 0: dc_frame(3)
  PsxCtxStatus status;
  uint32_t value;  // 0xFFFFFFFF: the case's own
  const char* message;
};

void* fail_all(void*, size_t) { return nullptr; }
// Refuses requests under 1,000,000 bytes and serves the rest, so the large capture buffer is
// obtained and the smaller receipt array is what fails.
void* fail_small(void* p, size_t n) { return n < 1000000 ? nullptr : std::realloc(p, n); }

TEST_F(DrawContexts, EveryFaultOfTheTableEndsTheCallWithItsStatusValueAndMessage) {
  const SceneSyms& s = syms;
  // Hook bodies below capture this lambda by reference, so it has to stay alive until the calls
  // that run them have ended.
  auto write_reg = [](CPUState* c, uint32_t a, uint32_t v) { psx_dctx_write_slow(c, a, v, 4); };
  const std::vector<FaultCase> cases = {
      {"ra cleared before a jump to 0",
       [](DrawContexts* t, const SceneSyms& y) {
         // Returning 1 skips the function and goes on at ra, here 0. A jump to 0 ends a call
         // normally only with ra and sp as they were at the start, so this one is a miss.
         t->hook(y.tri, [](CPUState* c) { return c->gpr[31] = 0, 1; });
       },
       nullptr, 0, PSX_CTX_MISS, 0, "transfer to PC 0"},
      {"no row", nullptr, nullptr, 0x80012345u, PSX_CTX_MISS, 0x80012345u, "no draw clone"},
      {"code changed", nullptr,
       [](PsxCtx* c, const SceneSyms& y) { psx_ctx_write32(c, y.tri + 8, psx_ctx_read32(c, y.tri + 8) ^ 1); }, 0,
       PSX_CTX_TEXT, s.tri, "code differs from the compiled image"},
      {"dispatch budget", nullptr, [](PsxCtx* c, const SceneSyms&) { psx_ctx_set_budget(c, 1, 0); }, 0,
       PSX_CTX_RUNAWAY, s.clear_ot, "dispatch budget"},
      {"geometry cache",
       [](DrawContexts* t, const SceneSyms& y) {
         // Setting the flag takes the place of a real allocation failure. The hook returns 0, so
         // it does not skip the function, and the fault carries that function's address.
         t->hook(y.tri, [](CPUState* c) { return c->owner->gte->failed = 1, 0; });
       },
       nullptr, 0, PSX_CTX_RUNAWAY, s.tri, "geometry cache allocation"},
      {"block budget", nullptr, [](PsxCtx* c, const SceneSyms&) { psx_ctx_set_budget(c, 0, 1); }, 0, PSX_CTX_RUNAWAY,
       0, "block budget (a wait loop?)"},
      {"capture allocation", [](DrawContexts*, const SceneSyms&) { psx_ctx_test_set_realloc(fail_all); }, nullptr, 0,
       PSX_CTX_RUNAWAY, 0, "capture allocation"},
      {"receipt allocation", [](DrawContexts*, const SceneSyms&) { psx_ctx_test_set_realloc(fail_small); }, nullptr, 0,
       PSX_CTX_RUNAWAY, 0, "DMA receipt allocation"},
      {"receipt capacity", nullptr,
       [](PsxCtx* c, const SceneSyms&) { c->receipt_count = c->receipt_capacity = 1ull << 63; }, 0, PSX_CTX_RUNAWAY,
       0, "DMA receipt capacity"},
      {"receipt size", nullptr,
       [](PsxCtx* c, const SceneSyms&) { c->receipt_count = c->receipt_capacity = 1ull << 61; }, 0, PSX_CTX_RUNAWAY,
       0, "DMA receipt size"},
      {"looping list", nullptr,
       [](PsxCtx* c, const SceneSyms& y) {
         // The header names its own address as the next node and holds no words, so the list never
         // reaches an end mark. The channel is enabled by hand because send is entered without the
         // frame around it.
         psx_ctx_write32(c, y.ot + 28, (y.ot + 28) & 0xFFFFFF);
         c->dma_dpcr |= 0x800;
       },
       s.send,
       PSX_CTX_RUNAWAY, (s.ot + 28) & 0xFFFFFC, "GPU linked list"},
      {"capture limit",
       [&](DrawContexts* t, const SceneSyms& y) {
         t->hook(y.tri, [&](CPUState* c) {
           write_reg(c, 0x1F8010A0u, 0);
           // The high half gives 0x41 = 65 blocks and the low half 65,535 words each: 65 * 65,535
           // = 4,259,775, enough to pass the limit in a single transfer.
           write_reg(c, 0x1F8010A4u, 0x0041FFFFu);  // 4,259,775 words
           write_reg(c, 0x1F8010A8u, 0x01000201u);
           return 0;
         });
       },
       nullptr, 0, PSX_CTX_RUNAWAY, 0, "capture limit"},
      {"VRAM readback",
       [&](DrawContexts* t, const SceneSyms& y) {
         // Bit 0 is clear, which means from the GPU to RAM. The fault reports the control word
         // without bit 28, so 0x11000200 becomes 0x01000200.
         t->hook(y.tri, [&](CPUState* c) { return write_reg(c, 0x1F8010A8u, 0x11000200u), 0; });
       },
       nullptr, 0, PSX_CTX_DMA, 0x01000200u, "GPU DMA to RAM (VRAM readback)"},
      {"other channel",
       [&](DrawContexts* t, const SceneSyms& y) {
         t->hook(y.tri, [&](CPUState* c) {
           // Each channel has four bits here with the enable on top, so bit 4 * 4 + 3 = 19 enables
           // channel 4. Its control register is at 0x1F8010C8, and the channel number is the fault
           // value.
           write_reg(c, 0x1F8010F0u, 0x00080000u);
           return write_reg(c, 0x1F8010C8u, 0x01000201u), 0;
         });
       },
       nullptr, 0, PSX_CTX_DMA, 4, "DMA channel"},
      {"GPUREAD",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->read_half(0x1F801812u), 0; }); },
       nullptr, 0, PSX_CTX_DEVICE_READ, 0x1F801810u, "GPUREAD"},
      {"SPU register",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->read_word(0xBF801C00u), 0; }); },
       nullptr, 0, PSX_CTX_DEVICE_READ, 0x1F801C00u, "device register"},
      {"counter 3",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->read_word(0x1F80110Cu), 0; }); },
       nullptr, 0, PSX_CTX_DEVICE_READ, 0x1F80110Cu, "device register"},
      {"expansion read",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->read_byte(0x1F000000u), 0; }); },
       nullptr, 0, PSX_CTX_DEVICE_READ, 0x1F000000u, "unmapped or unmodelled read"},
      {"KSEG2 read",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->read_word(0xFFFE0130u), 0; }); },
       nullptr, 0, PSX_CTX_DEVICE_READ, 0xFFFE0130u, "unmapped or unmodelled read"},
      {"unmapped write",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return c->write_word(0x1FA00000u, 1), 0; }); },
       nullptr, 0, PSX_CTX_UNSUPPORTED, 0x1FA00000u, "unmapped write"},
      {"syscall 7",
       [](DrawContexts* t, const SceneSyms& y) {
         t->hook(y.tri, [](CPUState* c) { return c->gpr[4] = 7, psx_dctx_syscall(c); });
       },
       nullptr, 0, PSX_CTX_EXCEPTION, 7, "syscall"},
      {"GTE command 0",
       [](DrawContexts* t, const SceneSyms& y) { t->hook(y.tri, [](CPUState* c) { return psx_dctx_gte(c, 0x00000000u), 0; }); },
       nullptr, 0, PSX_CTX_UNSUPPORTED, 0, "GTE command"},
      {"hook's own fault",
       [](DrawContexts* t, const SceneSyms& y) {
         // The result type is spelled out because the body has no return statement: psx_dctx_fault
         // leaves through the call's escape point.
         t->hook(y.tri, [](CPUState* c) -> int { psx_dctx_fault(c, PSX_CTX_UNSUPPORTED, 77, "hook says no"); });
       },
       nullptr, 0, PSX_CTX_UNSUPPORTED, 77, "hook says no"},
  };
  for (const FaultCase& f : cases) {
    SCOPED_TRACE(f.name);
    // Hooks and the allocator outlast the context, so the previous row's are removed here; nullptr
    // puts the normal allocator back.
    psx_ctx_clear_entry_hooks();
    psx_ctx_test_set_realloc(nullptr);
    psx_ctx_destroy(ctx);  // a fresh one: the capacity cases leave theirs unusable
    ctx = nullptr;
    if (f.setup) f.setup(this, syms);
    begin();
    if (f.after_begin) f.after_begin(ctx, syms);
    const uint32_t a[1] = {3};
    const PsxCtxStatus st = f.entry ? psx_ctx_call(ctx, f.entry, a, 0, 0, nullptr) : frame();
    // Compared by name, so that a failure prints the two statuses as text.
    EXPECT_STREQ(psx_ctx_status_name(st), psx_ctx_status_name(f.status));
    EXPECT_EQ(fault_value(), f.value);
    EXPECT_EQ(fault_message(), f.message);
    // The fault left the generated code by a jump, so this checks that the escape path also marks
    // the context as idle and resets its pc.
    EXPECT_EQ(ctx->running, 0u);
    EXPECT_EQ(psx_ctx_cpu(ctx)->pc, 0u);
    // A search that may match only at position 0 is a prefix test. It picks the rows that planted
    // huge receipt counts with no array of that size behind them, and the counts go back to 0
    // before the next row destroys the context. The allocation row has no after_begin and is left
    // alone.
    if (f.after_begin && f.status == PSX_CTX_RUNAWAY && std::string(f.message).rfind("DMA receipt", 0) == 0)
      ctx->receipt_count = ctx->receipt_capacity = 0;
  }
}

// Entry at the stop rules: a function that returns straight to its caller
// finishes; the stop address with another sp, or a jump to 0 with ra or sp
// changed, does not.
TEST_F(DrawContexts, CallsFinishOnlyAtTheirReturnAddressWithTheirStackPointer) {
  struct Case {
    const char* name;
    int (*body)(CPUState*);  // dc_clear_ot's entry hook (1: skipped to ra)
    uint32_t entry;          // 0: dc_clear_ot
    PsxCtxStatus status;
    uint32_t value;
  };
  const Case cases[] = {
      {"returns", nullptr, 0, PSX_CTX_OK, 0},
      {"PC 0 as at the start", nullptr, 0xFFFFFFFFu, PSX_CTX_OK, 0},
      {"stop address, other sp", [](CPUState* c) { return c->gpr[29] -= 8, 1; }, 0, PSX_CTX_MISS, PSX_CTX_STOP_PC},
      {"PC 0 with sp changed",
       [](CPUState* c) {
         // The skip then jumps to 0 with both sp and ra changed, so the call cannot count as
         // finished.
         c->gpr[29] -= 8;
         return c->gpr[31] = 0, 1;
       },
       0, PSX_CTX_MISS, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    psx_ctx_clear_entry_hooks();
    if (k.body) {
      g_scene_hook_body = k.body;
      psx_ctx_register_entry_hook(syms.clear_ot, scene_run_hook_body, 0);
    }
    begin();
    // The functions that finish here leave v0 alone, so this value must come back as the result.
    psx_ctx_cpu(ctx)->gpr[2] = 0x1234;
    uint32_t result = 0;
    // In the table 0 already means dc_clear_ot, so 0xFFFFFFFF marks the row that really enters at
    // PC 0.
    const uint32_t entry = k.entry == 0xFFFFFFFFu ? 0 : syms.clear_ot;
    EXPECT_EQ(psx_ctx_call(ctx, entry, nullptr, 0, 0, &result), k.status);
    if (k.status == PSX_CTX_OK) {
      EXPECT_EQ(result, 0x1234u);
    } else {
      EXPECT_EQ(fault_value(), k.value);
    }
  }
  // The escape from a hook running inside a BIOS-free function leaves the
  // context usable: the next call runs.
  psx_ctx_clear_entry_hooks();
  begin();
  EXPECT_EQ(frame(), PSX_CTX_OK);
}

TEST_F(DrawContexts, SixteenSlotsClaimedLowestFirst) {
  std::vector<PsxCtx*> live;
  for (int i = 0; i < 16; ++i) {
    live.push_back(psx_ctx_create());
    ASSERT_NE(live.back(), nullptr);
    EXPECT_EQ(live.back()->slot, i);
  }
  EXPECT_EQ(psx_ctx_create(), nullptr);
  psx_ctx_destroy(live[5]);
  psx_ctx_destroy(live[9]);
  // Slots 5 and 9 are both free now, and the lower one has to be handed out.
  live[5] = psx_ctx_create();
  ASSERT_NE(live[5], nullptr);
  EXPECT_EQ(live[5]->slot, 5);
  // This context was destroyed above, so the loop below must not be given its old pointer again.
  live[9] = nullptr;
  for (PsxCtx* c : live) psx_ctx_destroy(c);
}

TEST_F(DrawContexts, RejectedCallsLeaveTheStatusAsItWas) {
  ctx = psx_ctx_create();
  const uint32_t args[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(psx_ctx_call(ctx, syms.frame, args, 1, 0, nullptr), PSX_CTX_BAD_ARG) << "never begun";
  EXPECT_EQ(psx_ctx_call(nullptr, syms.frame, args, 1, 0, nullptr), PSX_CTX_BAD_ARG);
  begin();
  psx_ctx_set_budget(ctx, 0, 1);
  ASSERT_EQ(frame(), PSX_CTX_RUNAWAY);
  // Five arguments are more than a call accepts. The refusal is only returned, not stored, so the
  // status still shows the frame that ran out of budget.
  EXPECT_EQ(psx_ctx_call(ctx, syms.frame, args, 5, 0, nullptr), PSX_CTX_BAD_ARG);
  EXPECT_EQ(psx_ctx_status(ctx, nullptr, nullptr), PSX_CTX_RUNAWAY);

  // A call from inside a running call (an entry hook) is refused too.
  psx_ctx_set_budget(ctx, 0, 0);
  PsxCtxStatus nested = PSX_CTX_OK;
  hook(syms.tri, [&](CPUState* c) {
    // The refusal must not disturb the outer call either: the hook returns 0, the triangle is
    // drawn and the frame finishes normally.
    nested = psx_ctx_call(c->owner, syms.send, nullptr, 0, 0, nullptr);
    return 0;
  });
  begin();
  EXPECT_EQ(frame(), PSX_CTX_OK);
  EXPECT_EQ(nested, PSX_CTX_BAD_ARG);

  // Unlike a bad argument, a missing table is stored as the context's status, as the checks below
  // show.
  psx_dctx_register_table(nullptr);
  EXPECT_EQ(psx_ctx_available(), 0);
  EXPECT_EQ(frame(), PSX_CTX_NO_TABLE);
  EXPECT_EQ(psx_ctx_status(ctx, nullptr, nullptr), PSX_CTX_NO_TABLE);
  EXPECT_EQ(psx_ctx_status(nullptr, nullptr, nullptr), PSX_CTX_BAD_ARG);
  EXPECT_STREQ(psx_ctx_status_name(PsxCtxStatus(42)), "?");
}

TEST_F(DrawContexts, BudgetsDefaultAndCount) {
  begin();
  psx_ctx_set_budget(ctx, 7, 9);
  // Passing 0 selects the default, and the 7 and 9 set just before show that it replaces an
  // earlier limit.
  psx_ctx_set_budget(ctx, 0, 0);
  EXPECT_EQ(ctx->dispatch_budget, PSX_CTX_DEFAULT_BUDGET);
  EXPECT_EQ(ctx->block_budget, PSX_CTX_DEFAULT_BUDGET);
  // The frame needs 14 dispatches: 14 pass, 13 fault at the 14th.
  psx_ctx_set_budget(ctx, 14, 0);
  EXPECT_EQ(frame(), PSX_CTX_OK);
  begin();
  psx_ctx_set_budget(ctx, 13, 0);
  EXPECT_EQ(frame(), PSX_CTX_RUNAWAY);
  // With three triangles, six dispatches come first, then tri and frame_r[5] three times, then
  // send as the thirteenth. The return to frame_r[6] is the fourteenth and the one refused.
  EXPECT_EQ(fault_value(), syms.frame_r[6]);
}

TEST_F(DrawContexts, TheTextCheckComparesEachRowOncePerBegin) {
  begin();
  ASSERT_EQ(psx_ctx_call(ctx, syms.send, nullptr, 0, 0, nullptr), PSX_CTX_OK);
  // Changed after its check: the verdict stands until the next begin.
  psx_ctx_write32(ctx, syms.send + 4, psx_ctx_read32(ctx, syms.send + 4) ^ 0x100);
  EXPECT_EQ(psx_ctx_call(ctx, syms.send, nullptr, 0, 0, nullptr), PSX_CTX_OK);
  EXPECT_EQ(psx_dctx_text_ok(&ctx->cpu, syms.send), 1);
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  // The begin restored the snapshot's code as well as dropping the verdict, so the word has to be
  // changed again. Had RAM not been reloaded, this second XOR would undo the first.
  psx_ctx_write32(ctx, syms.send + 4, psx_ctx_read32(ctx, syms.send + 4) ^ 0x100);
  EXPECT_EQ(psx_dctx_text_ok(&ctx->cpu, syms.send), 0);
  EXPECT_EQ(psx_ctx_call(ctx, syms.send, nullptr, 0, 0, nullptr), PSX_CTX_TEXT);
  EXPECT_EQ(psx_dctx_text_ok(&ctx->cpu, 0x80012345u), 0) << "no row";
  EXPECT_EQ(psx_ctx_draw_function(syms.frame), 1);
  EXPECT_EQ(psx_ctx_draw_function(syms.frame_r[3]), 0) << "a resume label";
  EXPECT_EQ(psx_ctx_draw_function(syms.frame + 4), 0);
}

TEST_F(DrawContexts, TheTrailKeepsTheLastSixteenDispatchesOldestFirst) {
  begin();
  ASSERT_EQ(frame(6), PSX_CTX_OK);  // 8 + 2 per triangle = 20 dispatches
  std::vector<uint32_t> all = {syms.frame, syms.clear_ot, syms.frame_r[1], syms.frame_r[2], syms.frame_r[3],
                               syms.frame_r[4]};
  // Each triangle adds its own entry and the return to the frame's loop, so 6 + 2 * 6 + 2 makes
  // the 20 entries expected.
  for (int t = 0; t < 6; ++t) all.insert(all.end(), {syms.tri, syms.frame_r[5]});
  all.insert(all.end(), {syms.send, syms.frame_r[6]});
  ASSERT_EQ(all.size(), 20u);
  uint32_t trail[16], ra = 1;
  ASSERT_EQ(psx_ctx_trail(ctx, trail, 16, &ra), 16);
  // The first four of the 20 dispatches have been pushed out, so the trail starts at all[4].
  EXPECT_EQ(std::vector<uint32_t>(trail, trail + 16), std::vector<uint32_t>(all.begin() + 4, all.end()));
  // A shorter request gets the oldest entries of the sixteen, not the newest.
  EXPECT_EQ(psx_ctx_trail(ctx, trail, 3, nullptr), 3);
  EXPECT_EQ(trail[0], all[4]);
}

TEST_F(DrawContexts, AnEntryHookThatAnswersSkipsItsFunction) {
  int calls = 0;
  // Returning 1 tells the dispatcher that the hook answered, so the function is skipped and
  // execution goes on at ra; 0 would let it run.
  hook(syms.tri, [&](CPUState*) { return ++calls, 1; });
  begin();
  ASSERT_EQ(frame(), PSX_CTX_OK);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(psx_ctx_stats(ctx)->hooks_fired, 3u);
  uint64_t n = 0;
  psx_ctx_gpu_words(ctx, &n);
  // The two words left are those the frame writes to the GPU ports itself.
  EXPECT_EQ(n, 2u) << "no packets: every triangle skipped";
  psx_dctx_note_stripped_hook(&ctx->cpu);
  EXPECT_EQ(psx_ctx_stats(ctx)->hooks_stripped, 1u);

  // The table holds 64 hooks.
  for (int i = 1; i < 64; ++i) EXPECT_EQ(psx_ctx_register_entry_hook(0x80020000u + 4 * i, scene_run_hook_body, 0), 1);
  EXPECT_EQ(psx_ctx_register_entry_hook(0x80030000u, scene_run_hook_body, 0), 0);
  EXPECT_EQ(psx_ctx_register_entry_hook(0x80030000u, nullptr, 0), 0);
}

// A begin that fails leaves the context not begun: calls are refused until
// a begin succeeds, instead of running on the previous snapshot's state.
TEST_F(DrawContexts, AFailedBeginLeavesTheContextNotBegun) {
  begin();
  ASSERT_EQ(frame(), PSX_CTX_OK);
  // Only this copy loses its geometry state; snap stays whole for the begin that has to succeed
  // below.
  PsxCtxSnapshot broken = *snap;
  broken.gte = nullptr;
  EXPECT_EQ(psx_ctx_begin(ctx, &broken), 0);
  EXPECT_EQ(frame(), PSX_CTX_BAD_ARG);
  EXPECT_EQ(psx_ctx_begin(ctx, snap), 1);
  EXPECT_EQ(frame(), PSX_CTX_OK);
  EXPECT_EQ(psx_ctx_begin(nullptr, snap), 0);
  EXPECT_EQ(psx_ctx_begin(ctx, nullptr), 0);
}

}  // namespace
