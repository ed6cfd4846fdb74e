// GPU linked-list walker (see dma_gpu_ll.h). Steps are paid from a budget
// of guest cycles: each step sets the delay of the next, the first step is
// paid by the pending delay, and a zero-delay step (beginning a node) runs
// even when the budget has just run out. No allocation, no state outside
// the record it is handed.
#include "runtime/devices/dma_gpu_ll.h"

#include <cstring>

void dma_gpu_ll_start(GpuLinkedListState* s, uint32_t address, uint32_t node_limit) {
  std::memset(s, 0, sizeof *s);
  s->active = 1;
  s->phase = GPU_LL_FETCH;
  s->start_address = address;
  s->node_address = address;
  s->delay = 1;
  s->node_limit = node_limit;
  s->rank = -1;
}

void dma_gpu_ll_cancel(GpuLinkedListState* s) { std::memset(s, 0, sizeof *s); }

uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListState* s) {
  if (!s->active) return 0xFFFFFFFFu;
  return s->delay ? s->delay : 1;
}

uint32_t dma_gpu_ll_cycles_to_node_end(const GpuLinkedListState* s) {
  if (!s->active) return 0xFFFFFFFFu;
  const uint32_t d = s->delay ? s->delay : 1;
  if (s->phase != GPU_LL_EMIT || s->word_index >= s->node_words) return d;
  return d + (s->node_words - s->word_index - 1);
}

static inline uint32_t resolve(const GpuLinkedListOps* ops, void* ctx, uint32_t a) {
  return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

static void finish(GpuLinkedListState* s, const GpuLinkedListOps* ops, void* ctx, int error) {
  if (error) s->error = 1;
  s->delay = 0;
  s->active = 0;
  s->phase = 0;
  if (ops->complete) ops->complete(ctx, error);
}

// This step's word and as many more of the node as the budget left pays (a
// cycle each) handed over at once, when their addresses are consecutive;
// the words are read in the order the single steps read them. Takes the
// budget the extra steps cost; false: nothing done, take the single step.
static bool emit_run(GpuLinkedListState* s, const GpuLinkedListOps* ops, void* ctx, uint32_t& budget) {
  uint32_t n = s->node_words - s->word_index;
  if (n - 1 > budget) n = budget + 1;
  const uint32_t base = s->node_address + 4 * s->word_index + 4;
  const uint32_t first = resolve(ops, ctx, base);
  for (uint32_t k = 1; k < n; k++)
    if (resolve(ops, ctx, base + 4 * k) != first + 4 * k) return false;
  uint32_t words[255];
  for (uint32_t k = 0; k < n; k++) words[k] = ops->read_word(ctx, first + 4 * k);
  ops->emit_block(ctx, first, words, n);
  budget -= n - 1;
  s->word_index += n;
  s->steps += n;
  s->delay = 1;
  return true;
}

void dma_gpu_ll_advance(GpuLinkedListState* s, uint32_t cycles, const GpuLinkedListOps* ops, void* ctx) {
  if (!s->active || cycles == 0 || !ops || !ops->read_word) return;
  if (cycles < s->delay) {
    s->delay -= cycles;
    return;
  }
  uint32_t budget = cycles;
  while (s->active) {
    uint32_t paid = s->delay;
    if (paid > budget) {
      s->delay = paid - budget;
      return;
    }
    budget -= paid;
    switch (s->phase) {
      case GPU_LL_FETCH: {
        if (s->nodes_visited >= s->node_limit) {
          // The owner decides how a list this long goes on (it never ends).
          s->delay = 0;
          return;
        }
        uint32_t node = resolve(ops, ctx, s->node_address);
        s->node_address = node;
        uint32_t header = ops->read_word(ctx, node);
        if (ops->observe_header) ops->observe_header(ctx, node, header);
        s->nodes_visited++;
        s->steps++;
        s->node_words = header >> 24;
        s->next_address = header & GPU_LL_END;
        s->word_index = 0;
        if (s->node_words) {
          s->phase = GPU_LL_BEGIN;
          s->emitting = 1;
          s->delay = 0;
        } else {
          s->rank = s->rank < 0 ? 0 : s->rank + 1;
          s->emitting = ops->begin_node ? ops->begin_node(ctx, node, 0) != 0 : 1;
          s->delay = 1;
          if (s->next_address == GPU_LL_END) {
            finish(s, ops, ctx, 0);
            return;
          }
          s->node_address = resolve(ops, ctx, s->next_address);
        }
        break;
      }
      case GPU_LL_BEGIN:
        s->emitting = ops->begin_node ? ops->begin_node(ctx, s->node_address, s->node_words) != 0 : 1;
        s->phase = GPU_LL_EMIT;
        s->delay = 1;
        break;
      case GPU_LL_EMIT: {
        if (!(ops->emit_block && s->emitting && s->node_words - s->word_index > 1 && budget > 0 &&
              emit_run(s, ops, ctx, budget))) {
          uint32_t a = resolve(ops, ctx, s->node_address + 4 * s->word_index + 4);
          if (s->emitting) {
            uint32_t w = ops->read_word(ctx, a);
            if (ops->emit_word) ops->emit_word(ctx, a, w);
          }
          s->word_index++;
          s->steps++;
          s->delay = 1;
        }
        if (s->word_index >= s->node_words) {
          if (s->next_address == GPU_LL_END) {
            finish(s, ops, ctx, 0);
            return;
          }
          s->phase = GPU_LL_FETCH;
          s->node_address = resolve(ops, ctx, s->next_address);
        }
        break;
      }
      default:
        finish(s, ops, ctx, 1);
        return;
    }
  }
}
